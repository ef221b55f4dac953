// The MegaRAID event analysis: the consumer of storelib's events, the frame of the analysis, the
// 9560 gate and the volume, controller, battery and drive procedures.
#include "raid/qevMegaRAIDEvents.h"

#include <stdio.h>

#include <vector>

#include "core/qevEventIds.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevUtils.h"
#include "raid/qevLogicalDiskExtInfo.h"
#include "raid/qevMegaRAID9560.h"
#include "raid/qevMegaRAIDController.h"
#include "raid/qevMegaRAIDControllerFactory.h"

namespace {
// Judges storelib events against the inventory records and raises storage events from the result.
// handleEvent filters by locale and class, borrows the listed controllers, has them read their
// records from the cache and passes the event to those with the matching storelib id.
// analyzeAndGenerateEvent then runs the volume, drive, controller or battery procedure under the
// controller's lock. Volume, drive and controller faults are compared with the event health stored
// by earlier events, which is how repeats are held back. A record is updated before its event is
// raised, because the event carries that record.
const char kTag[] = "STOR_MR";

// When this is on, a critical or fatal event is raised even if the record is already critical, a
// repeat that the health comparison would otherwise drop. Volumes, controllers and drives ask it;
// battery events do not.
bool forwardAll() {
  return qevConfig::getInstance()->isForwardAllMegaRAIDCriticalOrHigherEventsEnabled();
}

// State and event state to s, health and event health to h.
void setStatus(qevStatusInfo& r, QEV_RESOURCE_STATE s, QEV_RESOURCE_HEALTH h) {
  // The event pair is written together with the plain pair because later events are judged by the
  // event health. If only the health were set, the next identical fault would look new and be
  // raised again.
  r.setState(s);
  r.setEventState(s);
  r.setHealth(h);
  r.setEventHealth(h);
}

// Used where the set of volumes or drives itself changes, not just a status: a volume created, a
// drive removed, a drive inserted. A deleted volume asks for the rebuild alone.
void pushAndRebuild(IqevStorageManagerSink& manager) {
  manager.requestPush();
  manager.requestRebuild();
}
}  // namespace

void handleEvent(QEV_SAS_EVENT_DETAIL* event) {
  const std::string& locale = event->eventLocale;
  // ALL_EVENT passes this filter although it is never analyzed: it is logged first and then
  // dropped after the class check.
  if (locale != "PD_EVENT" && locale != "CTRL_EVENT" && locale != "LD_EVENT" &&
      locale != "BBU_EVENT" && locale != "ALL_EVENT")
    return;
  QEV_LOG_INFO(kTag, "Locale received: %s, eventClass= %d", locale.c_str(), event->eventClass);
  // Both ends of the range are included. The check comes before the controllers are borrowed, so
  // this return has no references to give back and costs no library query.
  if (event->eventClass < QEV_DETAIL_CLASS_INFO || event->eventClass > QEV_DETAIL_CLASS_DEAD) {
    QEV_LOG_INFO(kTag, "Event received for lesser severity ignoring the FW event.");
    return;
  }
  if (locale == "ALL_EVENT") {
    QEV_LOG_DEBUG(kTag, "Received event of other locale ignoring the FW event.");
    return;
  }
  // Each controller arrives here with a reference of its own for this function. From this point
  // on, every path must reach the release loop at the end; an early return would leak the
  // references.
  std::vector<IqevStorageController*> controllers;
  qevMegaRAIDControllerFactory::getInstance()->getControllers(STORAGE_FAMILY_LSI_MEGARAID,
                                                              controllers);
  QEV_LOG_DEBUG(kTag, "Checking list of controllers size=%zu", controllers.size());
  bool found = false;
  // The event belongs to the controller it came from: its storelib id, not its serial number,
  // which several controllers may share (or lack).
  const uint32_t source = event->controllerId & kCtrlIdMask;
  qevStoreLibInterface* storelib = qevStoreLibInterface::getInstance();
  // A battery event's callback rebuilds nothing: the controller record it reports is read for it,
  // with that controller's own queries.
  if (locale == "BBU_EVENT") storelib->refreshControllerRecord(source);
  std::vector<qevMegaRAIDController*> absent;  // the event's controllers the cache lacks
  for (IqevStorageController* c : controllers) {
    // Each record from the cache as the callback left it: it rebuilt the part the event concerns
    // for every controller, so the walk issues no library command of its own.
    auto* mr = dynamic_cast<qevMegaRAIDController*>(c);
    if (mr == nullptr) continue;
    qevStorageControllerInfo record;
    // The record is read before the ids are compared, so every listed controller is brought up to
    // date from the cache, whichever one the event names. For the same reason the loop does not
    // stop at a match. A negative result means that the controller is not in the cache.
    const bool cached = mr->readInventory(record) >= 0;
    if (mr->getStoreLibCtrlId() != source) continue;
    if (!cached) {
      absent.push_back(mr);
      continue;
    }
    mr->analyzeAndGenerateEvent(event);
    found = true;
  }
  // This waits until the walk is over, so that several absent matches share one refresh and the
  // library is not asked again for each of them.
  if (!absent.empty()) {
    // The controller the event came from is missing from the cache (a query failed, or the list
    // was read while it reset): one refresh of the whole cache before the event is judged.
    QEV_LOG_DEBUG(kTag, "Controller [%u] of the event is not in the cache: refreshing it.", source);
    storelib->cacheBuild("All");
    for (qevMegaRAIDController* mr : absent) {
      qevStorageControllerInfo record;
      // A controller still missing after the refresh is skipped and leaves found false, so a
      // severe event that nobody judged ends in the warning below. Events of lower classes are
      // dropped there without a line.
      if (mr->readInventory(record) < 0) continue;
      mr->analyzeAndGenerateEvent(event);
      found = true;
    }
  }
  if (!found && event->eventClass >= QEV_DETAIL_CLASS_CRITICAL &&
      event->eventClass <= QEV_DETAIL_CLASS_DEAD) {
    QEV_LOG_WARNING(kTag,
                    "Ignoring CRITICAL/FATAL/DEAD event (%d, %d) received for controller[%s] "
                    "absent in QEV inventory.",
                    event->code, event->eventClass, event->controllerSerial.c_str());
  }
  // Gives back the borrowed references. This has to stay the last use of the controllers, since
  // absent points to the same objects.
  for (IqevStorageController* c : controllers) c->release();
}

void qevMegaRAIDController::analyzeAndGenerateEvent(QEV_SAS_EVENT_DETAIL* event) {
  // Held for the whole analysis, so comparing the old health, updating the record and raising the
  // event form one step against other threads. The manager's raiseEvent and rebuild requests
  // therefore run with this lock held. The mutex is recursive, so the procedures may call members
  // that take it again.
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  const std::string& locale = event->eventLocale;
  if (locale == "LD_EVENT") {
    analyzeVolumeEvent(event);
  } else if (locale == "PD_EVENT") {
    analyzeDriveEvent(event);
  } else if (locale == "CTRL_EVENT") {
    analyzeControllerEvent(event);
  } else if (locale == "BBU_EVENT") {
    analyzeBatteryEvent(event);
  }
}

// Returns true when the event has to be dropped. The volume and drive procedures ask before they
// touch a record; controller and battery events are not gated. volumeEvent only selects the log
// wording, because a volume is named by its target number and a drive by serial number and slot.
bool qevMegaRAIDController::eventGated(QEV_SAS_EVENT_DETAIL* event, bool volumeEvent) {
  const std::string pci = getPciLocation();
  const qev::mr9560::Gate gate = qev::mr9560::gate(getChipsetID(), getBoardID(), pci);
  if (gate == qev::mr9560::Gate::kOpen) return false;
  if (gate == qev::mr9560::Gate::kOtherMaker) {
    if (volumeEvent) {
      QEV_LOG_DEBUG(kTag,
                    "Ignoring event [%d] on LD [%d] due to MegaRAID 9560 [%s] being installed on "
                    "non-YOX system.",
                    event->code, event->volumeTarget, pci.c_str());
    } else {
      QEV_LOG_DEBUG(
          kTag,
          "Ignoring event [%d] on PD [%s] @ slot [%d] due to MegaRAID 9560 [%s] being installed on "
          "non-YOX system.",
          event->code, event->driveSerial.c_str(), event->slot, pci.c_str());
    }
    return true;
  }
  if (gate == qev::mr9560::Gate::kNotCompliant) {
    if (volumeEvent) {
      QEV_LOG_DEBUG(
          kTag,
          "Ignoring event [%d] on LD [%d] due to MegaRAID 9560 [%s] or its hosting chassis not "
          "following I/O loading rules.",
          event->code, event->volumeTarget, pci.c_str());
    } else {
      QEV_LOG_DEBUG(
          kTag,
          "Ignoring event [%d] on PD [%s] @ slot [%d] due to MegaRAID 9560 [%s] or its hosting "
          "chassis not following I/O loading rules.",
          event->code, event->driveSerial.c_str(), event->slot, pci.c_str());
    }
    return true;
  }
  return true;  // the inspection is disabled: held back without a line
}

// The payload takes the volume as it is at this moment, together with its member drives, so the
// caller must have set the status and the event text before the call.
void qevMegaRAIDController::raiseVolumeEvent(int id, qevLogicalDiskInfo& volume) {
  std::vector<qevDiskInfo> drives;
  getPhyDiskListForLD(volume, drives);
  qevLogicalDiskExtInfo payload;
  payload.logicalDiskInfo = volume;
  payload.phyDiskList = drives;
  manager().raiseEvent(id, false, payload);
}

void qevMegaRAIDController::analyzeVolumeEvent(QEV_SAS_EVENT_DETAIL* event) {
  if (eventGated(event, true)) return;
  // A new volume has no record to be judged against, so this is handled before the list is
  // searched, and the requested rebuild is left to bring the volume in.
  if (event->code == QEV_SL_EVT_LD_CREATED) {
    pushAndRebuild(manager());
    return;
  }
  // Volume ids are kept as text in the records, so the number is converted once for the
  // comparison: target 3 becomes "3".
  char target[16];
  snprintf(target, sizeof target, "%d", event->volumeTarget);
  const int cls = event->eventClass;
  const uint32_t code = event->code;
  bool matched = false;
  for (size_t i = 0; i < logicalDiskInfoList.size(); ++i) {
    qevLogicalDiskInfo& volume = logicalDiskInfoList[i];
    if (volume.getLogicalDiskID() != target) continue;
    matched = true;
    // Consistency check events get the first look. When the call returns true it has dealt with
    // the event, and the whole analysis ends, not just this volume's turn.
    if (processConsistencyCheckEvents(volume, event)) return;
    const QEV_RESOURCE_HEALTH e = volume.getEventHealth();
    int raise = 0;
    if (cls == QEV_DETAIL_CLASS_INFO) {
      if (code == QEV_SL_EVT_LD_DELETED) {
        // The record stays in the list and is only marked as deleted; no event is raised from
        // here.
        volume.setDeletedEventReceived(true);
        QEV_LOG_DEBUG(kTag, "Invalidate cache as LD has been deleted");
        manager().requestRebuild();
        return;
      }
      // Recovery is reported once. A volume at WARNING that becomes optimal is set to OK and
      // raised; a second optimal event finds OK and is only logged. Other INFO codes end in that
      // log line as well.
      if (code == QEV_SL_EVT_LD_OPTIMAL && e != QEV_HEALTH_OK) {
        setStatus(volume, QEV_STATE_OPTIMAL, QEV_HEALTH_OK);
        raise = qev::event::kVolumeRecovered;
      } else {
        QEV_LOG_INFO(kTag, "Ignoring event ID %d  INFO event as device is already in OK state",
                     code);
      }
    } else if (cls == QEV_DETAIL_CLASS_WARNING) {
      // Requiring a health that is neither WARNING nor CRITICAL keeps this milder fault from
      // turning an offline volume's CRITICAL back into WARNING.
      if (code == QEV_SL_EVT_LD_PARTIALLY_DEGRADED && e != QEV_HEALTH_CRITICAL &&
          e != QEV_HEALTH_WARNING) {
        setStatus(volume, QEV_STATE_PARTIALLY_DEGRADED, QEV_HEALTH_WARNING);
        raise = qev::event::kVolumeDegraded;
      } else {
        QEV_LOG_INFO(kTag, "Ignoring WARNING event as device is already in BAD state");
      }
    } else if (cls == QEV_DETAIL_CLASS_CRITICAL || cls == QEV_DETAIL_CLASS_FATAL) {
      // Degraded and offline suppress differently so that a worsening volume is raised twice. From
      // OK, a degraded event sets WARNING and raises; an offline event then finds WARNING, not
      // CRITICAL, sets CRITICAL and raises again. A degraded event arriving after that matches
      // neither condition and depends on forwardAll.
      if (code == QEV_SL_EVT_LD_DEGRADED && e != QEV_HEALTH_WARNING && e != QEV_HEALTH_CRITICAL) {
        setStatus(volume, QEV_STATE_DEGRADED, QEV_HEALTH_WARNING);
        raise = qev::event::kVolumeDegraded;
      } else if (code == QEV_SL_EVT_LD_OFFLINE && e != QEV_HEALTH_CRITICAL) {
        setStatus(volume, QEV_STATE_OFFLINE, QEV_HEALTH_CRITICAL);
        raise = qev::event::kVolumeDegraded;
      } else if (!forwardAll()) {
        QEV_LOG_INFO(kTag, "Ignoring FATAL event as device already in CRITICAL state.");
      } else {
        // A forwarded degraded or offline event gets here only as a repeat, so the status is left
        // alone; writing it again could move an offline volume from CRITICAL to WARNING. Any other
        // code marks the volume as failed.
        if (code != QEV_SL_EVT_LD_DEGRADED && code != QEV_SL_EVT_LD_OFFLINE)
          setStatus(volume, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL);
        raise = qev::event::kVolumeDegraded;
      }
    }
    if (raise != 0) {
      volume.setEventInfoString(getAddEventInfo(event));
      raiseVolumeEvent(raise, volume);
    }
  }
  if (!matched && (cls == QEV_DETAIL_CLASS_CRITICAL || cls == QEV_DETAIL_CLASS_FATAL) &&
      (code == QEV_SL_EVT_LD_DEGRADED || code == QEV_SL_EVT_LD_OFFLINE)) {
    QEV_LOG_WARNING(
        kTag, "Ignoring CRITICAL/FATAL event (%d, %d) received for VD[%d] absent in QEV inventory.",
        code, cls, event->volumeTarget);
  }
}

void qevMegaRAIDController::raiseControllerEvent(int id, bool serviceEvent,
                                                 QEV_SAS_EVENT_DETAIL* event) {
  // The text is stored in the controller's own record, which is then raised, so callers set the
  // status first. The record keeps the text of the latest raised event.
  controllerInfo.setEventInfoString(getAddEventInfo(event));
  manager().raiseEvent(id, controllerInfo.getPhysicalLocation(), serviceEvent, controllerInfo);
}

void qevMegaRAIDController::analyzeControllerEvent(QEV_SAS_EVENT_DETAIL* event) {
  const int cls = event->eventClass;
  const uint32_t code = event->code;
  const QEV_RESOURCE_HEALTH e = controllerInfo.getEventHealth();
  if (cls == QEV_DETAIL_CLASS_INFO) {
    // Only these INFO codes count as a recovery; the others return without a log line. Battery
    // faults are stored in the same controllerInfo, so a recovery here also clears a WARNING that
    // analyzeBatteryEvent has set.
    if (code != 12 && code != 452 && code != 505 && code != 511) return;
    if (e != QEV_HEALTH_OK) {
      setStatus(controllerInfo, QEV_STATE_RUNNING, QEV_HEALTH_OK);
      raiseControllerEvent(qev::event::kControllerRecovered, false, event);
    } else {
      QEV_LOG_INFO(kTag, "Dropping the event as Device already in OK state.");
    }
  } else if (cls >= QEV_DETAIL_CLASS_CRITICAL && cls <= QEV_DETAIL_CLASS_DEAD) {
    // Only CRITICAL suppresses, so a controller at WARNING after a battery fault is still raised
    // when it fails. Events of class WARNING match neither branch and change nothing.
    if (e != QEV_HEALTH_CRITICAL || forwardAll()) {
      setStatus(controllerInfo, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL);
      raiseControllerEvent(qev::event::kControllerCritical, true, event);
    } else {
      QEV_LOG_INFO(
          kTag, "Dropping event [%d] (class %d) as controller [%s] is already in CRITICAL state.",
          code, cls, controllerInfo.getSerialNumber().c_str());
    }
  }
}

// The code alone decides here; the event class appears only in the log line. Unlike the other
// procedures, this one raises a listed code every time, whatever the controller's health, and none
// of its codes sets the health back to OK.
void qevMegaRAIDController::analyzeBatteryEvent(QEV_SAS_EVENT_DETAIL* event) {
  const uint32_t code = event->code;
  int raise = 0;
  bool degrade = false;
  switch (code) {
    // These codes are reported without touching the controller's status. The next group raises the
    // same event id but also degrades the controller.
    case 142:
    case 253:
    case 307:
    case 378:
      raise = qev::event::kBatteryNotice;
      break;
    case 146:
    case 154:
    case 200:
    case 211:
    case 330:
      raise = qev::event::kBatteryNotice, degrade = true;
      break;
    case 150:
    case 161:
      raise = qev::event::kBatteryFault1181, degrade = true;
      break;
    case 145:
    case 431:
      raise = qev::event::kBatteryFault1182, degrade = true;
      break;
    case 386:
      raise = qev::event::kBatteryFault1183, degrade = true;
      break;
    default:
      QEV_LOG_DEBUG(kTag, "Ignoring BBU event (%d: %s) class [%d] received for controller [%s].",
                    code, event->description.c_str(), event->eventClass,
                    event->controllerSerial.c_str());
      return;
  }
  // Only a controller in neither WARNING nor CRITICAL is degraded, so a battery fault never
  // softens a critical controller. From OK, code 150 sets DEGRADED with WARNING and raises
  // kBatteryFault1181; a second 150 raises it again and leaves the status as it is.
  const QEV_RESOURCE_HEALTH e = controllerInfo.getEventHealth();
  if (degrade && e != QEV_HEALTH_CRITICAL && e != QEV_HEALTH_WARNING)
    setStatus(controllerInfo, QEV_STATE_DEGRADED, QEV_HEALTH_WARNING);
  raiseControllerEvent(raise, false, event);
}

namespace {
// What a drive rule decided: the event to raise (0: none) and whether it is a service event.
struct DriveOutcome {
  int raise = 0;
  bool service = false;
};

// A drive event being judged: the event, the drive record it names, that record's event health
// before the event, and the controller's storage manager.
struct DriveEvent {
  // The references point to the caller's event and into diskInfoList, so a DriveEvent must not
  // outlive the analysis, and the list must not grow or shrink while a handler runs.
  const QEV_SAS_EVENT_DETAIL& event;
  qevDiskInfo& disk;
  const QEV_RESOURCE_HEALTH was;
  IqevStorageManagerSink& manager;
  const char* drive() const { return event.driveSerial.c_str(); }
  const char* ctrl() const { return event.controllerSerial.c_str(); }
};

// INFO and WARNING events have the same effect; the class only picks the log line. driveMediaError
// sets the same status, so whichever of the two comes first holds back the other.
DriveOutcome driveError(DriveEvent& d) {
  QEV_LOG_INFO(kTag, "Error reported on PD [%s] @ slot [%d] for controller [%s].", d.drive(),
               d.event.slot, d.ctrl());
  if (d.was == QEV_HEALTH_WARNING) {
    QEV_LOG_INFO(kTag, "Ignoring WARNING event as device is already in BAD state");
    return {};
  }
  setStatus(d.disk, QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING);
  if (d.event.eventClass == QEV_DETAIL_CLASS_INFO) {
    QEV_LOG_INFO(kTag,
                 "Reporting predictive failure event on PD [%s] @ slot [%d] for controller [%s].",
                 d.drive(), d.event.slot, d.ctrl());
  } else {
    QEV_LOG_INFO(kTag,
                 "Reporting predictive failure event on PD [%s] @ slot [%d] for controller [%s]",
                 d.drive(), d.event.slot, d.ctrl());
  }
  return {qev::event::kDrivePredictiveFailure, true};
}

DriveOutcome driveRemoved(DriveEvent& d) {
  // The drive is marked offline and the rebuild is requested even if the drive was already
  // CRITICAL, because the drive list has changed either way. Only the event is withheld then,
  // since the failure has been raised before.
  d.disk.setState(QEV_STATE_OFFLINE);
  d.disk.setEventState(QEV_STATE_OFFLINE);
  QEV_LOG_INFO(kTag, "QEV has realized that PD has been removed");
  if (d.was != QEV_HEALTH_CRITICAL) {
    d.disk.setHealth(QEV_HEALTH_CRITICAL);
    d.disk.setEventHealth(QEV_HEALTH_CRITICAL);
  }
  pushAndRebuild(d.manager);
  if (d.was == QEV_HEALTH_CRITICAL) return {};
  return {qev::event::kDriveFailed, false};
}

// The new firmware state's row of the state table: the record state, and by its health whether
// the drive is good again (540) or bad (538).
DriveOutcome driveStateChanged(DriveEvent& d) {
  QEV_LOG_INFO(kTag, "QEV has realized that PD status has been changed New status: %d",
               static_cast<int>(d.event.argument));
  // Only the low 16 bits of the argument select the table row: 0x00010018 is looked up as 0x0018.
  const qevStoreLibInterface::DriveState& state =
      qevStoreLibInterface::driveState(static_cast<uint16_t>(d.event.argument & 0xFFFF));
  // Written before the health is judged, so the record follows the firmware state even when the
  // event is then skipped.
  d.disk.setState(state.recordState);
  d.disk.setEventState(state.recordState);
  if (state.health == qevStoreLibInterface::HEALTH_GOOD) {
    if (d.was == QEV_HEALTH_OK) {
      QEV_LOG_INFO(kTag, "Skipping the event as fru is already OK");
      return {};
    }
    QEV_LOG_DEBUG(kTag, "Setting the event id 540 to PDEventID");
    d.disk.setHealth(QEV_HEALTH_OK);
    d.disk.setEventHealth(QEV_HEALTH_OK);
    return {qev::event::kDriveRecovered, false};
  }
  // On the change to CRITICAL, FAILED replaces the state just taken from the table. A drive that
  // was already CRITICAL keeps the table's state and raises nothing.
  if (state.health == qevStoreLibInterface::HEALTH_CRITICAL) {
    if (d.was == QEV_HEALTH_CRITICAL) {
      QEV_LOG_INFO(kTag, "Skipping the event as fru is already BAD state");
      return {};
    }
    QEV_LOG_DEBUG(kTag, "Setting the event id 538 to PDEventID");
    setStatus(d.disk, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL);
    return {qev::event::kDriveFailed, true};
  }
  // A row that is neither good nor critical has updated the state only: health stays as it was and
  // no event is raised.
  QEV_LOG_INFO(kTag, "State variable not recognized by QEV SAS RM. Skipping the event");
  return {};
}

DriveOutcome driveMediaError(DriveEvent& d) {
  if (d.was == QEV_HEALTH_WARNING) {
    QEV_LOG_INFO(kTag, "Ignoring WARNING event as device is already in BAD state");
    return {};
  }
  setStatus(d.disk, QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING);
  return {qev::event::kDrivePredictiveFailure, true};
}

DriveOutcome driveCriticalOrFatal(DriveEvent& d) {
  QEV_LOG_DEBUG(kTag, "Inside LSI_FATAL");
  // WARNING does not suppress, so a predicted failure that comes true is raised as a failure. The
  // next such event finds CRITICAL and is dropped unless forwarding is on.
  if (d.was == QEV_HEALTH_CRITICAL && !forwardAll()) {
    QEV_LOG_INFO(kTag, "Ignoring FATAL event as device already in CRITICAL state.");
    return {};
  }
  QEV_LOG_DEBUG(kTag, "Setting the event id 538 to PDEventID");
  setStatus(d.disk, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL);
  return {qev::event::kDriveFailed, true};
}

// Gives each class one bit of a byte, so class 2 becomes 0x04 and a rule can accept several
// classes at once. Only 0 to 7 fit; driveRule checks this before it calls with a class taken from
// an event.
constexpr uint8_t classBit(int32_t cls) {
  return static_cast<uint8_t>(1u << cls);
}
constexpr uint8_t kInfo = classBit(QEV_DETAIL_CLASS_INFO);
constexpr uint8_t kWarning = classBit(QEV_DETAIL_CLASS_WARNING);
constexpr uint8_t kCritical = classBit(QEV_DETAIL_CLASS_CRITICAL);
constexpr uint8_t kFatal = classBit(QEV_DETAIL_CLASS_FATAL);
constexpr uint32_t kAnyCode = 0xFFFFFFFF;

// The analysis of a drive event against the drive it names: the first row whose code (or any
// code) and classes match decides; an event no row matches changes nothing. The drive table of
// tests/raid/qevMegaRAIDEvents_test.cpp reads against these rows.
struct DriveRule {
  uint32_t code;
  uint8_t classes;
  DriveOutcome (*handle)(DriveEvent&);
};
// clang-format off
const DriveRule kDriveRules[] = {
    {QEV_SL_EVT_PD_ERROR,        kInfo | kWarning,   driveError},
    {QEV_SL_EVT_PD_REMOVED,      kInfo | kWarning,   driveRemoved},
    {QEV_SL_EVT_PD_STATE_CHANGE, kInfo,              driveStateChanged},
    {QEV_SL_EVT_PD_MEDIA_ERROR,  kWarning,           driveMediaError},
    {kAnyCode,                   kCritical | kFatal, driveCriticalOrFatal},
};
// clang-format on

const DriveRule* driveRule(uint32_t code, int32_t cls) {
  if (cls < 0 || cls >= 8) return nullptr;
  // The table order matters: the row for any code stands last, behind the specific ones. A
  // PD_ERROR event of class CRITICAL fails the first row's class mask and goes on to that last
  // row. Class DEAD is in no row, so it gives null.
  for (const DriveRule& rule : kDriveRules)
    if ((rule.code == kAnyCode || rule.code == code) && (rule.classes & classBit(cls)) != 0)
      return &rule;
  return nullptr;
}
}  // namespace

void qevMegaRAIDController::analyzeDriveEvent(QEV_SAS_EVENT_DETAIL* event) {
  QEV_LOG_DEBUG(kTag, "Inside SASEventDetail->eventLocale.compare('PD_EVENT') == 0");
  if (eventGated(event, false)) return;
  // Zero is a valid enclosure or slot; only negative numbers mean that the event gives no
  // position. Slot matching is then skipped and the serial number alone can identify the drive.
  const bool usable = event->enclosure >= 0 && event->slot >= 0;
  char slotText[32] = "";
  if (usable) {
    // This must have the same form as the records' getSlot text: enclosure 252 and slot 3 give
    // "252:3".
    snprintf(slotText, sizeof slotText, "%d:%d", event->enclosure, event->slot);
  } else {
    QEV_LOG_DEBUG(kTag, "MegaRAID [%s]: Disk slot information from AEN callback (%d:%d) not valid.",
                  getPciLocation().c_str(), event->enclosure, event->slot);
  }
  // An insertion brings its own record; every other event is judged against the drive it names.
  if (event->code == QEV_SL_EVT_PD_INSERTED) {
    // Has to come before the return for an empty list, or the first drive inserted into a
    // controller without drives would be ignored.
    insertDrive(event, usable, slotText);
    return;
  }
  if (diskInfoList.empty()) return;
  qevDiskInfo* disk = nullptr;
  for (qevDiskInfo& d : diskInfoList) {
    const std::string serial = d.getSerialNumber();
    // Both serial numbers must be present. Otherwise an event without one would match the first
    // drive that lacks one, whatever its slot.
    if (!serial.empty() && !event->driveSerial.empty() && serial == event->driveSerial) {
      disk = &d;
      break;
    }
    if (usable && d.getSlot() == slotText) {
      disk = &d;
      break;
    }
  }
  const int cls = event->eventClass;
  if (disk == nullptr) {
    if (cls >= QEV_DETAIL_CLASS_WARNING && cls <= QEV_DETAIL_CLASS_FATAL) {
      QEV_LOG_INFO(kTag,
                   "Ignoring CRITICAL/FATAL/WARNING event (%d, %d) received for PD [%s] @ slot "
                   "[%d] absent in QEV "
                   "inventory.",
                   event->code, cls, event->driveSerial.c_str(), event->slot);
    }
    return;
  }
  const DriveRule* rule = driveRule(event->code, cls);
  if (rule == nullptr) return;
  // The event health is read here, before the handler runs, because the handlers overwrite it and
  // still need the earlier value to tell a change from a repeat.
  DriveEvent judged{*event, *disk, disk->getEventHealth(), manager()};
  const DriveOutcome outcome = rule->handle(judged);
  // No event does not mean no change: the handler may already have updated the record or requested
  // a rebuild, as for the removal of a drive that was already CRITICAL.
  if (outcome.raise == 0) return;
  // A recovery is raised with an empty text, which also clears the text an earlier fault left in
  // the record.
  disk->setEventInfoString(outcome.raise == qev::event::kDriveRecovered ? std::string()
                                                                        : getAddEventInfo(event));
  manager().raiseEvent(outcome.raise, disk->getPhysicalLocation(), outcome.service, *disk);
}

namespace {
// The cached drive at the event's enclosure and slot, or null.
qevStoreLibInterface::PD_INFO* insertedDrive(std::vector<qevStoreLibInterface::PD_INFO>& cached,
                                             const QEV_SAS_EVENT_DETAIL* event) {
  // Checked before the casts below, which would turn -1 into 4294967295 and compare that with real
  // ids. The returned pointer leads into the caller's vector and is valid only while that vector
  // is unchanged.
  if (event->enclosure < 0 || event->slot < 0) return nullptr;
  for (qevStoreLibInterface::PD_INFO& pd : cached) {
    if (pd.enclosureId == static_cast<uint32_t>(event->enclosure) &&
        pd.slotNumber == static_cast<uint32_t>(event->slot))
      return &pd;
  }
  return nullptr;
}
}  // namespace

// The drive's record is built from the storelib cache, since the event only says where the drive
// sits. The event to raise follows from the health found there; there is no earlier health to
// compare with, so an insertion that is found in the cache always raises one.
void qevMegaRAIDController::insertDrive(QEV_SAS_EVENT_DETAIL* event, bool slotUsable,
                                        const std::string& slotText) {
  qevDiskInfo disk;
  qevStoreLibInterface* storelib = qevStoreLibInterface::getInstance();
  std::vector<qevStoreLibInterface::PD_INFO> cached =
      storelib->getPDInventoryForCtrl(storeLibCtrlId);
  qevStoreLibInterface::PD_INFO* found = insertedDrive(cached, event);
  // Without a valid position the lookup cannot succeed however fresh the cache is, so the rebuild
  // is spared. It is tried once only; a drive still missing afterwards ends in the warning.
  if (found == nullptr && event->enclosure >= 0 && event->slot >= 0) {
    // The callback's rebuild did not get the new drive (its drive list or information query
    // failed): the drive part is rebuilt once more for this event.
    QEV_LOG_DEBUG(kTag, "Inserted drive [Slot %d] is not in the cache: refreshing its drives.",
                  event->slot);
    storelib->cacheBuild("PD_EVENT");
    // The collection is fetched again because the copy taken earlier does not show the rebuild,
    // and the search is repeated in the new one.
    cached = storelib->getPDInventoryForCtrl(storeLibCtrlId);
    found = insertedDrive(cached, event);
  }
  if (found == nullptr) {
    QEV_LOG_WARNING(kTag,
                    "Unable to fetch inventory of newly inserted drive [Slot %d]; No drive event "
                    "will be generated.",
                    event->slot);
    return;
  }
  discoverPhysicalDiskAttributes(disk, *found);
  QEV_LOG_INFO(kTag, "QEV has realized that PD has been inserted to existing  location");
  int raise;
  // Only CRITICAL counts as a failed insertion; every other health takes the recovered branch. The
  // state name goes into the text because the event's own description does not depend on the state
  // read from the cache.
  if (disk.getHealth() == QEV_HEALTH_CRITICAL) {
    std::string sentence =
        std::string("Drive is in ") + qevResourceStateMap[disk.getState()] + " state";
    disk.setEventInfoString(getAddEventInfo(event, sentence));
    raise = qev::event::kDriveFailed;
  } else {
    QEV_LOG_DEBUG(kTag, "Setting the event id 540 to PDEventID");
    disk.setEventInfoString("");
    raise = qev::event::kDriveRecovered;
  }
  const std::string location = disk.getPhysicalLocation();
  bool replaced = false;
  if (slotUsable) {
    // The whole record in that slot is replaced, so the former drive's event health goes with it.
    // Keeping it would let a fault of the old drive hold back the first fault of the new one. This
    // is done before the rebuild is requested, so events arriving in between are already judged
    // against the new drive.
    for (qevDiskInfo& d : diskInfoList) {
      if (d.getSlot() == slotText) {
        d = disk;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) diskInfoList.push_back(disk);
  manager().raiseEvent(raise, location, false, disk);
  pushAndRebuild(manager());
}
