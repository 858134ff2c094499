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

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait
    fi
  ) 9>"$prefix.lock"
fi

exec wine "$@"
