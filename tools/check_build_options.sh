#!/usr/bin/env bash
# Builds the program under the build options the README names, warnings as
# errors, each in a build folder of its own beside the main one
# (${ORVO_BUILD_DIR:-./build}-<option>):
#   tools/check_build_options.sh [--product] [--test] [option...]
# Options: unity (CMAKE_UNITY_BUILD=ON), asan (ORVO_ASAN=ON), no-pch
# (ORVO_PCH=OFF), fuzz (ORVO_FUZZ=ON with clang and no precompiled headers,
# as tools/fuzz.sh builds it: every libFuzzer program, target orvo_fuzzers);
# all four when none is named.
#   --product  only the program's own code (target orvo_product): no tests,
#              no timing programs (fuzz: always the fuzz programs only).
#   --test     then runs the suite in each folder as ./test.sh does
#              (under ASan: expect about three times the usual time; the
#              build gives each test the sanitizers' suppression files).
#              The fuzz configuration has no suite.
# ORVO_JOBS sets the build's and the suite's parallelism (default: nproc).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base="${ORVO_BUILD_DIR:-$here/build}"
jobs="${ORVO_JOBS:-$(nproc)}"

product=0
test=0
options=()
for arg in "$@"; do
  case "$arg" in
    --product) product=1 ;;
    --test) test=1 ;;
    unity | asan | no-pch | fuzz) options+=("$arg") ;;
    *)
      echo "usage: $0 [--product] [--test] [unity|asan|no-pch|fuzz]..." >&2
      exit 2
      ;;
  esac
done
((${#options[@]})) || options=(unity asan no-pch fuzz)

for option in "${options[@]}"; do
  compilers=()
  case "$option" in
    unity) flags=(-DCMAKE_UNITY_BUILD=ON) ;;
    asan) flags=(-DORVO_ASAN=ON) ;;
    no-pch) flags=(-DORVO_PCH=OFF) ;;
    fuzz)
      flags=(-DORVO_FUZZ=ON -DORVO_PCH=OFF)
      compilers=(CC=clang CXX=clang++)
      ;;
  esac
  build="$base-$option"
  echo "== $option: ${flags[*]} in $build"
  env "${compilers[@]}" cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVO_WERROR=ON "${flags[@]}" >/dev/null
  if [ "$option" = fuzz ]; then
    cmake --build "$build" -j "$jobs" --target orvo_fuzzers
    continue
  elif ((product)); then
    cmake --build "$build" -j "$jobs" --target orvo_product
  else
    cmake --build "$build" -j "$jobs" --target all orvo_benches
  fi
  if ((test)) && ((!product)); then
    (
      cd "$build"
      export GDK_BACKEND=x11 ORVO_REQUIRE_PREREQUISITES=1
      xvfb-run -a -s "-screen 0 1600x1000x24" \
        ctest --output-on-failure -j "$jobs" --timeout 1800
    )
  fi
done
