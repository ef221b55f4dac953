#!/usr/bin/env bash
# CPU of the running daemon per inventory push and per event, beside the minimal sender, in one
# run through the namespace runner on the sample host:
#   - push: the door bell is armed just before the daemon's next poll; the daemon's CPU (every
#     thread, from perf's task clock on the process) from the arming to the "WriteInventory"
#     record at the simulator, that is the poll, the aggregator's wake-up, the document's
#     assembly and text, and the exchanges of its fragments;
#   - event: test event 708 raised with qevCli; the daemon's CPU from the request to the
#     "MPEventGen" record at the simulator (the request server, the event thread, the record,
#     its fragments);
#   - the minimal sender (bench/core/qev_min_sender.c) inside the same namespace, against the
#     same simulator: the daemon's own document after one door-bell poll, and the daemon's own
#     event record sent from a thread of its own.
# The configuration sets every refresh period long (cache refresh one day, periodic push never)
# and the door-bell poll to its shortest, one minute, so a push costs one minute of waiting. The
# host manager builds every minute whatever the configuration; its builds fall about 20 s away
# from the polls, and a sample during which a host command ran (calls.log grew) is set aside
# and counted. An idle baseline (CPU per second between the samples) is printed beside.
#
#   bench/daemon/cost-bench.sh [build-dir] [pushes] [events-per-minute]
#                                          (defaults: build/normal, 8, 4)
#
# A push costs a few thousand samples of perf at most; for where the instructions go, run the
# daemon under callgrind in the runner (qev-run -- valgrind --tool=callgrind .../qevExecutive),
# zero its counts with callgrind_control -z before arming the door bell and dump them with
# callgrind_control -d after the record (instruction counts repeat from run to run).
#
# Aims: push <= 2 x (minimal sender's poll and push), event <= 3 x minimal sender from its own
# thread. Needs perf (`perf stat -e task-clock true` must work).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/normal}
pushes=${2:-8}
per_minute=${3:-4}
run="$build/sim/bin/qev-run"
min="$build/bench/core/qev_min_sender"
cli="$build/bin/qevCli"
for f in "$run" "$min" "$cli"; do [ -x "$f" ] || { echo "missing $f (build it)" >&2; exit 2; }; done
perf stat -e task-clock true >/dev/null 2>&1 || { echo "perf stat does not work here" >&2; exit 2; }
abs() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
min=$(abs "$min") cli=$(abs "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/qev-cost.XXXXXX")
tree="$work/tree"
runner="" perfpid=""
cleanup() {
  [ -z "$perfpid" ] || kill -INT "$perfpid" 2>/dev/null || true
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    [ -f "$tree/daemon.pid" ] && kill -TERM "$(cat "$tree/daemon.pid")" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

conf='{"EnableResources": ["All"], "LoggingLevel": "Warning",
       "QEVLogLocation": "/scratch/log/yoxqev/qev.log", "InventoryQueryIntervalInSeconds": "1",
       "IPMIDoorBellMonitorInterval": "1", "PushInventoryFrequencyInMinutes": "5256000",
       "CacheRefreshInSeconds": {"Global": "86400"}}'
"$run" -q -t "$tree" --conf-text "$conf" >"$work/runner.log" 2>&1 &
runner=$!
until [ -f "$tree/daemon.pid" ]; do sleep 0.01; done
pid=$(cat "$tree/daemon.pid")
records="$tree/sim/records.jsonl"

now() { date +%s.%N; }
count() { grep -c "\"name\":\"$1\"" "$records" 2>/dev/null || true; }
polls() { "$run" --bmc -t "$tree" stats | sed -n 's/.* polls=\([0-9]*\).*/\1/p'; }
calls() { wc -l <"$tree/calls.log" 2>/dev/null || echo 0; }
# Waits (5 ms steps) until there are more than $2 records named $1; false after $3 seconds.
wait_record() {
  local end
  end=$(awk -v t="$(now)" -v s="$3" 'BEGIN { printf "%.3f", t + s }')
  while [ "$(count "$1")" -le "$2" ]; do
    awk -v a="$(now)" -v b="$end" 'BEGIN { exit !(a > b) }' && return 1
    sleep 0.005
  done
}
# The daemon's CPU over a window: perf's task clock on every thread of the process, threads
# that start and end inside the window included. begin_cpu starts the count, end_cpu prints
# the milliseconds.
begin_cpu() {
  perf stat -x, -e task-clock -p "$pid" -o "$work/stat.csv" >/dev/null 2>&1 &
  perfpid=$!
  sleep 0.3 # attached (perf counts from its start; the daemon is idle meanwhile)
}
end_cpu() {
  kill -INT "$perfpid"
  wait "$perfpid" 2>/dev/null || true
  perfpid=""
  # The fourth field is the counted time in ns; "<not counted>" when no thread ran meanwhile.
  awk -F, '$3 ~ /task-clock/ { printf "%.4f\n", ($1 ~ /^[0-9.]+$/) ? $4 / 1e6 : 0 }' "$work/stat.csv"
}
# The same from the scheduler's figures of the live threads (no thread starts during a push).
sched_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'; }
stats() { # median, lowest, highest of the numbers on standard input, and their count
  sort -g | awk '{ v[NR] = $1 } END { if (!NR) { print "none"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.3f ms (lowest %.3f, highest %.3f, %d samples)\n", m, v[1], v[NR], NR }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Start-up: the first push, then the first poll one minute after the start (the host manager's
# boot wait and first build are over by then).
wait_record WriteInventory 0 300 || { echo "no inventory from the daemon" >&2; exit 1; }
until [ "$(polls)" -ge 1 ]; do sleep 0.05; done
last_poll=$(now)
echo "daemon pid $pid; first poll seen, measuring $pushes pushes and $((pushes * per_minute)) events"

raise_event() { "$run" --exec -q -t "$tree" -- "$cli" -t 708 >/dev/null 2>&1 || true; }
: >"$work/push.ms" && : >"$work/event.ms" && : >"$work/aside.txt" && : >"$work/idle.txt"
# One untimed event first: the server and event paths are then warm as they are after hours.
n=$(count MPEventGen)
raise_event
wait_record MPEventGen "$n" 30 || true
for rep in $(seq 1 "$pushes"); do
  # Events in the quiet part of the minute, then an idle baseline.
  for _ in $(seq 1 "$per_minute"); do
    n=$(count MPEventGen) c=$(calls)
    begin_cpu
    raise_event &
    cliproc=$!
    wait_record MPEventGen "$n" 30 || { echo "event $rep: no record" >&2; }
    ms=$(end_cpu)
    wait "$cliproc" || true
    if [ "$(calls)" != "$c" ]; then echo "event $ms" >>"$work/aside.txt"; else echo "$ms" >>"$work/event.ms"; fi
    sleep 0.5
  done
  c=$(calls)
  t0=$(now)
  begin_cpu
  sleep 2
  ms=$(end_cpu)
  [ "$(calls)" != "$c" ] || awk -v ms="$ms" -v a="$(now)" -v b="$t0" 'BEGIN { printf "%.4f\n", ms / (a - b) }' >>"$work/idle.txt"
  # The push: arm one second before the poll is due (the period runs from the end of a poll).
  due=$(awk -v t="$last_poll" 'BEGIN { printf "%.3f", t + 59 }')
  while awk -v a="$(now)" -v b="$due" 'BEGIN { exit !(a < b) }'; do sleep 0.05; done
  p=$(polls) n=$(count WriteInventory) c=$(calls)
  begin_cpu
  s0=$(sched_ns)
  "$run" --bmc -t "$tree" doorbell 1 >/dev/null
  wait_record WriteInventory "$n" 30 || { echo "push $rep: no document" >&2; }
  s1=$(sched_ns)
  ms=$(end_cpu)
  echo $(((s1 - s0) / 1000)) >>"$work/push.sched"
  last_poll=$(now)
  [ "$(polls)" -gt "$p" ] || echo "push $rep: the poll came late" >&2
  if [ "$(calls)" != "$c" ]; then echo "push $ms" >>"$work/aside.txt"; else echo "$ms" >>"$work/push.ms"; fi
  echo "push $rep: $ms ms" >&2
done
# The documents the daemon sent, for the minimal sender.
mkdir -p "$work/docs"
grep '"name":"WriteInventory"' "$records" | tail -1 |
  python3 -c 'import json,sys; sys.stdout.write(json.loads(sys.stdin.read())["text"])' >"$work/docs/push.json"
grep '"name":"MPEventGen"' "$records" | grep '\\"ID\\":708' | tail -1 |
  python3 -c 'import json,sys; sys.stdout.write(json.loads(sys.stdin.read())["text"])' >"$work/docs/event.json"
frag() { grep "\"name\":\"$1\"" "$records" | tail -1 | sed -n 's/.*"fragments":\([0-9]*\).*/\1/p'; }
push_frag=$(frag WriteInventory) event_frag=$(grep '\\"ID\\":708' "$records" | tail -1 | sed -n 's/.*"fragments":\([0-9]*\).*/\1/p')
"$run" --exec -q -t "$tree" -- "$min" --doorbell "$work/docs/push.json" 20 >"$work/min-push.txt"
"$run" --exec -q -t "$tree" -- "$min" --event "$work/docs/event.json" 20 >"$work/min-event.txt"
kill -TERM "$pid"
wait "$runner" || true
runner=""

min_push=$(sed -n 's/.*(median \([0-9.]*\),.*/\1/p' "$work/min-push.txt")
min_event=$(sed -n 's/.*own thread (median \([0-9.]*\),.*/\1/p' "$work/min-event.txt")
d_push=$(median <"$work/push.ms")
d_event=$(median <"$work/event.ms")
echo "push ($(wc -c <"$work/docs/push.json") B, $push_frag fragments), daemon: $(stats <"$work/push.ms")"
echo "push, the same from the threads' scheduler figures: $(awk '{ print $1 / 1000 }' "$work/push.sched" | stats)"
echo "event 708 ($(wc -c <"$work/docs/event.json") B, $event_frag fragments), daemon: $(stats <"$work/event.ms")"
echo "idle baseline, daemon: $(stats <"$work/idle.txt" | sed 's/ ms/ ms per second/')"
[ ! -s "$work/aside.txt" ] || echo "set aside (a host command ran meanwhile): $(tr '\n' ' ' <"$work/aside.txt")"
cat "$work/min-push.txt" "$work/min-event.txt"
awk -v d="$d_push" -v m="$min_push" 'BEGIN { r = d * 1000 / m
  printf "push:  daemon %.1f us / minimal sender %.1f us = %.2f (aim <= 2): %s\n", d * 1000, m, r, r <= 2 ? "met" : "not met" }'
awk -v d="$d_event" -v m="$min_event" 'BEGIN { r = d * 1000 / m
  printf "event: daemon %.1f us / minimal sender on its own thread %.1f us = %.2f (aim <= 3): %s\n", d * 1000, m, r, r <= 3 ? "met" : "not met" }'
