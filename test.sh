#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Warnings are errors here (and so in CI), and the timing programs, which
# the default build leaves out, are built so that none of them rots.
"$here/tools/setup.sh" --werror orvo_benches
build="${ORVO_BUILD_DIR:-$here/build}"
export GDK_BACKEND=x11
# setup.sh installed every prerequisite of the tests (display, locale, sample
# models): a test that misses one fails here instead of skipping.
export ORVO_REQUIRE_PREREQUISITES=1
cd "$build"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
