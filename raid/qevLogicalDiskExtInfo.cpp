// The variable data of MegaRAID volume events.
#include "raid/qevLogicalDiskExtInfo.h"

// Builds the event JSON from the stored volume and drive copies, innermost objects first.
// Assigning or appending a Json::Value copies it, so a field set on drive, oem or data after it
// has been attached would not reach root.
Json::Value qevLogicalDiskExtInfo::getVariableData() {
  Json::Value data(Json::objectValue);
  data["DurableName"] = logicalDiskInfo.getDurableName();
  data["VolumeType"] = logicalDiskInfo.getRAIDLevel();
  data["CapacityBytes"] = Json::Value::UInt64(logicalDiskInfo.getCapacityBytes());
  // Without this check a volume with no member records would carry an empty array instead of
  // leaving the key out.
  if (!phyDiskList.empty()) {
    Json::Value drives(Json::arrayValue);
    for (qevDiskInfo& d : phyDiskList) {
      Json::Value drive(Json::objectValue);
      drive["SerialNumber"] = d.getSerialNumber();
      drive["PartNumber"] = d.getPartNumber();
      drive["Model"] = d.getModel();
      drive["CapacityBytes"] = Json::Value::UInt64(d.getCapacityBytes());
      drive["Protocol"] = d.getProtocol();
      drive["MediaType"] = d.getMediaType();
      drive["Revision"] = d.getRevision();
      drive["Manufacturer"] = d.getManufacturer();
      Json::Value oem(Json::objectValue);
      // The qualified calls pick the getters of the qevDiskPhyLoc base, whatever qevDiskInfo
      // itself declares under those names.
      oem["Slot"] = d.qevDiskPhyLoc::getSlot();
      oem["PhysicalLocation"] = d.qevDiskPhyLoc::getPhysicalLocation();
      drive["Oem"] = oem;
      drives.append(drive);
    }
    data["Drives"] = drives;
  }
  Json::Value oem(Json::objectValue);
  oem["DeviceName"] = logicalDiskInfo.getDeviceName();
  data["Oem"] = oem;

  Json::Value root(Json::objectValue);
  root["Type"] = "Volume";
  root["Data"] = data;
  root["EventInfo"] = logicalDiskInfo.getEventInfoString();
  return root;
}

Json::Value qevLogicalDiskExtInfo::getInventoryData() {
  return Json::Value();
}
