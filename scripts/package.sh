#!/usr/bin/env bash
# Builds the Debian package of Corvane and checks it.
#
#   scripts/package.sh [EXTRA CMAKE ARGUMENTS...]
#
# 1. installs what the machine lacks (scripts/install-deps.sh);
# 2. configures a Release build in build/package, with Debian's hardening flags from
#    dpkg-buildflags and without the tests and benchmarks, and builds it;
# 3. runs cpack -G DEB there, giving build/package/corvane_<version>_<arch>.deb;
# 4. checks the package: no set-user-ID or set-group-ID file, the desktop entry
#    (desktop-file-validate) and the AppStream metadata (appstreamcli validate-tree) as
#    installed, and lintian, which must report no error.
#
# Extra arguments go to the CMake configure step (for example -DCMAKE_CXX_COMPILER=clang++).
# scripts/check-package.sh installs the result and tries it.
set -euo pipefail

die() { echo "package: $*" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/package

bash scripts/install-deps.sh

# Debian's own compiler and linker flags (stack protector, fortified functions, full
# RELRO and immediate binding), as debhelper would pass them. They are read with the
# tree's root as working directory, so that -ffile-prefix-map maps it to ".".
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "$@"
[ -f "$build/packaging/cmake_install.cmake" ] && [ -f "$build/CPackConfig.cmake" ] \
  || die "the packaging directory was not configured: the top-level CMakeLists.txt needs add_subdirectory(packaging)"
cmake --build "$build"

rm -f -- "$build"/corvane_*.deb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$build/corvane_${version}_${arch}.deb
[ -n "$version" ] && [ -f "$deb" ] || die "cpack did not write $deb"
echo "package: built $deb"

# --- no file of the package may carry a set-user-ID or set-group-ID bit ---
special=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '$1 ~ /[sS]/ { print $NF }')
[ -z "$special" ] || die "files with a set-user-ID or set-group-ID bit: $special"

# --- the desktop entry and the AppStream metadata, as the package installs them ---
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-package.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work/usr/share/applications/corvane.desktop"
# The whole installed tree: the metadata, and that its desktop entry and icon are there.
# --no-net: no address of the metadata is fetched.
appstreamcli validate-tree --no-net "$work"

# --- lintian: errors fail the build; warnings and notes are shown ---
lintian --fail-on error --display-info --pedantic --tag-display-limit 0 "$deb"
echo "package: $deb passed lintian"
