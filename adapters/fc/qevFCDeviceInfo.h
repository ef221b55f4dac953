// qevFCDeviceInfo: what the Fibre Channel manager knows about one host bus adapter, with its two
// parts qevFCDeviceStatusInfo (port state and health) and qevFCDevicePhyLoc (physical location).
//
// Plain values: every text but Description starts as "Not Available" (Description starts
// empty), state and health start at 0 ("Unknown"). Copies are independent, the fixed-size adapter
// name included. Setters take their text by value and replace the field; getters return copies.
// The adapter index, handle, name and the entry count are the manager's own working fields and
// are used directly.
//
// Thread-safety: none; whoever holds a record guards it (the manager's cache lock).
#ifndef QEV_ADAPTERS_FC_QEVFCDEVICEINFO_H
#define QEV_ADAPTERS_FC_QEVFCDEVICEINFO_H

#include <cstdint>
#include <string>

#include "storage/qevResourceStatus.h"

class qevFCDeviceStatusInfo {
 public:
  qevFCDeviceStatusInfo() = default;
  void setFCDeviceState(QEV_RESOURCE_STATE s) { state = s; }
  QEV_RESOURCE_STATE getFCDeviceState() const { return state; }
  void setFCDeviceHealth(QEV_RESOURCE_HEALTH h) { health = h; }
  QEV_RESOURCE_HEALTH getFCDeviceHealth() const { return health; }

 private:
  QEV_RESOURCE_STATE state = QEV_STATE_UNKNOWN;
  QEV_RESOURCE_HEALTH health = QEV_HEALTH_UNKNOWN;
};

class qevFCDevicePhyLoc {
 public:
  qevFCDevicePhyLoc();
  void setFCPhysicalLocation(std::string location) { physicalLocation = std::move(location); }
  std::string getFCPhysicalLocation() const { return physicalLocation; }

 private:
  std::string physicalLocation;
};

class qevFCDeviceInfo {
 public:
  qevFCDeviceInfo();

  // Working fields of the manager (no accessors).
  int32_t entryCount = 0;      // set by no operation; extra entries beyond this adapter
  uint32_t adapterIndex = 0;   // HBA API adapter index
  uint32_t adapterHandle = 0;  // HBA API handle of the open adapter
  char adapterName[128];       // NUL-terminated, at most 127 characters

  // The slot's two accessors: exported; no caller.
  void setqevFCSlot(std::string v) { Slot = std::move(v); }
  std::string getqevFCSlot() const { return Slot; }
  void setqevFCModel(std::string v) { Model = std::move(v); }
  std::string getqevFCModel() const { return Model; }
  void setqevFCSerialNumber(std::string v) { SerialNumber = std::move(v); }
  std::string getqevFCSerialNumber() const { return SerialNumber; }
  void setqevFCPartNumber(std::string v) { PartNumber = std::move(v); }
  std::string getqevFCPartNumber() const { return PartNumber; }
  void setqevFCFirmwareVersion(std::string v) { FirmwareVersion = std::move(v); }
  std::string getqevFCFirmwareVersion() const { return FirmwareVersion; }
  void setqevFCRomVersion(std::string v) { RomVersion = std::move(v); }
  std::string getqevFCRomVersion() const { return RomVersion; }
  void setqevFCWWPN(std::string v) { WWPN = std::move(v); }
  std::string getqevFCWWPN() const { return WWPN; }
  void setqevFCWWNN(std::string v) { WWNN = std::move(v); }
  std::string getqevFCWWNN() const { return WWNN; }
  void setqevFCDescription(std::string v) { Description = std::move(v); }
  std::string getqevFCDescription() const { return Description; }
  void setqevFCManufacturer(std::string v) { Manufacturer = std::move(v); }
  std::string getqevFCManufacturer() const { return Manufacturer; }
  void setqevFCStatus(QEV_RESOURCE_STATE state, QEV_RESOURCE_HEALTH health);
  qevFCDeviceStatusInfo getqevFCStatus() const { return status; }
  void setqevOemPhyLoc(std::string v) { phyLoc.setFCPhysicalLocation(std::move(v)); }
  qevFCDevicePhyLoc getqevFCOemPhyLoc() const { return phyLoc; }

 private:
  std::string Slot;
  std::string Model;
  std::string SerialNumber;
  std::string PartNumber;
  std::string FirmwareVersion;
  std::string RomVersion;
  std::string WWPN;
  std::string WWNN;
  std::string Description;
  std::string Manufacturer;
  qevFCDeviceStatusInfo status;
  qevFCDevicePhyLoc phyLoc;
};

#endif  // QEV_ADAPTERS_FC_QEVFCDEVICEINFO_H
