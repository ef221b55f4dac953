// qevInventoryRecords: the storage records, the vocabulary in which every part of the storage path
// speaks about one controller, one of its SCSI host ports, one physical drive, one logical drive
// (volume) or one drive enclosure.
//
// Records are plain value objects: they own their texts and lists, copy and assign member by
// member (all parts, both lists element by element), are returned by value and hold no lock; the
// holder locks (a controller under its own mutex, the storage manager under its cache lock).
// Every class, part or whole, derives virtually from qevInventoryBase, so a record made of several
// parts holds one root and answers the two JSON operations once:
//   getVariableData()  the record's contribution to a storage event ("VariableData")
//   getInventoryData() the record's own inventory form (only the status part and the enclosure
//                      records answer non-null; nothing calls it through the root)
// The JSON itself is built in qevInventoryJson.cpp; the inventory document entries of the storage
// manager are built from the accessors instead.
//
// Accessors are virtual get/set pairs named after the property; text getters return a copy, text
// setters take the text by value. Nothing validates or converts a value. The list operations take
// an index that must be below the list's size; they do not check it.
//
// Defaults of a newly built record: numbers 0, texts empty, state and health 0 ("Unknown"), with
// these exceptions: a drive's slot "-1", ATA device numbers -1, SCSI generic handle -1, both page
// support flags true, preferSCModelNumber -1; an enclosure's Box -1.
//
// Thread-safety: none; a record is used by one thread at a time (its holder's lock decides).
#ifndef QEV_STORAGE_QEVINVENTORYRECORDS_H
#define QEV_STORAGE_QEVINVENTORYRECORDS_H

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/qevResourceStatus.h"

// Kind of an enclosure; the storage manager acts on chassis-internal enclosures only.
enum QEV_STORAGE_ENCLOSURE_TYPE : uint8_t {
  QEV_STORAGE_ENCLOSURE_TYPE_UNKNOWN = 0,
  QEV_STORAGE_ENCLOSURE_TYPE_CHASSIS_INTERNAL = 1,
  QEV_STORAGE_ENCLOSURE_TYPE_EXTERNAL = 2,
};

// A three-valued flag in four bytes.
enum TRISTATE_BOOL : int32_t {
  TRISTATE_UNSET = -1,
  TRISTATE_FALSE = 0,
  TRISTATE_TRUE = 1,
};

// The abstract root of every storage record; no data.
class qevInventoryBase {
 public:
  virtual Json::Value getVariableData() = 0;
  virtual Json::Value getInventoryData() = 0;
  virtual ~qevInventoryBase() = default;
};

// State and health part: {"State": text, "Health": text} of the current state and health.
class qevStatusInfo : public virtual qevInventoryBase {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual QEV_RESOURCE_STATE getState() { return state; }
  virtual void setState(QEV_RESOURCE_STATE s) { state = s; }
  virtual QEV_RESOURCE_HEALTH getHealth() { return health; }
  virtual void setHealth(QEV_RESOURCE_HEALTH h) { health = h; }
  // What the latest controller event reported, kept beside the current values.
  virtual QEV_RESOURCE_STATE getEventState() { return eventState; }
  virtual void setEventState(QEV_RESOURCE_STATE s) { eventState = s; }
  virtual QEV_RESOURCE_HEALTH getEventHealth() { return eventHealth; }
  virtual void setEventHealth(QEV_RESOURCE_HEALTH h) { eventHealth = h; }

 private:
  QEV_RESOURCE_STATE state = QEV_STATE_UNKNOWN;
  QEV_RESOURCE_HEALTH health = QEV_HEALTH_UNKNOWN;
  QEV_RESOURCE_STATE eventState = QEV_STATE_UNKNOWN;
  QEV_RESOURCE_HEALTH eventHealth = QEV_HEALTH_UNKNOWN;
};

// Physical location and description of an I/O controller:
// variable data {"PhysicalLocation", "Description"}; inventory data null.
class qevIOControllerPhyLoc : public virtual qevInventoryBase {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual std::string getPhysicalLocation() { return physicalLocation; }
  virtual void setPhysicalLocation(std::string v) { physicalLocation = std::move(v); }
  // "PCI " with the PCI address and, where known, the geo-ID of the slot.
  virtual std::string getDescription() { return description; }
  virtual void setDescription(std::string v) { description = std::move(v); }

 private:
  std::string physicalLocation;
  std::string description;
};

// One SCSI host port of a controller; both JSON operations answer null.
class qevStorageControllerPortInfo : public virtual qevInventoryBase, public qevStatusInfo {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  // The port's SCSI host directory (ends in "/host" and the host number).
  virtual std::string getOSInstanceName() { return osInstanceName; }
  virtual void setOSInstanceName(std::string v) { osInstanceName = std::move(v); }
  virtual std::string getDriverName() { return driverName; }
  virtual void setDriverName(std::string v) { driverName = std::move(v); }
  // Seconds since the epoch when the port was first seen in recovery; 0 while none.
  virtual int64_t getLastRecoveryTimestamp() { return lastRecoveryTimestamp; }
  virtual void setLastRecoveryTimestamp(int64_t v) { lastRecoveryTimestamp = v; }
  virtual int32_t getATADeviceNumber() { return ataDeviceNumber; }
  virtual void setATADeviceNumber(int32_t v) { ataDeviceNumber = v; }

 private:
  std::string osInstanceName;
  std::string driverName;
  int64_t lastRecoveryTimestamp = 0;
  int32_t ataDeviceNumber = -1;
};

// One storage controller. Variable data {"Type": "Controller", "Data": {...}, "EventInfo"};
// inventory data null.
class qevStorageControllerInfo : public virtual qevInventoryBase,
                                 public qevStatusInfo,
                                 public qevIOControllerPhyLoc {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual std::string getModel() { return model; }
  virtual void setModel(std::string v) { model = std::move(v); }
  virtual std::string getSerialNumber() { return serialNumber; }
  virtual void setSerialNumber(std::string v) { serialNumber = std::move(v); }
  virtual std::string getPartNumber() { return partNumber; }
  virtual void setPartNumber(std::string v) { partNumber = std::move(v); }
  virtual std::string getFirmwareVersion() { return firmwareVersion; }
  virtual void setFirmwareVersion(std::string v) { firmwareVersion = std::move(v); }
  virtual std::string getManufacturer() { return manufacturer; }
  virtual void setManufacturer(std::string v) { manufacturer = std::move(v); }
  virtual std::string getProtocol() { return protocol; }
  virtual void setProtocol(std::string v) { protocol = std::move(v); }
  virtual uint32_t getChipsetID() { return chipsetID; }
  virtual void setChipsetID(uint32_t v) { chipsetID = v; }
  virtual uint32_t getBoardID() { return boardID; }
  virtual void setBoardID(uint32_t v) { boardID = v; }

  // The port list.
  virtual std::vector<qevStorageControllerPortInfo> getControllerPortVector() { return ports; }
  virtual qevStorageControllerPortInfo getControllerPort(uint64_t index) { return ports[index]; }
  // Assigns every property of port (status part included) to the port at index.
  virtual void setControllerPort(uint64_t index, qevStorageControllerPortInfo& port) {
    ports[index] = port;
  }
  virtual void addControllerPort(qevStorageControllerPortInfo& port) { ports.push_back(port); }
  virtual void clearControllerPortList() { ports.clear(); }
  virtual uint64_t getControllerPortListSize() { return ports.size(); }
  // Removes the port at index; the ports behind it move up, keeping their order.
  virtual void deleteControllerPort(uint64_t index) {
    ports.erase(ports.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // The text placed in the "EventInfo" member of the controller's next event.
  virtual std::string getEventInfoString() { return eventInfoString; }
  virtual void setEventInfoString(std::string v) { eventInfoString = std::move(v); }

 private:
  std::string model;
  std::string serialNumber;
  std::string partNumber;
  std::string firmwareVersion;
  std::string manufacturer;
  std::string protocol;
  uint32_t chipsetID = 0;
  uint32_t boardID = 0;
  std::vector<qevStorageControllerPortInfo> ports;
  std::string eventInfoString;
};

// Slot and physical location of a drive: variable data {"Slot", "PhysicalLocation"}; inventory
// data null. The ATA device number is not written.
class qevDiskPhyLoc : public virtual qevInventoryBase {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  // Drive bay or slot number as text; "-1" when unknown.
  virtual std::string getSlot() { return slot; }
  virtual void setSlot(std::string v) { slot = std::move(v); }
  virtual std::string getPhysicalLocation() { return physicalLocation; }
  virtual void setPhysicalLocation(std::string v) { physicalLocation = std::move(v); }
  virtual int32_t getATADeviceNumber() { return ataDeviceNumber; }
  virtual void setATADeviceNumber(int32_t v) { ataDeviceNumber = v; }

 private:
  std::string slot = "-1";
  std::string physicalLocation;
  int32_t ataDeviceNumber = -1;
};

// The status part of a drive, with JSON operations of its own: variable data {"State",
// "Health"}; inventory data null.
class qevDiskStatusInfo : public virtual qevInventoryBase, public qevStatusInfo {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;
};

// One physical drive. Variable data {"Type": "Drive", "Data": {...}, "EventInfo"}; inventory
// data null.
class qevDiskInfo : public virtual qevInventoryBase,
                    public qevDiskStatusInfo,
                    public qevDiskPhyLoc {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual std::string getSerialNumber() { return serialNumber; }
  virtual void setSerialNumber(std::string v) { serialNumber = std::move(v); }
  virtual std::string getPartNumber() { return partNumber; }
  virtual void setPartNumber(std::string v) { partNumber = std::move(v); }
  virtual std::string getModel() { return model; }
  virtual void setModel(std::string v) { model = std::move(v); }
  virtual uint64_t getCapacityBytes() { return capacityBytes; }
  virtual void setCapacityBytes(uint64_t v) { capacityBytes = v; }
  virtual std::string getProtocol() { return protocol; }
  virtual void setProtocol(std::string v) { protocol = std::move(v); }
  virtual std::string getManufacturer() { return manufacturer; }
  virtual void setManufacturer(std::string v) { manufacturer = std::move(v); }
  // "HDD" or "SSD".
  virtual std::string getMediaType() { return mediaType; }
  virtual void setMediaType(std::string v) { mediaType = std::move(v); }
  virtual std::string getRevision() { return revision; }
  virtual void setRevision(std::string v) { revision = std::move(v); }
  // "/dev/" and the name of the drive's SCSI generic device.
  virtual std::string getOSDeviceName() { return osDeviceName; }
  virtual void setOSDeviceName(std::string v) { osDeviceName = std::move(v); }
  // host:channel:target:lun; the drive's name in log lines.
  virtual std::string getOSSCSILink() { return osSCSILink; }
  virtual void setOSSCSILink(std::string v) { osSCSILink = std::move(v); }
  // Open SCSI generic descriptor during a generic discovery; -1 when none is open.
  virtual int32_t getOSSGHandle() { return osSGHandle; }
  virtual void setOSSGHandle(int32_t v) { osSGHandle = v; }
  virtual int32_t getATAMajorRevision() { return ataMajorRevision; }
  virtual void setATAMajorRevision(int32_t v) { ataMajorRevision = v; }
  virtual std::string getEventInfoString() { return eventInfoString; }
  virtual void setEventInfoString(std::string v) { eventInfoString = std::move(v); }
  virtual bool getIfTempPageSupported() { return ifTempPageSupported; }
  virtual void setIfTempPageSupported(bool v) { ifTempPageSupported = v; }
  virtual bool getIfSSDWearPageSupported() { return ifSSDWearPageSupported; }
  virtual void setIfSSDWearPageSupported(bool v) { ifSSDWearPageSupported = v; }
  // Not found by the latest discovery; listed as a placeholder.
  virtual bool getDeviceMissing() { return deviceMissing; }
  virtual void setDeviceMissing(bool v) { deviceMissing = v; }
  // Carried and copied; both accessors: exported; no caller.
  virtual TRISTATE_BOOL getPreferSCModelNumber() { return preferSCModelNumber; }
  virtual void setPreferSCModelNumber(TRISTATE_BOOL v) { preferSCModelNumber = v; }

 private:
  std::string serialNumber;
  std::string partNumber;
  std::string model;
  uint64_t capacityBytes = 0;
  std::string protocol;
  std::string manufacturer;
  std::string mediaType;
  std::string revision;
  std::string osDeviceName;
  std::string osSCSILink;
  int32_t osSGHandle = -1;
  int32_t ataMajorRevision = 0;
  std::string eventInfoString;
  bool ifTempPageSupported = true;
  bool ifSSDWearPageSupported = true;
  bool deviceMissing = false;
  TRISTATE_BOOL preferSCModelNumber = TRISTATE_UNSET;
};

// OS device name of a volume: variable data {"DeviceName"}; inventory data null.
class qevLogicalDiskOEMInfo : public virtual qevInventoryBase {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual std::string getDeviceName() { return deviceName; }
  virtual void setDeviceName(std::string v) { deviceName = std::move(v); }

 private:
  std::string deviceName;
};

// Consistency-check state of a volume; abstract (both JSON operations stay pure).
class qevLogicalDiskConsistencyCheckState : public virtual qevInventoryBase {
 public:
  virtual int32_t getLastCCResult() { return lastCCResult; }
  virtual void setLastCCResult(int32_t v) { lastCCResult = v; }
  virtual bool getErrorInCurrentPass() { return errorInCurrentPass; }
  virtual void setErrorInCurrentPass(bool v) { errorInCurrentPass = v; }
  virtual std::string getCCEventMessage() { return CCEventMessage; }
  virtual void setCCEventMessage(std::string v) { CCEventMessage = std::move(v); }

 private:
  int32_t lastCCResult = 0;
  bool errorInCurrentPass = false;
  std::string CCEventMessage;
};

// One logical drive (volume). Variable data {"Type": "Volume", "Data": {...}, "EventInfo"};
// inventory data null.
class qevLogicalDiskInfo : public virtual qevInventoryBase,
                           public qevStatusInfo,
                           public qevLogicalDiskOEMInfo,
                           public qevLogicalDiskConsistencyCheckState {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  // The key by which volumes are matched across discoveries.
  virtual std::string getDurableName() { return durableName; }
  virtual void setDurableName(std::string v) { durableName = std::move(v); }
  virtual std::string getRAIDLevel() { return raidLevel; }
  virtual void setRAIDLevel(std::string v) { raidLevel = std::move(v); }
  virtual uint64_t getCapacityBytes() { return capacityBytes; }
  virtual void setCapacityBytes(uint64_t v) { capacityBytes = v; }

  // Identifiers of the member drives.
  virtual std::vector<std::string> getPhysicalDiskVector() { return physicalDisks; }
  virtual std::string getPhysicalDisk(uint64_t index) { return physicalDisks[index]; }
  virtual void setPhysicalDisk(uint64_t index, std::string& id) { physicalDisks[index] = id; }
  virtual void addPhysicalDisk(std::string& id) { physicalDisks.push_back(id); }
  virtual void clearPhysicalDiskList() { physicalDisks.clear(); }
  virtual uint64_t getPhysicalDiskListSize() { return physicalDisks.size(); }
  virtual void deletePhysicalDisk(uint64_t index) {
    physicalDisks.erase(physicalDisks.begin() + static_cast<std::ptrdiff_t>(index));
  }

  virtual std::string getDescription() { return description; }
  virtual void setDescription(std::string v) { description = std::move(v); }
  // The controller's identifier of the volume (a decimal target id for MegaRAID).
  virtual std::string getLogicalDiskID() { return logicalDiskID; }
  virtual void setLogicalDiskID(std::string v) { logicalDiskID = std::move(v); }
  virtual std::string getEventInfoString() { return eventInfoString; }
  virtual void setEventInfoString(std::string v) { eventInfoString = std::move(v); }
  virtual bool getDeviceMissing() { return deviceMissing; }
  virtual void setDeviceMissing(bool v) { deviceMissing = v; }
  // A volume-deleted event arrived; the volume synchronisation drops it once it is missing.
  virtual bool getDeletedEventReceived() { return deletedEventReceived; }
  virtual void setDeletedEventReceived(bool v) { deletedEventReceived = v; }

 private:
  std::string durableName;
  std::string raidLevel;
  uint64_t capacityBytes = 0;
  std::vector<std::string> physicalDisks;
  std::string description;
  std::string logicalDiskID;
  std::string eventInfoString;
  bool deviceMissing = false;
  bool deletedEventReceived = false;
};

// Box, bays and backplane location of an enclosure. Both JSON operations answer {"Box",
// "PhysicalLocation"} and, while debug logging is on, "BayCount" and "SegmentCount" (tested anew
// on every call).
class qevStorageEnclosureOEMInfo : public virtual qevInventoryBase {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual int32_t getBayCount() { return bayCount; }
  virtual void setBayCount(int32_t v) { bayCount = v; }
  // -1 while unknown.
  virtual int32_t getBox() { return box; }
  virtual void setBox(int32_t v) { box = v; }
  virtual std::string getPhysicalLocation() { return physicalLocation; }
  virtual void setPhysicalLocation(std::string v) { physicalLocation = std::move(v); }
  // "%04x:%02x:%02x.%x" of the controller behind which the enclosure hangs.
  virtual std::string getControllerPCILocation() { return controllerPCILocation; }
  virtual void setControllerPCILocation(std::string v) { controllerPCILocation = std::move(v); }
  virtual QEV_STORAGE_ENCLOSURE_TYPE getEnclosureType() { return enclosureType; }
  virtual void setEnclosureType(QEV_STORAGE_ENCLOSURE_TYPE v) { enclosureType = v; }
  virtual int32_t getSegmentCount() { return segmentCount; }
  virtual void setSegmentCount(int32_t v) { segmentCount = v; }

 private:
  int32_t bayCount = 0;
  int32_t box = -1;
  std::string physicalLocation;
  std::string controllerPCILocation;
  QEV_STORAGE_ENCLOSURE_TYPE enclosureType = QEV_STORAGE_ENCLOSURE_TYPE_UNKNOWN;
  int32_t segmentCount = 0;
};

// One drive enclosure or backplane. Variable data {"Type": "StorageEnclosure", "Data": {...},
// "EventInfo": ""}; inventory data the same members as "Data" plus "Status", unwrapped.
class qevStorageEnclosureInfo : public virtual qevInventoryBase,
                                public qevStatusInfo,
                                public qevStorageEnclosureOEMInfo {
 public:
  Json::Value getVariableData() override;
  Json::Value getInventoryData() override;

  virtual std::string getFirmwareVersion() { return firmwareVersion; }
  virtual void setFirmwareVersion(std::string v) { firmwareVersion = std::move(v); }
  virtual std::string getModel() { return model; }
  virtual void setModel(std::string v) { model = std::move(v); }
  virtual std::string getType() { return type; }
  virtual void setType(std::string v) { type = std::move(v); }
  virtual std::string getPartNumber() { return partNumber; }
  virtual void setPartNumber(std::string v) { partNumber = std::move(v); }
  virtual std::string getSerialNumber() { return serialNumber; }
  virtual void setSerialNumber(std::string v) { serialNumber = std::move(v); }

 private:
  std::string firmwareVersion;
  std::string model;
  std::string type;
  std::string partNumber;
  std::string serialNumber;
};

#endif  // QEV_STORAGE_QEVINVENTORYRECORDS_H
