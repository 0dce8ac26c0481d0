#!/usr/bin/env bash
# Installs what is missing, builds, and starts OrvoVuveza
# (under Xvfb when there is no display).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/tools/setup.sh"
exe="${ORVO_BUILD_DIR:-$here/build}/app/OrvoVuveza"
export GDK_BACKEND=x11
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" "$@"
fi
exec "$exe" "$@"
