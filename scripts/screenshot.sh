#!/usr/bin/env bash
# Takes a screenshot of the Corvane main window on a private, headless X display.
#
#   scripts/screenshot.sh OUTPUT.png
#
# Environment:
#   CORVANE_BIN              program to start (default: build/default/app/corvane in this tree)
#   CORVANE_SCREENSHOT_HOST  if set, typed into the focused field and followed by Enter
#   CORVANE_SCREENSHOT_WAIT  seconds to wait for the window to appear (default 30)
#   CORVANE_SCREENSHOT_DELAY seconds to let the window settle once mapped, and again
#                            before the capture when no host is typed (default 1)
#   CORVANE_SCREENSHOT_RESULT_DELAY
#                            seconds between pressing Enter and the capture (default 4)
#
# Needs Xvfb, xauth, xdpyinfo, xdotool, xwd and netpbm (scripts/install-deps.sh lists them).
# Installs nothing. The application and the X server are stopped on every exit path.
set -euo pipefail

die() { echo "screenshot: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 OUTPUT.png" >&2; exit 2; }
output=$1

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${CORVANE_BIN:-$root/build/default/app/corvane}
title='Corvane 0.8'
title_re='^Corvane 0\.8$'
wait_s=${CORVANE_SCREENSHOT_WAIT:-30}
delay_s=${CORVANE_SCREENSHOT_DELAY:-1}
result_delay_s=${CORVANE_SCREENSHOT_RESULT_DELAY:-4}

for tool in Xvfb xauth xdpyinfo xdotool xwd xwdtopnm pnmtopng od; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool not found; run scripts/install-deps.sh"
done
[ -x "$bin" ] || die "no executable at $bin (build it first, or set CORVANE_BIN)"
outdir=$(dirname -- "$output")
[ -d "$outdir" ] || die "output directory $outdir does not exist"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-shot.XXXXXX")
xvfb_pid=
app_pid=

stop() { # stop PID: TERM, up to 5 s grace, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  [ -n "$app_pid" ] && stop "$app_pid"
  [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
  rm -rf -- "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

show_log() { # show_log NAME FILE
  if [ -s "$2" ]; then
    echo "screenshot: --- $1 output ---" >&2
    tail -n 40 "$2" >&2
  fi
}

# --- a private X server: first display number from 97 up with no lock or socket ---
export XAUTHORITY=$work/Xauthority
: >"$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
display=
for ((n = 97; n < 160; n++)); do
  if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
  xauth -q -f "$XAUTHORITY" add ":$n" MIT-MAGIC-COOKIE-1 "$cookie"
  Xvfb ":$n" -screen 0 1024x600x24 -auth "$XAUTHORITY" -nolisten tcp -noreset \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then display=":$n"; break; fi
    sleep 0.1
  done
  [ -n "$display" ] && break
  # lost a race for this number, or the server would not start: try the next one
  stop "$xvfb_pid"
  xvfb_pid=
done
if [ -z "$display" ]; then
  show_log Xvfb "$work/xvfb.log"
  die "could not start Xvfb on any display from :97 to :159"
fi
export DISPLAY=$display

# --- the application ---
QT_QPA_PLATFORM=xcb "$bin" >"$work/app.log" 2>&1 &
app_pid=$!

wid=
deadline=$((SECONDS + wait_s))
while :; do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    app_rc=0
    wait "$app_pid" || app_rc=$?
    app_pid=
    show_log "$bin" "$work/app.log"
    die "$bin exited (status $app_rc) before a window titled \"$title\" appeared"
  fi
  wid=$(xdotool search --onlyvisible --name "$title_re" 2>/dev/null | head -n 1 || true)
  [ -n "$wid" ] && break
  if [ "$SECONDS" -ge "$deadline" ]; then
    show_log "$bin" "$work/app.log"
    die "no window titled \"$title\" was mapped within ${wait_s}s"
  fi
  sleep 0.2
done
sleep "$delay_s"

# --- optional input: there is no window manager, so focus the window directly ---
if [ -n "${CORVANE_SCREENSHOT_HOST:-}" ]; then
  xdotool windowfocus --sync "$wid"
  xdotool type --delay 40 -- "$CORVANE_SCREENSHOT_HOST"
  xdotool key Return
  sleep "$result_delay_s"
else
  sleep "$delay_s"
fi

kill -0 "$app_pid" 2>/dev/null || die "$bin exited before the capture"

# --- capture only that window ---
xwd -silent -nobdrs -id "$wid" >"$work/window.xwd" || die "xwd could not capture window $wid"
xwdtopnm "$work/window.xwd" 2>/dev/null | pnmtopng >"$work/window.png" \
  || die "could not convert the capture to PNG"
[ -s "$work/window.png" ] || die "the capture came out empty"
cp -- "$work/window.png" "$output.tmp.$$"
mv -f -- "$output.tmp.$$" "$output"
echo "screenshot: wrote $output (window $wid on $display)"
