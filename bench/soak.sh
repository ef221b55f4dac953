#!/usr/bin/env bash
# Soak: the daemon with every manager enabled on the sample host, through the namespace runner,
# with every refresh period, the inventory push, the readiness check and the door-bell poll at the
# smallest values the configuration accepts (1), while the host changes under it:
#   - a drive's state in the RAID library stand-in's fixture (Online <-> Failed), every 15 s;
#   - a Fibre Channel port's state (the stand-in's fc-state.json), every 20 s;
#   - a network card's link status (the runner's --link: Down, Up, Unknown, Up), every 20 s;
#   - a failed network card listing between two good ones (the runner's sim/nic-list-fail), every
#     60 s: the daemon keeps the adapters it had, so it raises nothing;
#   - a RAID controller event from the stand-in (the drive failing / back online), every 10 s;
#   - a drive taken out of the first RAID controller and put back (the fixture edited, with the
#     controller's drive removed / inserted events), every 40 s;
#   - RAID controller events: a volume degraded / optimal again, every 30 s; the second
#     controller failing / recovered, every 30 s; its battery's notice / fault, every 30 s; a
#     consistency check on its first volume (start, progress, then done, failed or an error and
#     done), a step every 10 s;
#   - a third RAID controller appearing in the library's list and leaving it, every 45 s, with a
#     drive event on it while it is there;
#   - the door bell armed at the simulator, every 30 s;
#   - a test event 708 through qevCli, every 60 s.
# Each change is logged with the event id the daemon must raise for it (0: none).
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
{ has_member EthernetDevices && grep -q 'nic-list-fail' "$run"; } && kinds+=(listing)
reg=$("$run" --storelib -t "$tree" registered 2>/dev/null || true)
case "$reg" in "ok "[1-9]*) kinds+=(raid) ;; esac
kinds+=(doorbell test)
echo "soak: $minutes min, pid $pid, changes: ${kinds[*]}"
for k in drive port link listing raid; do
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

# The RAID library stand-in: one event line; the change is logged when the stand-in delivered it.
raid_event() { # KIND WHAT ID LINE: true when delivered
  local r
  r=$("$run" --storelib -t "$tree" "event $4" 2>&1 || true)
  case "$r" in ok*) echo "$1 $2 $3" >>"$log" ;; *) return 1 ;; esac
}
# A RAID condition that comes and goes: the event named by the state variable VAR (empty: the
# first, else the second), which is flipped once the event was delivered.
raid_toggle() { # VAR KIND WHAT1 ID1 LINE1 WHAT2 ID2 LINE2
  if [ -z "${!1}" ]; then
    raid_event "$2" "$3" "$4" "$5" && printf -v "$1" 1
  else
    raid_event "$2" "$6" "$7" "$8" && printf -v "$1" ""
  fi
  return 0
}
fixture="$tree/sim/raid.json"
# The bay that is emptied and filled: the first controller's last drive (device 11, enclosure
# 0x40, slot 4), in no volume; the third controller is the second one's model at its own address.
bay_drive=$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["controllers"][0]["drives"][3]))' "$fixture")
third='{"id": 2, "vendorId": "0x1000", "deviceId": "0x005d", "subVendorId": "0x1000",
  "subDeviceId": "0x9363", "pci": "0000:02:00.0", "serialNumber": "SKC0S01002",
  "firmwareVersion": "24.21.0-0151", "eventSequence": 300,
  "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "deviceType": 0, "interface": "SAS",
    "media": "HDD", "state": "Online", "vendor": "SAMPLE", "product": "SAMPLEHDD4TB",
    "revision": "YK03", "serialNumber": "K4H3C001", "sizeBlocks": 7814037168, "blockSize": 512}]}'
# The consistency check's steps on the second controller's volume 0: WHAT CODE CLASS ID. A result
# raises its event only when it changes the stored one; the passes here are done (683), failed
# (681), an error and done (683, the error as detail), so each result differs from the one before.
cc_steps=("started 0x42 0 0" "progress 0x41 -1 0" "done 0x3a 0 683"
  "started 0x42 0 0" "progress 0x41 -1 0" "failed 0x3d 1 681"
  "started 0x42 0 0" "progress 0x41 -1 0" "error 0x3f 1 0" "done 0x3a 0 683")
link_steps=("down Down 0" "up Up 680" "unknown Unknown 0" "up Up 680")

drive_state=Online port_down="" link_step=0 raid_failed="" cli_jobs=0
bay_out="" volume_bad="" ctrl_bad="" battery_fault="" cc_step=0 third_in="" third_event=""
listing_pending=""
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
    read -r what status id <<<"${link_steps[$link_step]}"
    "$run" -q --link -t "$tree" vmnic0 "$status" && echo "link $what $id" >>"$log" &&
      link_step=$(((link_step + 1) % ${#link_steps[@]}))
  fi
  if want listing; then
    # Counted once the stand-in failed a listing (the count is back at 0).
    if [ -n "$listing_pending" ] && [ "$(cat "$tree/sim/nic-list-fail")" = 0 ]; then
      listing_pending="" && echo "listing failed 0" >>"$log"
    fi
    if [ -z "$listing_pending" ] && [ $((t % 60)) -eq 2 ]; then
      echo 1 >"$tree/sim/nic-list-fail" && listing_pending=1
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
  if want raid && [ $((t % 40)) -eq 17 ]; then
    if [ -z "$bay_out" ]; then
      "$ctl" remove "$fixture" controllers.0.drives.3 >/dev/null && bay_out=1 &&
        raid_event bay removed 538 "ctrl=0 code=0x70 locale=0x2 class=0 argtype=1 args=0b004004 desc=Removed PD 0b(e0x40/s4)" || true
    else
      "$ctl" append "$fixture" controllers.0.drives "$bay_drive" >/dev/null && bay_out="" &&
        raid_event bay inserted 540 "ctrl=0 code=0x5b locale=0x2 class=0 argtype=1 args=0b004004 desc=Inserted PD 0b(e0x40/s4)" || true
    fi
  fi
  want raid && [ $((t % 30)) -eq 8 ] &&
    raid_toggle volume_bad volume \
      degraded 681 "ctrl=0 code=0xfa locale=0x1 class=1 argtype=2 args=0000 desc=VD 00 is now PARTIALLY DEGRADED" \
      optimal 683 "ctrl=0 code=0xf9 locale=0x1 class=0 argtype=2 args=0000 desc=VD 00 is now OPTIMAL"
  want raid && [ $((t % 30)) -eq 14 ] &&
    raid_toggle ctrl_bad controller \
      failed 398 "ctrl=1 code=0x1f0 locale=0x20 class=2 argtype=0 args= desc=Controller encountered a fatal error" \
      recovered 397 "ctrl=1 code=0xc locale=0x20 class=0 argtype=0 args= desc=Controller fault cleared"
  want raid && [ $((t % 30)) -eq 20 ] &&
    raid_toggle battery_fault battery \
      notice 1179 "ctrl=1 code=0x8e locale=0x8 class=0 argtype=0 args= desc=Battery is discharging" \
      fault 1181 "ctrl=1 code=0x96 locale=0x8 class=1 argtype=0 args= desc=Battery needs replacement"
  if want raid && [ $((t % 10)) -eq 6 ]; then
    read -r what code cls id <<<"${cc_steps[$cc_step]}"
    raid_event check "$what" "$id" "ctrl=1 code=$code locale=0x1 class=$cls argtype=2 args=0000 desc=Consistency check $what on VD 00" &&
      cc_step=$(((cc_step + 1) % ${#cc_steps[@]}))
  fi
  if want raid && [ $((t % 45)) -eq 30 ]; then
    if [ -z "$third_in" ]; then
      "$ctl" append "$fixture" controllers "$third" >/dev/null && echo "ctrl added 0" >>"$log" &&
        third_in=1 third_event=$((t + 8))
    else
      "$ctl" remove "$fixture" controllers.2 >/dev/null && echo "ctrl removed 0" >>"$log" &&
        third_in="" third_event=""
    fi
  fi
  # A drive of the third controller fails while it is listed; "none" until the daemon registered
  # for it, then asked again a second later.
  if [ -n "$third_event" ] && [ "$t" -ge "$third_event" ]; then
    if raid_event ctrl drive-failed 538 "ctrl=2 code=0x72 locale=0x2 class=0 argtype=15 args=0800fc01000000001100 desc=State change on PD 08(e0xfc/s1) to Failed"; then
      third_event=""
    elif [ "$t" -ge $((third_event + 10)) ]; then
      echo "soak: the third controller's event was not taken in 10 s" >&2 && third_event=""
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
