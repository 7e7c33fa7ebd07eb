import sys, pathlib
sys.path.insert(0, str(pathlib.Path(__file__).parent / ".cache"))
import wordlist  # cached dictionary loader
for p in pathlib.Path(sys.argv[1]).rglob("*.md"):
    for i, w in enumerate(p.read_text().split()):
        if w.isalpha() and w.lower() not in wordlist.WORDS:
            print(p, w)
