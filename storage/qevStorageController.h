// qevStorageController: the storage controller framework.
//
// qevRemoveLock: the reference count and removed flag every controller carries.
//   - A new object holds one reference (its creator's). acquire() adds one, release() drops one;
//     the release that brings the count from 1 to 0 deletes the object through its virtual
//     destructor. Nothing else ever deletes a controller.
//   - acquire() ignores the removed flag: holders that must not use a removed controller test
//     isRemoved() themselves.
//   - Who holds references: a factory's list holds one per listed controller; getControllers and
//     discoverControllers hand out one extra per returned controller, which the caller releases;
//     processDeviceRemoval consumes the list's reference, so it is called once, by the code that
//     takes the controller out of its factory's list.
//
// IqevStorageController: the controller interface (all operations virtual, in this order).
// qevStorageController: the base class that implements it. It holds the controller's identity
// (chipset id, board id, PCI address), its SCSI host ports, its family flags and two sets of
// records, the current one (as discovered last) and the last-known one (as last compared for
// events), behind one recursive mutex per controller, controllerLock.
//
// Event-flags word (eventFlags, 0 after construction), by bit value:
//   QEV_EVENTS_ENABLED (4)        events are enabled
//   QEV_VENDOR_CONTROLLER_STATUS (1)  controller and port status come from a vendor event path:
//                                 poll checks no ports, device removal raises no controller event
//   QEV_VENDOR_DRIVE_STATUS (2)   drive status comes from a vendor event path: poll checks no
//                                 drives; drive synchronisation and removal raise no drive events
// Drive events from the synchronisation are allowed when 4 is set and 2 is clear.
//
// Locking: controllerLock (recursive) guards the current and last-known records and lists and
// the writes of eventFlags; the copy operations (getInventory, getPhysicalDrivesInventory, ...)
// take it, so a caller that already holds it may call them. The identity members, the port list,
// the family, new-device and first-pass flags and the device-name map are not guarded: the claim
// and the generic discovery (under the factory's mutex) write them. Lock order: the storage
// manager's cache lock, then a factory's mutex, then a controller's mutex, then the storage
// manager's loop mutex. processDeviceAddition locks this controller, then the previous one.
//
// Threads: the storage manager's thread (builds, polls, stop) and a vendor library's event
// callback thread.
//
// The manager: every event, rebuild and push request and stop question of a controller goes to
// the storage manager its factory handed it (bindManager, storage/qevStorageManagerSink.h; an
// atomic pointer, so it may be rebound while the callback thread reads it); a controller never
// handed one asks detachedStorageManager().
//
// The generic controller path (the base bodies of drive discovery and status, controller
// discovery and status, claim, event enabling, poll, removal and addition) reads the SCSI layer's
// sysfs classes below qev::layout().sysRoot and talks to drives through their SCSI generic nodes
// below qev::layout().devRoot (SG_IO through qev::sgIo()). Only the generic factory creates such
// controllers, and no generic factory registers itself in this system.
#ifndef QEV_STORAGE_QEVSTORAGECONTROLLER_H
#define QEV_STORAGE_QEVSTORAGECONTROLLER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storage/qevInventoryRecords.h"
#include "storage/qevStorageManagerSink.h"
#include "storage/qevStorageTables.h"

// Bit values of a controller's event-flags word.
constexpr uint32_t QEV_VENDOR_CONTROLLER_STATUS = 1;
constexpr uint32_t QEV_VENDOR_DRIVE_STATUS = 2;
constexpr uint32_t QEV_EVENTS_ENABLED = 4;

class qevRemoveLock {
 public:
  qevRemoveLock() {
    refCount.store(1);
    removed.store(false);
  }
  virtual ~qevRemoveLock() = default;
  qevRemoveLock(const qevRemoveLock&) = delete;
  qevRemoveLock& operator=(const qevRemoveLock&) = delete;

  // One more reference (an atomic increment).
  void acquire() { refCount.fetch_add(1); }
  // One reference less; the release that drops the last one deletes the object. The object must
  // not be touched after a release by a caller that held no other reference.
  void release() {
    if (refCount.fetch_sub(1) == 1) delete this;
  }
  bool isRemoved() const { return removed.load(); }
  // The current count (for diagnostics and tests; it may change at once).
  int getReferenceCount() const { return refCount.load(); }

 protected:
  // Set once by device removal (with a full fence), never cleared.
  void setRemoved() { removed.store(true, std::memory_order_seq_cst); }

 private:
  std::atomic<bool> removed;
  std::atomic<int> refCount;
};

class IqevStorageController : public qevRemoveLock {
 public:
  ~IqevStorageController() override = default;
  // Fills the caller's record; negative on failure.
  virtual int discoverInventory(qevStorageControllerInfo& info) = 0;
  virtual int discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& drives) = 0;
  virtual int discoverLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) = 0;
  virtual int discoverStorageEnclosureInventory(
      std::vector<qevStorageEnclosureInfo>& enclosures) = 0;
  virtual bool isMatchingController(uint32_t chipsetID, uint32_t boardID, char* pciAddress,
                                    char* hostPath) = 0;
  virtual bool enableEvents() = 0;
  virtual bool isEventsEnabled() = 0;
  virtual bool disableEvents() = 0;
  virtual void poll() = 0;
  virtual void processDeviceRemoval() = 0;
  virtual void processDeviceAddition(IqevStorageController* previous) = 0;
  virtual uint32_t getChipsetID() = 0;
  virtual uint32_t getBoardID() = 0;
  virtual std::string getPciLocation() = 0;
  virtual std::vector<std::string> getPortVector() = 0;
  virtual std::string getPort(uint64_t index) = 0;
  virtual void setPort(uint64_t index, std::string& port) = 0;
  virtual void addPort(std::string& port) = 0;
  virtual void clearPortList() = 0;
  virtual uint64_t getPortListSize() = 0;
  virtual void deletePort(uint64_t index) = 0;
  virtual uint8_t getFamilyFlags() = 0;
  virtual bool getNewDevice() = 0;
  virtual void setNewDevice(bool v) = 0;
  virtual bool getFoundOnFirstDiscoveryPass() = 0;
  virtual void getInventory(qevStorageControllerInfo& info) = 0;
  virtual qevStorageControllerInfo getInventory() = 0;
  virtual void getPhysicalDrivesInventory(std::vector<qevDiskInfo>& drives) = 0;
  virtual std::vector<qevDiskInfo> getPhysicalDrivesInventory() = 0;
  virtual void getLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) = 0;
  virtual std::vector<qevLogicalDiskInfo> getLogicalDiskInventory() = 0;
  virtual void getStorageEnclosureInventory(std::vector<qevStorageEnclosureInfo>& enclosures) = 0;
  virtual std::vector<qevStorageEnclosureInfo> getStorageEnclosureInventory() = 0;
  virtual int getHostNumberForControllerPort(uint64_t portIndex) = 0;  // exported; no caller
  virtual int getATADeviceNumberForControllerPort(uint64_t portIndex) = 0;
  // Newly allocated texts (malloc) that the caller frees, or null.
  virtual char* discoverFirmwareVersion() = 0;
  virtual char* discoverSerialNumber() = 0;
  virtual void discoverManufacturer(std::string& out) = 0;
  virtual int discoverControllerPortStatus(qevStorageControllerPortInfo& port) = 0;
  virtual int discoverPhysicalDiskSlotNumber(qevDiskInfo& drive) = 0;
  virtual void discoverPhysicalDiskManufacturer(qevDiskInfo drive, std::string& out) = 0;
  virtual int discoverPhysicalDiskStatus(qevDiskInfo& drive) = 0;
  virtual bool validatePhysicalDisk(qevDiskInfo& drive) = 0;
  virtual int computeControllerStatus() = 0;
  virtual std::string formatControllerEventInfoString(STORAGE_EVENT_INFO_TYPE type) = 0;
  virtual void populateDeviceNameMap() = 0;
  virtual std::string getLogicalDeviceName(std::string key) = 0;
  // Both run with controllerLock held by the caller.
  virtual void synchronizePhysicalDrivesInventory() = 0;
  virtual void synchronizeLogicalDiskInventory() = 0;
  // The storage manager this controller reports to from now on (null: none).
  virtual void bindManager(IqevStorageManagerSink* manager) = 0;
};

class qevStorageController : public IqevStorageController {
 public:
  // Reference count 1, not removed, family flags 0, new device true, not found on the first
  // pass, empty records, event-flags word 0, failure-event state -1.
  qevStorageController();
  ~qevStorageController() override;

  int discoverInventory(qevStorageControllerInfo& info) override;
  int discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& drives) override;
  // 0; the list is not changed.
  int discoverLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) override;
  // 0; the list is not changed (no controller of this framework reports enclosures).
  int discoverStorageEnclosureInventory(std::vector<qevStorageEnclosureInfo>& enclosures) override;
  bool isMatchingController(uint32_t chipsetID, uint32_t boardID, char* pciAddress,
                            char* hostPath) override;
  bool enableEvents() override;
  // true.
  bool isEventsEnabled() override;
  bool disableEvents() override;
  void poll() override;
  void processDeviceRemoval() override;
  void processDeviceAddition(IqevStorageController* previous) override;

  // Identity and ports, without a lock.
  uint32_t getChipsetID() override { return chipsetID; }
  uint32_t getBoardID() override { return boardID; }
  std::string getPciLocation() override { return pciLocation; }
  std::vector<std::string> getPortVector() override { return portList; }
  std::string getPort(uint64_t index) override { return portList[index]; }
  void setPort(uint64_t index, std::string& port) override { portList[index] = port; }
  void addPort(std::string& port) override { portList.push_back(port); }
  void clearPortList() override { portList.clear(); }
  uint64_t getPortListSize() override { return portList.size(); }
  void deletePort(uint64_t index) override {
    portList.erase(portList.begin() + static_cast<std::ptrdiff_t>(index));
  }
  uint8_t getFamilyFlags() override { return familyFlags; }
  bool getNewDevice() override { return newDevice; }
  void setNewDevice(bool v) override { newDevice = v; }
  bool getFoundOnFirstDiscoveryPass() override { return foundOnFirstDiscoveryPass; }

  // Copies of the current records, under controllerLock.
  void getInventory(qevStorageControllerInfo& info) override;
  qevStorageControllerInfo getInventory() override;
  void getPhysicalDrivesInventory(std::vector<qevDiskInfo>& drives) override;
  std::vector<qevDiskInfo> getPhysicalDrivesInventory() override;
  void getLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) override;
  std::vector<qevLogicalDiskInfo> getLogicalDiskInventory() override;
  void getStorageEnclosureInventory(std::vector<qevStorageEnclosureInfo>& enclosures) override;
  std::vector<qevStorageEnclosureInfo> getStorageEnclosureInventory() override;

  int getHostNumberForControllerPort(uint64_t portIndex) override;
  int getATADeviceNumberForControllerPort(uint64_t portIndex) override;
  char* discoverFirmwareVersion() override;
  char* discoverSerialNumber() override;
  void discoverManufacturer(std::string& out) override;
  int discoverControllerPortStatus(qevStorageControllerPortInfo& port) override;
  // -1.
  int discoverPhysicalDiskSlotNumber(qevDiskInfo& drive) override;
  void discoverPhysicalDiskManufacturer(qevDiskInfo drive, std::string& out) override;
  int discoverPhysicalDiskStatus(qevDiskInfo& drive) override;
  // true: every drive is accepted.
  bool validatePhysicalDisk(qevDiskInfo& drive) override;
  int computeControllerStatus() override;
  std::string formatControllerEventInfoString(STORAGE_EVENT_INFO_TYPE type) override;
  // Does nothing: the device-name map stays empty.
  void populateDeviceNameMap() override;
  // The map's entry for key, or "".
  std::string getLogicalDeviceName(std::string key) override;

  // Merges the fresh current drive list with the last-known one: a vanished drive stays as an
  // Offline/Critical placeholder with deviceMissing set; a changed drive set (a drive back at its
  // placeholder included) asks the storage manager for a push after the build; drive events run
  // where the event-flags word allows
  // them. Afterwards the last-known list is a copy of the current one. Caller holds
  // controllerLock.
  void synchronizePhysicalDrivesInventory() override;
  // Merges volumes by durable name; a vanished volume stays as a placeholder until a deleted
  // event marks it. Raises nothing. Caller holds controllerLock.
  void synchronizeLogicalDiskInventory() override;

  // No fixed port count (0).
  uint64_t getMaxSupportedControllerPorts() { return 0; }
  // The drive status rule: compares current with previous and raises 540, 539 or 538; true when
  // an event was raised. May clear current's event-information text. Caller holds controllerLock.
  bool generateEventOnStatusChange(qevDiskInfo* current, qevDiskInfo* previous);
  // The controller status rule (397, 398); true when an event was raised.
  bool generateEventOnStatusChange();

  // The generic claim: true when this class takes the device; *out then holds a new controller
  // with one reference (or null when creating it failed).
  static bool claimDevice(uint32_t chipsetID, uint32_t boardID, std::string& pciAddress,
                          bool firstPass, qevStorageController** out);

  void bindManager(IqevStorageManagerSink* manager) override;
  // The manager bound last, or detachedStorageManager() when none is.
  IqevStorageManagerSink& manager() const;

  // True at load; exported; no caller.
  static bool isSSDStatPageSupp;
  static bool isTempStatPageSupp;

 protected:
  // True when the event-flags word allows drive events from the synchronisation.
  bool driveEventsAllowed() const;

  uint32_t chipsetID = 0;
  uint32_t boardID = 0;
  std::string pciLocation;
  std::vector<std::string> portList;  // "/sys/class/scsi_host/<host>" per port
  uint8_t familyFlags = 0;
  bool newDevice = true;
  bool foundOnFirstDiscoveryPass = false;
  qevStorageControllerInfo controllerInfo;
  std::vector<qevDiskInfo> diskInfoList;
  std::vector<qevLogicalDiskInfo> logicalDiskInfoList;
  std::vector<qevStorageEnclosureInfo> storageEnclosureInfoList;
  std::map<std::string, std::string> deviceNameMap;
  std::atomic<uint32_t> eventFlags{0};
  qevStorageControllerInfo lastControllerInfo;
  std::vector<qevDiskInfo> lastDiskInfoList;
  std::vector<qevLogicalDiskInfo> lastLogicalDiskInfoList;
  std::vector<qevStorageEnclosureInfo> lastStorageEnclosureInfoList;
  std::recursive_mutex controllerLock;
  // -1 nothing raised yet, 1 after controller event 398, 0 after 397.
  int failureEventState = -1;

 private:
  std::atomic<IqevStorageManagerSink*> manager_{nullptr};
};

#endif  // QEV_STORAGE_QEVSTORAGECONTROLLER_H
