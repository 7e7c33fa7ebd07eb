import sys, pandas as pd
df = pd.read_csv(sys.argv[1])
df = df.apply(lambda c: c.str.strip() if c.dtype == "object" else c).drop_duplicates()
df.to_csv(sys.argv[2], index=False)
