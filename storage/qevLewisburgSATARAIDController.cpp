// The chipset SATA RAID controller: claim, firmware from the mdadm platform report, ports per
// platform ordered by host number, slots from ATA device numbers, event texts and its own policy
// for the shared drive synchronisation (qevDriveListSync.h).
#include "storage/qevLewisburgSATARAIDController.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "storage/qevDriveListSync.h"
#include "storage/qevMdadmReport.h"
#include "storage/qevStorageControllerFactory.h"

namespace {

// Runs a chipset SATA RAID controller on top of the base class's discovery and replaces the steps
// that depend on the platform. discoverInventory re-arms the port ordering, and the next
// computeControllerStatus sorts and trims port names and port records together. Slot look-up then
// counts from the lowest ATA device number among those ports. synchronizePhysicalDrivesInventory
// hands the previous and the current drive list to a policy object that fills gaps, raises events
// and requests pushes. The parsed mdadm report is state shared by all controllers of the process.
const char* const kTag = "STOR_LB";

// --- The mdadm report, read once per process --------------------------------------------------

bool defaultProgramCheck(const char* path) {
  // access(2) checks with the real user ID, not the effective one.
  return access(path, R_OK | X_OK) == 0;
}
bool (*programCheck)(const char* path) = defaultProgramCheck;

// Kept apart from reportPairs so that an empty result also counts as an answer and is not fetched
// again.
bool reportParsed = false;
std::vector<qevMdadmPair> reportPairs;

// The returned pointer refers to a string inside reportPairs and dies when that vector is cleared
// or replaced, so a caller must copy it at once.
const char* lookupMdadmFirmwareVersion(const std::string& pciAddress) {
  if (!reportParsed) {
    const char* program = nullptr;
    if (programCheck("/usr/sbin/mdadm"))
      program = "/usr/sbin/mdadm";
    else if (programCheck("/sbin/mdadm"))
      program = "/sbin/mdadm";
    if (program == nullptr) {
      QEV_LOG_DEBUG(kTag, "Unable to find mdadm at standard locations.");
      // A missing program is a final answer: later look-ups search the empty list and get null
      // without probing the paths again.
      reportParsed = true;
      reportPairs.clear();
      return nullptr;
    }
    // A fixed text: nothing from sysfs or a drive reaches the command line.
    std::string command =
        std::string(program) +
        " --detail-platform | /usr/bin/grep -e \"Version : \" -e \"Controller : \"";
    std::string report;
    if (qev::commands().capture(command, report) == -1) {
      QEV_LOG_ERROR(kTag, "popen(%s) failed: %d", command.c_str(), errno);
      return nullptr;
    }
    QEV_LOG_DEBUG(kTag, "mdadm output:\n%s\n", report.c_str());
    // At most ten version and controller pairs are kept. The flag is set only after this, so a
    // failed command above leaves it false.
    reportPairs = parseMdadmPlatformReport(report, 10);
    reportParsed = true;
  }
  return findMdadmFirmwareVersion(reportPairs, pciAddress);
}

// Reads the digits after the first "/host": a path containing "/host12/" gives 12. Without that
// part, or without a number behind it, the result is -1.
int hostNumber(const std::string& name) {
  size_t at = name.find("/host");
  int n = -1;
  if (at == std::string::npos || sscanf(name.c_str() + at, "/host%d", &n) != 1) return -1;
  return n;
}

// Current's text, or previous's when current's is empty or a part of previous's.
std::string carried(const std::string& current, const std::string& previous) {
  if (current.empty()) return previous;
  // A shorter reading that occurs inside the previous text counts as cut off: "ABC" after "ABC
  // 123" gives "ABC 123". A text not contained in the old one, such as "ABC 456", replaces it.
  if (current != previous && previous.find(current) != std::string::npos) return previous;
  return current;
}

qevRegistryManager<_QEV_STORAGE_CONTROLLER_CLASS_METADATA> registration(
    _QEV_STORAGE_CONTROLLER_CLASS_METADATA{
        "qevLewisburgSATARAIDController", qevLewisburgSATARAIDController::claimDevice,
        qevLewisburgSATARAIDController::refreshVendorInterfaceCache});

}  // namespace

// Zero means an unknown family; computeControllerStatus then leaves the port list untrimmed.
uint64_t lewisburgMaxPorts(const std::string& platformFamily) {
  if (platformFamily == qev::family::kFirst) return 8;
  if (platformFamily == qev::family::kSecond || platformFamily == qev::family::kThird) return 4;
  return 0;
}

// The first family numbers its slots from 1, so offset 0 is slot 1; on the other two offset 0 is
// slot 0.
int lewisburgSlotFromOffset(const std::string& platformFamily, int offset) {
  if (platformFamily == qev::family::kFirst) return offset + 1;
  if (platformFamily == qev::family::kSecond || platformFamily == qev::family::kThird)
    return offset;
  return -1;
}

// Compares numbers, not text, so host9 comes before host10. Two names without a number yield false
// both ways and so count as equal, which std::sort needs.
bool lewisburgPortBefore(const std::string& a, const std::string& b) {
  int na = hostNumber(a), nb = hostNumber(b);
  if (na < 0) return false;
  return nb < 0 || na < nb;
}

namespace qev {
namespace testing {
void setMdadmProgramCheck(bool (*check)(const char* path)) {
  programCheck = check != nullptr ? check : defaultProgramCheck;
  resetMdadmReport();
}
void resetMdadmReport() {
  reportParsed = false;
  reportPairs.clear();
}
}  // namespace testing
}  // namespace qev

bool qevLewisburgSATARAIDController::claimDevice(uint32_t chipsetID, uint32_t boardID,
                                                 std::string& pciAddress, bool firstPass,
                                                 qevStorageController** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (getStorageControllerModel(chipsetID, boardID, STORAGE_FAMILY_INTEL_SATA_RAID) == nullptr)
    return false;
  auto* c = new (std::nothrow) qevLewisburgSATARAIDController();
  if (c == nullptr) {
    QEV_LOG_ERROR(kTag, "Out of memory!");
    // The model matched, so the device is still reported as claimed although *out stays null;
    // callers must check the pointer.
    return true;
  }
  c->familyFlags = STORAGE_FAMILY_INTEL_SATA_RAID;
  c->chipsetID = chipsetID;
  c->boardID = boardID;
  c->pciLocation = pciAddress;
  c->foundOnFirstDiscoveryPass = firstPass;
  QEV_LOG_DEBUG(kTag, "Claimed device [%s 0x%x 0x%x].", pciAddress.c_str(), chipsetID, boardID);
  *out = c;
  return true;
}

void qevLewisburgSATARAIDController::refreshVendorInterfaceCache() {}

int qevLewisburgSATARAIDController::discoverInventory(qevStorageControllerInfo& info) {
  // Cleared before the base discovery runs, so that the first status computation afterwards orders
  // the newly found ports.
  portsOrdered = false;
  int rc = qevStorageController::discoverInventory(info);
  info.setProtocol("SATA");
  return rc;
}

char* qevLewisburgSATARAIDController::discoverFirmwareVersion() {
  const char* v = lookupMdadmFirmwareVersion(getPciLocation());
  // The copy frees the caller from the lifetime of the report cache. An empty version is treated
  // like a missing one.
  return v != nullptr && *v != '\0' ? strdup(v) : nullptr;
}

uint64_t qevLewisburgSATARAIDController::getMaxSupportedControllerPorts() {
  static std::atomic<bool> warned{false};
  uint64_t n = lewisburgMaxPorts(qevUtils::getPlatformFamily());
  // exchange returns the old value, so only the first caller sees false and logs, whichever
  // controller it belongs to.
  if (n == 0 && !warned.exchange(true))
    QEV_LOG_WARNING(kTag,
                    "Unable to determine max # supported controller ports due to unrecognized "
                    "server model.");
  return n;
}

int qevLewisburgSATARAIDController::computeControllerStatus() {
  if (!portsOrdered) {
    // The guard covers the reordering only and is released before the base rule runs. The mutex is
    // recursive, so a thread that already holds it can enter.
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    std::vector<std::string> names = getPortVector();
    std::vector<qevStorageControllerPortInfo> records = controllerInfo.getControllerPortVector();
    std::sort(names.begin(), names.end(), lewisburgPortBefore);
    // Names and records are parallel lists. Both are sorted with the same comparison so that index
    // i means the same port in each.
    std::sort(records.begin(), records.end(),
              [](qevStorageControllerPortInfo& a, qevStorageControllerPortInfo& b) {
                return lewisburgPortBefore(a.getOSInstanceName(), b.getOSInstanceName());
              });
    // Both lists can be emptied here because names and records are copies.
    clearPortList();
    controllerInfo.clearControllerPortList();
    size_t n = std::min(names.size(), records.size());
    uint64_t max = getMaxSupportedControllerPorts();
    // With eight ports found and a maximum of four, the four lowest host numbers stay. A maximum
    // of 0 means unknown and cuts nothing.
    if (max != 0 && n > max) n = static_cast<size_t>(max);
    for (size_t i = 0; i < n; ++i) {
      addPort(names[i]);
      controllerInfo.addControllerPort(records[i]);
    }
    portsOrdered = true;
  }
  return qevStorageController::computeControllerStatus();
}

std::string qevLewisburgSATARAIDController::formatControllerEventInfoString(
    STORAGE_EVENT_INFO_TYPE type) {
  if (type == STORAGE_EVENT_INFO_PORTS_ONLINE)
    return "All ports of the Intel SATA RAID controller are now online.";
  if (type != STORAGE_EVENT_INFO_PORTS_CRITICAL) return "";
  size_t n = static_cast<size_t>(getMaxSupportedControllerPorts());
  // On an unknown platform the number of ports actually found stands in for the table value.
  if (n == 0) n = static_cast<size_t>(getInventory().getControllerPortListSize());
  // Must come before the n - 1 below, which would wrap around for an unsigned zero. With eight
  // ports the text reads "At least 7 of 8".
  if (n == 0) return "";
  char buf[512];
  snprintf(buf, sizeof buf,
           "At least %zu of %zu ports of the Intel SATA RAID controller have gone offline or will "
           "be removed from the system, or have been in recovery state for >= 60 seconds.",
           n - 1, n);
  return buf;
}

int qevLewisburgSATARAIDController::getDiskSlotNumberFromATADeviceNumber(qevDiskInfo& drive) {
  std::vector<qevStorageControllerPortInfo> ports = getInventory().getControllerPortVector();
  // Bounded by the shorter of the two port lists, so indexing ports stays in range.
  size_t limit = std::min<size_t>(static_cast<size_t>(getPortListSize()), ports.size());
  int base = -1;
  for (size_t i = 0; i < limit; ++i) {
    int a = ports[i].getATADeviceNumber();
    if (a < 0) continue;  // a port without an ATA device number takes no part in the base
    if (base == -1 || a < base) base = a;
  }
  int number = drive.getATADeviceNumber();
  if (base >= 0 && number >= 0) {
    for (size_t i = 0; i < limit; ++i) {
      // The drive must match a port's number exactly. With ports 3, 4, 5 and 6 the base is 3, and
      // a drive with number 5 has offset 2: slot 3 on the first family, slot 2 on the others.
      if (ports[i].getATADeviceNumber() != number) continue;
      int offset = number - base;
      QEV_LOG_DEBUG(kTag,
                    "Disk %s found @ Offset [%d]; (ATA device number: [%d]; ATA device base: [%d])",
                    drive.getSerialNumber().c_str(), offset, number, base);
      return lewisburgSlotFromOffset(qevUtils::getPlatformFamily(), offset);
    }
  }
  QEV_LOG_DEBUG(kTag,
                "Unable to determine disk slot # from ATA device numbers. (%s, %s, %s, %d, %d)",
                drive.getSerialNumber().c_str(), drive.getModel().c_str(),
                drive.getOSSCSILink().c_str(), number, base);
  return -1;
}

int qevLewisburgSATARAIDController::discoverPhysicalDiskSlotNumber(qevDiskInfo& drive) {
  int slot = getDiskSlotNumberFromATADeviceNumber(drive);
  if (slot < 0) {
    // The text "-1" is what the drive synchronisation later recognises as an unknown slot and
    // replaces with the previous one.
    drive.setSlot("-1");
    return -1;
  }
  char buf[50];
  snprintf(buf, sizeof buf, "%d", slot);
  drive.setSlot(buf);
  return 0;
}

namespace {

// This controller's variant: a previous drive is followed also by its SCSI link; one gone is
// reported once and dropped; a matched drive with no new serial takes over the attributes its
// discovery could not read, and its unknown slot and location.
class LewisburgDriveSync : public qevDriveListSyncPolicy {
 public:
  LewisburgDriveSync(qevStorageController& c, bool eventsAllowed)
      : qevDriveListSyncPolicy(kTag), ctl(c), events(eventsAllowed) {}

  // A previous drive needs at least one usable key out of location, slot and SCSI link; otherwise
  // nothing could be matched against it.
  bool hasKey(qevDiskInfo& p, size_t i) override {
    const std::string location = p.getPhysicalLocation(), slot = p.getSlot();
    if (qevValidDriveLocation(location) || qevValidDriveSlot(slot) || !p.getOSSCSILink().empty())
      return true;
    QEV_LOG_DEBUG(kTag,
                  "Skipping disk @ index %zu due to invalid location info and SCSI link. [%s, %s]",
                  i, location.c_str(), slot.c_str());
    return false;
  }
  // One agreeing key is enough. Each is checked for validity on the previous side first, or two
  // drives with empty links would match each other.
  bool sameDrive(qevDiskInfo& p, qevDiskInfo& c) override {
    const std::string location = p.getPhysicalLocation(), slot = p.getSlot(),
                      link = p.getOSSCSILink();
    return (qevValidDriveLocation(location) && c.getPhysicalLocation() == location) ||
           (qevValidDriveSlot(slot) && c.getSlot() == slot) ||
           (!link.empty() && c.getOSSCSILink() == link);
  }
  void matched(qevDiskInfo& P, qevDiskInfo& C) override {
    std::string cSerial = C.getSerialNumber(), pSerial = P.getSerialNumber();
    // An empty current serial is not a new one: it is taken as unread and filled in by carryOver.
    bool newSerial = !cSerial.empty() && cSerial != pSerial;
    if (newSerial) ctl.manager().requestPush();
    // Wider than newSerial: a serial that went from "S1" to empty also raises this event.
    if (events && cSerial != pSerial) {
      // The copy must be taken before P is marked offline, because the event compares the two.
      qevDiskInfo changed = qevSerialChangeCopy(P, cSerial);
      qevMarkDriveOffline(P);
      ctl.generateEventOnStatusChange(&changed, &P);
      C.setEventInfoString("");
    }
    // Skipped for a new serial, since the old attributes belong to another drive. Slot and
    // location below describe the position and are carried over either way.
    if (!newSerial) carryOver(P, C);
    if (C.getSlot() == "-1") C.setSlot(P.getSlot());
    if (!qevValidDriveLocation(C.getPhysicalLocation()))
      C.setPhysicalLocation(P.getPhysicalLocation());
    // Runs after the gaps are filled, so the status is worked out on the completed record, and
    // before the event that compares it.
    ctl.discoverPhysicalDiskStatus(C);
    // After a serial change P is already marked offline, so this event compares the new drive with
    // an offline one.
    if (events) ctl.generateEventOnStatusChange(&C, &P);
  }
  void gone(qevDiskInfo& P, std::vector<qevDiskInfo>&) override {
    // Works on a copy so that P keeps its last known state as the other side of the event.
    qevDiskInfo gone = P;
    QEV_LOG_DEBUG(kTag, "%s - %s: Disk detected as offline in the current discovery cycle.",
                  gone.getOSSCSILink().c_str(), gone.getPhysicalLocation().c_str());
    char info[256];
    snprintf(info, sizeof info,
             "Disk (SCSI link: %s) detected to be offline in the current discovery cycle.",
             gone.getOSSCSILink().c_str());
    gone.setEventInfoString(info);
    qevMarkDriveOffline(gone);
    ctl.manager().requestPush();
    if (events) ctl.generateEventOnStatusChange(&gone, &P);
  }
  void arrived(qevDiskInfo& C) override {
    ctl.discoverPhysicalDiskStatus(C);
    // The push is requested even when events are not allowed; only the event depends on that
    // permission.
    ctl.manager().requestPush();
    if (!events) return;
    qevDiskInfo before = qevNewDriveBaseline(kTag, C);
    ctl.generateEventOnStatusChange(&C, &before);
  }

 private:
  // What the current discovery left empty (or, for Model and Revision, gave only in part) comes
  // from the previous record; a difference that remains is pushed.
  void carryOver(qevDiskInfo& P, qevDiskInfo& C) {
    if (C.getSerialNumber().empty()) C.setSerialNumber(P.getSerialNumber());
    if (C.getPartNumber().empty()) C.setPartNumber(P.getPartNumber());
    if (C.getMediaType().empty()) C.setMediaType(P.getMediaType());
    if (C.getOSDeviceName().empty()) C.setOSDeviceName(P.getOSDeviceName());
    C.setModel(carried(C.getModel(), P.getModel()));
    C.setRevision(carried(C.getRevision(), P.getRevision()));
    if (C.getCapacityBytes() == 0) C.setCapacityBytes(P.getCapacityBytes());
    std::string proto = C.getProtocol();
    // "ATA" and "0xf" are handled like an empty protocol and give way to the previous value.
    if (proto.empty() || proto == "ATA" || proto == "0xf") C.setProtocol(P.getProtocol());
    C.setIfSSDWearPageSupported(P.getIfSSDWearPageSupported());
    C.setIfTempPageSupported(P.getIfTempPageSupported());
    // Compared after filling, so a value that was merely missing causes no push: capacity 0 now
    // and 480 before becomes 480 on both sides.
    if (C.getProtocol() != P.getProtocol() || C.getRevision() != P.getRevision() ||
        C.getMediaType() != P.getMediaType() || C.getModel() != P.getModel() ||
        C.getPartNumber() != P.getPartNumber() || C.getCapacityBytes() != P.getCapacityBytes()) {
      QEV_LOG_DEBUG(kTag,
                    "%s - %s: Detected change in inventory attributes. Updated inventory will "
                    "be pushed to RMC.",
                    C.getOSSCSILink().c_str(), C.getPhysicalLocation().c_str());
      ctl.manager().requestPush();
    }
  }

  qevStorageController& ctl;
  const bool events;
};

}  // namespace

void qevLewisburgSATARAIDController::synchronizePhysicalDrivesInventory() {
  // Built anew for each pass, so the event permission is read once and stays the same for all
  // drives of that pass.
  LewisburgDriveSync policy(*this, driveEventsAllowed());
  qevSynchronizeDriveLists(policy, lastDiskInfoList, diskInfoList);
}
