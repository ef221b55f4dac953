#!/usr/bin/env bash
# CPU per text-command fragment, through the runner (IPMI device stand-in and simulator), in one
# run for both senders:
#   - qev_min_sender: nothing but the exchange (the floor);
#   - qev_transport_sender: the system's transport (ipmi::sendTextCommand, as the aggregator
#     sends "WriteInventory"), and its event path (qevEventHandler::generateEvent).
# For events the floor is the minimal sender sending the same record on a thread of its own:
# what a thread per event costs by itself on this machine, beside what the event path adds.
# Documents: the sample host's first inventory as the daemon sends it, and the same with its
# "Drives" list grown to 960 drives. Figures are CPU time (user + system), not wall time: the
# machine may be busy. Debug logging is off, as the default configuration has it.
#
#   bench/core/fragment-bench.sh [build-dir] [repeat]          (defaults: build/normal, 10)
#   CALLGRIND=1 bench/core/fragment-bench.sh ...   also profile one push of the large document
#                                                  and 20 events with valgrind's callgrind and
#                                                  print the top entries (inclusive counts)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/normal}
repeat=${2:-10}
run="$build/sim/bin/qev-run"
min="$build/bench/core/qev_min_sender"
qev="$build/bench/core/qev_transport_sender"
for f in "$run" "$min" "$qev"; do [ -x "$f" ] || { echo "missing $f (build it)" >&2; exit 2; }; done
work=$(mktemp -d "${TMPDIR:-/tmp}/qev-frag.XXXXXX")
trap 'rm -rf "$work"' EXIT
abs() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
min=$(abs "$min") qev=$(abs "$qev")

# Debug logging off; what the transport logs at warning level is what a host pays.
conf='{"EnableResources": ["All"], "LoggingLevel": "Warning",
       "QEVLogLocation": "/scratch/log/yoxqev/qev.log", "InventoryQueryIntervalInSeconds": "1"}'

# 1. The sample host's first inventory, as the daemon sends it.
"$run" -q -t "$work/d" --conf-text "$conf" >"$work/d.log" 2>&1 &
runner=$!
for _ in $(seq 1 600); do
  grep -q '"name":"WriteInventory"' "$work/d/sim/records.jsonl" 2>/dev/null && break
  sleep 0.1
done
kill -TERM "$(cat "$work/d/daemon.pid")" 2>/dev/null || true
wait "$runner" || true
grep -m1 '"name":"WriteInventory"' "$work/d/sim/records.jsonl" |
  python3 -c 'import json,sys; sys.stdout.write(json.loads(sys.stdin.read())["text"])' >"$work/sample.json"
[ -s "$work/sample.json" ] || { echo "no inventory from the daemon" >&2; exit 1; }
mkdir -p "$work/docs"
cp "$work/sample.json" "$work/docs/sample.json"

# 2. The large document and the measurements, inside one run's namespace (the tree's files are
# seen there under the same path, since the runner binds the machine's folders).
cat >"$work/inside.sh" <<EOF
#!/bin/sh
set -e
"$qev" expand "$work/docs/sample.json" 960 "$work/docs/drives960.json"
for d in sample drives960; do
  "$min" "$work/docs/\$d.json" $repeat 0 | sed "s/^/\$d: /"
  "$min" "$work/docs/\$d.json" $repeat | sed "s/^/\$d: /"
  "$qev" push "$work/docs/\$d.json" $repeat | sed "s/^/\$d: /"
done
"$qev" record "$work/docs/event.json"
"$min" --event "$work/docs/event.json" 20
"$qev" event 20
if [ -n "${CALLGRIND:-}" ]; then
  valgrind --tool=callgrind --callgrind-out-file="$work/push.cg" "$qev" push "$work/docs/drives960.json" 1 >/dev/null 2>&1
  valgrind --tool=callgrind --callgrind-out-file="$work/event.cg" "$qev" event 20 >/dev/null 2>&1
fi
EOF
chmod +x "$work/inside.sh"
"$run" -q -t "$work/m" --conf-text "$conf" -- "$work/inside.sh" || true
cat "$work/m/out.log"
if [ -n "${CALLGRIND:-}" ]; then
  for p in push event; do
    echo "--- callgrind, $p (inclusive instructions, top entries)"
    callgrind_annotate --inclusive=yes "$work/$p.cg" 2>/dev/null | sed -n '/^-* *$/,$p' |
      grep -v '^-' | head -28
  done
fi
