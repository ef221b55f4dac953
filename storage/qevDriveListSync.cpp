// The two-pass drive-list synchronisation and the helpers its two variants share.
#include "storage/qevDriveListSync.h"

#include <stdio.h>

#include "foundation/qevLog.h"

namespace {
// Compared as a whole std::string, so a shorter run of F or lower-case letters would still pass as
// a valid location.
const char* const kNoLocation = "FFFFFFFFFFFFFFFF";
}  // namespace

bool qevValidDriveLocation(const std::string& location) {
  return !location.empty() && location != kNoLocation;
}
// Unlike an empty location, an empty slot counts as valid here.
bool qevValidDriveSlot(const std::string& slot) {
  return slot != "-1";
}

void qevMarkDriveOffline(qevDiskInfo& drive) {
  drive.setState(QEV_STATE_OFFLINE);
  drive.setHealth(QEV_HEALTH_CRITICAL);
}

// The copy keeps the old serial number and every other field; previous itself stays as it was.
qevDiskInfo qevSerialChangeCopy(qevDiskInfo& previous, const std::string& currentSerial) {
  qevDiskInfo changed = previous;
  char text[256];
  // Text beyond 255 characters is cut.
  snprintf(text, sizeof text,
           "Detected change in disk serial number (Current serial number: %s; Last known serial "
           "number: %s).",
           currentSerial.c_str(), previous.getSerialNumber().c_str());
  changed.setEventInfoString(text);
  return changed;
}

qevDiskInfo qevNewDriveBaseline(const char* tag, qevDiskInfo& drive) {
  qevDiskInfo before = drive;
  QEV_LOG_DEBUG(tag,
                "%s - %s: Detected new disk at previously-empty location in current discovery "
                "cycle.",
                before.getOSSCSILink().c_str(), before.getPhysicalLocation().c_str());
  qevMarkDriveOffline(before);
  return before;
}

void qevSynchronizeDriveLists(qevDriveListSyncPolicy& policy, std::vector<qevDiskInfo>& previous,
                              std::vector<qevDiskInfo>& current) {
  using Point = qevDriveListSyncPolicy::Point;
  for (size_t i = 0; i < previous.size(); ++i) {
    policy.trace(Point::kPreviousDrive);
    if (!policy.hasKey(previous[i], i)) continue;
    bool found = false;
    // The size is read afresh each time, so a placeholder appended for an earlier previous drive
    // is a candidate for later ones too.
    for (size_t j = 0; j < current.size(); ++j) {
      policy.trace(Point::kCandidate);
      if (!policy.sameDrive(previous[i], current[j])) continue;
      policy.matched(previous[i], current[j]);
      found = true;
      // The first match wins, but nothing marks that current drive as taken.
      break;
    }
    if (!found) policy.gone(previous[i], current);
  }

  policy.trace(Point::kSecondPass);
  for (size_t j = 0; j < current.size(); ++j) {
    policy.trace(Point::kCurrentDrive);
    const std::string location = current[j].getPhysicalLocation();
    const std::string slot = current[j].getSlot();
    const bool locationValid = qevValidDriveLocation(location);
    const bool slotValid = qevValidDriveSlot(slot);
    if (!locationValid && !slotValid) {
      QEV_LOG_DEBUG(policy.tag, "Skipping disk @ index %zu due to invalid location info. [%s, %s]",
                    j, location.c_str(), slot.c_str());
      continue;
    }
    bool known = false;
    for (qevDiskInfo& p : previous) {
      // Each value is compared only when valid. With location "A" and slot "-1", a previous drive
      // at "B" with slot "-1" does not make the drive known.
      if ((locationValid && p.getPhysicalLocation() == location) ||
          (slotValid && p.getSlot() == slot)) {
        known = true;
        break;
      }
    }
    if (!known) policy.arrived(current[j]);
  }
  // This has to follow pass 2, which looks for newcomers against the old list. Placeholders and
  // handler changes are copied too, so the next synchronisation starts from them.
  previous = current;
}
