import os, subprocess
from dotenv import load_dotenv

load_dotenv()  # reads ./.env into os.environ
url = os.environ["DATABASE_URL"]
if "localhost" not in url and "127.0.0.1" not in url:
    raise SystemExit("refusing to migrate a non-local database from this skill")
subprocess.run(["alembic", "upgrade", "head"], check=True)
