// Status comparison of two records of one MegaRAID drive or volume.
#include "core/qevEventIds.h"
#include "foundation/qevLog.h"
#include "raid/qevMegaRAIDController.h"
#include "storage/qevStorageTables.h"

namespace {
const char kTag[] = "STOR_MR";

bool goodDriveState(QEV_RESOURCE_STATE s) {
  return s == QEV_STATE_ONLINE || s == QEV_STATE_REBUILD || s == QEV_STATE_UNCONFIGURED_BAD;
}
// Offline and failed form one group, so a move from one to the other is logged but raises no
// event.
bool badDriveState(QEV_RESOURCE_STATE s) {
  return s == QEV_STATE_OFFLINE || s == QEV_STATE_FAILED;
}
}  // namespace

// Compares two records of a drive and raises at most one event. The result is true when an event
// was raised, not merely when something changed.
bool qevMegaRAIDController::generateEventOnStatusChange(qevDiskInfo* current,
                                                        qevDiskInfo* previous) {
  const QEV_RESOURCE_STATE curState = current->getState(), prevState = previous->getState();
  const QEV_RESOURCE_HEALTH curHealth = current->getHealth(), prevHealth = previous->getHealth();
  const std::string curLocation = current->getPhysicalLocation(),
                    prevLocation = previous->getPhysicalLocation();
  std::string slot = current->getSlot();
  // The slot is used for the log lines alone; the previous record helps when the current one has
  // none.
  if (slot.empty()) slot = previous->getSlot();
  // The state decides. A drive whose health changed while its state stayed the same leaves here
  // without a log line.
  if (curState == prevState) return false;
  // The event carries this location, so the last known one is used when the current record has
  // none.
  const std::string location = !curLocation.empty() ? curLocation : prevLocation;
  qevStorageControllerInfo ctrl = getInventory();
  const std::string serial = ctrl.getSerialNumber();
  const std::string pci = getPciLocation();
  QEV_LOG_INFO(kTag,
               "Controller [%s] @ [%s]: Physical Drive @ [%s, %s]: Detected disk status change. "
               "[CurrState=%s, "
               "PrevState=%s, CurrHealth=%s, PrevHealth=%s]",
               serial.c_str(), pci.c_str(), slot.c_str(), location.c_str(),
               qevResourceStateMap[curState], qevResourceStateMap[prevState],
               qevResourceHealthMap[curHealth], qevResourceHealthMap[prevHealth]);
  // Recovery needs a crossing from the bad group to the good one. Failed to rebuild already
  // counts, so the later step from rebuild to online stays within one group and raises nothing
  // more.
  if (badDriveState(prevState) && goodDriveState(curState)) {
    manager().raiseEvent(qev::event::kDriveRecovered, location, false, *current);
    return true;
  }
  // The reverse crossing, for example online to failed, raises the failure event with the flag set
  // to true instead of false.
  if (goodDriveState(prevState) && badDriveState(curState)) {
    manager().raiseEvent(qev::event::kDriveFailed, location, true, *current);
    return true;
  }
  QEV_LOG_INFO(
      kTag,
      "Controller [%s] @ [%s]: Physical Drive @ [%s, %s]: Event not generated for status change.",
      serial.c_str(), pci.c_str(), slot.c_str(), location.c_str());
  return false;
}

// Volumes are judged by health, where drives are judged by state. A volume whose state changes
// while its health stays equal returns false before anything is logged.
bool qevMegaRAIDController::generateEventOnStatusChange(qevLogicalDiskInfo* current,
                                                        qevLogicalDiskInfo* previous) {
  const QEV_RESOURCE_STATE curState = current->getState(), prevState = previous->getState();
  const QEV_RESOURCE_HEALTH curHealth = current->getHealth(), prevHealth = previous->getHealth();
  std::string name = current->getDurableName();
  if (name.empty()) name = previous->getDurableName();
  if (curHealth == prevHealth) return false;
  qevStorageControllerInfo ctrl = getInventory();
  const std::string serial = ctrl.getSerialNumber();
  const std::string pci = getPciLocation();
  QEV_LOG_INFO(kTag,
               "Controller [%s] @ [%s]: Logical Disk [%s]: Detected status change. [CurrState=%s, "
               "PrevState=%s, "
               "CurrHealth=%s, PrevHealth=%s]",
               serial.c_str(), pci.c_str(), name.c_str(), qevResourceStateMap[curState],
               qevResourceStateMap[prevState], qevResourceHealthMap[curHealth],
               qevResourceHealthMap[prevHealth]);
  // The previous health does not matter beyond being different, so a change from unknown to OK
  // also raises the recovery event.
  if (curHealth == QEV_HEALTH_OK) {
    manager().raiseEvent(qev::event::kVolumeRecovered, false, *current);
    return true;
  }
  // Likewise, a change into critical from whatever other health raises the degraded event. A
  // change into a health that is neither OK nor critical ends at the log line below.
  if (curHealth == QEV_HEALTH_CRITICAL) {
    manager().raiseEvent(qev::event::kVolumeDegraded, true, *current);
    return true;
  }
  QEV_LOG_INFO(kTag,
               "Controller [%s] @ [%s]: Logical Disk [%s]: Event not generated for status change.",
               serial.c_str(), pci.c_str(), name.c_str());
  return false;
}
