#!/usr/bin/env bash
# Starts or stops the one wineserver that a test run of the Windows build shares.
#
#   wine-server.sh PREFIX start    create the prefix if needed; a persistent server
#   wine-server.sh PREFIX stop     end that server (and any Wine program still in it)
#
# CTest runs these as the setup and cleanup of a fixture that every Windows test
# requires, so the whole run pays for one server start.
set -euo pipefail

prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$prefix

case $2 in
  start)
    # The prefix first (made under its lock when it is missing, which restarts its server
    # once); then, from a clean start, the server, persistent until stopped; then a trivial
    # program, which starts Wine's own services in it.
    mkdir -p "$prefix"
    "$here/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p 2>/dev/null || true
    "$here/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-server.sh PREFIX start|stop" >&2
    exit 2
    ;;
esac
