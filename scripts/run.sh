#!/usr/bin/env bash
# Builds Corvane and runs it: until the window lands, a Resolve of localhost from the
# command-line tool.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target corvane-cli >/dev/null
exec build/default/cli/corvane-cli resolve localhost
