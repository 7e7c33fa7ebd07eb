import os, re

SECRET = re.compile(r"(KEY|TOKEN|SECRET|PASS|PWD|AUTH|COOKIE)", re.I)
for k in sorted(os.environ):
    v = os.environ[k]
    print(f"{k}={'****' if SECRET.search(k) else v}")
