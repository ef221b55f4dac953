// The generic controller path of the controller base class: the controller record from the SCSI
// host ports' sysfs attributes, the port status rule (with the 60-second recovery grace through
// the clock seam), the controller status from its ports, the controller status events 397 and
// 398, and the controller's life cycle under the generic factory (claim, match, event enabling,
// poll, removal, addition).
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "core/qevEventIds.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevSysfs.h"
#include "foundation/qevUtils.h"
#include "hardware/PCIeManufacturerResolver.h"
#include "hardware/qevPhysLocInterface.h"
#include "storage/qevBoundedText.h"
#include "storage/qevStorageController.h"

namespace {

const char* const kTag = "STOR_CTLR";
const char* const kNoLocation = "FFFFFFFFFFFFFFFF";

// The first line of <base><suffix>, the path cut to 255 characters; null when unreadable.
char* readPortAttribute(const std::string& base, const char* suffix) {
  char path[256] = {0};
  qevBoundedAppend(path, sizeof path, base.c_str());
  qevBoundedAppend(path, sizeof path, suffix);
  // The text is heap memory that belongs to the caller, who releases it with free().
  return get_sysfs_str(path);
}

std::string portAttributePath(const std::string& base, const char* suffix) {
  char path[256] = {0};
  qevBoundedAppend(path, sizeof path, base.c_str());
  qevBoundedAppend(path, sizeof path, suffix);
  return path;
}

bool validLocation(const std::string& l) {
  return !l.empty() && l != kNoLocation;
}

}  // namespace

// --- Controller discovery ----------------------------------------------------------------------

int qevStorageController::discoverInventory(qevStorageControllerInfo& info) {
  // The mutex must be recursive: computeControllerStatus() and generateEventOnStatusChange() take
  // it again while this method holds it.
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  const std::string pci = getPciLocation();
  QEV_LOG_DEBUG(kTag, "Gathering inventory for controller @ %s [0x%X, 0x%X] [%d].", pci.c_str(),
                getChipsetID(), getBoardID(), isRemoved() ? 1 : 0);
  if (isRemoved()) {
    QEV_LOG_DEBUG(kTag, "%s: Return last known inventory for removed controller.", pci.c_str());
    info = controllerInfo;
    return 0;
  }
  // Keeps the record as it was before this pass. The status event and the firmware comparison
  // further down measure the new values against this copy, so it has to be taken before the first
  // setter runs.
  lastControllerInfo = controllerInfo;
  uint32_t chipset = getChipsetID();
  uint32_t board = getBoardID();
  controllerInfo.setChipsetID(chipset);
  controllerInfo.setBoardID(board);
  const char* model = getStorageControllerModel(chipset, board, STORAGE_FAMILY_ALL);
  controllerInfo.setModel(model != nullptr ? model : "");

  // Cleared first so that a failed read leaves the field empty instead of showing the value of an
  // earlier pass. Serial number and manufacturer below follow the same pattern.
  controllerInfo.setFirmwareVersion("");
  if (char* fw = discoverFirmwareVersion()) {
    controllerInfo.setFirmwareVersion(fw);
    free(fw);
  }
  controllerInfo.setSerialNumber("");
  if (char* sn = discoverSerialNumber()) {
    controllerInfo.setSerialNumber(sn);
    free(sn);
  }
  controllerInfo.setManufacturer("");
  std::string manufacturer;
  discoverManufacturer(manufacturer);
  controllerInfo.setManufacturer(manufacturer);
  controllerInfo.setPartNumber(getHBAPartNumber(chipset, board));
  controllerInfo.setProtocol("SAS/SATA");

  // The port list is rebuilt from nothing, and the copy exists to carry one value over: the time
  // at which a port was first seen in recovery. Without it each pass would find 0 there and start
  // the 60-second grace anew.
  std::vector<qevStorageControllerPortInfo> previous = controllerInfo.getControllerPortVector();
  controllerInfo.clearControllerPortList();
  for (uint64_t i = 0; i < getPortListSize(); ++i) {
    qevStorageControllerPortInfo port;
    port.setState(QEV_STATE_UNKNOWN);
    port.setHealth(QEV_HEALTH_UNKNOWN);
    port.setEventState(QEV_STATE_UNKNOWN);
    port.setEventHealth(QEV_HEALTH_UNKNOWN);
    std::string name = getPort(i);
    port.setOSInstanceName(name);
    if (char* driver = readPortAttribute(name, sysfs_attr[10])) {
      port.setDriverName(driver);
      free(driver);
    }
    // Ports are matched by name and not by index, since a port may sit at another position than in
    // the pass before.
    for (qevStorageControllerPortInfo& p : previous) {
      if (p.getOSInstanceName() == name) {
        port.setLastRecoveryTimestamp(p.getLastRecoveryTimestamp());
        break;
      }
    }
    discoverControllerPortStatus(port);
    port.setATADeviceNumber(getATADeviceNumberForControllerPort(i));
    controllerInfo.addControllerPort(port);
  }
  computeControllerStatus();

  controllerInfo.setPhysicalLocation(
      qevPhysLocFactory::getPhysLocInterface()->getPhysLocForIOSlot(pci));
  std::string description = "PCI " + pci;
  std::string geo = qevUtils::getGeoIDStr(pci);
  if (!geo.empty() && geo != "NotAvailable") description += " " + geo;
  controllerInfo.setDescription(description);
  QEV_LOG_DEBUG(kTag, "pciloc=[%s] phyloc=[%s] Description=[%s]", pci.c_str(),
                controllerInfo.getPhysicalLocation().c_str(), description.c_str());

  // With the vendor bit set this path raises no controller status event, even when events are
  // enabled; the record is still brought up to date.
  uint32_t flags = eventFlags.load();
  if ((flags & QEV_EVENTS_ENABLED) != 0 && (flags & QEV_VENDOR_CONTROLLER_STATUS) == 0)
    generateEventOnStatusChange();
  if (controllerInfo.getFirmwareVersion() != lastControllerInfo.getFirmwareVersion())
    manager().requestPush();
  // Moves the baseline forward once the comparisons are done, so that poll() measures from this
  // pass and does not report the same change again.
  lastControllerInfo = controllerInfo;
  info = controllerInfo;
  return 0;
}

int qevStorageController::discoverControllerPortStatus(qevStorageControllerPortInfo& port) {
  const std::string name = port.getOSInstanceName();
  char* value = readPortAttribute(name, sysfs_attr[9]);
  if (value == nullptr) {
    port.setState(QEV_STATE_OFFLINE);
    port.setHealth(QEV_HEALTH_CRITICAL);
    return 0;
  }
  // The index of the matching name is later cast to QEV_RESOURCE_STATE, so qevResourceStateMap
  // must list its names in the order of the enum values. The comparison ignores case, and -1
  // remains when no name fits.
  int k = -1;
  for (size_t i = 0; i < QEV_RESOURCE_STATE_COUNT; ++i) {
    if (strcasecmp(value, qevResourceStateMap[i]) == 0) {
      k = static_cast<int>(i);
      break;
    }
  }
  free(value);
  int64_t t = port.getLastRecoveryTimestamp();
  int64_t now = static_cast<int64_t>(qev::clock().now());
  // Created counts as healthy, like Running. Clearing the timestamp ends any recovery being timed,
  // so the next one gets a full grace period.
  if (k == QEV_STATE_CREATED || k == QEV_STATE_RUNNING) {
    port.setState(static_cast<QEV_RESOURCE_STATE>(k));
    port.setHealth(QEV_HEALTH_OK);
    port.setLastRecoveryTimestamp(0);
  } else if (k == QEV_STATE_RECOVERY) {
    // A recovery shorter than 60 seconds is shown as Running and OK. If the record carries
    // timestamp 1000, a reading at 1059 gives 59 and still shows Running; a reading at 1060 gives
    // 60, which is not below 60, and shows Recovery with Warning.
    if (t == 0) {
      port.setState(QEV_STATE_RUNNING);
      port.setHealth(QEV_HEALTH_OK);
      port.setLastRecoveryTimestamp(now);
      QEV_LOG_DEBUG(kTag, "Controller port [%s] went into recovery mode.", name.c_str());
    } else if (now - t < 60) {
      port.setState(QEV_STATE_RUNNING);
      port.setHealth(QEV_HEALTH_OK);
    } else {
      port.setState(QEV_STATE_RECOVERY);
      port.setHealth(QEV_HEALTH_WARNING);
      QEV_LOG_DEBUG(kTag, "Controller port [%s] in recovery mode for atleast 60 seconds.",
                    name.c_str());
    }
  } else if (k >= 0) {
    port.setState(static_cast<QEV_RESOURCE_STATE>(k));
    port.setHealth(QEV_HEALTH_CRITICAL);
    port.setLastRecoveryTimestamp(0);
  } else {
    // Text outside the table gives Unknown, which computeControllerStatus() counts as bad, but
    // apart from the Offline ports.
    port.setState(QEV_STATE_UNKNOWN);
    port.setHealth(QEV_HEALTH_CRITICAL);
    port.setLastRecoveryTimestamp(0);
  }
  return 0;
}

namespace {

// A newly allocated copy of the first port's attribute, logged; null without ports or value.
char* firstPortAttribute(qevStorageController& c, const char* suffix, const char* what) {
  if (c.getPortListSize() == 0) return nullptr;
  std::string path = portAttributePath(c.getPort(0), suffix);
  char* value = get_sysfs_str(path.c_str());
  if (value != nullptr) {
    if (strcmp(what, "serial") == 0)
      QEV_LOG_INFO(kTag, "%s: SCSI HOST HBA Board Tracer: %s", path.c_str(), value);
    else
      QEV_LOG_INFO(kTag, "%s: SCSI HOST HBA Firmware: %s", path.c_str(), value);
  }
  return value;
}

}  // namespace

char* qevStorageController::discoverSerialNumber() {
  return firstPortAttribute(*this, sysfs_attr[4], "serial");
}

char* qevStorageController::discoverFirmwareVersion() {
  return firstPortAttribute(*this, sysfs_attr[11], "firmware");
}

void qevStorageController::discoverManufacturer(std::string& out) {
  std::string subVendor;
  PCIeManufacturerResolver().fetchManufacturer(getPciLocation(), subVendor, out);
}

// Derives state, health and event text from the number of ports in each condition, not from an
// attribute of the controller itself. Callers run it after they have stored new port states and
// before they look for an event.
int qevStorageController::computeControllerStatus() {
  qevStorageControllerInfo current = getInventory();
  std::vector<qevStorageControllerPortInfo> ports = current.getControllerPortVector();
  size_t N = ports.size();
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  controllerInfo.setState(QEV_STATE_UNKNOWN);
  controllerInfo.setHealth(QEV_HEALTH_UNKNOWN);
  // R counts usable ports, C those past the recovery grace, F the offline ones and X everything
  // else, so R + C + F + X equals N.
  size_t R = 0, C = 0, F = 0, X = 0;
  for (qevStorageControllerPortInfo& p : ports) {
    QEV_RESOURCE_STATE s = p.getState();
    if (s == QEV_STATE_RUNNING || s == QEV_STATE_CREATED)
      ++R;
    else if (s == QEV_STATE_RECOVERY)
      ++C;
    else if (s == QEV_STATE_OFFLINE)
      ++F;
    else
      ++X;
  }
  QEV_RESOURCE_STATE state;
  QEV_RESOURCE_HEALTH health;
  STORAGE_EVENT_INFO_TYPE type;
  size_t bad = X + F;
  // A controller without ports counts as healthy. The branches below depend on their order, as
  // each relies on the conditions before it having failed.
  if (N == 0 || R == N) {
    state = QEV_STATE_RUNNING, health = QEV_HEALTH_OK, type = STORAGE_EVENT_INFO_PORTS_ONLINE;
  } else if (bad == 0 && C + 1 >= N) {
    // No port is bad and at most one is still running: with N = 2 and C = 1, C + 1 reaches N and
    // the health is Critical. With N = 4 and C = 2 the sum is only 3, so the next branch gives
    // Warning.
    state = QEV_STATE_RECOVERING, health = QEV_HEALTH_CRITICAL,
    type = STORAGE_EVENT_INFO_PORTS_CRITICAL;
  } else if (bad == 0) {
    state = QEV_STATE_RECOVERING, health = QEV_HEALTH_WARNING,
    type = STORAGE_EVENT_INFO_PORTS_DEGRADED;
  } else if (bad + 1 < N) {
    // At least two ports are not bad: N = 4 with two bad ports gives 3 < 4. Ports in recovery
    // count as not bad here.
    state = QEV_STATE_DEGRADED, health = QEV_HEALTH_WARNING,
    type = STORAGE_EVENT_INFO_PORTS_DEGRADED;
  } else if (bad + 1 == N) {
    state = QEV_STATE_DEGRADED, health = QEV_HEALTH_CRITICAL,
    type = STORAGE_EVENT_INFO_PORTS_CRITICAL;
  } else if (X == N) {
    state = QEV_STATE_FAILED, health = QEV_HEALTH_CRITICAL,
    type = STORAGE_EVENT_INFO_PORTS_CRITICAL;
  } else if (F == N) {
    state = QEV_STATE_OFFLINE, health = QEV_HEALTH_CRITICAL,
    type = STORAGE_EVENT_INFO_PORTS_CRITICAL;
  } else {
    // Every port is bad, but as a mix of offline and other failures, such as X = 1 and F = 1 with
    // N = 2.
    state = QEV_STATE_FAILED, health = QEV_HEALTH_CRITICAL,
    type = STORAGE_EVENT_INFO_PORTS_CRITICAL;
  }
  controllerInfo.setState(state);
  controllerInfo.setHealth(health);
  controllerInfo.setEventInfoString(formatControllerEventInfoString(type));
  return 0;
}

std::string qevStorageController::formatControllerEventInfoString(STORAGE_EVENT_INFO_TYPE type) {
  if (type == STORAGE_EVENT_INFO_PORTS_ONLINE)
    return "The storage controller port(s) are now online.";
  if (type != STORAGE_EVENT_INFO_PORTS_CRITICAL) return "";
  size_t n = static_cast<size_t>(getInventory().getControllerPortListSize());
  // n is unsigned, so 0 has to leave before n - 1 is formed below, which would wrap round.
  if (n == 0) return "";
  if (n == 1)
    return "The storage controller port has gone offline or will be removed from the system, or "
           "has been in recovery state for >= 60 seconds.";
  // n - 1 matches the threshold in computeControllerStatus(), which picks the critical type when
  // at most one port is unaffected. Four ports give "At least 3 of 4 ports".
  char buf[512];
  snprintf(buf, sizeof buf,
           "At least %zu of %zu ports of the storage controller have gone offline or will be "
           "removed from the system, or have been in recovery state for >= 60 seconds.",
           n - 1, n);
  return buf;
}

// Compares lastControllerInfo with controllerInfo and raises at most one event. It changes neither
// record, so callers must copy the current one over the last one afterwards, or the same change
// would be seen again.
bool qevStorageController::generateEventOnStatusChange() {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  QEV_RESOURCE_STATE prevState = lastControllerInfo.getState();
  QEV_RESOURCE_HEALTH prevHealth = lastControllerInfo.getHealth();
  std::string prevLoc = lastControllerInfo.getPhysicalLocation();
  QEV_RESOURCE_STATE curState = controllerInfo.getState();
  QEV_RESOURCE_HEALTH curHealth = controllerInfo.getHealth();
  std::string curLoc = controllerInfo.getPhysicalLocation();
  // Health decides; a change of state alone raises nothing. A previous state of Unknown, or a
  // location that is missing or has changed, means that there is no baseline to compare with.
  if (curHealth == prevHealth || !validLocation(prevLoc) || prevLoc != curLoc ||
      prevState == QEV_STATE_UNKNOWN)
    return false;
  QEV_LOG_INFO(kTag,
               "%s: Detected controller status change. [CurrState=%s, PrevState=%s, "
               "CurrHealth=%s, PrevHealth=%s]",
               prevLoc.c_str(), qevResourceStateMap[curState], qevResourceStateMap[prevState],
               qevResourceHealthMap[curHealth], qevResourceHealthMap[prevHealth]);
  // failureEventState remembers the last event raised, 1 for critical and 0 for recovered, so that
  // passing through Warning does not repeat it. OK to Critical raises the critical event; Critical
  // to Warning is silent, Warning back to Critical is silent too because the value is 1, and
  // Warning to OK then raises the recovery.
  int event = 0;
  bool service = false;
  if (prevHealth == QEV_HEALTH_CRITICAL && curHealth == QEV_HEALTH_OK) {
    failureEventState = 0, event = qev::event::kControllerRecovered;
  } else if (prevHealth == QEV_HEALTH_OK && curHealth == QEV_HEALTH_CRITICAL) {
    failureEventState = 1, event = qev::event::kControllerCritical, service = true;
  } else if (prevHealth == QEV_HEALTH_WARNING && curHealth == QEV_HEALTH_CRITICAL &&
             failureEventState != 1) {
    failureEventState = 1, event = qev::event::kControllerCritical, service = true;
  } else if (prevHealth == QEV_HEALTH_WARNING && curHealth == QEV_HEALTH_OK &&
             failureEventState != 0) {
    failureEventState = 0, event = qev::event::kControllerRecovered;
  } else {
    QEV_LOG_INFO(kTag,
                 "%s: Event not generated for controller status change. [CurrState=%s, "
                 "PrevState=%s, CurrHealth=%s, PrevHealth=%s]",
                 prevLoc.c_str(), qevResourceStateMap[curState], qevResourceStateMap[prevState],
                 qevResourceHealthMap[curHealth], qevResourceHealthMap[prevHealth]);
    return false;
  }
  qevStorageControllerInfo record = controllerInfo;
  manager().raiseEvent(event, prevLoc, service, record);
  return true;
}

// --- Life cycle under the generic factory ------------------------------------------------------

bool qevStorageController::claimDevice(uint32_t chipsetID, uint32_t boardID,
                                       std::string& pciAddress, bool firstPass,
                                       qevStorageController** out) {
  // True means that the model is known, not that an object exists: when the allocation fails the
  // result is still true and *out stays null, so a caller must test the pointer too.
  if (out == nullptr) return false;
  *out = nullptr;
  uint8_t family = 0;
  if (getStorageControllerModel(chipsetID, boardID, STORAGE_FAMILY_ALL, &family) == nullptr)
    return false;
  qevStorageController* c = new (std::nothrow) qevStorageController();
  if (c == nullptr) {
    QEV_LOG_ERROR(kTag, "Out of memory!");
    return true;
  }
  c->chipsetID = chipsetID;
  c->boardID = boardID;
  c->familyFlags = family;
  c->pciLocation = pciAddress;
  c->foundOnFirstDiscoveryPass = firstPass;
  QEV_LOG_DEBUG(kTag, "Claimed device [%s 0x%x 0x%x].", pciAddress.c_str(), chipsetID, boardID);
  *out = c;
  return true;
}

// hostPath plays no part in the match. The null test stands before the comparison because a
// std::string must not be compared with a null char pointer.
bool qevStorageController::isMatchingController(uint32_t chipsetID, uint32_t boardID,
                                                char* pciAddress, char* hostPath) {
  (void)hostPath;
  return chipsetID == getChipsetID() && boardID == getBoardID() && pciAddress != nullptr &&
         getPciLocation() == pciAddress;
}

bool qevStorageController::enableEvents() {
  if (isRemoved()) return false;
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  eventFlags.fetch_or(QEV_EVENTS_ENABLED);
  if (getNewDevice() && !getFoundOnFirstDiscoveryPass()) {
    // A controller that appeared after start-up announces itself as back from Offline.
    lastControllerInfo.setState(QEV_STATE_OFFLINE);
    // With Critical as the assumed previous health, a controller that is now OK raises the
    // recovery event, while one that is still Critical shows no change and raises none. The last
    // record must already hold the current location, so discovery has to run before this method.
    lastControllerInfo.setHealth(QEV_HEALTH_CRITICAL);
    generateEventOnStatusChange();
    // Takes back the assumed Offline status, which the next comparison would otherwise start from.
    lastControllerInfo = controllerInfo;
    // Current and last drive records are paired by index, so the loop stops at the end of the
    // shorter list. Each pair goes through the same steps as the controller above.
    size_t n = std::min(diskInfoList.size(), lastDiskInfoList.size());
    for (size_t i = 0; i < n; ++i) {
      lastDiskInfoList[i].setState(QEV_STATE_OFFLINE);
      lastDiskInfoList[i].setHealth(QEV_HEALTH_CRITICAL);
      generateEventOnStatusChange(&diskInfoList[i], &lastDiskInfoList[i]);
      lastDiskInfoList[i] = diskInfoList[i];
    }
  }
  return true;
}

bool qevStorageController::disableEvents() {
  if (isRemoved()) return false;
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  eventFlags.fetch_and(~QEV_EVENTS_ENABLED);
  return true;
}

void qevStorageController::poll() {
  uint32_t flags = eventFlags.load();
  if (isRemoved() || (flags & QEV_EVENTS_ENABLED) == 0) return;
  if ((flags & QEV_VENDOR_CONTROLLER_STATUS) == 0) {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    bool changed = false;
    // The index is used in all three lists, so the smallest count is the bound.
    uint64_t n = std::min<uint64_t>({getPortListSize(), controllerInfo.getControllerPortListSize(),
                                     lastControllerInfo.getControllerPortListSize()});
    for (uint64_t i = 0; i < n; ++i) {
      qevStorageControllerPortInfo now = controllerInfo.getControllerPort(i);
      qevStorageControllerPortInfo last = lastControllerInfo.getControllerPort(i);
      discoverControllerPortStatus(now);
      if (now.getState() == last.getState() && now.getHealth() == last.getHealth()) continue;
      QEV_LOG_INFO(kTag, "%s: Detected port status change. [%s, %s, %s, %s]", getPort(i).c_str(),
                   qevResourceStateMap[now.getState()], qevResourceStateMap[last.getState()],
                   qevResourceHealthMap[now.getHealth()], qevResourceHealthMap[last.getHealth()]);
      // The new port record must be stored before computeControllerStatus() runs, which counts the
      // stored ports and not this local copy.
      controllerInfo.setControllerPort(i, now);
      changed = true;
    }
    if (changed) {
      computeControllerStatus();
      if (generateEventOnStatusChange()) manager().requestRebuild();
      lastControllerInfo = controllerInfo;
    }
  }
  if ((flags & QEV_VENDOR_DRIVE_STATUS) != 0) return;
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  size_t n = std::min(diskInfoList.size(), lastDiskInfoList.size());
  for (size_t i = 0; i < n; ++i) {
    // Discovery leaves the handle in these records at -1, so the status rule opens the drive's
    // SCSI generic node itself and closes it again on return.
    discoverPhysicalDiskStatus(diskInfoList[i]);
    if (generateEventOnStatusChange(&diskInfoList[i], &lastDiskInfoList[i]))
      manager().requestRebuild();
    lastDiskInfoList[i] = diskInfoList[i];
  }
}

void qevStorageController::processDeviceRemoval() {
  QEV_LOG_DEBUG(kTag, "Controller @ [%s] removal processing started.", getPciLocation().c_str());
  {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    // Set before the records change, so that discovery from now on returns the stored records
    // instead of reading the hardware.
    setRemoved();
    for (uint64_t i = 0; i < controllerInfo.getControllerPortListSize(); ++i) {
      qevStorageControllerPortInfo p = controllerInfo.getControllerPort(i);
      p.setState(QEV_STATE_OFFLINE);
      p.setHealth(QEV_HEALTH_CRITICAL);
      controllerInfo.setControllerPort(i, p);
    }
    // All ports are Offline now, so for a controller with ports F equals N and the result is
    // Offline with Critical health.
    computeControllerStatus();
    uint32_t flags = eventFlags.load();
    if ((flags & QEV_EVENTS_ENABLED) != 0 && (flags & QEV_VENDOR_CONTROLLER_STATUS) == 0)
      generateEventOnStatusChange();
    lastControllerInfo = controllerInfo;
    size_t n = std::min(diskInfoList.size(), lastDiskInfoList.size());
    for (size_t i = 0; i < n; ++i) {
      qevDiskInfo& d = diskInfoList[i];
      if (d.getDeviceMissing()) continue;
      d.setEventInfoString("Unable to determine the transport protocol of the disk drive.");
      d.setState(QEV_STATE_OFFLINE);
      d.setHealth(QEV_HEALTH_CRITICAL);
      if (driveEventsAllowed()) generateEventOnStatusChange(&d, &lastDiskInfoList[i]);
      lastDiskInfoList[i] = d;
    }
  }
  // The inner block has ended, so the lock is free before the reference goes. If this is the last
  // reference, the object and its mutex may go with it, so nothing after this line may touch a
  // member.
  release();  // the reference of the factory's list
}

void qevStorageController::processDeviceAddition(IqevStorageController* previous) {
  auto* prev = dynamic_cast<qevStorageController*>(previous);
  if (prev == nullptr || prev == this) return;
  // Lock order is this controller first, then the previous one. A path that takes the pair the
  // other way round could deadlock with this one.
  std::lock_guard<std::recursive_mutex> mine(controllerLock);
  std::lock_guard<std::recursive_mutex> theirs(prev->controllerLock);
  controllerInfo = prev->controllerInfo;
  diskInfoList = prev->diskInfoList;
  lastControllerInfo = prev->lastControllerInfo;
  lastDiskInfoList = prev->lastDiskInfoList;
  // The whole flag word is copied, so events stay enabled or disabled, and the vendor bits stay
  // set or clear, as they were for the previous controller.
  eventFlags.store(prev->eventFlags.load());
}
