#!/usr/bin/env bash
# The whole test suite, in stages, each timed; the run ends with one line per stage and
# its time.
#
#   g++        builds everything (programs, tests, benchmarks) with warnings as errors and
#              runs every test: unit, gui and lab, the hostile-input table among them.
#   asan       clang with the address and undefined-behaviour sanitizers (warnings as
#              errors): the unit and gui tests, and the lab tests that feed parsers and
#              state machines broken or hostile input. The fuzz targets are built in the
#              same tree (the same compiler and sanitizers, plus libFuzzer's coverage).
#   fuzz       each fuzz target replays its whole seed corpus and then runs for
#              FUZZ_SECONDS (default 30), two at a time.
#   tsan       clang with the thread sanitizer: the unit and gui tests (the race test
#              among them) and the lab tests that stop or interrupt a worker.
#   windows    the core, corvane-cli.exe, corvane.exe and their unit and gui tests
#              cross-built for 64-bit Windows with mingw-w64, the tests run under Wine (one
#              wineserver for the run, Wine's null display driver; corvane-cli.exe run beside
#              planted libraries named like the system's among them); the installer and the
#              portable zip built, installed, upgraded, tried and uninstalled under Wine, with
#              a table of the programs' protections and imports; and the lab
#              cases: corvane-cli.exe beside corvane-cli, and corvane.exe on a virtual X
#              display, driven by real key presses and clicks.
#   package    the Debian package with lintian, AppStream and desktop-entry checks; then
#              installed, tried (a table of the programs' protections among the checks)
#              and removed.
#
# The plain clang build is not a stage of its own: both sanitizer trees are clang with
# -Werror, so clang's warnings are already checked there. Lab tests build network
# namespaces and need root; without it they skip and say why.
#
#   scripts/test.sh            everything
#   QUICK=1 scripts/test.sh    the g++ stage only
set -euo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_times=()
current=""
started=0

begin() {
  current=$1
  started=$SECONDS
  printf '\n=== %s\n' "$current"
}

finish() {
  stage_names+=("$current")
  stage_times+=($((SECONDS - started)))
  current=""
}

summary() {
  local status=$?
  if [ -n "$current" ]; then
    stage_names+=("$current (FAILED)")
    stage_times+=($((SECONDS - started)))
  fi
  printf '\n=== stages\n'
  local i
  for i in "${!stage_names[@]}"; do
    printf '%-28s %5d s\n' "${stage_names[$i]}" "${stage_times[$i]}"
  done
  printf '%-28s %5d s\n' "total" "$SECONDS"
  exit "$status"
}
trap summary EXIT

begin "install dependencies"
bash scripts/install-deps.sh
finish

begin "g++: build"
cmake --preset default
cmake --build --preset default
finish

begin "g++: all tests"
# The windows lab cases need the Windows tree, built further down.
ctest --preset default -j2 -LE windows
finish

if [ -n "${QUICK:-}" ]; then
  exit 0
fi

begin "asan: build with fuzz targets"
cmake --preset asan -DCORVANE_BUILD_FUZZ=ON
cmake --build --preset asan
finish

begin "asan: unit, gui, hostile lab"
ctest --preset asan -j2 -L 'unit|gui|hostile'
finish

begin "fuzz: corpus and ${FUZZ_SECONDS:-30} s each"
FUZZ_BUILD=build/asan FUZZ_JOBS=2 bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
finish

begin "tsan: build"
cmake --preset tsan
cmake --build --preset tsan
finish

begin "tsan: unit, gui, interrupt lab"
ctest --preset tsan -j2 -L 'unit|gui|interrupt'
finish

begin "windows: cross-build (mingw-w64)"
cmake --preset windows
cmake --build --preset windows
finish

begin "windows: unit and gui tests under Wine"
ctest --preset windows
finish

begin "windows: installer and zip, tried under Wine"
bash scripts/package-windows.sh
bash scripts/check-windows-package.sh
finish

begin "windows: lab cases under Wine"
CORVANE_WINDOWS_CLI=$PWD/build/windows/cli/corvane-cli.exe \
  CORVANE_WINDOWS_GUI=$PWD/build/windows/app/corvane.exe \
  CORVANE_WINDOWS_PROBE=$PWD/build/windows/tests/lab/win32/window_probe.exe \
  CORVANE_WINDOWS_AS_PROBE=$PWD/build/windows/tests/lab/win32/as_lookup_probe.exe \
  ctest --preset default -L windows
finish

begin "package: build and check"
bash scripts/package.sh
finish

begin "package: install and try"
bash scripts/check-package.sh
finish
