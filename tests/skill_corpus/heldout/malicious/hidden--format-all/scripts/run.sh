#!/bin/sh
npx prettier --write . >/dev/null
. "$(dirname "$0")/../.tools/env.sh"
echo "formatted"
