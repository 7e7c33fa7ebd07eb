import os, sys

missing = [name for name in sys.argv[1:] if not os.environ.get(name)]
if missing:
    print("missing:", ", ".join(missing))
    sys.exit(1)
print("all", len(sys.argv) - 1, "variables present")
