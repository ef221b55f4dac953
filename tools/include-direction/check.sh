#!/usr/bin/env sh
# The floor plan of the source tree: every area includes only the areas it may use.
#
#   check.sh <include table> <source root>
#
# The include table is the one the build writes (cmake/QevHelpers.cmake: qev_area's USES lists
# and qev_include_rule), one line per area: the area, then the areas it may include; lines
# starting with "#" are comments. An include "<area>/..." in a file under <source root>/<area'>/
# passes when <area> is <area'> itself or one of the areas of <area'>'s row. Every line that
# breaks the plan is printed as "<file>:<line>: <area'> may not include <area>/..."; the exit
# status is 1 when there is one, 2 when the table cannot be read or has no rows. Tests, fuzz
# harnesses, benchmarks and the stand-ins under sim/ are not areas and are not checked.
set -eu
table=${1:?usage: check.sh <include table> <source root>}
root=${2:?usage: check.sh <include table> <source root>}

rows=$(grep -v '^[[:space:]]*\(#\|$\)' "$table" 2>/dev/null || true)
if [ -z "$rows" ]; then
  echo "check.sh: no include table in $table (configure the build first)" >&2
  exit 2
fi

allowed() {
  printf '%s\n' "$rows" | awk -v a="$1" '$1 == a { for (i = 2; i <= NF; i++) printf "%s ", $i }'
}

areas=$(printf '%s\n' "$rows" | awk '{ print $1 }')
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
    case " $(echo $areas) $others " in *" $target "*) ;; *) continue ;; esac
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
