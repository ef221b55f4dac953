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
#   - a test event 708 through qevCli, every 60 s;
#   - single library commands failing once (a "failures" entry with "times": 1 and status 0x8009
#     in the RAID library stand-in's fixture, at most one armed per command), each every 2 min:
#     the controller list as the second controller's fault event is raised, and at a storage
#     build with no event due; the first controller's drive list as a drive is inserted (every
#     other insertion), and the second controller's at a storage build with no event due; the
#     sequence-number query of the third controller as it appears (every other time; a renewal
#     asks it only of controllers new to the registration, so that is where it can fail);
#   - a failed port-attributes call of the Fibre Channel library (HOST/fc-port-fail: 1), every
#     2 min, 10 s away from the port changes.
# Each change is logged with the event id the daemon must raise for it (0: none). A failed RAID
# command raises nothing of its own and takes away nothing: the events due are those of the
# changes made, as without the failure, and every controller and drive stays in the documents.
# A failed port call leaves its adapter's state unknown for that build, so the state it reports
# again at the next build raises its event (384 online, 386 link down): that event is due.
# A change whose manager is not in this build (no such member in the inventory, no registration
# at the RAID library, no --link in the runner, no port-call failure in the Fibre Channel
# stand-in) is left out and said so.
#
# It reports the records at the simulator against the changes made, per kind (each expected event
# id: raised, recorded, lost, duplicated), and samples the daemon each minute: resident and private
# memory (/proc/PID/smaps_rollup), open descriptors, threads. All should stay flat after the first
# minutes. A RAID event that no registration took (the stand-in answers "none") for a controller
# that stays listed counts as lost, and so does the third controller's when none took it in 10 s.
# It also counts the library commands that failed (the stand-ins' call log), and checks every
# pushed document against the first one: each holds its controllers and drives (but the drive
# that is taken out and the third controller's), and so does the document the management
# controller held when the next failure came (or at the end). Not part of CI: it is long.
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
case "$reg" in "ok "[1-9]*) kinds+=(raid raid-fail) ;; esac
{ has_member FibreChannelDevices && grep -q 'fc-port-fail' "$build/sim/lib/libqev_sim_hba.so"; } && kinds+=(port-fail)
kinds+=(doorbell test)
echo "soak: $minutes min, pid $pid, changes: ${kinds[*]}"
for k in drive port link listing raid; do
  [[ " ${kinds[*]} " == *" $k "* ]] || echo "soak: no $k changes (its manager or stand-in is not in this build)"
done
want() { [[ " ${kinds[*]} " == *" $1 "* ]]; }
want port && ! want port-fail &&
  echo "soak: no port-fail changes (the Fibre Channel stand-in has no failing port call, HOST/fc-port-fail): left out"

log="$work/changes.log" # one line per change: kind, what, the event id it must raise (0: none)
: >"$log"                # and "none" after it when no registration took the event
failures="$work/failures.log" # one line per failure taken: the number of records when it was
#                               armed and when it was taken, what
: >"$failures"
calls="$tree/calls.log"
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

# The RAID library stand-in: one event line; the change is logged when the stand-in delivered it,
# and as lost ("none") when no registration took it though its controller stays listed (the first
# two: the third's registration may still be on its way).
raid_event() { # KIND WHAT ID LINE: true when delivered
  local r
  r=$("$run" --storelib -t "$tree" "event $4" 2>&1 || true)
  case "$r" in
    ok*) echo "$1 $2 $3" >>"$log" ;;
    none*)
      case "$4" in "ctrl=0 "* | "ctrl=1 "*) echo "$1 $2 $3 none" >>"$log" ;; esac
      return 1
      ;;
    *) return 1 ;;
  esac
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

# One failed RAID library command: a "failures" entry in the fixture, one at a time per command
# (KEY), taken when the stand-in's call log shows the command with the entry's status after the
# point where it was armed; then the entry goes. Every other edit of the fixture looks first, so
# that a spent entry is hardly ever read again (the stand-in reads "times" anew with every new
# fixture); the summary counts the failed commands from the call log all the same.
fail_status=0x8009
declare -A fail_entry=() fail_what=() fail_grep=() fail_from=() fail_arm=()
fail_write() {
  local IFS=,
  "$ctl" set "$fixture" failures "[${fail_entry[*]}]" >/dev/null ||
    echo "soak: the fixture's failures could not be written" >&2
}
fixture_edit() { # set|append|remove PATH [VALUE]
  ! want raid-fail || raid_fail_taken
  "$ctl" "$1" "$fixture" "${@:2}" >/dev/null
}
raid_fail() { # KEY WHAT COMMAND [CONTROLLER]: arm one failure of COMMAND ("type/code")
  [ -z "${fail_entry[$1]:-}" ] || return 0
  fail_entry[$1]="{\"command\": \"$3\", \"status\": \"$fail_status\", \"times\": 1${4:+, \"controller\": $4}}"
  fail_what[$1]=$2
  fail_grep[$1]="^storelib $3 ctrl=${4:-[0-9]*} status=$fail_status\$"
  fail_from[$1]=$(stat -c %s "$calls")
  fail_arm[$1]=$(wc -l <"$records")
  fail_write
}
raid_fail_taken() {
  local k taken=""
  for k in "${!fail_entry[@]}"; do
    if [ "$(tail -c +$((fail_from[$k] + 1)) "$calls" | grep -c "${fail_grep[$k]}")" -gt 0 ]; then
      echo "failed ${fail_what[$k]} 0" >>"$log"
      echo "${fail_arm[$k]} $(wc -l <"$records") ${fail_what[$k]}" >>"$failures"
      unset "fail_entry[$k]"
      taken=1
    fi
  done
  [ -z "$taken" ] || fail_write
}
# The Fibre Channel stand-in's failed port call: the adapter is the one of the first port call
# logged after the count was written, and its event is that of the state it reports again.
fc_fail_from="" fc_fail_arm=0 fc_fail_file="$work/host/fc-port-fail"
fc_failed_adapter() {
  local name
  name=$(tail -c +$((fc_fail_from + 1)) "$calls" |
    awk '/^hba OpenAdapter / { n = $3 } !done && /^hba GetAdapterPortAttributes / { print (n == "" ? "-" : n); done = 1 }')
  [ "$name" != "-" ] || name=$(head -c "$fc_fail_from" "$calls" | grep '^hba OpenAdapter ' | tail -1 | cut -d' ' -f3)
  echo "${name:-unknown}"
}
fc_state_event() { # ADAPTER: the event its port state raises after an unknown one
  python3 - "$work/host" "$1" <<'EOF'
import json, os, sys
host, name = sys.argv[1], sys.argv[2]
state = ""
for a in json.load(open(os.path.join(host, "fc.json")))["adapters"]:
    if a["name"] == name and a["ports"]:
        state = a["ports"][-1]["portState"]
try:
    state = json.load(open(os.path.join(host, "fc-state.json"))).get(name, state)
except (OSError, ValueError):
    pass
print({"ONLINE": 384, "OFFLINE": 385, "LINK DOWN": 386, "ERROR": 388}.get(state, 0))
EOF
}
fc_fail_taken() {
  [ -n "$fc_fail_from" ] && [ "$(cat "$fc_fail_file" 2>/dev/null || echo 0)" = 0 ] || return 0
  local adapter
  adapter=$(fc_failed_adapter)
  echo "failed port-call/$adapter $(fc_state_event "$adapter")" >>"$log"
  echo "$fc_fail_arm $(wc -l <"$records") port-call/$adapter" >>"$failures"
  fc_fail_from=""
}

drive_state=Online port_down="" link_step=0 raid_failed="" cli_jobs=0
bay_out="" volume_bad="" ctrl_bad="" battery_fault="" cc_step=0 third_in="" third_event=""
listing_pending="" bay_inserts=0 third_adds=0
end=$((SECONDS + minutes * 60))
t=0
while [ $SECONDS -lt $end ]; do
  kill -0 "$pid" 2>/dev/null || { echo "soak: the daemon ended early" >&2; break; }
  want raid-fail && raid_fail_taken
  if want port-fail; then
    fc_fail_taken
    if [ -z "$fc_fail_from" ] && [ $((t % 120)) -eq 35 ]; then
      fc_fail_from=$(stat -c %s "$calls") fc_fail_arm=$(wc -l <"$records")
      echo 1 >"$fc_fail_file"
    fi
  fi
  want raid-fail && [ $((t % 120)) -eq 59 ] && raid_fail ctrl-list ctrl-list/build 0/3
  want raid-fail && [ $((t % 120)) -eq 99 ] && raid_fail drive-list drive-list/build 1/4 1
  if want drive && [ $((t % 15)) -eq 0 ]; then
    [ "$drive_state" = Online ] && drive_state=Failed || drive_state=Online
    fixture_edit set controllers.1.drives.1.state "$drive_state" &&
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
  want raid && [ $((t % 10)) -eq 3 ] &&
    raid_toggle raid_failed raid \
      failed 538 "ctrl=0 code=0x72 locale=0x2 class=0 argtype=15 args=08004001000000001100 desc=State change on PD 08(e0x40/s1) to Failed" \
      online 540 "ctrl=0 code=0x72 locale=0x2 class=0 argtype=15 args=08004001000000001800 desc=State change on PD 08(e0x40/s1) to Online"
  if want raid && [ $((t % 40)) -eq 17 ]; then
    if [ -z "$bay_out" ]; then
      fixture_edit remove controllers.0.drives.3 && bay_out=1 &&
        raid_event bay removed 538 "ctrl=0 code=0x70 locale=0x2 class=0 argtype=1 args=0b004004 desc=Removed PD 0b(e0x40/s4)" || true
    else
      fixture_edit append controllers.0.drives "$bay_drive" && bay_out="" &&
        bay_inserts=$((bay_inserts + 1))
      [ -n "$bay_out" ] || ! want raid-fail || [ $((bay_inserts % 2)) -eq 0 ] ||
        raid_fail drive-list drive-list/insert 1/4 0
      [ -z "$bay_out" ] &&
        raid_event bay inserted 540 "ctrl=0 code=0x5b locale=0x2 class=0 argtype=1 args=0b004004 desc=Inserted PD 0b(e0x40/s4)" || true
    fi
  fi
  want raid && [ $((t % 30)) -eq 8 ] &&
    raid_toggle volume_bad volume \
      degraded 681 "ctrl=0 code=0xfa locale=0x1 class=1 argtype=2 args=0000 desc=VD 00 is now PARTIALLY DEGRADED" \
      optimal 683 "ctrl=0 code=0xf9 locale=0x1 class=0 argtype=2 args=0000 desc=VD 00 is now OPTIMAL"
  want raid-fail && [ $((t % 120)) -eq 14 ] && raid_fail ctrl-list ctrl-list/event 0/3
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
    # The registration is renewed for the new list: every other time the new controller's
    # sequence-number query fails as it appears (it is registered at a later build).
    if [ -z "$third_in" ]; then
      third_adds=$((third_adds + 1))
      want raid-fail && [ $((third_adds % 2)) -eq 1 ] && raid_fail seq seq/added 7/0 2
      fixture_edit append controllers "$third" && echo "ctrl added 0" >>"$log" &&
        third_in=1 third_event=$((t + 8))
    else
      fixture_edit remove controllers.2 && echo "ctrl removed 0" >>"$log" &&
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
      echo "ctrl drive-failed 538 none" >>"$log"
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
# The failures still armed go (none is left for the stop), and are said.
unspent=()
if want raid-fail; then
  raid_fail_taken
  for k in "${!fail_entry[@]}"; do unspent+=("${fail_what[$k]}") && unset "fail_entry[$k]"; done
  fail_write
fi
if want port-fail; then
  fc_fail_taken
  [ -z "$fc_fail_from" ] || { echo 0 >"$fc_fail_file" && unspent+=(port-call); }
fi
sleep 20
want port-fail && fc_fail_taken
sample end
kill -TERM "$pid" 2>/dev/null || true
wait "$runner" || true
runner=""

bay_slot=$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print("%s:%s" % (d["enclosure"], d["slot"]))' "$bay_drive")
python3 - "$records" "$log" "$work/samples.txt" "$calls" "$failures" "$bay_slot" "${unspent[*]}" <<'EOF'
import collections, json, sys
records = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
changes = [l.split() for l in open(sys.argv[2]) if l.strip()]
failures = sorted((int(a), int(n), w) for a, n, w in (l.split() for l in open(sys.argv[5]) if l.strip()))
bay_slot, unspent = sys.argv[6], sys.argv[7].split()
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
untaken = [c for c in changes if c[3:] == ["none"]]
if untaken:
    print(f"events no registration took (counted lost): {len(untaken)} (" + ", ".join(
        f"{k} {w} {n}" for (k, w), n in sorted(collections.Counter((c[0], c[1]) for c in untaken).items())) + ")")
# The failed commands as the stand-ins logged them.
names = {"0/3": "controller list", "1/4": "drive list", "7/0": "sequence number"}
failed = collections.Counter()
for line in open(sys.argv[4], errors="replace"):
    w = line.split()
    if len(w) == 4 and w[0] == "storelib" and w[3] == "status=0x8009" and w[1] in names:
        failed[names[w[1]]] += 1
failed["port attributes"] = sum(1 for c in changes if c[0] == "failed" and c[1].startswith("port-call/"))
print("failed library commands: " + ", ".join(f"{k} {failed[k]}" for k in list(names.values()) + ["port attributes"])
      + (f" (armed, never taken: {' '.join(unspent)})" if unspent else ""))
# The documents: each holds the controllers and drives of the first, but the drive taken out.
docs = []
for i, r in enumerate(records):
    if r.get("name") != "WriteInventory":
        continue
    try:
        d = json.loads(r["text"]).get("HostDataCollection", {})
    except (ValueError, AttributeError):
        d = {}
    docs.append((i, {c.get("SerialNumber") for c in d.get("StorageControllers", [])},
                 {(x.get("Oem", {}).get("Slot"), x.get("SerialNumber")) for x in d.get("Drives", [])}))
short_docs = 0
if docs:
    base_c, base_d = docs[0][1], {x for x in docs[0][2] if x[0] != bay_slot}
    def short(doc):
        return len(base_c - doc[1]), len(base_d - doc[2])
    shorts = [(doc[0], short(doc)) for doc in docs if short(doc) != (0, 0)]
    short_docs = len(shorts)
    print(f"documents: {len(docs)} pushed; the first holds {len(base_c)} controllers and "
          f"{len(docs[0][2])} drives ({len(base_d)} never taken out); short of one: {len(shorts)}"
          + "".join(f"; record {i + 1}: {c} controllers, {n} drives missing" for i, (c, n) in shorts[:5]))
    # What the management controller held when the next failure was armed after this one was
    # taken (or at the end): the last document pushed before then.
    held_short = []
    for armed, taken, what in failures:
        upto = min([a for a, _, _ in failures if a >= taken and a > armed] + [len(records)])
        held = [doc for doc in docs if doc[0] < upto]
        if held and short(held[-1]) != (0, 0):
            held_short.append(what)
    if failures:
        print(f"document held when the next failure came (or at the end): whole after "
              f"{len(failures) - len(held_short)} of {len(failures)} failures"
              + (f"; short after {', '.join(held_short)}" if held_short else ""))
print("samples (each minute):")
print(open(sys.argv[3]).read().rstrip())
verdict = "none lost, none duplicated" if bad == 0 and dups == 0 else f"{bad} lost or extra, {dups} duplicated"
print("verdict: " + verdict + (f", {short_docs} documents short of a controller or drive" if short_docs else ""))
EOF
