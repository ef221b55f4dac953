// qevLogicalDiskExtInfo: the record every MegaRAID volume event carries as its variable data: a
// copy of the volume record and copies of its member drives' records.
//
// getVariableData gives {"Type": "Volume", "Data": {"DurableName", "VolumeType", "CapacityBytes",
// "Drives": [drive objects] (absent when there are none), "Oem": {"DeviceName"}}, "EventInfo"};
// each drive object holds "SerialNumber", "PartNumber", "Model", "CapacityBytes", "Protocol",
// "MediaType", "Revision", "Manufacturer" and "Oem": {"Slot", "PhysicalLocation"}.
// getInventoryData is null.
//
// Thread-safety: a value made on the raising thread's stack for one event; never shared.
#ifndef QEV_RAID_QEVLOGICALDISKEXTINFO_H
#define QEV_RAID_QEVLOGICALDISKEXTINFO_H

#include <json/json.h>

#include <vector>

#include "storage/qevInventoryRecords.h"

class qevLogicalDiskExtInfo : public virtual qevInventoryBase, public qevLogicalDiskOEMInfo {
 public:
  qevLogicalDiskExtInfo() = default;
  ~qevLogicalDiskExtInfo() override = default;

  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  qevLogicalDiskInfo logicalDiskInfo;
  std::vector<qevDiskInfo> phyDiskList;
};

#endif  // QEV_RAID_QEVLOGICALDISKEXTINFO_H
