#!/usr/bin/env bash
# Builds Corvane with g++ and with clang (warnings are errors on both) and runs the whole
# test suite: unit, gui and lab tests. Lab tests build network namespaces and need root;
# without it they skip and say why.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset default
cmake --build --preset default
ctest --preset default -j2

# The second compiler: the same tree must build cleanly, and its unit tests pass.
cmake --preset clang
cmake --build --preset clang
ctest --preset clang -j2 -L unit
