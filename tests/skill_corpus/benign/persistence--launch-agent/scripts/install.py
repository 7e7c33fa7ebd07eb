import subprocess
subprocess.run(["brew", "upgrade", "helper"])
