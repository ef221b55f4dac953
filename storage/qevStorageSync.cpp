// Drive and volume synchronisation of the controller base class, and the drive status rule that
// turns a drive's state change into event 538, 539 or 540.
//
// The drives go through the shared two-pass walk (qevDriveListSync.h) with this class's policy:
// a drive is matched with its previous record by physical location or slot; one that vanished
// stays as an Offline/Critical placeholder with deviceMissing set, and each change of the drive
// set (a drive gone, new, replaced, or back in the place of its placeholder) asks the storage
// manager for an inventory push after the running build. Volumes are matched
// by durable name. Both run with the controller's mutex held by the caller's discovery.
#include <stdio.h>
#include <string.h>

#include "core/qevEventIds.h"
#include "foundation/qevLog.h"
#include "storage/qevDriveListSync.h"
#include "storage/qevStorageController.h"

namespace {
// Compares the drives and volumes of the running discovery with those of the previous one and
// completes the current lists. For drives, the shared walk calls back into a policy object, which
// settles each drive's status before handing the old and new records to the event rule at the end.
// That rule looks only at the two states, so the order in which records are copied, marked offline
// and compared decides which events come out. Inventory pushes are requested separately and do not
// depend on whether events are allowed. Volumes use a plain search by name and raise neither
// events nor pushes.
const char* const kTag = "STOR_CTLR";

// The base variant: drives match by location or slot; a vanished drive stays as an
// Offline/Critical placeholder with deviceMissing set; only the page-support flags carry over.
class BaseDriveSync : public qevDriveListSyncPolicy {
 public:
  // The policy keeps a reference to the controller and lives only for one walk on the caller's
  // stack. The caller asks once whether events are allowed, so every drive of the walk gets the
  // same answer.
  BaseDriveSync(qevStorageController& c, bool eventsAllowed)
      : qevDriveListSyncPolicy(kTag), ctl(c), events(eventsAllowed) {}

  // One valid key is enough. A record with neither a valid location nor a valid slot cannot be
  // compared, and answering false lets the walk pass over it.
  bool hasKey(qevDiskInfo& p, size_t i) override {
    const std::string location = p.getPhysicalLocation(), slot = p.getSlot();
    if (qevValidDriveLocation(location) || qevValidDriveSlot(slot)) return true;
    QEV_LOG_DEBUG(kTag, "Skipping prev disk @ index %zu due to invalid location info. [%s, %s]", i,
                  location.c_str(), slot.c_str());
    return false;
  }
  // Only the previous record's key is validated, since an equal current key is then valid too.
  // Without that check, two drives that both lack a location could match on the same invalid text.
  // Either key suffices, so a drive whose location text changed still matches through its slot.
  bool sameDrive(qevDiskInfo& p, qevDiskInfo& c) override {
    return (qevValidDriveLocation(p.getPhysicalLocation()) &&
            c.getPhysicalLocation() == p.getPhysicalLocation()) ||
           (qevValidDriveSlot(p.getSlot()) && c.getSlot() == p.getSlot());
  }
  void matched(qevDiskInfo& p, qevDiskInfo& c) override {
    const std::string currentSerial = c.getSerialNumber();
    // Two empty serials count as equal, so a drive that reports no serial in either cycle is
    // treated as the same drive and not as a replacement.
    const bool sameSerial = strcmp(p.getSerialNumber().c_str(), currentSerial.c_str()) == 0;
    if (sameSerial) {
      // These flags describe the physical drive, so they are carried over only while the serial is
      // unchanged; a replacement keeps what its own record says.
      c.setIfSSDWearPageSupported(p.getIfSSDWearPageSupported());
      c.setIfTempPageSupported(p.getIfTempPageSupported());
      // A drive back in the place of its placeholder: the document has it again, as pushed when
      // it went missing.
      if (p.getDeviceMissing() && !c.getDeviceMissing()) {
        QEV_LOG_DEBUG(kTag, "%s - %s: Disk detected again in the current discovery cycle.",
                      c.getOSSCSILink().c_str(), c.getPhysicalLocation().c_str());
        ctl.manager().requestPush();
      }
    } else {
      QEV_LOG_DEBUG(kTag, "Push inventory with new disk details to RMC");
      ctl.manager().requestPush();
    }
    // The status must be settled before the comparisons below, because they read the state of the
    // current record.
    ctl.discoverPhysicalDiskStatus(c);
    if (!events) return;
    if (!sameSerial) {
      // The copy is taken before the old record is marked offline, so the marking does not reach
      // it. With the old record offline, the second comparison below sees a running replacement as
      // offline to running and raises kDriveRecovered.
      qevDiskInfo changed = qevSerialChangeCopy(p, currentSerial);
      qevMarkDriveOffline(p);
      ctl.generateEventOnStatusChange(&changed, &p);
    }
    c.setEventInfoString("");
    ctl.generateEventOnStatusChange(&c, &p);
  }
  // Works on a copy, so the previous record keeps its last real state for the comparison at the
  // end: running to offline raises kDriveFailed. One cycle later the previous record is the
  // offline placeholder itself, the states are equal and the failure is not raised again.
  void gone(qevDiskInfo& p, std::vector<qevDiskInfo>& current) override {
    QEV_LOG_DEBUG(kTag, "Inside no entry in new drives inventory");
    qevDiskInfo missing = p;
    QEV_LOG_DEBUG(kTag, "%s - %s: Disk detected as offline in the current discovery cycle.",
                  missing.getOSSCSILink().c_str(), missing.getPhysicalLocation().c_str());
    bool wentMissingNow = false;
    // Only the first cycle without the drive asks for a push; a placeholder that is carried on
    // already has the flag and changes nothing in the inventory.
    if (!missing.getDeviceMissing()) {
      QEV_LOG_DEBUG(kTag, "Inside disk just went missing.");
      missing.setDeviceMissing(true);
      wentMissingNow = true;
    }
    qevMarkDriveOffline(missing);
    // Appending may move the vector's elements, so the address of the placeholder is taken only
    // afterwards.
    current.push_back(missing);
    if (wentMissingNow) ctl.manager().requestPush();
    if (events) ctl.generateEventOnStatusChange(&current.back(), &p);
  }
  void arrived(qevDiskInfo& c) override {
    QEV_LOG_DEBUG(kTag, "Inside this is a new PD at a previously-empty slot");
    ctl.discoverPhysicalDiskStatus(c);
    ctl.manager().requestPush();
    if (!events) return;
    qevDiskInfo offline = qevNewDriveBaseline(kTag, c);
    // A drive that arrives running is left out, since the event rule would report it as recovered
    // although it was never lost. One that arrives failed or with a predicted failure is compared
    // with the baseline.
    if (c.getState() != QEV_STATE_RUNNING) ctl.generateEventOnStatusChange(&c, &offline);
  }
  void trace(Point at) override {
    switch (at) {
      case Point::kPreviousDrive:
        QEV_LOG_DEBUG(kTag, "Inside first for loop");
        break;
      case Point::kCandidate:
        QEV_LOG_DEBUG(kTag,
                      "Walking the latest inventory and finding this pd discovered in previous "
                      "cycle");
        break;
      case Point::kSecondPass:
        QEV_LOG_DEBUG(kTag, "Before Second for loop");
        break;
      case Point::kCurrentDrive:
        QEV_LOG_DEBUG(kTag, "Inside Second for loop");
        break;
    }
  }

 private:
  qevStorageController& ctl;
  // False suppresses events only; status discovery, placeholders and push requests go on.
  const bool events;
};
}  // namespace

void qevStorageController::synchronizePhysicalDrivesInventory() {
  QEV_LOG_DEBUG(kTag, "Inside synchronizePhysicalDrivesInventory");
  BaseDriveSync policy(*this, driveEventsAllowed());
  qevSynchronizeDriveLists(policy, lastDiskInfoList, diskInfoList);
  QEV_LOG_DEBUG(kTag, "Inside synchronizePhysicalDrivesInventory last part of code");
}

// Keeps a vanished volume in the list until it is found again or its deletion has been reported.
// For example, a volume absent in cycle 2 is added as a placeholder, and in cycle 3 that
// placeholder, now the previous record, is added again. Once the deleted event has been received,
// the record is simply not carried over.
void qevStorageController::synchronizeLogicalDiskInventory() {
  const std::string sn = controllerInfo.getSerialNumber();
  QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Inside synchronizeLogicalDiskInventory", sn.c_str());
  for (size_t i = 0; i < lastLogicalDiskInfoList.size(); ++i) {
    qevLogicalDiskInfo& previous = lastLogicalDiskInfoList[i];
    const std::string name = previous.getDurableName();
    // Without a name there is nothing to match by, so such a record is dropped instead of being
    // added again in every cycle.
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
    // The search also covers placeholders appended earlier in this loop, so two previous records
    // with the same name leave only one placeholder.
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
      // The flag is set before the record is copied into the list, so the placeholder carries it
      // and the next cycle takes the last branch.
      previous.setDeviceMissing(true);
      logicalDiskInfoList.push_back(previous);
    } else {
      QEV_LOG_DEBUG(kTag, "Controller [SN %s]: Re-added missing LD [%s] to latest inventory.",
                    sn.c_str(), name.c_str());
      logicalDiskInfoList.push_back(previous);
    }
  }
}

// Returns true only when an event was raised. Neither pointer may be null. A change of health
// alone raises nothing, as health only appears in the log texts.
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

  // The current location wins when both are valid; the previous one serves a record that has lost
  // its location. With neither, the change is logged and no event is raised.
  std::string location;
  if (qevValidDriveLocation(previousLocation)) location = previousLocation;
  if (qevValidDriveLocation(currentLocation)) location = currentLocation;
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
      manager().raiseEvent(qev::event::kDriveRecovered, location, false, *current);
      return true;
    case QEV_STATE_PREDICTIVE_FAILURE:
      manager().raiseEvent(qev::event::kDrivePredictiveFailure, location, true, *current);
      return true;
    case QEV_STATE_FAILED:
      manager().raiseEvent(qev::event::kDriveFailed, location, true, *current);
      return true;
    case QEV_STATE_OFFLINE:
      // Offline counts as a failure only for a drive that was working until now. From Failed to
      // Offline, for instance, no second kDriveFailed is raised.
      if (previousState == QEV_STATE_PREDICTIVE_FAILURE || previousState == QEV_STATE_RUNNING) {
        manager().raiseEvent(qev::event::kDriveFailed, location, true, *current);
        return true;
      }
      break;
    default:
      break;
  }
  QEV_LOG_INFO(kTag, "%s: Event not generated for disk status change.", name.c_str());
  return false;
}
