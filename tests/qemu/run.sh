#!/usr/bin/env bash
# The shipped daemon against the real Linux IPMI driver, in a QEMU guest.
#
# Boots Debian's stock kernel under software emulation with QEMU's KCS interface, whose
# controller is the management-controller simulator on this machine (qev-bmcsim behind
# qev-qemu-bridge), loads the kernel's own IPMI modules in the guest and runs the unchanged
# qevExecutive there. The checks read the simulator's record file on this side:
#   1. event 434 and the first "WriteInventory" arrive through the real driver,
#   2. an armed door bell causes one more push,
#   3. a refusing controller (transfer status 5) leaves a send not taken, and the daemon logs it,
#   4. a silent controller does the same: the driver path answers completion code 0xC3 itself,
#   5. SIGTERM gives event 435 and exit status 0.
# Before the daemon starts, the guest's two emulated disks (a SATA disk on AHCI, a SCSI disk on
# virtio-scsi) meet the hardware layer's SCSI and ATA commands and sysfs readers through the real
# SCSI generic driver (qev-disk-probe), and the results are compared with sg3-utils' sg_inq,
# sg_vpd and sg_readcap and smartmontools' smartctl run on the same disks in the same guest.
# The sends of 3 and 4 are event records injected with qevCli (the client reports whether the
# controller took them); without the client they are door-bell pushes, a minute apart.
#
#   tests/qemu/run.sh [-b BUILD_DIR] [-w WORK_DIR] [--probe] [--keep] [--no-client]
#     -b DIR   a configured build tree (default: build/normal of test.sh when it exists, else
#              build/qemu, configured here); everything in it is built first
#     -w DIR   work directory (default: a fresh mktemp directory, removed after a pass)
#     --probe  only prove the path: "ipmitool raw 0x06 0x01" in the guest, no daemon
#     --keep   keep the work directory
#     --no-client  leave qevCli out of the guest: door-bell pushes meet the scripted controller
# Exit status: 0 passed, 1 failed, 77 skipped (QEMU cannot run on this machine at all).
# Installs qemu-system-x86, linux-image-amd64 and busybox-static (ipmitool for --probe,
# sg3-utils and smartmontools otherwise) when they are missing; these are not part of
# tools/deps.txt.
set -euo pipefail
trap 'echo "qemu-test: FAILED: command failed at line $LINENO" >&2' ERR
src=$(cd "$(dirname "$0")/../.." && pwd)
build="" work="" probe="" keep="" no_client=""
while [ $# -gt 0 ]; do
  case "$1" in
    -b) build=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    --probe) probe=1; shift ;;
    --keep) keep=1; shift ;;
    --no-client) no_client=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

t_start=$(date +%s.%N)
say() { echo "qemu-test: [$(awk -v s="$t_start" -v n="$(date +%s.%N)" 'BEGIN {printf "%5.1fs", n - s}')] $*"; }
skip() { echo "qemu-test: SKIPPED: $*"; exit 77; }
fail() {
  echo "qemu-test: FAILED: $*"
  if [ -n "${work:-}" ] && [ -d "$work" ]; then
    for f in console.log bridge.log bmcsim.log records.jsonl; do
      [ -f "$work/$f" ] && { echo "----- $f (last 60 lines)"; tail -n 60 "$work/$f"; }
    done
    echo "----- work directory kept: $work"
  fi
  exit 1
}

# --- what the run needs ---------------------------------------------------------------------------
need_pkgs=()
command -v qemu-system-x86_64 >/dev/null || need_pkgs+=(qemu-system-x86)
ls /boot/vmlinuz-* >/dev/null 2>&1 || need_pkgs+=(linux-image-amd64)
[ -x /bin/busybox ] && /bin/busybox --list 2>/dev/null | grep -qx insmod || need_pkgs+=(busybox-static)
[ -z "$probe" ] || command -v ipmitool >/dev/null || need_pkgs+=(ipmitool)
[ -n "$probe" ] || command -v sg_inq >/dev/null || need_pkgs+=(sg3-utils)
[ -n "$probe" ] || command -v smartctl >/dev/null || need_pkgs+=(smartmontools)
if [ ${#need_pkgs[@]} -gt 0 ]; then
  say "installing ${need_pkgs[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo -n)
  { "${sudo_cmd[@]}" apt-get update -q && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" \
      apt-get install -y -q --no-install-recommends "${need_pkgs[@]}"; } >/tmp/qev-qemu-apt.$$.log 2>&1 ||
    { tail -5 /tmp/qev-qemu-apt.$$.log; rm -f /tmp/qev-qemu-apt.$$.log
      command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86 is not installed and cannot be installed"
      fail "cannot install ${need_pkgs[*]}"; }
  rm -f /tmp/qev-qemu-apt.$$.log
fi
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64"
qemu-system-x86_64 -accel help 2>/dev/null | grep -qx tcg || skip "this QEMU has no software emulation (tcg)"

# The newest installed kernel that has the IPMI modules.
kver=""
for k in $(ls /boot/vmlinuz-* | sort -V -r); do
  v=${k#/boot/vmlinuz-}
  [ -r "$k" ] && [ -d "/lib/modules/$v/kernel/drivers/char/ipmi" ] && { kver=$v; break; }
done
[ -n "$kver" ] || fail "no readable /boot/vmlinuz-* with IPMI modules under /lib/modules"
kernel=/boot/vmlinuz-$kver
moddir=/lib/modules/$kver

# --- the programs ---------------------------------------------------------------------------------
if [ -z "$build" ] && [ -f "$src/build/normal/CMakeCache.txt" ]; then
  build=$src/build/normal # the normal build of test.sh
fi
if [ -z "$build" ]; then
  build=$src/build/qemu
  say "building in $build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  cmake -S "$src" -B "$build" >/dev/null # picks up folders added since it was configured
fi
build=$(cd "$build" && pwd)
# Everything: the stand-ins of sim/ are the ones the namespace tests use (a no-op after test.sh).
cmake --build "$build" -j4 >"$build/qemu-test-build.log" 2>&1 ||
  { tail -30 "$build/qemu-test-build.log"; fail "build failed ($build/qemu-test-build.log)"; }
bin=$build/sim/bin
daemon=$build/bin/qevExecutive
[ -n "$probe" ] || [ -x "$daemon" ] || fail "no daemon at $daemon"

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qev-qemu.XXXXXX")
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  rm -rf "${work:?}"/*
fi
say "work directory $work, kernel $kver"

# --- the initramfs --------------------------------------------------------------------------------
root=$work/root
mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,usr/local/bin,modules,proc,sys,dev,tmp,run,etc}
ln -s usr/bin "$root/bin"
ln -s usr/sbin "$root/sbin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
mkdir -p "$root/var"
ln -s ../run "$root/var/run"
cp /bin/busybox "$root/usr/bin/busybox"
cp "$src/tests/qemu/guest-init.sh" "$root/init"
chmod 755 "$root/init"

# Copies an ELF program or library and every shared library it needs to the same paths in the
# guest; libraries from outside the system folders (this build's) go to /usr/lib.
copy_elf() { # file destination-in-guest
  local f=$1 dest=$2
  mkdir -p "$root$(dirname "$dest")"
  cp -L "$f" "$root$dest"
  { ldd "$f" 2>/dev/null || true; } | awk '/=> \// {print $3} /^\t\/[^ ]+ \(/ {print $1}' | while read -r lib; do
    case "$lib" in
      /lib/* | /usr/lib/* | /lib64/*) d=$lib ;;
      *) d=/usr/lib/$(basename "$lib") ;;
    esac
    [ -e "$root$d" ] || { mkdir -p "$root$(dirname "$d")"; cp -L "$lib" "$root$d"; }
  done
}
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ]; }

# The IPMI modules with their dependencies, in load order.
declare -A seen=()
order=()
add_module() { # path relative to $moddir
  local m=$1 dep
  [ -n "${seen[$m]:-}" ] && return
  seen[$m]=1
  for dep in $(awk -F': *' -v m="$m" '$1 == m {print $2}' "$moddir/modules.dep"); do add_module "$dep"; done
  order+=("$m")
}
# The disks' modules too, outside --probe: SCSI core, disk and generic drivers, AHCI, virtio-scsi.
disk_modules=""
[ -n "$probe" ] || disk_modules="scsi_common scsi_mod sd_mod sg libata libahci ahci virtio_pci virtio_scsi"
for m in ipmi_msghandler ipmi_si ipmi_devintf $disk_modules; do
  p=$(awk -F: -v m="$m" '{n=$1; sub(".*/", "", n); sub("\\.ko.*", "", n); if (n == m) {print $1; exit}}' "$moddir/modules.dep")
  [ -n "$p" ] || fail "module $m not found for $kver"
  add_module "$p"
done
: >"$root/modules/order"
for m in "${order[@]}"; do
  b=$(basename "$m")
  case "$b" in
    *.ko.xz) xz -dc "$moddir/$m" >"$root/modules/${b%.xz}"; b=${b%.xz} ;;
    *.ko.zst) zstd -qdc "$moddir/$m" >"$root/modules/${b%.zst}"; b=${b%.zst} ;;
    *.ko.gz) gzip -dc "$moddir/$m" >"$root/modules/${b%.gz}"; b=${b%.gz} ;;
    *) cp "$moddir/$m" "$root/modules/$b" ;;
  esac
  echo "$b" >>"$root/modules/order"
done

mode=probe
if [ -n "$probe" ]; then
  copy_elf "$(command -v ipmitool)" /usr/bin/ipmitool
else
  mode=daemon
  inst=$root/opt/yoxqev
  mkdir -p "$inst/bin" "$inst/vital" "$inst/tmp" "$inst/data" "$root/scratch/log/yoxqev/backup_log" \
    "$root/vmfs/devices/char/mem" "$root/sim"
  copy_elf "$daemon" /opt/yoxqev/bin/qevExecutive
  # The disk probe, its logger configuration, and the peers it is compared with.
  probe_bin=$build/tests/qemu/qev-disk-probe
  [ -x "$probe_bin" ] || fail "no disk probe at $probe_bin"
  copy_elf "$probe_bin" /opt/qevprobe/qev-disk-probe
  printf '%s\n' '{"LoggingLevel": "Info", "EnableDebugLog": "true",' \
    ' "QEVLogLocation": "/tmp/qevprobe/probe.log", "DebugLogLocation": "/tmp/qevprobe/probe-debug.log"}' \
    >"$root/opt/qevprobe/probe.conf"
  for t in sg_inq sg_vpd sg_readcap smartctl; do
    copy_elf "$(command -v "$t")" "/usr/bin/$t"
  done
  truncate -s 64M "$work/sata.img" "$work/scsi.img"
  [ -z "$no_client" ] && [ -x "$build/bin/qevCli" ] && copy_elf "$build/bin/qevCli" /opt/yoxqev/bin/qevCli
  # Short intervals: door bell every second, readiness every second; no timed push during the run.
  cat >"$inst/vital/qev.conf" <<'EOF'
{
  "EnableResources": ["All"],
  "LoggingLevel": "Info",
  "EnableDebugLog": "true",
  "QEVLogLocation": "/scratch/log/yoxqev/qev.log",
  "DebugLogLocation": "/scratch/log/yoxqev/qev_debug.log",
  "CacheRefreshInSeconds": { "Global": "30" },
  "PushInventoryFrequencyInMinutes": "1440",
  "IPMIDoorBellMonitorInterval": "1",
  "InventoryQueryIntervalInSeconds": "1",
  "CliMode": "inject"
}
EOF
  host=$src/sim/hosts/sample
  cp -r "$host" "$root/sim/host"
  [ -f "$src/data/esxtopconf" ] && cp "$src/data/esxtopconf" "$inst/data/esxtopconf"
  if [ -f "$host/hba.conf" ]; then
    sed "s|@SIM_LIB@|/usr/lib|g" "$host/hba.conf" >"$inst/data/hba.conf"
  fi
  if [ -d "$build/sim/lib" ]; then
    for l in "$build/sim/lib"/*.so*; do
      [ -f "$l" ] || continue
      case "$(basename "$l")" in libqev_sim_ipmi*) continue ;; esac # the device is real here
      copy_elf "$l" "/usr/lib/$(basename "$l")" # vendor libraries: on the default search path
    done
  fi
  if [ -f "$host/smbios.json" ] && [ -x "$bin/qev-smbios-gen" ]; then
    "$bin/qev-smbios-gen" "$host/smbios.json" "$root/vmfs/devices/char/mem/smbios" ||
      fail "qev-smbios-gen failed"
  fi
  # Host-command stand-ins: first on PATH; vim-cmd also where the daemon calls it by path.
  for f in "$bin"/*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    n=$(basename "$f")
    case "$n" in qev-*) continue ;; esac
    if is_elf "$f"; then copy_elf "$f" "/usr/local/bin/$n"; else cp "$f" "$root/usr/local/bin/$n"; fi
  done
  [ -e "$root/usr/local/bin/vim-cmd" ] && ln -sf /usr/local/bin/vim-cmd "$root/usr/bin/vim-cmd"
fi
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"
say "initramfs $(du -h "$work/initrd.cpio" | cut -f1)"

# --- the controller side --------------------------------------------------------------------------
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
"$bin/qev-bmcsim" --socket "$work/sim.sock" --record "$work/records.jsonl" --control "$work/simctl.sock" \
  </dev/null >"$work/bmcsim.log" 2>&1 &
pids+=($!)
"$bin/qev-qemu-bridge" "$work/qemu-ipmi.sock" "$work/sim.sock" 2>"$work/bridge.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$work/sim.sock" ] && [ -S "$work/simctl.sock" ] && [ -S "$work/qemu-ipmi.sock" ] && break
  sleep 0.05
done
[ -S "$work/qemu-ipmi.sock" ] && [ -S "$work/sim.sock" ] || fail "simulator or bridge did not start"
simctl() { "$bin/qev-bmcsim" --control "$work/simctl.sock" "$@" >/dev/null || fail "simulator refused: $*"; }

# --- the guest ------------------------------------------------------------------------------------
disk_args=()
if [ -z "$probe" ]; then
  disk_args=(-device ahci,id=ahci0
    -drive "if=none,id=sata0,file=$work/sata.img,format=raw"
    -device "ide-hd,drive=sata0,bus=ahci0.0,model=QEV-SATA-DISK-01,serial=QEVSATA0001,rotation_rate=1"
    -device virtio-scsi-pci,id=vscsi0
    -drive "if=none,id=scsi0,file=$work/scsi.img,format=raw"
    -device "scsi-hd,drive=scsi0,bus=vscsi0.0,vendor=QEV,product=QEV-SCSI-DISK,serial=QEVSCSI0001,rotation_rate=7200")
fi
mkfifo "$work/order.in" "$work/order.out"
qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic -monitor none -no-reboot -nic none \
  -kernel "$kernel" -initrd "$work/initrd.cpio" \
  -append "console=ttyS0 panic=-1 loglevel=4 rdinit=/init qevmode=$mode" \
  -serial "file:$work/console.log" -serial "pipe:$work/order" \
  -chardev "socket,id=ipmi0,path=$work/qemu-ipmi.sock,reconnect=1" \
  -device ipmi-bmc-extern,id=bmc0,chardev=ipmi0 -device isa-ipmi-kcs,bmc=bmc0 \
  "${disk_args[@]}" \
  </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!
pids+=("$qemu_pid")
# QEMU holds the order pipe's far end open; drain what the guest might write back.
cat "$work/order.out" >/dev/null &
pids+=($!)

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.2 s.
wait_for() {
  local secs=$1 what=$2 i
  shift 2
  for ((i = 0; i < secs * 5; i++)); do
    "$@" && { say "$what"; return 0; }
    kill -0 "$qemu_pid" 2>/dev/null || fail "QEMU ended while waiting for: $what ($(tail -3 "$work/qemu.log"))"
    sleep 0.2
  done
  fail "timed out after ${secs}s waiting for: $what"
}
console_has() { grep -q -- "$1" "$work/console.log" 2>/dev/null; }
records() { # name: number of completed commands of that name
  grep -c "\"name\":\"$1\"" "$work/records.jsonl" 2>/dev/null || true
}
more_records() { [ "$(records "$1")" -gt "$2" ]; } # name count: more than count recorded
more_lines() { [ "$(grep -c -- "$1" "$work/console.log" 2>/dev/null || true)" -gt "$2" ]; } # text count
event_record() { # id: a "MPEventGen" record carries that event id
  grep "\"name\":\"MPEventGen\"" "$work/records.jsonl" 2>/dev/null | grep -Eq "ID[^0-9A-Za-z,]{1,4}$1[,}]"
}
order() { timeout 5 sh -c 'printf "%s\n" "$1" >"$2"' sh "$1" "$work/order.in" || fail "cannot give the guest the order $1"; }

# --- the disks: the probe's results against the peers' -------------------------------------------
# The probe's lines and the peers' output, without the console prefix, in $work/disks.txt.
disks=$work/disks.txt
trim() { sed 's/^ *//; s/ *$//'; }
# pv ADDRESS KEY: the probe's value, brackets removed ("null" for no text).
pv() { sed -n "s/^probe $1 $2=//p" "$disks" | sed -n '1s/^\[\(.*\)\]$/\1/; 1p'; }
# peer NODE TOOL LABEL: the rest of the first line of TOOL's output on NODE after LABEL.
peer() { sed -n "s/^$2 $1: *$3//p" "$disks" | sed -n 1p | trim; }
peer_has() { grep -q -- "^$2 $1: .*$3" "$disks"; }
peer_says() { peer_has "$1" smartctl "$2" || fail "smartctl on $1 does not say: $2"; } # node text
disk_checks=0
same() { # what probe-value peer-value
  [ "$2" = "$3" ] || fail "disk check: $1: probe '$2', peer '$3'"
  disk_checks=$((disk_checks + 1))
}
refused() { # what value allowed...: a refused command's failure result
  local what=$1 v=$2 a
  shift 2
  for a in "$@"; do [ "$v" = "$a" ] && { disk_checks=$((disk_checks + 1)); return 0; }; done
  fail "disk check: $what: probe '$v', expected one of: $*"
}
check_disks() {
  grep -a "^QEVGUEST: disk: " "$work/console.log" | sed 's/^QEVGUEST: disk: //; s/\r$//' >"$disks"
  grep -qx "probe done" "$disks" || fail "the disk probe did not finish"
  local n a sata="" scsi=""
  for n in sg0 sg1; do
    a=$(sed -n "s/^probe \([0-9:]*\) sg=\[$n\]$/\1/p" "$disks" | sed -n 1p)
    [ -n "$a" ] || fail "the probe found no SCSI device with the node $n"
    # The adapter's PCI address from the host link, as the guest's own readlink shows it.
    grep -q "^link host${a%%:*} .*/$(pv "$a" host_pci)/" "$disks" ||
      fail "disk check: $n: adapter address $(pv "$a" host_pci) not in the host's link"
    same "$n INQUIRY vendor" "$(pv "$a" inq_vendor)" "$(peer $n sg_inq 'Vendor identification:')"
    same "$n INQUIRY product" "$(pv "$a" inq_product)" "$(peer $n sg_inq 'Product identification:')"
    same "$n INQUIRY revision" "$(pv "$a" inq_rev)" "$(peer $n sg_inq 'Product revision level:')"
    same "$n sysfs vendor" "$(pv "$a" vendor | trim)" "$(peer $n sg_inq 'Vendor identification:')"
    same "$n sysfs model" "$(pv "$a" model | trim)" "$(peer $n sg_inq 'Product identification:')"
    same "$n sysfs revision" "$(pv "$a" rev | trim)" "$(peer $n sg_inq 'Product revision level:')"
    same "$n device type" "$(pv "$a" type)" \
      "$(sed -n "s/^sg_inq $n: .*PDT=\([0-9]*\).*/\1/p" "$disks" | sed -n 1p)"
    same "$n VPD 80h serial" "$(pv "$a" vpd80_sn | trim)" "$(peer $n sg_vpd 'Unit serial number:')"
    same "$n sysfs VPD 80h serial" "$(pv "$a" sysfs_vpd80_sn | trim)" "$(peer $n sg_vpd 'Unit serial number:')"
    same "$n last block address" "$(pv "$a" last_lba)" "$(peer $n sg_readcap 'Last LBA=' | sed 's/ .*//')"
    same "$n block device size" "$(pv "$a" block_sectors)" \
      "$(peer $n sg_readcap '.*Number of logical blocks=')"
    if peer_has $n sg_vpd "Non-rotating medium"; then
      same "$n rotation rate" "$(pv "$a" rotation)/$(pv "$a" ssd)" "1/1"
    else
      same "$n rotation rate" "$(pv "$a" rotation)/$(pv "$a" ssd)" \
        "$(peer $n sg_vpd 'Nominal rotation rate:' | sed 's/ rpm$//')/0"
    fi
    if [ "$(pv "$a" inq_vendor)" = ATA ]; then sata=$a; else scsi=$a; fi
  done
  [ -n "$sata" ] && [ -n "$scsi" ] || fail "expected one SATA and one SCSI disk"

  # The SATA disk: IDENTIFY DEVICE through ATA PASS-THROUGH against smartctl's reading of it.
  same "SATA IDENTIFY" "$(pv $sata ata_identify)/$(pv $sata ata_identify_len)" "0/512"
  same "SATA model" "$(pv $sata ata_model)" "$(peer sg0 smartctl 'Device Model:')"
  same "SATA serial" "$(pv $sata ata_serial)" "$(peer sg0 smartctl 'Serial Number:')"
  same "SATA firmware" "$(pv $sata ata_fw | trim)" "$(peer sg0 smartctl 'Firmware Version:')"
  peer_says sg0 "SMART support is: Available"
  same "SATA SMART supported" "$(pv $sata ata_smart_supported)" 1
  peer_says sg0 "SMART support is: Enabled"
  same "SATA SMART enabled" "$(pv $sata ata_smart_enabled)" 1
  # What the emulated SATA disk and its translation refuse: LOG SENSE (invalid operation code),
  # the logs smartctl also finds missing, MODE SENSE of pages 1Ch and 19h.
  refused "SATA LOG SENSE" "$(pv $sata unit_temp)" -7
  refused "SATA LOG SENSE page copy" "$(pv $sata sas_temp_page)" 0
  peer_says sg0 "Device Statistics (GP/SMART Log 0x04) not supported"
  refused "SATA Device Statistics" "$(pv $sata sata_temp)" -7 -9
  refused "SATA solid-state wear" "$(pv $sata sata_ssd_wear)" -7 -9
  refused "SATA power-on hours" "$(pv $sata sata_pwron_hours)" -1
  peer_says sg0 "Comprehensive Error Log (GP Log 0x03) not supported"
  refused "SATA error log" "$(pv $sata sata_health)" -7 -9
  peer_says sg0 "SCT Commands not supported"
  refused "SATA SMART log sector" "$(pv $sata sata_sct)" 0
  refused "SATA log D0h" "$(pv $sata sata_d0)" -1
  refused "SATA MODE SENSE 19h" "$(pv $sata protocol)" -7
  refused "SATA MODE SENSE 1Ch" "$(pv $sata smart_page)" -7

  # The SCSI disk: no SMART, so every ATA command is refused; LOG SENSE too (the first one may
  # meet a pending unit attention).
  peer_says sg1 "SMART support is: *Unavailable"
  refused "SCSI IDENTIFY" "$(pv $scsi ata_identify)" -7
  same "SCSI serial" "$(pv $scsi vpd80_sn)" "$(peer sg1 smartctl 'Serial number:')"
  refused "SCSI firmware" "$(pv $scsi ata_fw)" null
  refused "SCSI Device Statistics" "$(pv $scsi sata_temp)" -7
  refused "SCSI error log" "$(pv $scsi sata_health)" -7
  refused "SCSI log D0h" "$(pv $scsi sata_d0)" -1
  refused "SCSI first LOG SENSE" "$(pv $scsi unit_temp_first)" -7 -3
  refused "SCSI LOG SENSE" "$(pv $scsi unit_temp)" -7
  refused "SCSI MODE SENSE 19h" "$(pv $scsi protocol)" -7
  # MODE SENSE(6) of page 1Ch asks for 255 bytes into a 252-byte buffer: virtio-scsi reports the
  # overrun as a host error without sense, an error of another kind (-3).
  refused "SCSI MODE SENSE 1Ch" "$(pv $scsi smart_page)" -3
  say "disk checks: $disk_checks passed (probe against sg_inq, sg_vpd, sg_readcap, smartctl)"
}

wait_for 60 "guest booted" console_has "QEVGUEST: booted"
wait_for 60 "/dev/ipmi0 present in the guest" console_has "QEVGUEST: ipmi0 ready"
grep -q "interrupt enabled" "$work/bridge.log" && say "the guest's driver enabled the interrupt" ||
  say "note: the guest's driver did not enable the interrupt"

if [ -n "$probe" ]; then
  wait_for 60 "probe finished" console_has "QEVGUEST: end "
  grep "QEVGUEST: ipmitool\|QEVGUEST: 20 ipmitool" "$work/console.log"
  console_has "QEVGUEST: end 0" || fail "ipmitool failed in the guest"
  wait "$qemu_pid" || true
  say "PASSED (probe)"
  [ -n "$keep" ] || rm -rf "$work"
  exit 0
fi

# 0. The disks, before the daemon starts.
wait_for 120 "disk probe and peers done" console_has "QEVGUEST: disks done"
check_disks

# 1. Start-up: event 434 and the first inventory, through the real driver.
wait_for 120 "event 434 recorded" event_record 434
wait_for 120 "first WriteInventory recorded" more_records WriteInventory 0
# The start-up events that follow the first push (boot history) must not meet the scripted
# answers below: wait until the record file has been still for 3 s.
settle() {
  local last=-1 now still=0 i
  for ((i = 0; i < 150 && still < 15; i++)); do
    now=$(wc -l <"$work/records.jsonl")
    if [ "$now" -eq "$last" ]; then still=$((still + 1)); else still=0; last=$now; fi
    sleep 0.2
  done
}
settle
say "records so far: $(grep -o '"name":"[A-Za-z]*"' "$work/records.jsonl" | sort | uniq -c | tr -s ' \n' ' ')"

# 2. The door bell asks for one more push.
before=$(records WriteInventory)
simctl doorbell
wait_for 80 "door bell answered with a push" more_records WriteInventory "$before"

# The sends that meet a refusing and a silent controller: event records injected with qevCli when
# the client is there (at once; the client reports whether the controller took the record), else
# door-bell pushes (one poll period each; the aggregator's failure line).
record='{"EventTime":"2026-12-21T00:00:00","HostName":"qev-guest","ID":708,"IPv4Addresses":[{"Address":"127.0.0.1"}],"OSType":104,"OSVersion":"7.0.3","Source":"QEV-CLI"}'
if [ -x "$root/opt/yoxqev/bin/qevCli" ]; then
  via=record name=MPEventGen
else
  via=push name=WriteInventory
fi
failed_push="An Error occurred in delivering inventory string to RMC!"
# send DESCRIPTION: one send; returns once the daemon has answered for it.
send() {
  if [ "$via" = record ]; then
    local n
    n=$(grep -c "QEVGUEST: cli rc=" "$work/console.log" || true)
    order "cli -p $record"
    wait_for 60 "$1" more_lines "QEVGUEST: cli rc=" "$n"
  else
    local n
    n=$(grep -c -- "$failed_push" "$work/console.log" || true)
    simctl doorbell
    wait_for 80 "$1" more_lines "$failed_push" "$n"
  fi
}
# The last send was not taken, by the client's report.
client_says() { grep -a "QEVGUEST: cli: " "$work/console.log" | tail -n 1 | grep -q -- "$1"; }

if [ "$via" = record ]; then
  # The client's path works: a record that the controller takes.
  before=$(records MPEventGen)
  send "injected record answered"
  client_says "Test Event sent to RMC" || fail "the client did not report the record as sent"
  more_records MPEventGen "$before" || fail "the injected record was not recorded"
fi

# 3. A refusing controller: that send is not taken, and the daemon says so.
before=$(records "$name")
simctl next status 5
send "refused $via answered"
wait_for 10 "transfer-status line logged" console_has "Transfer Status is 0x5\[Provided command not supported\]"
[ "$via" = push ] || client_says "couldn't be sent to RMC" || fail "the client did not report the refusal"
[ "$(records "$name")" -eq "$before" ] || fail "the refused $via was recorded as complete"
simctl normal

# 4. A silent controller: the driver path answers with completion code 0xC3 after its own
#    time-out, which the transport takes as a failed exchange, so that send is not taken either.
before=$(records "$name")
simctl next silent
t0=$(date +%s.%N)
send "unanswered $via answered"
say "the unanswered $via failed after $(awk -v s="$t0" -v n="$(date +%s.%N)" 'BEGIN {printf "%.1f", n - s}') s"
wait_for 10 "failed-exchange line logged" console_has "Error occurred while executing RMC_CLI_Exec"
[ "$via" = push ] || client_says "couldn't be sent to RMC" || fail "the client did not report the failure"
[ "$(records "$name")" -eq "$before" ] || fail "the unanswered $via was recorded as complete"
simctl normal

# 5. SIGTERM: event 435 and an orderly exit.
order term
wait_for 60 "event 435 recorded" event_record 435
wait_for 60 "daemon exited" console_has "QEVGUEST: daemon exited with status"
console_has "QEVGUEST: daemon exited with status 0" ||
  fail "daemon exit status: $(grep -o 'daemon exited with status.*' "$work/console.log")"
for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.2; done

# What one exchange costs through the guest: the time from one text-command fragment to the next
# within a transfer (the answer back through QEMU and the driver, the daemon, the next request).
awk '/request seq=.*netfn=0x3A lun=0 cmd=0x80/ {if (p && $1 - p < 0.2) {n++; s += $1 - p} p = $1}
     END {if (n) printf "qemu-test: %d fragment-to-fragment steps, %.2f ms mean\n", n, s / n * 1000}' "$work/bridge.log"
say "PASSED"
[ -n "$keep" ] || rm -rf "$work"
exit 0
