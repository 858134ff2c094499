#!/usr/bin/env bash
# Packages a cross-built Windows tree: the installer and the portable zip.
#
#   scripts/package-windows.sh [BUILD_TREE [OUT_DIR]]
#
# BUILD_TREE (default build/windows) must already hold app/corvane.exe and
# cli/corvane-cli.exe (cmake --preset windows; cmake --build --preset windows); this
# script does not build them. The name and version are CMake's project name and version
# as recorded in that tree's CMakeCache.txt, so the packages say what the programs say.
# Writes into OUT_DIR (default build/windows-package):
#
#   corvane-<version>-setup.exe          NSIS installer (packaging/windows/corvane.nsi)
#   corvane-<version>-windows-x64.zip    Corvane-<version>/ with corvane.exe,
#                                        corvane-cli.exe, LICENSE.txt and README.txt
#
# The programs in both are stripped copies; the text files have CR LF line ends.
# scripts/check-windows-package.sh installs, tries and uninstalls the result under Wine.
set -euo pipefail

die() { echo "package-windows: $*" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tree=${1:-build/windows}
out=${2:-build/windows-package}

for tool in makensis zip x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing; run scripts/install-deps.sh"
done

[ -f "$tree/CMakeCache.txt" ] || die "$tree is not a configured build tree (cmake --preset windows)"
gui=$tree/app/corvane.exe
cli=$tree/cli/corvane-cli.exe
[ -f "$gui" ] || die "$gui is missing; build it first (cmake --build --preset windows)"
[ -f "$cli" ] || die "$cli is missing; build it first (cmake --build --preset windows)"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
name=$(cache_value CMAKE_PROJECT_NAME)
version=$(cache_value CMAKE_PROJECT_VERSION)
[ -n "$name" ] && [ -n "$version" ] || die "no project name or version in $tree/CMakeCache.txt"
[[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || die "project version '$version' is not one to four numbers"
# The version resource wants exactly four numbers.
vi_version=$version
while [[ $(tr -cd . <<<"$vi_version" | wc -c) -lt 3 ]]; do vi_version+=.0; done

stem=${name,,}-$version
setup=$stem-setup.exe
zipname=$stem-windows-x64.zip
folder=$name-$version

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-package-windows.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# --- the staged folder: what the installer installs and the zip holds ---
stage=$work/$folder
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/corvane.exe" "$gui"
x86_64-w64-mingw32-strip -o "$stage/corvane-cli.exe" "$cli"
crlf() { sed -e 's/\r$//' -e 's/$/\r/'; }
crlf <LICENSE >"$stage/LICENSE.txt"
sed -e "s/@PRODUCT_NAME@/$name/g" -e "s/@PRODUCT_VERSION@/$version/g" packaging/windows/README.txt \
  | crlf >"$stage/README.txt"
! grep -q @ "$stage/README.txt" || die "packaging/windows/README.txt has a placeholder that is not filled in"

# --- the installer ---
rm -f -- "$out/$setup"
# -WX: a warning (a missing file, an unused define) fails the build.
makensis -WX -V2 -INPUTCHARSET UTF8 \
  "-DPRODUCT_NAME=$name" \
  "-DPRODUCT_VERSION=$version" \
  "-DVI_VERSION=$vi_version" \
  "-DSTAGE_DIR=$stage" \
  "-DICON_FILE=$root/res/icons/corvane.ico" \
  "-DOUT_FILE=$out/$setup" \
  packaging/windows/corvane.nsi
[ -f "$out/$setup" ] || die "makensis did not write $out/$setup"
echo "package-windows: built $out/$setup"

# --- the portable zip ---
# zip adds to an archive that exists, so an old one would keep files no longer shipped.
rm -f -- "$out/$zipname"
(cd "$work" && zip -q -X -r "$out/$zipname" "$folder")
echo "package-windows: built $out/$zipname"
