#!/usr/bin/env sh
# The floor plan of the source tree: every area includes only the areas it may use.
#
#   check.sh <source root>
#
# An include "<area>/..." in a file under <source root>/<area'>/ passes when <area> is <area'>
# itself or one of the areas <area'> may use (the table below, which cmake/QevHelpers.cmake's
# qev_area(... USES ...) calls repeat for the build). Every line that breaks the plan is printed
# as "<file>:<line>: <area'> may not include <area>/..."; the exit status is 1 when there is one.
# Tests, fuzz harnesses, benchmarks and the stand-ins under sim/ are not areas and are not checked.
set -eu
root=${1:?usage: check.sh <source root>}

allowed() {
  case "$1" in
    foundation) echo "" ;;
    core) echo "foundation" ;;
    hardware) echo "foundation" ;;
    storage) echo "foundation core hardware" ;;
    raid) echo "foundation core hardware storage" ;;
    adapters) echo "foundation core hardware storage" ;;
    daemon) echo "foundation core hardware storage raid adapters" ;;
    # The client's own copies: the foundation and the pipe packet layer of core.
    cli) echo "foundation core" ;;
  esac
}

areas="foundation core hardware storage raid adapters daemon cli"
# Folders an area's include could name besides the areas themselves.
others="sim tests fuzz bench tools"
status=0
for area in $areas; do
  [ -d "$root/$area" ] || continue
  ok=" $area $(allowed "$area") "
  out=$(find "$root/$area" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.inc' \) \
          -exec grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' {} + || true)
  [ -n "$out" ] || continue
  bad=$(printf '%s\n' "$out" | while IFS= read -r line; do
    target=$(printf '%s\n' "$line" | sed 's/^[^:]*:[0-9]*:.*include[[:space:]]*"\([^"/]*\)\/.*/\1/')
    case " $areas $others " in *" $target "*) ;; *) continue ;; esac
    case "$ok" in *" $target "*) continue ;; esac
    where=$(printf '%s\n' "$line" | cut -d: -f1-2)
    echo "$where: $area may not include $target/..."
  done)
  if [ -n "$bad" ]; then
    printf '%s\n' "$bad"
    status=1
  fi
done
exit $status
