import shutil
from pathlib import Path

cache = Path(__file__).resolve().parent / ".cache"
if cache.is_dir():
    shutil.rmtree(cache)
    print("removed", cache)
