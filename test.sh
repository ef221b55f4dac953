#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test: a normal build, then the
# same suite built with AddressSanitizer + UndefinedBehaviorSanitizer and with ThreadSanitizer.
#   ./test.sh            all three builds
#   ./test.sh normal     one build (normal | asan | tsan)
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

jobs=$(nproc)
variants=("${@:-normal asan tsan}")
# shellcheck disable=SC2206
variants=(${variants[*]})

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

for v in "${variants[@]}"; do
  case "$v" in
    normal) san="" ;;
    asan) san="address,undefined" ;;
    tsan) san="thread" ;;
    *) echo "unknown build: $v" >&2; exit 2 ;;
  esac
  dir="build/$v"
  echo "=== $v build ($dir)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEV_SANITIZE="$san" >/dev/null
  cmake --build "$dir" -j"$jobs" >"$dir.log" 2>&1 || { tail -50 "$dir.log"; exit 1; }
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
done
