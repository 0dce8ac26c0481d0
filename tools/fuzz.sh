#!/usr/bin/env bash
# Builds one fuzz target with clang, libFuzzer and AddressSanitizer in
# ./build-fuzz and runs it on its committed corpus, adding what it finds.
#   tools/fuzz.sh <name> <corpus dir> [seconds] [extra libFuzzer flags...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="$1"; corpus="$2"; seconds="${3:-300}"; shift 3 || shift $#
build="${ORVO_FUZZ_BUILD_DIR:-$here/build-fuzz}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_FUZZ=ON -DORVO_PCH=OFF
fi
cmake --build "$build" -j "${ORVO_FUZZ_JOBS:-$(nproc)}" --target "fuzz_$name"
mkdir -p "$corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}:suppressions=$here/tests/fuzz/asan.supp"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
"$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 "$@" "$corpus"
