from vyr_cli.main import main

raise SystemExit(main())
