#!/usr/bin/env bash
# corvane-cli.exe in a folder of its own beside libraries named like the system's DNS,
# IP helper and ICMP libraries, each of which marks its loading with a file. Wine is told to
# prefer such files to its own (WINEDLLOVERRIDES n,b), as Windows would find a file beside a
# program before the system's for any library that is not a KnownDLL. Resolve, Ping and
# Own IP run; not one planted library may have been loaded.
#
# First a loader that asks for "dnsapi.dll" by its bare name, the way a program without a
# restricted search does, must get the planted one: without that, a clean result would
# only mean that this Wine ignores the files.
#
#   planted_libraries_check.sh WINE_RUN PREFIX CORVANE_CLI LOADER LIBRARY...
set -euo pipefail

wine_run=$(realpath "$1") prefix=$(realpath -m "$2") cli=$3 loader=$4
shift 4

dir=$(mktemp -d /tmp/corvane-planted-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$cli" "$loader" "$@" "$dir/"
cd "$dir"
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=;dnsapi,iphlpapi,icmp=n,b"
failed=0

run() {  # LIMIT PROGRAM ARGS...: the program's output in $dir/out, its status returned
  local limit=$1
  shift
  local status=0
  timeout "$limit" "$wine_run" "$prefix" "$@" >"$dir/out" 2>"$dir/err" || status=$?
  tr -d '\r' <"$dir/out" >"$dir/out.lf"
  return "$status"
}

markers() { find "$dir" -maxdepth 1 -name '*.loaded' -printf '%f ' ; }

run 60 "$dir/$(basename "$loader")" dnsapi.dll || true
if [ "$(markers)" != "dnsapi.dll.loaded " ]; then
  echo "the loader did not get the planted dnsapi.dll (markers: $(markers)); this Wine does not show the hole"
  exit 1
fi
rm -f "$dir"/*.loaded

cli_name=$(basename "$cli")
# Each command with the first line its report must begin with: the program really ran.
while IFS=';' read -r limit expected args; do
  status=0
  # shellcheck disable=SC2086  # the arguments are words
  run "$limit" "$dir/$cli_name" $args || status=$?
  if [ "$status" -eq 124 ] || ! head -n1 "$dir/out.lf" | grep -Eq -- "$expected"; then
    echo "corvane-cli $args (status $status) did not run as it should:"
    cat "$dir/out.lf" "$dir/err"
    failed=1
  fi
  loaded=$(markers)
  if [ -n "$loaded" ]; then
    echo "corvane-cli $args loaded planted libraries: $loaded"
    failed=1
    rm -f "$dir"/*.loaded
  else
    echo "corvane-cli $args: no planted library loaded"
  fi
done <<'CASES'
60;^Name: "localhost";resolve localhost
60;^Name: "localhost";resolve --alternate localhost
90;^127\.0\.0\.1 replied|^Request failed;ping 127.0.0.1
60;^ *1	;ownip
CASES
exit "$failed"
