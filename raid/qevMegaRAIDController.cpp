// The MegaRAID controller: its controller record, event registration and removal.
#include "raid/qevMegaRAIDController.h"

#include <atomic>
#include <utility>
#include <vector>

#include "foundation/qevLog.h"
#include "foundation/qevUtils.h"
#include "hardware/PCIeManufacturerResolver.h"
#include "hardware/qevPhysLocInterface.h"
#include "raid/qevMegaRAIDControllerFactory.h"
#include "raid/qevMegaRAIDEvents.h"
#include "storage/qevStorageTables.h"

namespace {
const char kTag[] = "STOR_MR";

// The storelib ids of the controllers the factory holds now (matched after this build's cache
// refresh): the ones whose events a controller object analyses.
std::vector<uint32_t> factoryControllerIds() {
  std::vector<IqevStorageController*> controllers;
  qevMegaRAIDControllerFactory::getInstance()->getControllers(controllers);
  std::vector<uint32_t> ids;
  for (IqevStorageController* c : controllers) {
    if (auto* mr = dynamic_cast<qevMegaRAIDController*>(c)) ids.push_back(mr->getStoreLibCtrlId());
    c->release();
  }
  return ids;
}
}  // namespace

int qevMegaRAIDController::totalLSICtrls = 0;
bool qevMegaRAIDController::isAENRegistered = false;
bool qevMegaRAIDController::isLSILibLoaded = false;
std::mutex qevMegaRAIDController::classLock;

qevMegaRAIDController::qevMegaRAIDController() {
  familyFlags = STORAGE_FAMILY_LSI_MEGARAID;
}

qevMegaRAIDController::~qevMegaRAIDController() = default;

QEV_RESOURCE_HEALTH qevMegaRAIDController::getHealthEnum(int storelibHealth) {
  switch (storelibHealth) {
    case 1:
      return QEV_HEALTH_OK;
    case 2:
      return QEV_HEALTH_WARNING;
    case 4:
      return QEV_HEALTH_CRITICAL;
    default:
      return QEV_HEALTH_UNKNOWN;
  }
}

int qevMegaRAIDController::discoverInventory(qevStorageControllerInfo& info) {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  // The factory's discovery refreshed the cache for every controller of this build already.
  const bool refresh = !std::exchange(cacheRefreshed, false);
  return fillInventory(info, refresh);
}

int qevMegaRAIDController::readInventory(qevStorageControllerInfo& info) {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  return fillInventory(info, false);
}

void qevMegaRAIDController::markCacheRefreshed() {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  cacheRefreshed = true;
}

int qevMegaRAIDController::fillInventory(qevStorageControllerInfo& info, bool refresh) {
  qevStoreLibInterface* storelib = qevStoreLibInterface::getInstance();
  bool loaded;
  {
    std::lock_guard<std::mutex> g(classLock);
    loaded = isLSILibLoaded;
  }
  if (!loaded) {
    if (storelib->qevStoreInit() == 0) {
      QEV_LOG_ERROR(kTag, "Issue occurred in discovering LSI MR inventory.");
      std::lock_guard<std::mutex> g(classLock);
      isLSILibLoaded = false;
      return -1;
    }
    if (refresh) storelib->cacheBuild("All");
    std::lock_guard<std::mutex> g(classLock);
    isLSILibLoaded = true;
  } else {
    if (refresh) {
      QEV_LOG_DEBUG(kTag, "Refreshing LSI cache during claim processing.");
      storelib->cacheBuild("All");
    }
    std::lock_guard<std::mutex> g(classLock);
    if (!isLSILibLoaded) return -1;
  }

  qevStoreLibInterface::CTRL_INFO cached = storelib->getControllerInventory(storeLibCtrlId);
  if (cached.controllerId == 0xFFFFFFFFu) {
    // The library no longer lists it: no record of this build is made from nothing.
    QEV_LOG_DEBUG(kTag, "Controller [%u] is not in the LSI cache.", storeLibCtrlId);
    return -1;
  }

  controllerInfo.setSerialNumber(cached.serialNumber);
  controllerInfo.setFirmwareVersion(cached.firmwareVersion);
  boardID = cached.subsystemId;
  chipsetID = cached.chipsetId;
  controllerInfo.setChipsetID(getChipsetID());
  controllerInfo.setBoardID(getBoardID());
  const char* model = getStorageControllerModel(chipsetID, boardID, 255, nullptr);
  controllerInfo.setModel(model != nullptr ? model : "");
  controllerInfo.setProtocol(cached.protocol);
  controllerInfo.setPartNumber(getHBAPartNumber(chipsetID, boardID, nullptr));
  pciLocation = cached.pciLocation;
  std::string description = "PCI " + pciLocation;
  const std::string geoId = qevUtils::getGeoIDStr(pciLocation);
  if (!geoId.empty() && geoId != "NotAvailable") description += " " + geoId;
  controllerInfo.setDescription(description);
  controllerInfo.setPhysicalLocation(
      qevPhysLocFactory::getPhysLocInterface()->getPhysLocForIOSlot(pciLocation));
  std::string subVendor;
  getControllerVendorID(boardID, subVendor);
  std::string manufacturer;
  PCIeManufacturerResolver().fetchManufacturer(pciLocation, subVendor, manufacturer);
  controllerInfo.setManufacturer(manufacturer);

  if (controllerInfo.getState() == QEV_STATE_UNKNOWN) controllerInfo.setState(QEV_STATE_RUNNING);
  if (controllerInfo.getHealth() == QEV_HEALTH_UNKNOWN) controllerInfo.setHealth(QEV_HEALTH_OK);
  if (controllerInfo.getEventState() == QEV_STATE_UNKNOWN)
    controllerInfo.setEventState(controllerInfo.getState());
  if (controllerInfo.getEventHealth() == QEV_HEALTH_UNKNOWN)
    controllerInfo.setEventHealth(controllerInfo.getHealth());

  info = controllerInfo;
  return 0;
}

bool qevMegaRAIDController::enableEvents() {
  // Read before this controller's mutex and the class lock: the factory's list lock comes first.
  const std::vector<uint32_t> held = factoryControllerIds();
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  eventFlags |= 7;
  std::lock_guard<std::mutex> g(classLock);
  // Asked at every build: the registration follows the controllers the factory holds objects
  // for, and a call while they are unchanged sends no library command. Not while the storage
  // manager stops: its shutdown unregisters, and the stop waits for no library call it can spare.
  if (isLSILibLoaded && !manager().stopping())
    isAENRegistered = qevSASLSIEvent::getInstance()->RegisterForAEN(&handleEvent, held) == 1;
  return true;
}

bool qevMegaRAIDController::isEventsEnabled() {
  // Enabled is what storelib holds: this controller in the registration in force (one whose
  // sequence number could not be read is left out until a later build registers it).
  return qevSASLSIEvent::isControllerRegistered(getStoreLibCtrlId());
}

bool qevMegaRAIDController::disableEvents() {
  return true;
}

void qevMegaRAIDController::poll() {}

void qevMegaRAIDController::processDeviceRemoval() {
  int noted;
  bool unregister = false;
  {
    std::lock_guard<std::recursive_mutex> guard(controllerLock);
    {
      std::lock_guard<std::mutex> g(classLock);
      noted = totalLSICtrls;
      totalLSICtrls = noted - 1;
      // A registration may be in force although the last attempt to renew it failed.
      if (noted == 1 && (isAENRegistered || qevSASLSIEvent::getInstance()->isRegistered())) {
        isAENRegistered = false;
        unregister = true;
      }
    }
    disableEvents();
    setRemoved();
  }
  if (noted == 1) {
    if (unregister) {
      QEV_LOG_DEBUG(kTag, "Unregistering AEN for all LSI MegaRAID controllers.");
      qevSASLSIEvent::getInstance()->UnregisterForAEN();
    }
    QEV_LOG_DEBUG(kTag, "No more LSI MegaRAID controllers remaining.");
  }
  release();
}

void qevMegaRAIDController::processDeviceAddition(IqevStorageController*) {}

int qevMegaRAIDController::discoverPhysicalDiskStatus(qevDiskInfo&) {
  return 0;
}

uint32_t qevMegaRAIDController::getStoreLibCtrlId() {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  return storeLibCtrlId;
}

void qevMegaRAIDController::setStoreLibCtrlId(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  if (storeLibCtrlId != id) storeLibCtrlId = id;
}

std::string qevMegaRAIDController::getPciLocation() {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  return pciLocation;
}

std::string qevMegaRAIDController::getDeviceName() const {
  return deviceName;
}
void qevMegaRAIDController::setDeviceName(std::string name) {
  deviceName = std::move(name);
}
bool qevMegaRAIDController::getDeviceDetected() const {
  return deviceDetected;
}
void qevMegaRAIDController::setDeviceDetected(bool detected) {
  deviceDetected = detected;
}

void qev::testing::resetMegaRAIDControllerClass() {
  std::lock_guard<std::mutex> g(qevMegaRAIDController::classLock);
  qevMegaRAIDController::totalLSICtrls = 0;
  qevMegaRAIDController::isAENRegistered = false;
  qevMegaRAIDController::isLSILibLoaded = false;
}
