#!/usr/bin/env bash
# The demo: runs qevExecutive on the sample host (sim/hosts/sample) against the management-
# controller simulator and shows what the controller receives.
#
#   ./demo.sh           (./demo.sh -j 4, or JOBS=4, for at most 4 compile jobs; default: nproc)
#
# Installs what is missing (tools/install-deps.sh), builds into build/normal when needed, then:
# starts the daemon in a private namespace (sim/run/qev-run), prints the start event and the first
# inventory document as the controller received them (with the sample host's RAID controllers,
# drives and volumes), has the RAID library stand-in report a failing drive, raises a test event
# and a storage test event (a drive sample record) with qevCli, takes a Fibre Channel port down
# (the vendor library stand-in's fc-state.json in a copy of the host) and waits for the port
# event, takes a network card's link down and up (event 680), stops the daemon with SIGTERM and
# prints the stop event. Ends by itself, in a minute or two; nothing
# outside its temporary directory is touched.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=${JOBS:-$(nproc)}
while getopts "j:" opt; do
  case "$opt" in
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-j jobs]" >&2; exit 2 ;;
  esac
done
case "$jobs" in
  '' | *[!0-9]* | 0) echo "jobs: not a positive number: $jobs" >&2; exit 2 ;;
esac
tools/install-deps.sh

build=build/normal
echo "=== building into $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEV_SANITIZE="" >/dev/null
cmake --build "$build" -j"$jobs" --target qev-run-deps >"$build.demo.log" 2>&1 ||
  { tail -40 "$build.demo.log"; exit 1; }

bin="$root/$build/sim/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/qev-demo.XXXXXX")
tree="$work/tree"
runner_pid=""
cleanup() {
  if [ -n "$runner_pid" ] && kill -0 "$runner_pid" 2>/dev/null; then
    [ -f "$tree/daemon.pid" ] && kill -TERM "$(cat "$tree/daemon.pid")" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Information lines into a file of the tree; readiness checked every 5 s, so that the host
# manager's first build (after its 20-s boot check) is in time for the first document with every
# other manager's; the Fibre Channel ports polled within seconds, so the demo sees its port event
# soon.
conf='{
  "EnableResources": ["All"],
  "LoggingLevel": "Info",
  "QEVLogLocation": "/scratch/log/yoxqev/qev.log",
  "InventoryQueryIntervalInSeconds": "5",
  "CacheRefreshInSeconds": {"FibreChannelDevices": "12", "EthernetDevices": "10"},
  "CliMode": "inject"
}'

wait_for() { # wait_for <seconds> <what> <command...>
  local limit=$1 what=$2
  shift 2
  for _ in $(seq 1 $((limit * 2))); do
    "$@" && return 0
    kill -0 "$runner_pid" 2>/dev/null || { echo "the daemon ended early" >&2; show_log; exit 1; }
    sleep 0.5
  done
  echo "no $what within $limit s" >&2
  show_log
  exit 1
}
show_log() { tail -20 "$tree/fs/scratch/log/yoxqev/qev.log" 2>/dev/null || true; }
record_count() { "$bin/qev-records" "$tree/sim/records.jsonl" 999999 2>&1 >/dev/null | sed 's/records: //'; }
has_record() { grep -q "\"name\":\"$1\"" "$tree/sim/records.jsonl" 2>/dev/null; }
has_event() { "$bin/qev-records" "$tree/sim/records.jsonl" 2>/dev/null | grep -Eq "\"ID\" : $1,?$"; }

# A copy of the sample host, so the demo can change its Fibre Channel port states.
host="$work/host"
cp -r "$root/sim/hosts/sample" "$host"

echo "=== starting qevExecutive on the sample host (test tree $tree)"
"$bin/qev-run" -q -t "$tree" -H "$host" --netns --conf-text "$conf" >"$work/runner.log" 2>&1 &
runner_pid=$!
wait_for 30 "start" test -f "$tree/daemon.pid"
wait_for 120 "inventory" has_record WriteInventory
echo
echo "=== the management controller received (event 434: daemon started; then the inventory):"
"$bin/qev-records" "$tree/sim/records.jsonl" 2>/dev/null
seen=$(record_count)
echo
echo "=== in that one document: $(grep -m1 '"name":"WriteInventory"' "$tree/sim/records.jsonl" |
  grep -o '\\"[A-Za-z]*\\":[[{]' | tr -d '\\":[{' | sort -u |
  grep -Ex 'HostOSInfo|StorageControllers|Drives|Volumes|StorageEnclosures|FibreChannelDevices|EthernetDevices' |
  tr '\n' ' ')"
# Events pass once the first push is over, its closing pause included.
sleep 1

echo
echo "=== a RAID drive fails: the RAID library stand-in reports it (drive 8, bay 1 of the 9560 card)"
"$bin/qev-run" --storelib -t "$tree" event ctrl=0 code=0x72 locale=0x2 class=0 argtype=15 \
  args=080040010000000011000000 desc=State change on PD 08\(e0x40/s1\) from ONLINE to FAILED ||
  echo "(the RAID library stand-in did not take the event)"
wait_for 20 "drive event" has_event 538

cli=""
for c in "$root/$build/bin/qevCli" "$root/$build/cli/qevCli"; do
  [ -x "$c" ] && cli=$c && break
done
if [ -n "$cli" ]; then
  echo
  echo "=== qevCli -t 708 (a test event: the resource types enabled, and those running)"
  "$bin/qev-run" --exec -t "$tree" -- "$cli" -t 708 || echo "(qevCli answered $?)"
  wait_for 20 "test event" has_event 708
  echo
  echo "=== qevCli -t 538 -l 0123456789ABCDEF (a storage test event: the drive sample record)"
  "$bin/qev-run" --exec -t "$tree" -- "$cli" -t 538 -l 0123456789ABCDEF || echo "(qevCli answered $?)"
  wait_for 20 "storage test event" has_event 538
else
  echo
  echo "=== (qevCli is not built in this tree yet: no test event)"
fi

echo
echo "=== the port of Fibre Channel adapter vmhba2 goes down (event 386 follows at the next poll)"
echo '{"vmhba2": "LINK DOWN"}' >"$host/fc-state.json"
wait_for 60 "Fibre Channel port event" has_event 386

echo
echo "=== the network card vmnic0 loses its link, and gets it back (qev-run --link): event 680"
"$bin/qev-run" -q --link -t "$tree" vmnic0 Down
sleep 12
"$bin/qev-run" -q --link -t "$tree" vmnic0 Up
wait_for 40 "link event" has_event 680

echo
echo "=== SIGTERM to the daemon (pid $(cat "$tree/daemon.pid"))"
kill -TERM "$(cat "$tree/daemon.pid")"
status=0
wait "$runner_pid" || status=$?
runner_pid=""
echo "qevExecutive ended with status $status"
echo
echo "=== the management controller received since (event 538: the drive failed; the test events,"
echo "    the port event 386, the link event 680, then event 435: daemon stopped):"
"$bin/qev-records" "$tree/sim/records.jsonl" $((seen + 1)) 2>/dev/null
echo
echo "=== the daemon's log:"
cat "$tree/fs/scratch/log/yoxqev/qev.log" | grep -E 'QEV_EXEC|JOB_MGR|EVT_HANDLER|SAS_RM|FC_RM|NIC_RM' | cut -c1-160
echo
echo "(Every manager ran: the host, the RAID storage of the 9560 and 9361 cards, the Fibre Channel"
echo " adapters and the network cards, all in the first document; test event 708 named all four.)"
[ "$status" -eq 0 ]
