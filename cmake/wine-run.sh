#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine: the CMake emulator of the Windows build.
#
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
#
# PREFIX is the build's own Wine prefix, created on first use (about 25 s; a lock keeps
# two test programs from creating it at once). A program finds the wineserver of that
# prefix already running when the test run started one (wine-server.sh start), and pays
# only Wine's short per-process start, not a cold start of the server.
set -euo pipefail

prefix=$1
shift

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No desktop integration, no Mono or Gecko download prompts in a test run.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe,mscoree,mshtml=}

# The marker is written once wineboot has finished: the registry files themselves appear
# only when the server saves them, which a persistent server may not do for a long time.
ready="$prefix/.corvane-prefix-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wineboot --init >/dev/null 2>&1
      # Wine's null display driver: windows are made, drawn and sent messages with no X
      # server, so the window tests need no display. The desktop process reads the
      # setting when it starts, so the prefix's server is restarted once for it.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi

exec wine "$@"
