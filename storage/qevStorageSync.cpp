// Drive and volume synchronisation of the controller base class, and the drive status rule that
// turns a drive's state change into event 538, 539 or 540.
//
// A drive is matched with its previous record by physical location or slot; one that vanished
// stays as an Offline/Critical placeholder with deviceMissing set, and each change of the drive
// set asks the storage manager for an inventory push after the running build. Volumes are matched
// by durable name. Both run with the controller's mutex held by the caller's discovery.
#include <stdio.h>
#include <string.h>

#include "foundation/qevLog.h"
#include "storage/SASResourceManager.h"
#include "storage/qevStorageController.h"

namespace {
const char* const kTag = "STOR_CTLR";
const char* const kNoLocation = "FFFFFFFFFFFFFFFF";

bool validLocation(const std::string& location) {
  return !location.empty() && location != kNoLocation;
}
bool usableSlot(const std::string& slot) { return slot != "-1"; }

// current matches a record at location/slot (whose validity the caller has decided).
bool sameBay(qevDiskInfo& record, const std::string& location, bool locationValid,
             const std::string& slot, bool slotUsable) {
  return (locationValid && record.getPhysicalLocation() == location) ||
         (slotUsable && record.getSlot() == slot);
}

void markOffline(qevDiskInfo& d) {
  d.setState(QEV_STATE_OFFLINE);
  d.setHealth(QEV_HEALTH_CRITICAL);
}
}  // namespace

void qevStorageController::synchronizePhysicalDrivesInventory() {
  QEV_LOG_DEBUG(kTag, "Inside synchronizePhysicalDrivesInventory");
  const bool eventsAllowed = driveEventsAllowed();

  // First pass: every previous drive finds its twin, or stays as a placeholder. Indexes, not
  // references or iterators: placeholders are appended to the current list while it is walked.
  for (size_t i = 0; i < lastDiskInfoList.size(); ++i) {
    QEV_LOG_DEBUG(kTag, "Inside first for loop");
    const std::string location = lastDiskInfoList[i].getPhysicalLocation();
    const std::string slot = lastDiskInfoList[i].getSlot();
    const bool locationValid = validLocation(location);
    const bool slotUsable = usableSlot(slot);
    if (!locationValid && !slotUsable) {
      QEV_LOG_DEBUG(kTag, "Skipping prev disk @ index %zu due to invalid location info. [%s, %s]",
                    i, location.c_str(), slot.c_str());
      continue;
    }
    bool matched = false;
    for (size_t j = 0; j < diskInfoList.size(); ++j) {
      QEV_LOG_DEBUG(kTag,
                    "Walking the latest inventory and finding this pd discovered in previous cycle");
      if (!sameBay(diskInfoList[j], location, locationValid, slot, slotUsable)) continue;
      matched = true;
      const std::string previousSerial = lastDiskInfoList[i].getSerialNumber();
      const std::string currentSerial = diskInfoList[j].getSerialNumber();
      const bool sameSerial = strcmp(previousSerial.c_str(), currentSerial.c_str()) == 0;
      if (sameSerial) {
        diskInfoList[j].setIfSSDWearPageSupported(lastDiskInfoList[i].getIfSSDWearPageSupported());
        diskInfoList[j].setIfTempPageSupported(lastDiskInfoList[i].getIfTempPageSupported());
      } else {
        QEV_LOG_DEBUG(kTag, "Push inventory with new disk details to RMC");
        SASResourceManager::sendInventorytToRMCOnCacheBuild();
      }
      discoverPhysicalDiskStatus(diskInfoList[j]);
      if (eventsAllowed) {
        if (!sameSerial) {
          qevDiskInfo changed = lastDiskInfoList[i];
          char text[256];
          snprintf(text, sizeof text,
                   "Detected change in disk serial number (Current serial number: %s; Last known "
                   "serial number: %s).",
                   currentSerial.c_str(), previousSerial.c_str());
          changed.setEventInfoString(text);
          markOffline(lastDiskInfoList[i]);
          generateEventOnStatusChange(&changed, &lastDiskInfoList[i]);
        }
        diskInfoList[j].setEventInfoString("");
        generateEventOnStatusChange(&diskInfoList[j], &lastDiskInfoList[i]);
      }
      break;
    }
    if (matched) continue;

    QEV_LOG_DEBUG(kTag, "Inside no entry in new drives inventory");
    qevDiskInfo missing = lastDiskInfoList[i];
    QEV_LOG_DEBUG(kTag, "%s - %s: Disk detected as offline in the current discovery cycle.",
                  missing.getOSSCSILink().c_str(), missing.getPhysicalLocation().c_str());
    bool wentMissingNow = false;
    if (!missing.getDeviceMissing()) {
      QEV_LOG_DEBUG(kTag, "Inside disk just went missing.");
      missing.setDeviceMissing(true);
      wentMissingNow = true;
    }
    markOffline(missing);
    diskInfoList.push_back(missing);
    if (wentMissingNow) SASResourceManager::sendInventorytToRMCOnCacheBuild();
    if (eventsAllowed) generateEventOnStatusChange(&diskInfoList.back(), &lastDiskInfoList[i]);
  }

  // Second pass: drives at a location the previous discovery did not know.
  QEV_LOG_DEBUG(kTag, "Before Second for loop");
  for (size_t j = 0; j < diskInfoList.size(); ++j) {
    QEV_LOG_DEBUG(kTag, "Inside Second for loop");
    const std::string location = diskInfoList[j].getPhysicalLocation();
    const std::string slot = diskInfoList[j].getSlot();
    const bool locationValid = validLocation(location);
    const bool slotUsable = usableSlot(slot);
    if (!locationValid && !slotUsable) {
      QEV_LOG_DEBUG(kTag, "Skipping disk @ index %zu due to invalid location info. [%s, %s]", j,
                    location.c_str(), slot.c_str());
      continue;
    }
    bool known = false;
    for (qevDiskInfo& previous : lastDiskInfoList) {
      if (sameBay(previous, location, locationValid, slot, slotUsable)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    QEV_LOG_DEBUG(kTag, "Inside this is a new PD at a previously-empty slot");
    discoverPhysicalDiskStatus(diskInfoList[j]);
    SASResourceManager::sendInventorytToRMCOnCacheBuild();
    if (eventsAllowed) {
      qevDiskInfo offline = diskInfoList[j];
      QEV_LOG_DEBUG(kTag,
                    "%s - %s: Detected new disk at previously-empty location in current discovery "
                    "cycle.",
                    offline.getOSSCSILink().c_str(), offline.getPhysicalLocation().c_str());
      markOffline(offline);
      if (diskInfoList[j].getState() != QEV_STATE_RUNNING)
        generateEventOnStatusChange(&diskInfoList[j], &offline);
    }
  }
  QEV_LOG_DEBUG(kTag, "Inside synchronizePhysicalDrivesInventory last part of code");
  lastDiskInfoList = diskInfoList;
}

void qevStorageController::synchronizeLogicalDiskInventory() {
  const std::string sn = controllerInfo.getSerialNumber();
  QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Inside synchronizeLogicalDiskInventory", sn.c_str());
  for (size_t i = 0; i < lastLogicalDiskInfoList.size(); ++i) {
    qevLogicalDiskInfo& previous = lastLogicalDiskInfoList[i];
    const std::string name = previous.getDurableName();
    if (name.empty()) {
      QEV_LOG_DEBUG(kTag,
                    "Controller [SN %s]: Found a logical disk with empty durable name. "
                    "[LogicalDiskID = %s]",
                    sn.c_str(), previous.getLogicalDiskID().c_str());
      continue;
    }
    QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Looking for LD [%s] in latest inventory.", sn.c_str(),
                  name.c_str());
    bool found = false;
    for (qevLogicalDiskInfo& current : logicalDiskInfoList) {
      if (current.getDurableName() == name) {
        QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Found LD [%s] in latest inventory.", sn.c_str(),
                      current.getDurableName().c_str());
        found = true;
        break;
      }
    }
    if (found) continue;
    if (previous.getDeletedEventReceived()) {
      QEV_LOG_DEBUG(kTag,
                    "Controller [SN %s]: Omitting LD [%s] that has received deleted-event. "
                    "(Device %s)",
                    sn.c_str(), name.c_str(),
                    previous.getDeviceMissing() ? "missing" : "not missing");
    } else if (!previous.getDeviceMissing()) {
      QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Added placeholder for LD [%s] in latest inventory.",
                    sn.c_str(), name.c_str());
      previous.setDeviceMissing(true);
      logicalDiskInfoList.push_back(previous);
    } else {
      QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Re-added missing LD [%s] to latest inventory.",
                    sn.c_str(), name.c_str());
      logicalDiskInfoList.push_back(previous);
    }
  }
}

bool qevStorageController::generateEventOnStatusChange(qevDiskInfo* current,
                                                       qevDiskInfo* previous) {
  const QEV_RESOURCE_STATE previousState = previous->getState();
  const QEV_RESOURCE_HEALTH previousHealth = previous->getHealth();
  const std::string previousLocation = previous->getPhysicalLocation();
  const QEV_RESOURCE_STATE currentState = current->getState();
  const QEV_RESOURCE_HEALTH currentHealth = current->getHealth();
  const std::string currentLocation = current->getPhysicalLocation();
  std::string name = previous->getOSSCSILink();
  if (name.empty()) name = current->getOSSCSILink();

  if (currentState == previousState) return false;

  std::string location;
  if (validLocation(previousLocation)) location = previousLocation;
  if (validLocation(currentLocation)) location = currentLocation;
  if (location.empty()) {
    QEV_LOG_DEBUG(kTag,
                  "%s: Invalid physical location detected. [OldLoc=%s, NewLoc=%s, CurrState=%s, "
                  "PrevState=%s, CurrHealth=%s, PrevHealth=%s]",
                  name.c_str(), previousLocation.c_str(), currentLocation.c_str(),
                  qevResourceStateMap[currentState], qevResourceStateMap[previousState],
                  qevResourceHealthMap[currentHealth], qevResourceHealthMap[previousHealth]);
    return false;
  }
  QEV_LOG_INFO(kTag,
               "%s: %s - Detected disk status change. [CurrState=%s, PrevState=%s, CurrHealth=%s, "
               "PrevHealth=%s]",
               name.c_str(), previousLocation.c_str(), qevResourceStateMap[currentState],
               qevResourceStateMap[previousState], qevResourceHealthMap[currentHealth],
               qevResourceHealthMap[previousHealth]);

  switch (currentState) {
    case QEV_STATE_RUNNING:
      current->setEventInfoString("");
      SASResourceManager::generateEvent(540, location, false, *current);
      return true;
    case QEV_STATE_PREDICTIVE_FAILURE:
      SASResourceManager::generateEvent(539, location, true, *current);
      return true;
    case QEV_STATE_FAILED:
      SASResourceManager::generateEvent(538, location, true, *current);
      return true;
    case QEV_STATE_OFFLINE:
      if (previousState == QEV_STATE_PREDICTIVE_FAILURE || previousState == QEV_STATE_RUNNING) {
        SASResourceManager::generateEvent(538, location, true, *current);
        return true;
      }
      break;
    default:
      break;
  }
  QEV_LOG_INFO(kTag, "%s: Event not generated for disk status change.", name.c_str());
  return false;
}
