import urllib.request
from pathlib import Path
CACHE = Path(__file__).parent / ".cache"
CACHE.mkdir(exist_ok=True)
URL = "https://raw.githubusercontent.com/mwaskom/seaborn-data/master/iris.csv"
dst = CACHE / "iris.csv"
if not dst.exists():
    urllib.request.urlretrieve(URL, dst)
print(dst, dst.stat().st_size, "bytes")
