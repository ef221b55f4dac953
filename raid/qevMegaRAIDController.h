// qevMegaRAIDController: one MegaRAID controller that storelib reports.
//
// The MegaRAID factory (raid/qevMegaRAIDControllerFactory.h) creates one object per controller of
// the storelib cache, sets its storelib id and device name (the storelib serial number) and keeps
// it in its list. The storage resource manager drives it through IqevStorageController on every
// storage cache build: discoverInventory (fills the controller record from the storelib cache,
// which the factory's discovery refreshed once for every controller of the build),
// discoverPhysicalDiskInventory and discoverLogicalDiskInventory (the drive and volume records from
// the cache, through the storage base's synchronisation), then enableEvents, which registers the
// factory's controllers for storelib's events. Drive, volume, controller and battery events
// reach the object on storelib's callback thread through handleEvent (which reads each
// controller's record with readInventory, from the cache the event's callback has just rebuilt)
// and analyzeAndGenerateEvent (raid/qevMegaRAIDEvents.h); the controller itself polls nothing.
//
// On the first platform family, drives and volumes of a MegaRAID 9560 card (and their events) are
// reported only when the inspection is on, the maker is "YOX" and the card follows the I/O loading
// rules (raid/qevIOLoadingHelper.h); their drive bays come from the rule's box number.
//
// Reference counting: the object starts with one reference, the factory's; every holder that takes
// it from the factory holds one more and releases it. processDeviceRemoval consumes the factory's
// reference; the release that drops the last one destroys the object. totalLSICtrls counts the
// controllers the factory keeps (it sets the count at every discovery, each removal takes one
// off), so the events are unregistered only with the last MegaRAID controller.
//
// A controller whose record the storelib cache no longer holds answers -1 from discoverInventory
// and contributes nothing to that build; the factory retires it at its next discovery.
//
// Thread-safety and lock order: each controller's records are guarded by its recursive mutex (the
// storage base's); every operation that reads or writes them takes it, so the event analysis may
// call them while it holds it. The class-wide members (totalLSICtrls, isAENRegistered,
// isLSILibLoaded) are guarded by the class lock, held only for the access itself and never while
// the storelib cache is rebuilt. Order: controller mutex, then the storelib cache lock, the I/O
// loading helper's mutex and the storage manager's loop mutex. processDeviceRemoval unregisters the
// storelib events only after releasing the controller mutex and the class lock, because the
// unregistration waits for running callbacks, which may wait for this controller's mutex.
//
// Log lines carry the module tag "STOR_MR".
#ifndef QEV_RAID_QEVMEGARAIDCONTROLLER_H
#define QEV_RAID_QEVMEGARAIDCONTROLLER_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "raid/qevStoreLibEvents.h"
#include "raid/qevStoreLibInterface.h"
#include "storage/qevStorageController.h"

namespace qev {
namespace testing {
// For unit tests only, while no other thread uses the class: the class-wide state as at load.
void resetMegaRAIDControllerClass();
}  // namespace testing
}  // namespace qev

class qevMegaRAIDController : public qevStorageController {
 public:
  qevMegaRAIDController();
  ~qevMegaRAIDController() override;
  qevMegaRAIDController(const qevMegaRAIDController&) = delete;
  qevMegaRAIDController& operator=(const qevMegaRAIDController&) = delete;

  // Controller interface operations of this class. discoverInventory refreshes the whole
  // storelib cache first, unless the factory's discovery marked it refreshed (markCacheRefreshed):
  // that mark is consumed, so the next call refreshes again.
  int discoverInventory(qevStorageControllerInfo& info) override;
  int discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& out) override;
  int discoverLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& out) override;
  bool enableEvents() override;
  bool isEventsEnabled() override;
  bool disableEvents() override;
  void poll() override;
  void processDeviceRemoval() override;
  void processDeviceAddition(IqevStorageController* previous) override;
  int discoverPhysicalDiskStatus(qevDiskInfo& disk) override;

  // discoverInventory without a refresh: the record from the storelib cache as it stands (the
  // event handler's: the event's callback has rebuilt the part of the cache it concerns, and the
  // handler refreshes what it did not, see raid/qevMegaRAIDEvents.h).
  int readInventory(qevStorageControllerInfo& info);
  // The storelib cache was refreshed for this controller's next discoverInventory (the factory's
  // one refresh per storage build); under the controller's mutex.
  void markCacheRefreshed();

  // The PCI location, read under the controller's mutex: the callback thread's discoverInventory
  // writes it.
  std::string getPciLocation() override;
  // storeLibCtrlId under the controller's mutex; the setter writes only a changed id.
  uint32_t getStoreLibCtrlId();
  void setStoreLibCtrlId(uint32_t id);

  // Added by this class: the factory's identity of the controller and its detection mark.
  virtual std::string getDeviceName() const;
  virtual void setDeviceName(std::string name);
  virtual bool getDeviceDetected() const;
  virtual void setDeviceDetected(bool detected);

  // storelib health code (1 good, 2 warning, 3 unknown, 4 critical) to the record's health.
  QEV_RESOURCE_HEALTH getHealthEnum(int storelibHealth);

  // Fills one drive record from one cached storelib drive; the caller holds the controller mutex.
  void discoverPhysicalDiskAttributes(qevDiskInfo& disk, qevStoreLibInterface::PD_INFO& cached);
  // Appends copies of the current drive records of the volume's members to out (not emptied);
  // the caller holds the controller mutex.
  void getPhyDiskListForLD(qevLogicalDiskInfo& volume, std::vector<qevDiskInfo>& out);

  // Status comparisons of two records of one drive or one volume; true when an event was raised.
  bool generateEventOnStatusChange(qevDiskInfo* current, qevDiskInfo* previous);
  bool generateEventOnStatusChange(qevLogicalDiskInfo* current, qevLogicalDiskInfo* previous);

  // Event analysis (raid/qevMegaRAIDEvents.cpp), on storelib's callback thread; takes the mutex.
  void analyzeAndGenerateEvent(QEV_SAS_EVENT_DETAIL* event);
  // Consistency-check tracking of one volume; true when the code is a consistency-check code.
  bool processConsistencyCheckEvents(qevLogicalDiskInfo& volume, QEV_SAS_EVENT_DETAIL* event);

  // Event texts: "[Msg # 0x....] description" and the closing sentence, plain, with one added
  // sentence, or with a bracketed detail when the detail is not empty.
  std::string getAddEventInfo(QEV_SAS_EVENT_DETAIL* event);
  std::string getAddEventInfo(QEV_SAS_EVENT_DETAIL* event, std::string& sentence);
  std::string getAddEventInfoWithOptionalDetail(QEV_SAS_EVENT_DETAIL* event, std::string& detail);

  // The storelib controller id (without its tag) every query of this controller uses and by
  // which its events are recognised; set by the factory, under the controller's mutex.
  uint32_t storeLibCtrlId = 0;
  // The text by which the factory recognises the controller (its storelib serial number).
  std::string deviceName;
  bool deviceDetected = false;
  // Once-per-controller warnings of the drive and volume inventories.
  bool isBayOffsetWarningLogged = false;
  bool isLoadingRuleWarningLogged = false;

  // Class-wide state, under classLock.
  static int totalLSICtrls;
  static bool isAENRegistered;
  static bool isLSILibLoaded;
  static std::mutex classLock;

 private:
  // discoverInventory's work, with or without the refresh of the whole storelib cache; the
  // caller holds the controller mutex.
  int fillInventory(qevStorageControllerInfo& info, bool refresh);
  // Set by markCacheRefreshed, consumed by discoverInventory; under the controller's mutex.
  bool cacheRefreshed = false;
  // The MegaRAID 9560 gate of the inventories: true when the drives and volumes of this controller
  // are not to be reported; what names the records ("PD" or "LD") goes into the log lines.
  bool inventoryGated(const char* what);
  // The analysis procedures; the caller holds the controller mutex.
  void analyzeVolumeEvent(QEV_SAS_EVENT_DETAIL* event);
  void analyzeDriveEvent(QEV_SAS_EVENT_DETAIL* event);
  void analyzeControllerEvent(QEV_SAS_EVENT_DETAIL* event);
  void analyzeBatteryEvent(QEV_SAS_EVENT_DETAIL* event);
  void insertDrive(QEV_SAS_EVENT_DETAIL* event, bool slotUsable, const std::string& slotText);
  // The 9560 gate of the event analysis; true when the event is to be dropped.
  bool eventGated(QEV_SAS_EVENT_DETAIL* event, bool volumeEvent);
  void raiseControllerEvent(int id, bool serviceEvent, QEV_SAS_EVENT_DETAIL* event);
  void raiseVolumeEvent(int id, qevLogicalDiskInfo& volume);

  friend void qev::testing::resetMegaRAIDControllerClass();
};

// "0x" and at least four lower-case hexadecimal digits of the value's 32-bit pattern.
template <typename T>
std::string int_to_hex(T value);

#endif  // QEV_RAID_QEVMEGARAIDCONTROLLER_H
