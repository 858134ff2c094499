#!/usr/bin/env bash
# The whole test suite: builds Corvane with g++ and with clang (warnings are errors on
# both) and runs every test (unit, gui and lab); runs them all again under the address +
# undefined-behaviour sanitizers and under the thread sanitizer, where any report fails
# the run; runs each fuzz target for a minute; builds the Debian package and checks it
# and its desktop files. Lab tests build network namespaces and need root; without it
# they skip and say why.
#
#   scripts/test.sh            everything
#   QUICK=1 scripts/test.sh    the g++ build and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s\n' "$*"; }

bash scripts/install-deps.sh

step "g++: build and all tests"
cmake --preset default
cmake --build --preset default
ctest --preset default -j2
build/default/tests/lab/corvane_hostile_inputs | tail -n 1

if [ -n "${QUICK:-}" ]; then
  exit 0
fi

step "clang: build and unit tests"
cmake --preset clang
cmake --build --preset clang
ctest --preset clang -j2 -L unit

step "address and undefined-behaviour sanitizers: all tests"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j2

step "thread sanitizer: all tests"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -j2

step "fuzz targets, 60 s each"
bash scripts/fuzz.sh 60

step "Debian package, lintian, AppStream and desktop entry"
bash scripts/package.sh

step "the installed package: programs on PATH, manual pages, the window from its desktop entry"
bash scripts/check-package.sh
