#!/usr/bin/env bash
# Measures the daemon through the namespace runner, on the sample host against the simulator:
#   - the time from start to the first "WriteInventory" at the simulator (the aggregator pushes
#     once every enabled manager is ready, or after its last readiness iteration);
#   - resident memory and CPU time of the daemon over an idle minute after that push;
#   - beside a peer: Debian's collectd (cpu, memory and logfile plugins, 10-second interval) over
#     the same idle window, both measured alike: resident, proportional and private memory (from
#     /proc/PID/smaps_rollup), CPU of the process itself and of the commands it ran and reaped,
#     per idle minute, and threads; then what the daemon's private pages are spent on (from
#     /proc/PID/smaps, by mapping). collectd is installed with apt-get when it is missing;
#     NO_PEER=1 leaves it out.
#   LARGE=1: the sample host with its RAID controllers replaced by four cards of 240 SAS drives
#     and 64 volumes each (960 drives, 256 volumes), to see the daemon's memory with a large
#     inventory.
#
#   bench/daemon/daemon-bench.sh [build-dir] [idle-seconds]     (defaults: build/normal, 60)
#
# The build must hold the runner's targets (cmake --build <dir> --target qev-run-deps).
# Aim: under 4 MiB resident and under 0.05 s CPU per idle minute; private memory and own CPU per
# idle minute at most collectd's.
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
  if [ -n "$peer" ]; then kill -TERM "$peer" 2>/dev/null || true; wait "$peer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The peer: collectd with the three plugins, in the foreground so that its pid is known.
peer=""
collectd_bin=$(command -v collectd || echo /usr/sbin/collectd)
if [ -z "${NO_PEER:-}" ] && [ ! -x "$collectd_bin" ]; then
  echo "installing collectd (collectd-core) for the comparison" >&2
  # Installing must not start the packaged service: only the peer started below is measured.
  own_policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    own_policy=1
  fi
  { DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends collectd-core ||
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y \
        --no-install-recommends collectd-core; }; } >"$work/apt.log" 2>&1 ||
    echo "collectd could not be installed; no peer" >&2
  [ -z "$own_policy" ] || rm -f /usr/sbin/policy-rc.d
fi
start_peer() {
  [ -z "${NO_PEER:-}" ] && [ -x "$collectd_bin" ] || return 0
  cat >"$work/collectd.conf" <<EOF
Interval 10
BaseDir "$work/collectd"
PIDFile "$work/collectd.pid"
PluginDir "/usr/lib/collectd"
LoadPlugin logfile
<Plugin logfile>
  LogLevel info
  File "$work/collectd.log"
  Timestamp true
</Plugin>
LoadPlugin cpu
LoadPlugin memory
EOF
  mkdir -p "$work/collectd"
  "$collectd_bin" -f -C "$work/collectd.conf" >"$work/collectd.out" 2>&1 &
  peer=$!
}

# The documented defaults, but a file log and readiness checked every second.
conf='{
  "EnableResources": ["All"],
  "LoggingLevel": "Warning",
  "QEVLogLocation": "/scratch/log/yoxqev/qev.log",
  "InventoryQueryIntervalInSeconds": "1"
}'

# A freshly built library's page-cache pages stay dirty until written back, and smaps counts them
# as the daemon's dirty pages: write them back first.
sync
now() { date +%s.%N; }
t0=$(now)
host=sim/hosts/sample
if [ -n "${LARGE:-}" ]; then
  host="$work/host"
  cp -r sim/hosts/sample "$host"
  python3 - "$host/raid.json" <<'EOF'
import json, sys
path = sys.argv[1]
base = json.load(open(path))
controllers = []
for c in range(4):
    drives = [{"deviceId": d, "enclosure": 64 + d // 200, "slot": d % 200 + 1, "interface": "SAS",
               "media": "HDD", "state": "Online", "vendor": "SAMPLE", "product": "SAMPLEDRV1TB",
               "revision": "YS04", "serialNumber": f"S{c}D{d}", "sizeBlocks": 1953525168,
               "blockSize": 512} for d in range(240)]
    volumes = [{"targetId": v, "primary": 1, "spanDepth": 1, "state": "Optimal",
                "sizeBlocks": 1951170560, "identifier": f"600605b00d9ac6a02c3e54f8{c:02x}{v:06x}",
                "members": [2 * v, 2 * v + 1]} for v in range(64)]
    controllers.append({"id": c, "vendorId": "0x1000", "deviceId": "0x005d", "subVendorId": "0x1000",
                        "subDeviceId": "0x9363", "pci": f"0000:{0x20 + c:02x}:00.0",
                        "serialNumber": f"SV{c}", "eventSequence": 100, "drives": drives,
                        "volumes": volumes})
base["controllers"] = controllers
json.dump(base, open(path, "w"))
EOF
fi
"$bin/qev-run" -q -t "$tree" -H "$host" --conf-text "$conf" >"$work/runner.log" 2>&1 &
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

start_peer
sleep 2 # the peer's start-up is not part of its idle minute

tck=$(getconf CLK_TCK)
cpu() { # own and reaped children's CPU seconds of process $1 (default: the daemon)
  awk -v t="$tck" '{ sub(/^.*\) /, ""); printf "%.3f %.3f\n", ($12 + $13) / t, ($14 + $15) / t }' \
    "/proc/${1:-$pid}/stat"
}
# The same in nanoseconds, from the scheduler's figures of the live threads (finer than the
# clock ticks of /proc/PID/stat, but blind to threads that ended within the window).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'; }
[ -n "$peer" ] && read -r pc0 pk0 < <(cpu "$peer") && pn0=$(cpu_ns "$peer")
n0=$(cpu_ns "$pid")
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
read -r c0 k0 < <(cpu)
max_rss=$(rss)
for _ in $(seq 1 "$idle"); do
  sleep 1
  r=$(rss)
  [ "$r" -gt "$max_rss" ] && max_rss=$r
done
read -r c1 k1 < <(cpu)
n1=$(cpu_ns "$pid")
[ -n "$peer" ] && kill -0 "$peer" 2>/dev/null && read -r pc1 pk1 < <(cpu "$peer") && pn1=$(cpu_ns "$peer")
# One row of the side-by-side table: name, pid, own and children's CPU over the window.
row() {
  local name=$1 p=$2 own=$3 kids=$4 ns=$5
  awk -v n="$name" -v own="$own" -v kids="$kids" -v idle="$idle" -v ns="$ns" \
    -v thr="$(awk '/^Threads/ { print $2 }' "/proc/$p/status")" '
    /^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } /^Private_Clean:/ { clean = $2 }
    /^Private_Dirty:/ { dirty = $2 }
    END { printf "%-12s %8d %8d %8d %8d %8d %10.3f %10.1f %10.3f %7d\n", n, rss, pss,
          clean + dirty, clean, dirty, own * 60 / idle, ns * 60 / idle / 1e6, kids * 60 / idle,
          thr }' "/proc/$p/smaps_rollup"
}
table="$work/table.txt"
printf '%-12s %8s %8s %8s %8s %8s %10s %10s %10s %7s\n' process RSS_KiB PSS_KiB Priv_KiB \
  Clean Dirty cpu_s/min sched_ms/min child_s/min threads >"$table"
row qevExecutive "$pid" "$(awk -v a="$c1" -v b="$c0" 'BEGIN { print a - b }')" \
  "$(awk -v a="$k1" -v b="$k0" 'BEGIN { print a - b }')" $((n1 - n0)) >>"$table"
if [ -n "${pc1:-}" ]; then
  row collectd "$peer" "$(awk -v a="$pc1" -v b="$pc0" 'BEGIN { print a - b }')" \
    "$(awk -v a="$pk1" -v b="$pk0" 'BEGIN { print a - b }')" $((pn1 - pn0)) >>"$table"
fi
# Where the daemon's private pages go: by mapping (file name, or the kind of anonymous memory),
# clean (pages of a file that only this process maps: its own code and constant data, which the
# kernel can drop and read again) and dirty (written pages: heap, stacks, relocated data). The
# RAID, Fibre Channel, location and IPMI stand-ins are loaded into the daemon as the platform's
# libraries would be; their pages are shown apart.
# Thread stacks are the anonymous mappings of a thread's stack size (8 MiB by default, 1 MiB or
# more here), told apart from the other anonymous memory (malloc's mmap'ed blocks, libraries' bss).
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); sub(/.*\//, "", name) }
     /^Size:/ && name == "[anonymous]" && $2 >= 1024 { name = "[thread stacks]" }
     /^Private_Clean:/ { clean[name] += $2 } /^Private_Dirty:/ { dirty[name] += $2 }
     END { for (n in clean) if (clean[n] + dirty[n] > 0)
             printf "%8d KiB  (clean %5d, dirty %5d)  %s\n", clean[n] + dirty[n], clean[n], dirty[n], n }' \
  "/proc/$pid/smaps" | sort -rn | head -14 >"$work/private.txt"
standins=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { keep = (NF >= 6 && $6 ~ /\/(libstorelib|libqev_sim_[a-z]+|libkt8135)\.so$/) }
     keep && /^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$pid/smaps")
threads=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
# The allocator's tunables the daemon was started with (GLIBC_TUNABLES of its environment, if any).
tunables=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^GLIBC_TUNABLES=//p')
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
# Resident pages split: proportional share of shared pages, and pages of the daemon alone.
pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo "?")
priv=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo "?")

# Pages of a library that another process maps too (a test run of the same build) are shared, not
# private: the private figure is then too low.
lib=$(awk '$6 ~ /\/libqev\.so$/ { print $6; exit }' "/proc/$pid/maps")
others=$(grep -l -F "$lib" /proc/[0-9]*/maps 2>/dev/null | grep -v "^/proc/$pid/" | wc -l || true)

kill -TERM "$pid"
wait "$runner" || true
runner=""

printf "start to first WriteInventory: %.2f s\n" "$first"
printf 'idle %d s: resident max %d KiB (%.2f MiB), peak since start %d KiB, %s threads\n' \
  "$idle" "$max_rss" "$(awk -v r="$max_rss" 'BEGIN { print r / 1024 }')" "$hwm" "$threads"
printf 'idle %d s: of that, proportional share %s KiB, private to the daemon %s KiB\n' "$idle" "$pss" "$priv"
echo "allocator tunables of the daemon: ${tunables:-none}"
printf 'idle %d s: CPU of the daemon %.3f s, of its finished host commands %.3f s\n' \
  "$idle" "$(awk -v a="$c1" -v b="$c0" 'BEGIN { print a - b }')" \
  "$(awk -v a="$k1" -v b="$k0" 'BEGIN { print a - b }')"
echo "side by side, idle $idle s (CPU per idle minute: own from the clock ticks and from the"
echo "scheduler's figures, and of the commands it ran):"
cat "$table"
[ "${others:-0}" -eq 0 ] ||
  echo "note: $others other processes map $lib: its pages count as shared, private is understated"
echo "the daemon's private pages by mapping ($standins KiB of them are the platform stand-ins'):"
cat "$work/private.txt"
