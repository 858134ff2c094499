#!/usr/bin/env bash
# Tries the Windows packages that scripts/package-windows.sh built, under Wine, in a
# throwaway prefix that is removed at the end.
#
#   scripts/check-windows-package.sh [PACKAGE_DIR [BUILD_TREE]]
#
# PACKAGE_DIR (default build/windows-package) holds the installer and the zip;
# BUILD_TREE (default build/windows) is the tree they were made from: its CMakeCache.txt
# gives the name and version, and its cli/corvane-cli.exe the version line to expect.
#
# Installs silently (/S), checks the files, the Start-menu shortcut, the uninstall entry
# in the 64-bit registry view and the installed corvane-cli.exe --version; uninstalls
# with the entry's own QuietUninstallString and checks that nothing is left; then
# unpacks the zip and checks its contents and its corvane-cli.exe --version.
# Prints one line per check and exits non-zero when any fails.
set -uo pipefail

die() { echo "check-windows-package: $*" >&2; exit 1; }
note() { echo "check-windows-package: $*"; }

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1

packages=${1:-build/windows-package}
tree=${2:-build/windows}

for tool in wine wineboot wineserver unzip strings x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing; run scripts/install-deps.sh"
done
[ -f "$tree/CMakeCache.txt" ] || die "$tree is not a configured build tree"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
name=$(cache_value CMAKE_PROJECT_NAME)
version=$(cache_value CMAKE_PROJECT_VERSION)
[ -n "$name" ] && [ -n "$version" ] || die "no project name or version in $tree/CMakeCache.txt"
setup=$packages/${name,,}-$version-setup.exe
zipfile=$packages/${name,,}-$version-windows-x64.zip
tree_cli=$tree/cli/corvane-cli.exe
for f in "$setup" "$zipfile" "$tree_cli"; do
  [ -f "$f" ] || die "$f is missing (scripts/package-windows.sh makes the packages)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-check-windows.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No desktop integration (the shortcut stays a Windows file), no Mono or Gecko prompts.
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok    $what"
  else
    echo "FAIL  $what"
    failures=$((failures + 1))
  fi
}
equals() { [ "$1" = "$2" ] || { echo "      got '$1', expected '$2'" >&2; return 1; }; }
# Every Wine program is bounded, so that a hung one fails the check instead of the CI.
run() { timeout 120 wine "$@"; }
stripped_cr() { tr -d '\r'; }
# Text for Windows: not empty, and every line ends in CR LF.
crlf_text() { [ -s "$1" ] && ! grep -qv $'\r$' "$1"; }
programs_stripped() {
  local f
  for f in "$1/corvane.exe" "$1/corvane-cli.exe"; do
    ! x86_64-w64-mingw32-objdump -h "$f" | grep -q '\.debug_' || return 1
  done
}
same_programs() { cmp -s "$1/corvane.exe" "$2/corvane.exe" && cmp -s "$1/corvane-cli.exe" "$2/corvane-cli.exe"; }
license_text() { crlf_text "$1" && cmp -s <(stripped_cr <"$1") LICENSE; }
# A shell link keeps its target's full path as a plain string.
link_target_is() { strings "$1" 2>/dev/null | grep -qxF "$2"; }
# KEY is absent, where a key that exists (its parent unless given) can be read: a reg
# that cannot run proves nothing.
key_absent() {
  run reg query "${2:-${1%\\*}}" /reg:64 >/dev/null 2>&1 && ! run reg query "$1" /reg:64 >/dev/null 2>&1
}
in_range() { [ -n "$1" ] && (( $1 >= $2 && $1 <= $3 )); }

started=$(date +%s.%N)
wineboot --init >/dev/null 2>&1 || die "wineboot could not create the prefix $WINEPREFIX"
prefix_done=$(date +%s.%N)

expected_version="$name $version"
folder=$name-$version
zip_dir=$work/zip/$folder
unzip -q "$zipfile" -d "$work/zip" || die "could not unpack $zipfile"
check "build tree's corvane-cli.exe --version is '$expected_version'" \
  equals "$(run "$tree_cli" --version | stripped_cr)" "$expected_version"

# --- install ---
win_dir="C:\\Program Files\\$name"
unix_dir="$WINEPREFIX/drive_c/Program Files/$name"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$name.lnk"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"
wow_key="HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"

check "silent install ($(basename "$setup") /S) exits 0" run "$setup" /S
for f in corvane.exe corvane-cli.exe LICENSE.txt uninstall.exe; do
  check "installed: $win_dir\\$f" test -f "$unix_dir/$f"
done
check "installed programs are stripped" programs_stripped "$unix_dir"
check "installed programs are the zip's" same_programs "$unix_dir" "$zip_dir"
check "installed LICENSE.txt is LICENSE with CR LF" license_text "$unix_dir/LICENSE.txt"
check "Start-menu shortcut (all users): $name.lnk" test -f "$shortcut"
check "shortcut points at $win_dir\\corvane.exe" link_target_is "$shortcut" "$win_dir\\corvane.exe"

regdump=$(run reg query "$key" /reg:64 2>/dev/null | stripped_cr)
check "uninstall key in the 64-bit view: $key" test -n "$regdump"
check "no uninstall key in the 32-bit view (WOW6432Node)" key_absent "$wow_key" 'HKLM\Software'
reg_value() { sed -n "s/^    $1    $2    //p" <<<"$regdump"; }
uninstall_string="\"$win_dir\\uninstall.exe\""
check "DisplayName" equals "$(reg_value DisplayName REG_SZ)" "$name"
check "DisplayVersion" equals "$(reg_value DisplayVersion REG_SZ)" "$version"
check "Publisher is set" test -n "$(reg_value Publisher REG_SZ)"
check "DisplayIcon is the window program" equals "$(reg_value DisplayIcon REG_SZ)" "$win_dir\\corvane.exe,0"
check "InstallLocation" equals "$(reg_value InstallLocation REG_SZ)" "$win_dir"
check "UninstallString (quoted)" equals "$(reg_value UninstallString REG_SZ)" "$uninstall_string"
check "QuietUninstallString" equals "$(reg_value QuietUninstallString REG_SZ)" "$uninstall_string /S"
check "NoModify" equals "$(reg_value NoModify REG_DWORD)" 0x1
check "NoRepair" equals "$(reg_value NoRepair REG_DWORD)" 0x1
# In KiB: the folder's size, give or take the rounding of each file.
folder_kib=$(( $(cat "$unix_dir"/* | wc -c) / 1024 ))
estimated=$(reg_value EstimatedSize REG_DWORD)
check "EstimatedSize ($estimated) is the folder's size ($folder_kib KiB)" \
  in_range "$estimated" "$folder_kib" $((folder_kib + 4))

check "installed corvane-cli.exe --version is '$expected_version'" \
  equals "$(run "$win_dir\\corvane-cli.exe" --version | stripped_cr)" "$expected_version"

# --- uninstall, with the command Apps & features would use ---
quiet=$(reg_value QuietUninstallString REG_SZ)
if [[ $quiet =~ ^\"([^\"]+)\"\ (.*)$ ]]; then
  # An NSIS uninstaller copies itself to a temporary folder, starts that copy and returns
  # at once, so its exit says nothing about the files. The wineserver ends when the last
  # program of the prefix has, so waiting for it waits for the copy too.
  read -r -a quiet_args <<<"${BASH_REMATCH[2]}"
  check "silent uninstall ($quiet) exits 0" run "${BASH_REMATCH[1]}" "${quiet_args[@]}"
  check "uninstaller finished" timeout 120 wineserver -w
else
  check "QuietUninstallString is a quoted program and its arguments" false
fi
check "uninstalled: no folder $win_dir" test ! -e "$unix_dir"
check "uninstalled: no Start-menu shortcut" test ! -e "$shortcut"
check "uninstalled: no uninstall key" key_absent "$key"

# --- the portable zip ---
expected_list=$(printf '%s\n' "$folder/" "$folder/LICENSE.txt" "$folder/README.txt" \
  "$folder/corvane-cli.exe" "$folder/corvane.exe")
check "$(basename "$zipfile") holds $folder/ with the two programs, LICENSE.txt and README.txt" \
  equals "$(unzip -Z1 "$zipfile" | LC_ALL=C sort)" "$expected_list"
check "zip's LICENSE.txt is LICENSE with CR LF" license_text "$zip_dir/LICENSE.txt"
check "zip's README.txt has CR LF line ends" crlf_text "$zip_dir/README.txt"
check "zip's programs are stripped" programs_stripped "$zip_dir"
check "zip's corvane-cli.exe --version is '$expected_version'" \
  equals "$(run "$zip_dir/corvane-cli.exe" --version | stripped_cr)" "$expected_version"

finished=$(date +%s.%N)
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
note "prefix created in $(seconds "$started" "$prefix_done") s, checks took $(seconds "$prefix_done" "$finished") s"
if [ "$failures" -ne 0 ]; then
  note "$failures check(s) failed"
  exit 1
fi
note "all checks passed"
