#!/usr/bin/env bash
# Measures the daemon through the namespace runner, on the sample host against the simulator:
#   - the time from start to the first "WriteInventory" at the simulator (the aggregator pushes
#     once every enabled manager is ready, or after its last readiness iteration);
#   - resident memory and CPU time of the daemon over an idle minute after that push.
#
#   bench/daemon/daemon-bench.sh [build-dir] [idle-seconds]     (defaults: build/normal, 60)
#
# The build must hold the runner's targets (cmake --build <dir> --target qev-run-deps).
# Aim: under 4 MiB resident and under 0.05 s CPU per idle minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/normal}
idle=${2:-60}
bin="$build/sim/bin"
[ -x "$bin/qev-run" ] || { echo "no runner in $build (build the qev-run-deps target)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qev-bench.XXXXXX")
tree="$work/tree"
runner=""
cleanup() {
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    [ -f "$tree/daemon.pid" ] && kill -TERM "$(cat "$tree/daemon.pid")" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The documented defaults, but a file log and readiness checked every second.
conf='{
  "EnableResources": ["All"],
  "LoggingLevel": "Warning",
  "QEVLogLocation": "/scratch/log/yoxqev/qev.log",
  "InventoryQueryIntervalInSeconds": "1"
}'

now() { date +%s.%N; }
t0=$(now)
"$bin/qev-run" -q -t "$tree" --conf-text "$conf" >"$work/runner.log" 2>&1 &
runner=$!
until [ -f "$tree/daemon.pid" ]; do sleep 0.01; done
pid=$(cat "$tree/daemon.pid")
until grep -q '"name":"WriteInventory"' "$tree/sim/records.jsonl" 2>/dev/null; do
  kill -0 "$runner" 2>/dev/null || { echo "the daemon ended" >&2; cat "$work/runner.log" >&2; exit 1; }
  awk -v a="$(now)" -v b="$t0" 'BEGIN { exit !(a - b > 300) }' && { echo "no inventory in 300 s" >&2; exit 1; }
  sleep 0.02
done
t1=$(now)
first=$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')

tck=$(getconf CLK_TCK)
cpu() { # own and reaped children's CPU seconds
  awk -v t="$tck" '{ sub(/^.*\) /, ""); printf "%.3f %.3f\n", ($12 + $13) / t, ($14 + $15) / t }' \
    "/proc/$pid/stat"
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
read -r c0 k0 < <(cpu)
max_rss=$(rss)
for _ in $(seq 1 "$idle"); do
  sleep 1
  r=$(rss)
  [ "$r" -gt "$max_rss" ] && max_rss=$r
done
read -r c1 k1 < <(cpu)
threads=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
# Resident pages split: proportional share of shared pages, and pages of the daemon alone.
pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo "?")
priv=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo "?")

kill -TERM "$pid"
wait "$runner" || true
runner=""

printf "start to first WriteInventory: %.2f s\n" "$first"
printf 'idle %d s: resident max %d KiB (%.2f MiB), peak since start %d KiB, %s threads\n' \
  "$idle" "$max_rss" "$(awk -v r="$max_rss" 'BEGIN { print r / 1024 }')" "$hwm" "$threads"
printf 'idle %d s: of that, proportional share %s KiB, private to the daemon %s KiB\n' "$idle" "$pss" "$priv"
printf 'idle %d s: CPU of the daemon %.3f s, of its finished host commands %.3f s\n' \
  "$idle" "$(awk -v a="$c1" -v b="$c0" 'BEGIN { print a - b }')" \
  "$(awk -v a="$k1" -v b="$k0" 'BEGIN { print a - b }')"
