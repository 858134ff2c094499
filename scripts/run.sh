#!/usr/bin/env bash
# Builds Corvane and starts its window. Without a display it says how to use a virtual
# one, and shows what the command-line tool prints instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target corvane corvane-cli >/dev/null

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/default/app/corvane
fi

cat >&2 <<'MSG'
There is no display here, so the window cannot open. To see it on a virtual display:
  xvfb-run -a build/default/app/corvane          (scripts/screenshot.sh OUT.png captures it)
The same commands run without a window in corvane-cli; here is a Resolve of localhost:
MSG
exec build/default/cli/corvane-cli resolve localhost
