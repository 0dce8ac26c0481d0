#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing, then
# configures and builds the project incrementally in ./build.
#   tools/setup.sh [--werror] [target...]
# --werror: warnings are errors (ORVO_WERROR), also in a build folder that an
# earlier run configured without it. Targets: built besides the default ones.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' packages.txt)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

werror=0
targets=(all)
for arg in "$@"; do
  case "$arg" in
    --werror) werror=1 ;;
    *) targets+=("$arg") ;;
  esac
done
extra=()
if ((werror)); then
  extra+=(-DORVO_WERROR=ON)
fi

build="${ORVO_BUILD_DIR:-$here/build}"
jobs="$(nproc)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ORVO_CMAKE_ARGS:-} "${extra[@]}"
elif ((werror)) && ! grep -qx 'ORVO_WERROR:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$here" -B "$build" -DORVO_WERROR=ON
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
