#!/bin/busybox sh
# /init of the test guest (busybox sh). Loads the IPMI driver (and the disks' drivers), waits for
# /dev/ipmi0, then, by the kernel argument qevmode=:
#   probe   runs "ipmitool raw 0x06 0x01" through the real driver and times a few requests;
#   daemon  first runs the disk probe and its peers on every /dev/sg* (when the probe is there),
#           then starts /opt/yoxqev/bin/qevExecutive, copies its log to the console and follows the
#           host's orders from the second serial port, one a line: "term" (SIGTERM, then power
#           off), "status", "cli ARGS..." (runs qevCli with ARGS).
# Every report line on the console starts with "QEVGUEST: ", so that the host can pick them out.
/bin/busybox mkdir -p /proc /sys /dev /tmp /run
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox --install -s /bin
export PATH=/usr/local/bin:/bin:/sbin
say() { echo "QEVGUEST: $*"; }
finish() {
  say "end $1"
  sync
  poweroff -f
}

mode=probe
for a in $(cat /proc/cmdline); do
  case "$a" in qevmode=*) mode=${a#qevmode=} ;; esac
done
say "booted, uptime $(cut -d' ' -f1 /proc/uptime) s, mode $mode"
ip link set lo up 2>/dev/null
hostname qev-guest

for m in $(cat /modules/order); do
  insmod "/modules/$m" || say "insmod $m failed"
done
i=0
while [ ! -c /dev/ipmi0 ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ ! -c /dev/ipmi0 ]; then
  dmesg | grep -i ipmi | sed 's/^/QEVGUEST: dmesg: /'
  say "no /dev/ipmi0"
  finish 1
fi
say "ipmi0 ready, uptime $(cut -d' ' -f1 /proc/uptime) s"
dmesg | grep -i ipmi | sed 's/^/QEVGUEST: dmesg: /'

if [ "$mode" = probe ]; then
  out=$(ipmitool -I open raw 0x06 0x01 2>&1)
  rc=$?
  say "ipmitool rc=$rc: $(echo $out)"
  t0=$(cut -d' ' -f1 /proc/uptime)
  n=0
  while [ $n -lt 20 ]; do
    ipmitool -I open raw 0x06 0x01 >/dev/null 2>&1 || say "request $n failed"
    n=$((n + 1))
  done
  say "20 ipmitool runs from uptime $t0 to $(cut -d' ' -f1 /proc/uptime) s"
  finish "$rc"
fi

# --- disks: the probe, then the peers, on every SCSI generic node --------------------------------
if [ -x /opt/qevprobe/qev-disk-probe ]; then
  i=0
  while { [ ! -c /dev/sg0 ] || [ ! -c /dev/sg1 ]; } && [ $i -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  say "disk: nodes $(echo /dev/sg*), uptime $(cut -d' ' -f1 /proc/uptime) s"
  for h in /sys/class/scsi_host/host*; do say "disk: link ${h##*/} $(readlink "$h")"; done
  mkdir -p /tmp/qevprobe
  /opt/qevprobe/qev-disk-probe /opt/qevprobe/probe.conf /tmp/qevprobe 2>&1 | sed 's/^/QEVGUEST: disk: /'
  for d in /dev/sg[0-9]*; do
    n=${d#/dev/}
    for c in "sg_inq $d" "sg_vpd -p sn $d" "sg_vpd -p bdc $d" "sg_readcap $d" "smartctl -i -x $d"; do
      t=${c%% *}
      $c 2>&1 | sed "s|^|QEVGUEST: disk: $t $n: |"
    done
  done
  [ -f /tmp/qevprobe/probe-debug.log ] && sed 's/^/QEVGUEST: disk: debug: /' /tmp/qevprobe/probe-debug.log
  say "disks done, uptime $(cut -d' ' -f1 /proc/uptime) s"
fi

# --- daemon mode ----------------------------------------------------------------------------------
export QEV_SIM_HOST=/sim/host
export QEV_SIM_CALLS=/tmp/calls.log
log=/scratch/log/yoxqev/qev.log
/opt/yoxqev/bin/qevExecutive </dev/null >/tmp/daemon.out 2>&1 &
pid=$!
say "daemon started, pid $pid"
# The daemon's log, line by line, on the console.
( while [ ! -f $log ]; do sleep 0.2; done; exec tail -n +1 -f $log ) 2>/dev/null |
  while IFS= read -r line; do echo "QEVGUEST: log: $line"; done &
tailer=$!

stty -F /dev/ttyS1 raw -echo 2>/dev/null
status=""
while [ -z "$status" ]; do
  if ! read -r order args </dev/ttyS1; then
    sleep 0.2
    continue
  fi
  case "$order" in
    term)
      kill -TERM "$pid"
      wait "$pid"
      status=$?
      ;;
    status)
      if kill -0 "$pid" 2>/dev/null; then say "daemon running"; else say "daemon gone"; fi
      ;;
    cli)
      # shellcheck disable=SC2086 # the words of the order are the client's arguments
      set -f # the words are split, never expanded as file patterns
      out=$(timeout 60 /opt/yoxqev/bin/qevCli $args 2>&1)
      rc=$?
      set +f
      echo "$out" | while IFS= read -r l; do say "cli: $l"; done
      say "cli rc=$rc"
      ;;
    *) say "unknown order: $order" ;;
  esac
done
sleep 0.5
kill "$tailer" 2>/dev/null
sed 's/^/QEVGUEST: out: /' /tmp/daemon.out
[ -f /tmp/calls.log ] && sed 's/^/QEVGUEST: call: /' /tmp/calls.log
[ -f /scratch/log/yoxqev/qev_debug.log ] && sed "s/^/QEVGUEST: debug: /" /scratch/log/yoxqev/qev_debug.log
say "daemon exited with status $status"
finish "$status"
