#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test: a normal build, then the
# same suite built with AddressSanitizer + UndefinedBehaviorSanitizer and with ThreadSanitizer.
# Compiler warnings are errors in these builds (QEV_WERROR=OFF in the environment makes them
# warnings).
#   ./test.sh            all three builds
#   ./test.sh normal     one build (normal | asan | tsan)
#   ./test.sh -j 4 ...   at most 4 compile jobs and 4 tests at once (also JOBS=4; default: nproc)
set -euo pipefail
cd "$(dirname "$0")"

jobs=${JOBS:-$(nproc)}
while getopts "j:" opt; do
  case "$opt" in
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-j jobs] [normal|asan|tsan]..." >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case "$jobs" in
  '' | *[!0-9]* | 0) echo "jobs: not a positive number: $jobs" >&2; exit 2 ;;
esac
export JOBS=$jobs  # the format check's clang-format runs
werror=${QEV_WERROR:-ON}

tools/install-deps.sh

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
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEV_SANITIZE="$san" \
    -DQEV_WERROR="$werror" >/dev/null
  cmake --build "$dir" -j"$jobs" >"$dir.log" 2>&1 || { tail -50 "$dir.log"; exit 1; }
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
done
