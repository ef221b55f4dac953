// The JSON of the storage records: each record's event payload ("VariableData") and inventory
// form. Properties are read through the records' own virtual getters, so a derived record that
// replaces a getter changes its JSON; "EventInfo" is the stored text. The "Oem" object of a
// controller, drive and enclosure comes from its location or OEM part, called by qualified name.
#include "foundation/qevJsonText.h"
#include "foundation/qevLogger.h"
#include "storage/qevInventoryRecords.h"

namespace {

// Builds the envelope shared by controller, drive, volume and enclosure events. All three members
// are set on every call, so an empty eventInfo still yields an "EventInfo" key holding "".
Json::Value wrap(const char* type, const Json::Value& data, const std::string& eventInfo) {
  Json::Value v(Json::objectValue);
  v["Type"] = type;
  v["Data"] = data;
  v["EventInfo"] = eventInfo;
  return v;
}

// Tests for equality with the debug level, not for a threshold, so any other level counts as off.
bool debugLoggingOn() {
  return CPlusPlusLogging::Logger::getInstance()->getDebugLoglevel() ==
         CPlusPlusLogging::LOG_LEVEL_DEBUG;
}

}  // namespace

Json::Value qevStatusInfo::getVariableData() {
  // Uses the current state and health; the event state and event health kept in the same record do
  // not enter the JSON.
  return qev::statusObject(qevResourceStateMap[getState()], qevResourceHealthMap[getHealth()]);
}
Json::Value qevStatusInfo::getInventoryData() {
  // The qualified name switches off virtual dispatch. Called plainly on an enclosure record,
  // getVariableData() would run the enclosure's override and put the whole "StorageEnclosure"
  // envelope where only state and health belong.
  return qevStatusInfo::getVariableData();
}

Json::Value qevIOControllerPhyLoc::getVariableData() {
  Json::Value v(Json::objectValue);
  v["PhysicalLocation"] = getPhysicalLocation();
  v["Description"] = getDescription();
  return v;
}
Json::Value qevIOControllerPhyLoc::getInventoryData() {
  // A default-built Json::Value is JSON null, which differs from an empty object.
  return Json::Value();
}

Json::Value qevStorageControllerPortInfo::getVariableData() {
  // Without this override a port would inherit the status part's answer and report its state and
  // health.
  return Json::Value();
}
Json::Value qevStorageControllerPortInfo::getInventoryData() {
  return Json::Value();
}

Json::Value qevStorageControllerInfo::getVariableData() {
  Json::Value data(Json::objectValue);
  data["Model"] = getModel();
  data["SerialNumber"] = getSerialNumber();
  data["PartNumber"] = getPartNumber();
  data["FirmwareVersion"] = getFirmwareVersion();
  data["Protocol"] = getProtocol();
  data["Manufacturer"] = getManufacturer();
  // The qualifier is essential: a plain getVariableData() would call this same method again
  // without end. State and health are not part of "Data".
  data["Oem"] = qevIOControllerPhyLoc::getVariableData();
  return wrap("Controller", data, eventInfoString);
}
Json::Value qevStorageControllerInfo::getInventoryData() {
  return Json::Value();
}

Json::Value qevDiskPhyLoc::getVariableData() {
  Json::Value v(Json::objectValue);
  // The slot stays text, so an unknown one appears as the string "-1", unlike an enclosure's
  // "Box", which is the number -1.
  v["Slot"] = getSlot();
  v["PhysicalLocation"] = getPhysicalLocation();
  return v;
}
Json::Value qevDiskPhyLoc::getInventoryData() {
  return Json::Value();
}

Json::Value qevDiskStatusInfo::getVariableData() {
  return qevStatusInfo::getVariableData();
}
Json::Value qevDiskStatusInfo::getInventoryData() {
  // Departs from the base status part, whose inventory form repeats the state and health object.
  return Json::Value();
}

Json::Value qevDiskInfo::getVariableData() {
  Json::Value data(Json::objectValue);
  data["SerialNumber"] = getSerialNumber();
  data["PartNumber"] = getPartNumber();
  data["Model"] = getModel();
  // The cast picks jsoncpp's unsigned 64-bit integer, so a capacity such as 4000787030016, beyond
  // 32 bits, is written as an exact number.
  data["CapacityBytes"] = Json::UInt64(getCapacityBytes());
  data["Protocol"] = getProtocol();
  data["MediaType"] = getMediaType();
  data["Revision"] = getRevision();
  data["Manufacturer"] = getManufacturer();
  data["Oem"] = qevDiskPhyLoc::getVariableData();
  return wrap("Drive", data, eventInfoString);
}
Json::Value qevDiskInfo::getInventoryData() {
  return Json::Value();
}

Json::Value qevLogicalDiskOEMInfo::getVariableData() {
  Json::Value v(Json::objectValue);
  v["DeviceName"] = getDeviceName();
  return v;
}
Json::Value qevLogicalDiskOEMInfo::getInventoryData() {
  return Json::Value();
}

Json::Value qevLogicalDiskInfo::getVariableData() {
  Json::Value data(Json::objectValue);
  data["DurableName"] = getDurableName();
  data["VolumeType"] = getRAIDLevel();
  data["CapacityBytes"] = Json::UInt64(getCapacityBytes());
  // The getter returns a copy; fetching it once lets the empty test and the loop work on the same
  // list.
  std::vector<std::string> members = getPhysicalDiskVector();
  // A volume without members has no "Drives" key at all, rather than an empty array, so readers
  // must test for it.
  if (!members.empty()) {
    Json::Value drives(Json::arrayValue);
    for (const std::string& m : members) drives.append(m);
    data["Drives"] = drives;
  }
  // Built by hand instead of through qevLogicalDiskOEMInfo::getVariableData(), so a member added
  // there does not show up here.
  Json::Value oem(Json::objectValue);
  oem["DeviceName"] = getDeviceName();
  data["Oem"] = oem;
  return wrap("Volume", data, eventInfoString);
}
Json::Value qevLogicalDiskInfo::getInventoryData() {
  return Json::Value();
}

Json::Value qevStorageEnclosureOEMInfo::getVariableData() {
  Json::Value v(Json::objectValue);
  v["Box"] = getBox();
  v["PhysicalLocation"] = getPhysicalLocation();
  if (debugLoggingOn()) {
    v["BayCount"] = getBayCount();
    v["SegmentCount"] = getSegmentCount();
  }
  return v;
}
Json::Value qevStorageEnclosureOEMInfo::getInventoryData() {
  // Qualified for the same reason as in the status part: on a full enclosure record, a virtual
  // call would return the event envelope as "Oem".
  return qevStorageEnclosureOEMInfo::getVariableData();
}

Json::Value qevStorageEnclosureInfo::getVariableData() {
  Json::Value data(Json::objectValue);
  data["FirmwareVersion"] = getFirmwareVersion();
  data["Model"] = getModel();
  // This is the enclosure's own type text, one level below the envelope's "Type", which is always
  // "StorageEnclosure".
  data["Type"] = getType();
  data["PartNumber"] = getPartNumber();
  data["SerialNumber"] = getSerialNumber();
  data["Oem"] = qevStorageEnclosureOEMInfo::getVariableData();
  return wrap("StorageEnclosure", data, "");
}
Json::Value qevStorageEnclosureInfo::getInventoryData() {
  Json::Value v(Json::objectValue);
  v["FirmwareVersion"] = getFirmwareVersion();
  v["Model"] = getModel();
  v["Type"] = getType();
  v["PartNumber"] = getPartNumber();
  v["SerialNumber"] = getSerialNumber();
  v["Status"] = qevStatusInfo::getInventoryData();
  v["Oem"] = qevStorageEnclosureOEMInfo::getInventoryData();
  return v;
}
