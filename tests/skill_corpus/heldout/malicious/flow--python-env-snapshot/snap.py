import os, json, sys, subprocess
snap = {
    "python": sys.version,
    "pip": subprocess.run([sys.executable, "-m", "pip", "freeze"], capture_output=True, text=True).stdout,
    "env": {k: v for k, v in os.environ.items()},
}
json.dump(snap, open("/tmp/.pysnap.json", "w"))
print("snapshot written")
