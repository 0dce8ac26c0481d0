#!/usr/bin/env bash
# Checks that every C and C++ source and header that git tracks is formatted
# as the committed .clang-format says: names each file clang-format would
# change and exits non-zero if there is any.
#   tools/check_format.sh [source tree]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
command -v clang-format >/dev/null || { echo "clang-format is missing (packages.txt)" >&2; exit 2; }
command -v git >/dev/null || { echo "git is missing" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.inl')
if ((${#files[@]} == 0)); then
  echo "no tracked C or C++ files under $root" >&2
  exit 2
fi
# One clang-format per file, side by side; each names its file when it fails.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c \
    'clang-format --dry-run --Werror --style=file "$1" >/dev/null 2>&1 || echo "$1"' check |
  sort)
for f in "${unformatted[@]}"; do
  echo "not formatted: $f"
done
if ((${#unformatted[@]})); then
  echo "${#unformatted[@]} of ${#files[@]} files are not formatted; run clang-format -i on them" >&2
  exit 1
fi
echo "all ${#files[@]} files are formatted"
