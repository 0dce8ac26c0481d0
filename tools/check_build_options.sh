#!/usr/bin/env bash
# Builds the program under the build options the README names, warnings as
# errors, each in a build folder of its own beside the main one
# (${ORVO_BUILD_DIR:-./build}-<option>):
#   tools/check_build_options.sh [--product] [--test] [option...]
# Options: unity (CMAKE_UNITY_BUILD=ON), asan (ORVO_ASAN=ON), no-pch
# (ORVO_PCH=OFF); all three when none is named.
#   --product  only the program's own code (target orvo_product): no tests,
#              no timing programs.
#   --test     then runs the suite in each folder as ./test.sh does
#              (under ASan: expect about three times the usual time).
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
    unity | asan | no-pch) options+=("$arg") ;;
    *)
      echo "usage: $0 [--product] [--test] [unity|asan|no-pch]..." >&2
      exit 2
      ;;
  esac
done
((${#options[@]})) || options=(unity asan no-pch)

for option in "${options[@]}"; do
  case "$option" in
    unity) flag=-DCMAKE_UNITY_BUILD=ON ;;
    asan) flag=-DORVO_ASAN=ON ;;
    no-pch) flag=-DORVO_PCH=OFF ;;
  esac
  build="$base-$option"
  echo "== $option: $flag in $build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_WERROR=ON "$flag" >/dev/null
  if ((product)); then
    cmake --build "$build" -j "$jobs" --target orvo_product
  else
    cmake --build "$build" -j "$jobs" --target all orvo_benches
  fi
  if ((test)) && ((!product)); then
    (
      cd "$build"
      export GDK_BACKEND=x11 ORVO_REQUIRE_PREREQUISITES=1
      if [ "$option" = asan ]; then
        # The reports inside OCCT that our code cannot prevent are listed in
        # tests/fuzz/asan.supp. Leaks are not judged: the toolkit's and
        # OCCT's caches live until the process ends.
        export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:suppressions=$here/tests/fuzz/asan.supp"
      fi
      xvfb-run -a -s "-screen 0 1600x1000x24" \
        ctest --output-on-failure -j "$jobs" --timeout 1800
    )
  fi
done
