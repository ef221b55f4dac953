// Consistency-check tracking of MegaRAID volumes: consistency-check events become volume events.
#include "core/qevEventIds.h"
#include "foundation/qevLog.h"
#include "foundation/qevLogger.h"
#include "raid/qevMegaRAIDController.h"

namespace {
const char kTag[] = "STOR_MR";

// The kinds of consistency-check codes: results end a pass, errors mark it, others change nothing.
enum CCKind { kNotCC, kResult, kError, kOther };

// A new result code needs a case here and in the switch of processConsistencyCheckEvents; listed
// only here, it would clear the error mark and raise nothing.
CCKind kindOf(uint32_t code) {
  switch (code) {
    case 56:
    case 58:
    case 59:
    case 61:
    case 62:
      return kResult;
    case 57:
    case 60:
    case 63:
      return kError;
    case 14:
    case 64:
    case 65:
    case 66:
    case 198:
    case 327:
    case 407:
    case 408:
    case 414:
      return kOther;
    default:
      return kNotCC;
  }
}
}  // namespace

// Runs a small state machine kept in the volume record: the last result, an error mark for the
// current pass and the message of its first error. Errors only update the mark and message; a
// result code compares itself with the last result and raises an event only on a change, so a
// repeated 56 is silent.
bool qevMegaRAIDController::processConsistencyCheckEvents(qevLogicalDiskInfo& volume,
                                                          QEV_SAS_EVENT_DETAIL* event) {
  const uint32_t code = event->code;
  const CCKind kind = kindOf(code);
  if (kind == kNotCC) return false;
  if (kind == kOther) return true;

  // Read before any change, so the decisions and the "Old" log line both see the state at entry.
  const int entryResult = volume.getLastCCResult();
  const bool entryError = volume.getErrorInCurrentPass();
  const std::string entryMessage = volume.getCCEventMessage();
  // Compared as an unsigned number: anything outside 0..5 is "other" (6).
  const unsigned L =
      static_cast<unsigned>(entryResult) <= 5 ? static_cast<unsigned>(entryResult) : 6;
  const bool P = entryError;

  int raise = 0;
  std::string detail;
  if (kind == kError) {
    // The first error of a pass wins: after 57 then 60, the message is still that of 57.
    if (!P) {
      volume.setCCEventMessage(event->description);
      volume.setErrorInCurrentPass(true);
    }
  } else {
    switch (code) {
      case 56:
        // A stored result outside 0..5 (L is 6) matches no branch of this switch, so it stays and
        // no event is raised.
        if (L != 3 && L != 6) {
          volume.setLastCCResult(3);
          raise = qev::event::kVolumeDegraded;
          if (P) detail = entryMessage;
        }
        break;
      case 58:
        // Success is stored as 1 for a clean pass and 2 for one with errors. From 3 with the mark
        // set, it becomes 2 and the event carries the first error's message.
        if (L == 0 || L == 3 || L == 4 || L == 5) {
          volume.setLastCCResult(P ? 2 : 1);
          raise = qev::event::kVolumeRecovered;
          if (P) detail = entryMessage;
        } else if (L == 1 && P) {
          volume.setLastCCResult(2);
          raise = qev::event::kVolumeRecovered;
          detail = entryMessage;
        } else if (L == 2 && !P) {
          volume.setLastCCResult(1);
          raise = qev::event::kVolumeRecovered;
        }
        break;
      case 59:
        if (L != 2 && L != 6) {
          volume.setLastCCResult(2);
          raise = qev::event::kVolumeRecovered;
        }
        break;
      case 61:
        if (L != 4 && L != 6) {
          volume.setLastCCResult(4);
          raise = qev::event::kVolumeDegraded;
        }
        break;
      case 62:
        if (L <= 4) {
          volume.setLastCCResult(5);
          raise = qev::event::kVolumeDegraded;
        }
        break;
      default:
        break;
    }
    // Each result ends the pass, even one that raised nothing. The old message stays, but is used
    // as detail only while the mark is set, and setting the mark rewrites it.
    volume.setErrorInCurrentPass(false);
  }

  if (CPlusPlusLogging::Logger::getInstance()->getDebugLoglevel() == 1) {
    const std::string name = volume.getDurableName();
    QEV_LOG_INFO(kTag, "MegaRAID CC State [%s] - Old: [%d], [%s], [%s]", name.c_str(), entryResult,
                 entryError ? "true" : "false", entryMessage.c_str());
    QEV_LOG_INFO(kTag, "MegaRAID CC State [%s] - New: [%d], [%s], [%s]", name.c_str(),
                 volume.getLastCCResult(), volume.getErrorInCurrentPass() ? "true" : "false",
                 volume.getCCEventMessage().c_str());
  }

  if (raise != 0) {
    // Set before raising, because the event's variable data takes its EventInfo from the volume
    // record.
    volume.setEventInfoString(getAddEventInfoWithOptionalDetail(event, detail));
    raiseVolumeEvent(raise, volume);
  }
  return true;
}
