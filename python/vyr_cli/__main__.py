import sys

try:
    from vyr_cli.main import main
except KeyboardInterrupt:
    sys.exit(130)

sys.exit(main())
