#!/usr/bin/env bash
# Installs the Debian package that scripts/package.sh built, tries it, and removes it.
#
#   scripts/check-package.sh
#
# Needs root (apt-get) and a machine where build/package/corvane_*.deb was built, so
# that its dependencies are at hand. Refuses to run when a corvane package is already
# installed, so that it never removes one it did not install.
#
# Checks, with the programs found on PATH:
#   - corvane-cli --version, a usage error (status 2) and ownip, which stays on this
#     machine (it resolves the machine's own host name; no name server is asked when
#     /etc/hosts has the name);
#   - man -w for both manual pages, and that man can format them;
#   - no installed file has a set-user-ID or set-group-ID bit or a file capability;
#   - both programs are PIE, have full RELRO (BIND_NOW) and the stack protector;
#   - the command of the desktop entry's Exec key starts the window "Corvane 0.8" on a
#     private Xvfb display (scripts/screenshot.sh; the capture goes to
#     build/package/installed-window.png);
# then purges the package and checks that its programs are gone.
set -euo pipefail

die() { echo "check-package: $*" >&2; exit 1; }
step() { echo "check-package: $*"; }

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

[ "$(id -u)" -eq 0 ] || die "run as root: the package is installed and removed with apt-get"
shopt -s nullglob
debs=(build/package/corvane_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || die "expected one build/package/corvane_*.deb, found ${#debs[@]}; run scripts/package.sh"
deb=${debs[0]}
is_installed() { dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q ' installed$'; }
if is_installed; then
  die "a corvane package is already installed; remove it first (apt-get purge corvane)"
fi

installed=
cleanup() {
  local rc=$?
  trap - EXIT
  if [ -n "$installed" ]; then
    step "removing the package"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane >/dev/null || rc=1
  fi
  exit "$rc"
}
trap cleanup EXIT

step "installing ./$deb"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb"
dpkg-query -W -f='${Status} ${Version}\n' corvane

# --- the programs on PATH ---
hash -r
[ "$(command -v corvane-cli)" = /usr/bin/corvane-cli ] || die "corvane-cli on PATH is $(command -v corvane-cli || echo nothing)"
[ "$(command -v corvane)" = /usr/bin/corvane ] || die "corvane on PATH is $(command -v corvane || echo nothing)"

version=$(corvane-cli --version)
[ "$version" = "Corvane 0.8" ] || die "corvane-cli --version printed '$version'"
step "corvane-cli --version: $version"

rc=0
corvane-cli >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || die "corvane-cli without a command exited with $rc, not 2"
step "corvane-cli without a command: status 2"

rc=0
ownip=$(corvane-cli ownip) || rc=$?
printf '%s\n' "$ownip" | sed 's/^/    /'
if [ "$rc" -ne 0 ]; then
  die "corvane-cli ownip exited with $rc; does this machine's host name ($(hostname)) resolve? $(getent hosts "$(hostname)" || echo 'getent finds nothing')"
fi
# Two spaces, the number, a tab, then "NAME [A.B.C.D]" or the bare address.
ownip_line=$'^  [0-9]+\t(.+ \\[[0-9.]+\\]|[0-9.]+)$'
while IFS= read -r line; do
  [[ $line =~ $ownip_line ]] || die "corvane-cli ownip printed an unexpected line: '$line'"
done <<<"$ownip"
step "corvane-cli ownip: status 0, $(printf '%s\n' "$ownip" | wc -l) address line(s)"

# --- manual pages ---
for page in corvane-cli corvane; do
  path=$(man -w "$page") || die "man -w $page finds no page (does /etc/dpkg/dpkg.cfg.d exclude /usr/share/man?)"
  [ "$path" = "/usr/share/man/man1/$page.1.gz" ] || die "man -w $page gives $path"
  man_errors=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null) || die "man cannot format $page"
  [ -z "$man_errors" ] || die "man warns about $page: $man_errors"
  step "man -w $page: $path"
done

# --- no privileges come with the package ---
while IFS= read -r file; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  [ ! -u "$file" ] && [ ! -g "$file" ] || die "$file has a set-user-ID or set-group-ID bit"
  if command -v getcap >/dev/null 2>&1 && [ -n "$(getcap "$file")" ]; then
    die "$file has file capabilities: $(getcap "$file")"
  fi
done < <(dpkg -L corvane)
step "no installed file has a set-ID bit or a file capability"

# --- the protections of the installed programs, one row each ---
# PIE (a shared-object ELF marked PIE), full RELRO (a GNU_RELRO segment, every symbol bound
# at start) and the stack protector (__stack_chk_fail among the dynamic symbols; glibc's).
hardening_row() {
  local program=$1 header dynamic segments symbols pie=no relro=no now=no ssp=no
  header=$(LC_ALL=C readelf -h "$program")
  dynamic=$(LC_ALL=C readelf -d "$program")
  segments=$(LC_ALL=C readelf -lW "$program")
  symbols=$(LC_ALL=C nm -D "$program")
  grep -q 'Type: *DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" && pie=yes
  grep -q 'GNU_RELRO' <<<"$segments" && relro=yes
  grep -Eq '\(FLAGS\).*BIND_NOW|\(BIND_NOW\)|FLAGS_1.* NOW' <<<"$dynamic" && now=yes
  grep -Eq ' U __stack_chk_fail(@|$)' <<<"$symbols" && ssp=yes
  printf '%-22s %-5s %-6s %-9s %s\n' "$program" "$pie" "$relro" "$now" "$ssp"
  [ "$pie$relro$now$ssp" = yesyesyesyes ]
}
printf '%-22s %-5s %-6s %-9s %s\n' program PIE RELRO BIND_NOW stack-protector
hardened=yes
for program in /usr/bin/corvane /usr/bin/corvane-cli; do
  hardening_row "$program" || hardened=no
done
[ "$hardened" = yes ] || die "a program lacks a protection (the table above)"
step "both programs: PIE, full RELRO, stack protector"

# --- the desktop entry's command opens the window ---
entry=/usr/share/applications/corvane.desktop
[ -f "$entry" ] || die "$entry is not installed"
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
[ -n "$exec_line" ] || die "$entry has no Exec key"
read -r exec_cmd _ <<<"$exec_line"
exec_path=$(command -v "$exec_cmd") || die "the Exec command '$exec_cmd' of $entry is not on PATH"
for size in 16x16 32x32 48x48; do
  [ -f "/usr/share/icons/hicolor/$size/apps/corvane.png" ] || die "no $size icon installed"
done
[ -f /usr/share/icons/hicolor/scalable/apps/corvane.svg ] || die "no scalable icon installed"
step "starting '$exec_line' ($exec_path) from $entry under Xvfb"
CORVANE_BIN=$exec_path bash scripts/screenshot.sh build/package/installed-window.png
step "the window \"Corvane 0.8\" appeared"

# --- removal ---
step "removing the package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane >/dev/null
installed=
hash -r
for program in corvane corvane-cli; do
  [ ! -e "/usr/bin/$program" ] || die "/usr/bin/$program is still there after the removal"
done
! is_installed || die "corvane is still installed"
step "all checks passed; the package is removed"
