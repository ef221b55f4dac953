#!/usr/bin/env bash
# The suite with product data in place of the sample rows: copies the tree (as it is in the work
# tree, uncommitted changes included) to <dir>/src, replaces the rows of the three data files the
# product build supplies (data/storage_tables.txt, data/fc_adapter_models.inc,
# data/nic_adapter_models.inc) with rows of the maker's kind, builds in <dir>/build and runs every
# test but the checks of the sample rows themselves (ctest -LE sample-data).
#
#   tools/maker-data-check.sh [-j N] [-d DIR] [-n]    DIR defaults to build/maker-data; -n only
#                                                     prepares the tree (to look at the rows)
#
# The rows put in: part numbers in controller rows (two with a board of their own, one any-board
# row), every drive and adapter part number another text, the spare part numbers apart from the
# part numbers, new rows at the head of each table, one of the sample host's drives, one of
# its Fibre Channel cards and one of its Ethernet cards left out of the tables, and another model
# name for its other Ethernet card. Each change is checked to have happened, so a changed sample
# file cannot turn the check into a plain rerun. Exit status: ctest's; 2 when the tree cannot be
# prepared.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
dir=$root/build/maker-data
prepareOnly=false
while getopts "j:d:n" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    d) dir=$OPTARG ;;
    n) prepareOnly=true ;;
    *) echo "usage: $0 [-j N] [-d DIR] [-n]" >&2; exit 2 ;;
  esac
done
src=$dir/src
build=$dir/build

fail() {
  echo "maker-data-check: $*" >&2
  exit 2
}

# The tree, file times kept so that a second run builds only what changed.
rm -rf "$src"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$root/$f" ] && printf '%s\0' "$f"; done |
    tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
else
  tar -C "$root" --exclude=./build --exclude='./build-*' -cf - . | tar -C "$src" -xf -
fi

# edit <file> <sed -E expression> <text the file holds afterwards>
edit() {
  sed -E -i "$2" "$1"
  grep -qF -- "$3" "$1" || fail "$1: '$2' changed nothing"
}
# drop <file> <text>: removes the lines holding text (there must be one).
drop() {
  grep -qF -- "$2" "$1" || fail "$1: no line holds '$2'"
  grep -vF -- "$2" "$1" >"$1.tmp" || true
  mv "$1.tmp" "$1"
}

data=$src/data
st=$data/storage_tables.txt
edit "$st" 's/^(hba\|0x005D1000\|0x93631000\|2\|)\|/\1MKR-CTL-9361-4I|/' "|MKR-CTL-9361-4I|"
edit "$st" 's/^(hba\|0x10E21000\|0x40001000\|2\|)\|/\1MKR-CTL-9560-16I|/' "|MKR-CTL-9560-16I|"
edit "$st" 's/^(hba\|0x10E21000\|0x00000000\|2\|)\|/\1MKR-CTL-SAS39XX|/' "|MKR-CTL-SAS39XX|"
edit "$st" 's/SAMPLE-PN-RQMW-/MKR-RQ-/g; s/SAMPLE-PN-ZV-/MKR-ZV-/g' "|MKR-RQ-0001|MKR-ZV-0001"
drop "$st" "drive|SAMPLESSD960G|"
edit "$st" '0,/^drive\|/s/^(drive\|)/drive|MKRDRIVE8TB|MKRDRIVE8TB-B|MKR-RQ-0100|MKR-ZV-0100\n\1/' \
  "drive|MKRDRIVE8TB|"

fc=$data/fc_adapter_models.inc
edit "$fc" 's/"SMPL-FC([0-9]+)", "SMPL-FC[0-9]+"/"MKR-FC-\1", "MKR-FC-\1-SP"/' '"MKR-FC-01", "MKR-FC-01-SP"'
drop "$fc" "{0x10df, 0xe300, 0x7305, 0xe310}"
edit "$fc" 's/^(const FcModelRow kFcModelRows\[\] = \{)$/\1\n    {{0x1077, 0x2289, 0x7306, 0x0311}, {"Maker 64Gb Quad-Port FC HBA", "MKR-FC-00", "MKR-FC-00-SP"}},\n    {{0x10df, 0xf600, 0x7307, 0xf610}, {"Maker 32Gb Dual-Port FC HBA", "MKR-FC-11", "MKR-FC-11-SP"}},/' \
  "0x7307, 0xf610"

nic=$data/nic_adapter_models.inc
edit "$nic" 's/"SMP-NIC-([0-9]+)", "SMP-SP-[0-9]+"/"MKR-NIC-\1", "MKR-SP-\1"/' '"MKR-NIC-0101", "MKR-SP-0101"'
edit "$nic" 's/^(QEV_NIC_MODEL\(0x8086, 0x7305, 0x1563, 0x35d4, )"Sample /\1"Maker /' \
  '"Maker Dual-Port 10GBASE-T LOM"'
drop "$nic" "QEV_NIC_MODEL(0x15b3, 0x7305, 0x1017,"
edit "$nic" '0,/^QEV_NIC_MODEL\(/s/^(QEV_NIC_MODEL\()/\10x8086, 0x7306, 0x159b, 0x0003, "Maker Dual-Port 25GbE OCP Adapter", "MKR-NIC-0100", "MKR-SP-0100")\n\1/' \
  "0x7306, 0x159b"

echo "maker-data-check: the tree with maker-like rows in $src"
$prepareOnly && exit 0
echo "maker-data-check: building in $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir/configure.log" 2>&1 ||
  { tail -30 "$dir/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log"; exit 1; }
left=$(ctest --test-dir "$build" -N -L sample-data | sed -n 's/^Total Tests: //p')
echo "maker-data-check: ${left:-0} sample-row checks left out (label sample-data)"
ctest --test-dir "$build" -LE sample-data --output-on-failure -j"$jobs" --timeout 300
