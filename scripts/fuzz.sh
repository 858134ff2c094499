#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build/fuzz unless FUZZ_BUILD names another
# tree), replays each target's whole seed corpus (fuzz/corpus/<target>) and then runs it
# for SECONDS (default 60) on a fresh copy of that corpus. Fails when any target reports a
# finding (crash, oracle failure, sanitizer report, leak, timeout, OOM); the input that
# caused it is left in <tree>/artifacts/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Environment:
#   FUZZ_JOBS=N        run N targets at the same time (default 1; each uses one core)
#   FUZZ_ARGS="..."    extra libFuzzer flags for every target, e.g. "-runs=10000000"
#   FUZZ_CMAKE_ARGS    extra arguments for the CMake configure step
#   FUZZ_BUILD=DIR     build and run the targets in DIR, a tree already configured with
#                      clang and -DCORVANE_BUILD_FUZZ=ON (the test suite uses its asan tree);
#                      it is not configured again
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
    exit 2
fi
all_targets=(dns_message_fuzz icmp_packet_fuzz icmp6_packet_fuzz host_name_fuzz report_fuzz)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=("${all_targets[@]}")
fi
jobs="${FUZZ_JOBS:-1}"
build="${FUZZ_BUILD:-build/fuzz}"

if [ -z "${FUZZ_BUILD:-}" ]; then
    # shellcheck disable=SC2086  # FUZZ_CMAKE_ARGS is a list of arguments
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANE_BUILD_FUZZ=ON \
        -DCORVANE_BUILD_TESTS=ON \
        -DCORVANE_BUILD_BENCH=OFF \
        ${FUZZ_CMAKE_ARGS:-} >/dev/null
elif [ ! -f "$build/build.ninja" ]; then
    echo "fuzz.sh: FUZZ_BUILD=$build is not a configured tree" >&2
    exit 1
fi
if ! grep -q 'build fuzz/dns_message_fuzz:' "$build/build.ninja"; then
    echo "fuzz.sh: the fuzz targets are not part of the build; CMakeLists.txt needs add_subdirectory(fuzz)" >&2
    exit 1
fi
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
    local target="$1"
    local corpus="$build/corpus/$target"
    local artifacts="$build/artifacts/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    cp fuzz/corpus/"$target"/* "$corpus"/
    # Every seed once, unmutated: a seed that fails is a finding of its own, and the
    # timed run below starts from a corpus known to pass.
    "$build/fuzz/$target" -runs=0 -timeout=25 -artifact_prefix="$artifacts/" \
        fuzz/corpus/"$target" >"$build/logs/$target.replay.log" 2>&1 || {
        cat "$build/logs/$target.replay.log" >"$build/logs/$target.log"
        return 1
    }
    # shellcheck disable=SC2086  # FUZZ_ARGS is a list of flags
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" ${FUZZ_ARGS:-} "$corpus" >"$build/logs/$target.log" 2>&1
}

executions() {
    local count
    count="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$1.log" | tail -n 1)"
    echo "${count:-?}"
}

mkdir -p "$build/logs"
declare -A status
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
    batch=("${pending[@]:0:$jobs}")
    pending=("${pending[@]:$jobs}")
    declare -A pids=()
    for target in "${batch[@]}"; do
        echo "fuzz.sh: running $target for ${seconds}s"
        run_target "$target" &
        pids[$target]=$!
    done
    for target in "${batch[@]}"; do
        if wait "${pids[$target]}"; then
            status[$target]=0
        else
            status[$target]=$?
        fi
    done
    unset pids
done

failed=0
echo
for target in "${targets[@]}"; do
    if [ "${status[$target]}" -eq 0 ]; then
        printf '%-18s ok       %s executions\n' "$target" "$(executions "$target")"
    else
        failed=1
        printf '%-18s FINDING  %s executions (exit %s); log %s\n' "$target" "$(executions "$target")" \
            "${status[$target]}" "$build/logs/$target.log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*oracle failed|.*runtime error|artifact_prefix|Test unit written)' \
            "$build/logs/$target.log" | head -n 8 | sed 's/^/    /'
    fi
done
exit "$failed"
