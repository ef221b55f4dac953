#!/bin/sh
# The format check: every C and C++ source of the tree against the project's .clang-format, in
# dry-run mode, so a file that differs fails the test with clang-format's own diagnostics.
#   check.sh <source root>      (JOBS=N: at most N clang-format runs at once; default: nproc)
# The sources are the tracked files when the root is a git checkout, else every source found;
# generated tables (*.inc) are data, not code, and are left as written.
set -eu
root=$1
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format not found (tools/deps.txt lists it)" >&2
  exit 2
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.c' '*.cpp' '*.h')
else
  files=$(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
# Several files per clang-format run, JOBS runs at once; any file that differs makes xargs fail.
jobs=${JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0) echo "JOBS: not a positive number: $jobs" >&2; exit 2 ;;
esac
if ! printf '%s\n' $files | xargs -r -P "$jobs" -n 16 clang-format --dry-run -Werror; then
  echo "sources differ from .clang-format; run: clang-format -i <file>" >&2
  exit 1
fi
echo "format: every source follows .clang-format"
