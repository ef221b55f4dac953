#!/usr/bin/env bash
# Soak: the daemon with every manager enabled on the sample host, through the namespace runner,
# with every refresh period, the inventory push, the readiness check and the door-bell poll at the
# smallest values the configuration accepts (1), while the host changes under it:
#   - a drive's state in the RAID library stand-in's fixture (Online <-> Failed), every 15 s;
#   - a Fibre Channel port's state (the stand-in's fc-state.json), every 20 s;
#   - a network card's link status (the runner's --link), every 20 s;
#   - a RAID controller event from the stand-in (the drive failing / back online), every 10 s;
#   - the door bell armed at the simulator, every 30 s;
#   - a test event 708 through qevCli, every 60 s.
# A change whose manager is not in this build (no such member in the inventory, no registration
# at the RAID library, no --link in the runner) is left out and said so.
#
# It reports the records at the simulator against the changes made, per kind (each expected event
# id: raised, recorded, lost, duplicated), and samples the daemon each minute: resident and private
# memory (/proc/PID/smaps_rollup), open descriptors, threads. All should stay flat after the first
# minutes. Not part of CI: it is long.
#
#   bench/soak.sh [-d MINUTES] [-b BUILD_DIR] [-k]     (defaults: 30, build/normal)
#     -k keeps the work folder (the tree, the records, the samples) and prints its path
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=30 build=build/normal keep=""
while getopts "d:b:k" o; do
  case "$o" in
    d) minutes=$OPTARG ;;
    b) build=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
run="$build/sim/bin/qev-run"
ctl="$build/sim/bin/qev-storelib-ctl"
cli="$(cd "$build" && pwd)/bin/qevCli"
[ -x "$run" ] || { echo "no runner in $build (build the qev-run-deps target)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qev-soak.XXXXXX")
tree="$work/tree"
runner=""
cleanup() {
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    [ -f "$tree/daemon.pid" ] && kill -TERM "$(cat "$tree/daemon.pid")" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  jobs -p | xargs -r kill 2>/dev/null || true
  if [ -n "$keep" ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

cp -r sim/hosts/sample "$work/host"
conf='{
  "EnableResources": ["All"],
  "LoggingLevel": "Warning",
  "QEVLogLocation": "/scratch/log/yoxqev/qev.log",
  "DebugLogLocation": "/scratch/log/yoxqev/qev_debug.log",
  "CacheRefreshInSeconds": {"Global": "1", "FibreChannelDevices": "1", "StorageControllers": "1",
    "NVMeControllers": "1", "HostOSInfo": "1", "EthernetDevices": "1", "GPUDevices": "1",
    "InfiniBandDevices": "1"},
  "PushInventoryFrequencyInMinutes": "1",
  "IPMIDoorBellMonitorInterval": "1",
  "InventoryQueryIntervalInSeconds": "1"
}'
netns=()
grep -q -- '--netns' "$run" && netns=(--netns)
"$run" -q -t "$tree" -H "$work/host" "${netns[@]}" --conf-text "$conf" >"$work/runner.log" 2>&1 &
runner=$!
until [ -f "$tree/daemon.pid" ]; do sleep 0.05; done
pid=$(cat "$tree/daemon.pid")
records="$tree/sim/records.jsonl"
for _ in $(seq 1 600); do
  grep -q '"name":"WriteInventory"' "$records" 2>/dev/null && break
  kill -0 "$runner" 2>/dev/null || { echo "the daemon ended" >&2; cat "$work/runner.log" >&2; exit 1; }
  sleep 0.5
done
grep -q '"name":"WriteInventory"' "$records" || { echo "no inventory in 300 s" >&2; exit 1; }

# What this build has: the members of the first documents, the RAID library's registrations.
sleep 5
has_member() { grep '"name":"WriteInventory"' "$records" | grep -q "\\\\\"$1\\\\\""; }
kinds=()
has_member Drives && kinds+=(drive)
has_member FibreChannelDevices && kinds+=(port)
{ has_member EthernetDevices && grep -q -- '--link' "$run"; } && kinds+=(link)
reg=$("$run" --storelib -t "$tree" registered 2>/dev/null || true)
case "$reg" in "ok "[1-9]*) kinds+=(raid) ;; esac
kinds+=(doorbell test)
echo "soak: $minutes min, pid $pid, changes: ${kinds[*]}"
for k in drive port link raid; do
  [[ " ${kinds[*]} " == *" $k "* ]] || echo "soak: no $k changes (its manager or stand-in is not in this build)"
done
want() { [[ " ${kinds[*]} " == *" $1 "* ]]; }

log="$work/changes.log" # one line per change: kind, what, the event id it must raise (0: none)
: >"$log"
sample() {
  local m=$1 rss priv fds thr
  rss=$(awk '/^Rss:/ { print $2 }' "/proc/$pid/smaps_rollup")
  priv=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$pid/smaps_rollup")
  fds=$(ls "/proc/$pid/fd" | wc -l)
  thr=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
  printf '%4s %8s %8s %5s %5s\n' "$m" "$rss" "$priv" "$fds" "$thr" >>"$work/samples.txt"
}
printf '%4s %8s %8s %5s %5s\n' min RSS_KiB Priv_KiB fds thr >"$work/samples.txt"
sample 0

drive_state=Online port_down="" link_down="" raid_failed="" cli_jobs=0
end=$((SECONDS + minutes * 60))
t=0
while [ $SECONDS -lt $end ]; do
  kill -0 "$pid" 2>/dev/null || { echo "soak: the daemon ended early" >&2; break; }
  if want drive && [ $((t % 15)) -eq 0 ]; then
    [ "$drive_state" = Online ] && drive_state=Failed || drive_state=Online
    "$ctl" set "$tree/sim/raid.json" controllers.1.drives.1.state "$drive_state" >/dev/null &&
      echo "drive $drive_state 0" >>"$log"
  fi
  if want port && [ $((t % 20)) -eq 5 ]; then
    if [ -z "$port_down" ]; then
      echo '{"vmhba2": "LINK DOWN"}' >"$work/host/fc-state.json.new"
      mv "$work/host/fc-state.json.new" "$work/host/fc-state.json"
      port_down=1 && echo "port down 386" >>"$log"
    else
      echo '{}' >"$work/host/fc-state.json.new"
      mv "$work/host/fc-state.json.new" "$work/host/fc-state.json"
      port_down="" && echo "port up 384" >>"$log"
    fi
  fi
  if want link && [ $((t % 20)) -eq 12 ]; then
    if [ -z "$link_down" ]; then
      "$run" -q --link -t "$tree" vmnic0 Down && link_down=1 && echo "link down 0" >>"$log"
    else
      "$run" -q --link -t "$tree" vmnic0 Up && link_down="" && echo "link up 680" >>"$log"
    fi
  fi
  if want raid && [ $((t % 10)) -eq 3 ]; then
    if [ -z "$raid_failed" ]; then
      r=$("$run" --storelib -t "$tree" "event ctrl=0 code=0x72 locale=0x2 class=0 argtype=15 args=08004001000000001100 desc=State change on PD 08(e0x40/s1) to Failed" 2>&1 || true)
      case "$r" in ok*) raid_failed=1 && echo "raid failed 538" >>"$log" ;; esac
    else
      r=$("$run" --storelib -t "$tree" "event ctrl=0 code=0x72 locale=0x2 class=0 argtype=15 args=08004001000000001800 desc=State change on PD 08(e0x40/s1) to Online" 2>&1 || true)
      case "$r" in ok*) raid_failed="" && echo "raid online 540" >>"$log" ;; esac
    fi
  fi
  if [ $((t % 30)) -eq 25 ]; then
    "$run" --bmc -t "$tree" doorbell 1 >/dev/null 2>&1 && echo "doorbell armed 0" >>"$log"
  fi
  if [ $((t % 60)) -eq 40 ]; then
    # The client waits for the daemon's answer (test event 708 asks every manager): in the
    # background, so the other changes keep their pace.
    cli_jobs=$((cli_jobs + 1))
    ("$run" --exec -q -t "$tree" -- "$cli" -t 708 >"$work/cli.$cli_jobs" 2>&1 &&
      grep -q "sent to RMC" "$work/cli.$cli_jobs" && echo "test 708 708" >>"$log") &
  fi
  sleep 1
  t=$((t + 1))
  [ $((t % 60)) -eq 0 ] && sample $((t / 60))
done

# Let the last changes through, then the ordered stop.
wait_cli() { for j in $(jobs -p); do [ "$j" = "$runner" ] || wait "$j" 2>/dev/null || true; done; }
wait_cli
sleep 20
sample end
kill -TERM "$pid" 2>/dev/null || true
wait "$runner" || true
runner=""

python3 - "$records" "$log" "$work/samples.txt" <<'EOF'
import collections, json, sys
records = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
changes = [l.split() for l in open(sys.argv[2]) if l.strip()]
events = []
for r in records:
    if r.get("name") == "MPEventGen":
        try:
            events.append(json.loads(r["text"]))
        except ValueError:
            events.append({})
pushes = sum(1 for r in records if r.get("name") == "WriteInventory")
print(f"records at the simulator: {len(records)} ({pushes} WriteInventory, {len(events)} MPEventGen)")
made = collections.Counter((c[0], c[1]) for c in changes)
print("changes made: " + ", ".join(f"{k} {w} {n}" for (k, w), n in sorted(made.items())))
expected = collections.Counter(int(c[2]) for c in changes if c[2] != "0")
got = collections.Counter(e.get("ID") for e in events)
print(f"{'event':>6} {'expected':>9} {'recorded':>9} {'lost':>5} {'extra':>6}")
bad = 0
for i in sorted(expected):
    g = got.get(i, 0)
    lost, extra = max(0, expected[i] - g), max(0, g - expected[i])
    bad += lost + extra
    print(f"{i:>6} {expected[i]:>9} {g:>9} {lost:>5} {extra:>6}")
others = {i: n for i, n in got.items() if i not in expected}
print("other events: " + (", ".join(f"{i} x{n}" for i, n in sorted(others.items(), key=str)) or "none"))
texts = collections.Counter(r["text"] for r in records if r.get("name") == "MPEventGen")
dups = sum(n - 1 for n in texts.values() if n > 1)
print(f"records sent twice (same text): {dups}")
last = events[-1].get("ID") if events else None
print(f"last record: event {last} (the ordered stop sends 435)")
print("samples (each minute):")
print(open(sys.argv[3]).read().rstrip())
print("verdict: " + ("none lost, none duplicated" if bad == 0 and dups == 0 else f"{bad} lost or extra, {dups} duplicated"))
EOF
