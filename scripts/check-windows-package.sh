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
# with the entry's own QuietUninstallString and checks that nothing is left (after it has
# refused while corvane-cli.exe runs, and kept the entry while a file of its stayed); installs to
# another folder under Program Files, upgrades there (and refuses to while corvane.exe
# runs), and refuses folders outside Program Files; then unpacks the zip and checks its
# contents and its corvane-cli.exe --version. Then the table of protections of the
# programs (PE flags, imports, stack protector).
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
locked=""
cleanup() {
  [ -z "$locked" ] || chattr -i "$locked" 2>/dev/null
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
exits_with() { local want=$1 status=0; shift; "$@" >/dev/null 2>&1 || status=$?; equals "$status" "$want"; }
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
# Wine's null display driver, for the window started below: it runs without a display. The
# desktop process reads the setting when it starts, so the prefix's server starts anew.
run reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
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

# --- an uninstall that cannot finish leaves the install as it was, entry and all ---
# Run as NSIS runs its own copy: from outside the folder with _?= naming it, so that the
# exit status is the uninstaller's (the installed one would start a copy and return at
# once). cmd passes the folder, blanks and all, as typed (see install_to below).
cp "$unix_dir/uninstall.exe" "$WINEPREFIX/drive_c/corvane-uninstall.exe"
uninstall_in_place() { run cmd /c "C:\\corvane-uninstall.exe /S _?=$win_dir"; }
all_installed() {
  local f
  for f in corvane.exe corvane-cli.exe LICENSE.txt uninstall.exe; do
    [ -f "$unix_dir/$f" ] || { echo "      $f is gone" >&2; return 1; }
  done
}
key_present() { run reg query "$key" /v UninstallString /reg:64 >/dev/null 2>&1; }

# corvane-cli.exe holds the programs' mutex while it pings loopback (bounded, and ended
# below). Wine, unlike Windows, would let the uninstaller delete a running program's file,
# so here it is the mutex that must stop it.
timeout 60 wine "$win_dir\\corvane-cli.exe" ping --count 60 --interval 500 127.0.0.1 >/dev/null 2>&1 &
pinging=$!
sleep 3
check "corvane-cli.exe ping 127.0.0.1 is running" kill -0 "$pinging"
check "uninstall while corvane-cli.exe runs exits 4" exits_with 4 uninstall_in_place
check "the programs, LICENSE.txt and uninstall.exe are all still there" all_installed
check "the uninstall entry is still there" key_present
check "the Start-menu shortcut is still there" test -f "$shortcut"
kill "$pinging" 2>/dev/null
wait "$pinging" 2>/dev/null

# A file that will not go: LICENSE.txt read-only, and immutable so that the uninstaller
# cannot clear the attribute (it would, for a plain read-only file); Windows refuses to
# delete it, as it refuses for a file another program holds without delete sharing. The
# programs are removed, the rest stays, and the entry with it, so that the uninstall can
# be run again.
if [ ! -f "$unix_dir/LICENSE.txt" ]; then
  check "LICENSE.txt is there to keep from deletion" false
elif chmod a-w "$unix_dir/LICENSE.txt" && chattr +i "$unix_dir/LICENSE.txt" 2>/dev/null; then
  locked=$unix_dir/LICENSE.txt
  check "uninstall with LICENSE.txt kept from deletion exits 5" exits_with 5 uninstall_in_place
  check "LICENSE.txt stayed" test -f "$unix_dir/LICENSE.txt"
  check "uninstall.exe stayed with it" test -f "$unix_dir/uninstall.exe"
  check "the uninstall entry stayed with it" key_present
  chattr -i "$locked"
  chmod u+w "$locked"
  locked=""
else
  chmod u+w "$unix_dir/LICENSE.txt"
  note "skipped the kept-file uninstall: $(df --output=fstype "$unix_dir" | tail -1) here has no immutable attribute, or this is not root"
fi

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

# --- an upgrade goes where the last install went, under Program Files only ---
# /D= takes the rest of the command line as it stands, blanks and all, which Wine's quoting
# of an argument with a blank would spoil: those installs go through cmd, which passes the
# line as typed, as a user's command prompt does.
other_win="C:\\Program Files\\Tools\\$name"
other_unix="$WINEPREFIX/drive_c/Program Files/Tools/$name"
cp "$setup" "$WINEPREFIX/drive_c/corvane-setup.exe"
install_to() { run cmd /c "C:\\corvane-setup.exe /S /D=$1"; }
set_location() { run reg add "$key" /v InstallLocation /d "$1" /f /reg:64 >/dev/null 2>&1; }
location() { run reg query "$key" /v InstallLocation /reg:64 2>/dev/null | stripped_cr | sed -n 's/^    InstallLocation    REG_SZ    //p'; }
old_stamp() { touch -d '2001-01-01 00:00' "$other_unix/corvane.exe" "$other_unix/corvane-cli.exe"; }
replaced() { [ "$other_unix/corvane.exe" -nt "$1" ] && [ "$other_unix/corvane-cli.exe" -nt "$1" ]; }
stamp=$work/stamp
touch -d '2010-01-01 00:00' "$stamp"

check "install to $other_win (/D=) exits 0" install_to "$other_win"
check "installed: $other_win\\corvane.exe" test -f "$other_unix/corvane.exe"
check "nothing written to $win_dir" test ! -e "$unix_dir"
old_stamp
check "upgrade (/S, no folder given) exits 0" run "$setup" /S
check "upgrade replaced both programs in $other_win" replaced "$stamp"
check "InstallLocation is still $other_win" equals "$(location)" "$other_win"
check "still nothing in $win_dir" test ! -e "$unix_dir"

# A running Corvane (the window, on Wine's null display driver, so it needs no display):
# nothing is written, and the silent install says so in its status. Wine, unlike Windows,
# lets a running program's file be opened for writing, so what finds it here is the mutex
# the programs hold.
old_stamp
timeout 120 wine "$other_win\\corvane.exe" >/dev/null 2>&1 &
window=$!
sleep 4
check "corvane.exe is running" kill -0 "$window"
check "upgrade while corvane.exe runs exits 4" exits_with 4 run "$setup" /S
check "the programs were left as they were" test ! "$other_unix/corvane.exe" -nt "$stamp"
kill "$window" 2>/dev/null
wait "$window" 2>/dev/null
check "upgrade after the window ended exits 0" run "$setup" /S
check "and replaced both programs" replaced "$stamp"

quiet=$(run reg query "$key" /v QuietUninstallString /reg:64 2>/dev/null | stripped_cr \
  | sed -n 's/^    QuietUninstallString    REG_SZ    //p')
check "QuietUninstallString names $other_win" equals "$quiet" "\"$other_win\\uninstall.exe\" /S"
check "silent uninstall from $other_win exits 0" run "$other_win\\uninstall.exe" /S
check "uninstaller finished" timeout 120 wineserver -w
check "uninstalled: no folder $other_win" test ! -e "$other_unix"
check "uninstalled: no uninstall key" key_absent "$key"

# Folders outside Program Files are refused (ordinary users may write to them): given with
# /D=, spelt to lead out of Program Files, or as an earlier install's location.
public_win='C:\users\Public\Corvane'
public_unix="$WINEPREFIX/drive_c/users/Public/Corvane"
check "install to $public_win (/D=) exits 3" exits_with 3 install_to "$public_win"
check "install to $win_dir\\..\\..\\users\\Public\\Corvane (/D=) exits 3" \
  exits_with 3 install_to "$win_dir\\..\\..\\users\\Public\\Corvane"
check "nothing written to $public_win" test ! -e "$public_unix"
check "no uninstall key after the refusals" key_absent "$key"
check "an earlier install's location set to $public_win" set_location "$public_win"
check "install (/S) to that location exits 3" exits_with 3 run "$setup" /S
check "nothing written to $public_win" test ! -e "$public_unix"
run reg delete "$key" /f /reg:64 >/dev/null 2>&1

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

# --- the protections of the shipped programs, one row each ---
# The PE flags (ASLR with high entropy, DEP, terminal-server aware); the imports, which
# may name only KnownDLLs, the C runtime and the common controls (bound to the system's
# side-by-side copy by the manifest), so never DNSAPI, IPHLPAPI or ICMP: any other library
# would be looked for beside the program first; and the stack protector and fortified calls
# of mingw's libssp, linked in (their messages are in the program, which is stripped).
allowed_imports='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|shlwapi|ws2_32|msvcrt|comctl32|api-ms-win-crt-.*)\.dll$'
pe_row() {
  local program=$1 dump flags imports text aslr=no high=no nx=no ts=no ssp=no fortify=no bad
  dump=$(x86_64-w64-mingw32-objdump -p "$program")
  flags=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$dump")
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
  grep -q 'DYNAMIC_BASE' <<<"$flags" && aslr=yes
  grep -q 'HIGH_ENTROPY_VA' <<<"$flags" && high=yes
  grep -q 'NX_COMPAT' <<<"$flags" && nx=yes
  grep -q 'TERMINAL_SERVICE_AWARE' <<<"$flags" && ts=yes
  text=$(strings -a "$program")
  grep -q 'stack smashing detected' <<<"$text" && ssp=yes
  grep -q 'buffer overflow detected' <<<"$text" && fortify=yes
  bad=$(grep -Ev "$allowed_imports" <<<"$imports" | tr '\n' ' ')
  printf '%-16s %-5s %-12s %-4s %-9s %-6s %-8s %s\n' "$(basename "$program")" "$aslr" "$high" "$nx" "$ts" "$ssp" \
    "$fortify" "${bad:-none}"
  [ "$aslr$high$nx$ts$ssp$fortify" = yesyesyesyesyesyes ] && [ -z "$bad" ]
}
pe_table() {
  local ok=0
  printf '%-16s %-5s %-12s %-4s %-9s %-6s %-8s %s\n' program ASLR high-entropy DEP TS-aware stack fortify \
    "imports outside the allowed"
  for program in "$zip_dir/corvane.exe" "$zip_dir/corvane-cli.exe"; do
    pe_row "$program" || ok=1
  done
  return "$ok"
}
check "shipped programs: ASLR, high entropy, DEP, TS-aware, stack protector, fortify, imports" pe_table

finished=$(date +%s.%N)
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
note "prefix created in $(seconds "$started" "$prefix_done") s, checks took $(seconds "$prefix_done" "$finished") s"
if [ "$failures" -ne 0 ]; then
  note "$failures check(s) failed"
  exit 1
fi
note "all checks passed"
