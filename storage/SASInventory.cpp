// The storage members of the inventory document: the four JSON lists with their previous copies,
// and the collation of enclosure records (box numbers, merging, backplane locations).
#include <string.h>

#include "foundation/qevJsonText.h"
#include "foundation/qevLog.h"
#include "foundation/qevLogger.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "hardware/qevPhysLocInterface.h"
#include "storage/SASResourceManager.h"

namespace {
// Turns the collected storage records into the JSON lists of the inventory and serves them to
// readers while a new build may be running. In a build, backupInventory moves the current lists
// into the previous copies, collateAndFinalizeStorageEnclosures merges enclosure records, and
// createJsonStringUsingJsonCpp fills the lists again from the records. Collation has to come
// before the JSON step for merged enclosures to show. Readers get the current lists when mlock is
// free and no build is flagged, else the previous copies, which have their own lock.
const char* const kTag = "SAS_RM";
constexpr int kSameChassis = 2;

// Takes the base that the controller, drive, volume and enclosure records share, so one function
// serves all four.
Json::Value status(qevStatusInfo& record) {
  return qev::statusObject(qevResourceStateMap[record.getState()],
                           qevResourceHealthMap[record.getHealth()]);
}

// Tests for exactly the debug level; at any other level the extra enclosure counts are left out.
bool debugLoggingOn() {
  return CPlusPlusLogging::Logger::getInstance()->getDebugLoglevel() ==
         CPlusPlusLogging::LOG_LEVEL_DEBUG;
}

Json::Value controllerEntry(qevStorageControllerInfo& c) {
  Json::Value e(Json::objectValue);
  e["Model"] = c.getModel();
  e["SerialNumber"] = c.getSerialNumber();
  e["PartNumber"] = c.getPartNumber();
  e["FirmwareVersion"] = c.getFirmwareVersion();
  e["Protocol"] = c.getProtocol();
  e["Manufacturer"] = c.getManufacturer();
  e["Status"] = status(c);
  Json::Value oem(Json::objectValue);
  oem["Description"] = c.getDescription();
  oem["PhysicalLocation"] = c.getPhysicalLocation();
  e["Oem"] = std::move(oem);
  return e;
}

Json::Value driveEntry(qevDiskInfo& d) {
  Json::Value e(Json::objectValue);
  e["SerialNumber"] = d.getSerialNumber();
  e["PartNumber"] = d.getPartNumber();
  e["Model"] = d.getModel();
  // The cast selects the 64-bit unsigned form of Json::Value, which a capacity such as
  // 1000204886016 needs.
  e["CapacityBytes"] = Json::UInt64(d.getCapacityBytes());
  e["Protocol"] = d.getProtocol();
  e["MediaType"] = d.getMediaType();
  e["Revision"] = d.getRevision();
  e["Manufacturer"] = d.getManufacturer();
  e["Status"] = status(d);
  Json::Value oem(Json::objectValue);
  oem["Slot"] = d.getSlot();
  oem["PhysicalLocation"] = d.getPhysicalLocation();
  e["Oem"] = std::move(oem);
  return e;
}

Json::Value volumeEntry(qevLogicalDiskInfo& v) {
  Json::Value e(Json::objectValue);
  e["DurableName"] = v.getDurableName();
  e["VolumeType"] = v.getRAIDLevel();
  e["CapacityBytes"] = Json::UInt64(v.getCapacityBytes());
  const uint64_t members = v.getPhysicalDiskListSize();
  // Without members "Drives" is left out instead of being an empty array, so a reader has to test
  // for it.
  if (members != 0) {
    Json::Value drives(Json::arrayValue);
    for (uint64_t i = 0; i < members; ++i) drives.append(v.getPhysicalDisk(i));
    e["Drives"] = std::move(drives);
  }
  e["Status"] = status(v);
  Json::Value oem(Json::objectValue);
  oem["DeviceName"] = v.getDeviceName();
  e["Oem"] = std::move(oem);
  return e;
}

Json::Value enclosureEntry(qevStorageEnclosureInfo& s, bool debug) {
  Json::Value e(Json::objectValue);
  e["FirmwareVersion"] = s.getFirmwareVersion();
  e["Model"] = s.getModel();
  e["Type"] = s.getType();
  e["PartNumber"] = s.getPartNumber();
  e["SerialNumber"] = s.getSerialNumber();
  e["Status"] = status(s);
  Json::Value oem(Json::objectValue);
  oem["Box"] = s.getBox();
  oem["PhysicalLocation"] = s.getPhysicalLocation();
  if (debug) {
    oem["BayCount"] = s.getBayCount();
    oem["SegmentCount"] = s.getSegmentCount();
  }
  e["Oem"] = std::move(oem);
  return e;
}

// Rebuilds out from records with make; one debug line per entry.
template <typename Record, typename Make>
void rebuild(std::vector<Json::Value>& out, std::vector<Record>& records, const char* what,
             Make make) {
  // Starts from an empty list, so running it twice does not double the entries. The order of the
  // records is kept.
  out.clear();
  out.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    out.push_back(make(records[i]));
    QEV_LOG_DEBUG(kTag, "Printing %s instance %zu:    %s", what, i,
                  qev::writeCompact(out.back()).c_str());
  }
}
}  // namespace

// Replaces the four current lists and leaves the records as they are. Call it before
// releaseRecordLists, which would leave nothing to convert.
void SASResourceManager::createJsonStringUsingJsonCpp() {
  rebuild(ControllerInventory, ControllerInfoList, "controller", controllerEntry);
  rebuild(DiskInventory, DiskInfoList, "disk", driveEntry);
  rebuild(LogicalDiskInventory, LogicalDiskInfoList, "logical disk", volumeEntry);
  // Read once, so all enclosures of one build have the same members even if the log level changes
  // meanwhile.
  const bool debug = debugLoggingOn();
  rebuild(StorageEnclosureInventory, StorageEnclosureInfoList, "storage enclosure",
          [debug](qevStorageEnclosureInfo& s) { return enclosureEntry(s, debug); });
}

// Swapping with an empty temporary gives the memory back, while clear() would keep the capacity.
// The JSON lists hold their own values and stay usable.
void SASResourceManager::releaseRecordLists() {
  std::vector<qevStorageControllerInfo>().swap(ControllerInfoList);
  std::vector<qevDiskInfo>().swap(DiskInfoList);
  std::vector<qevLogicalDiskInfo>().swap(LogicalDiskInfoList);
  std::vector<qevStorageEnclosureInfo>().swap(StorageEnclosureInfoList);
}

void SASResourceManager::backupInventory() {
  // The current lists are rebuilt from nothing right after, and nobody reads them while the
  // build holds the cache lock, so they move into the previous copies instead of being copied.
  std::lock_guard<std::mutex> g(shared.prevInventoryLock);
  PrevControllerInventory = std::move(ControllerInventory);
  PrevDiskInventory = std::move(DiskInventory);
  PrevLogicalDiskInventory = std::move(LogicalDiskInventory);
  PrevStorageEnclosureInventory = std::move(StorageEnclosureInventory);
  // A moved-from vector is valid but its content is not specified, so clear() makes sure that the
  // lists are empty.
  ControllerInventory.clear();
  DiskInventory.clear();
  LogicalDiskInventory.clear();
  StorageEnclosureInventory.clear();
}

// Copies under prevInventoryLock, so backupInventory cannot move the lists in the middle of a
// copy. Types 0 and 1 both mean controllers. An unsupported type leaves out as it was.
void SASResourceManager::fetchPrevInventoryOfType(int type, std::vector<Json::Value>& out) {
  std::lock_guard<std::mutex> g(shared.prevInventoryLock);
  switch (type) {
    case 0:
    case 1:
      out = PrevControllerInventory;
      break;
    case 2:
      out = PrevDiskInventory;
      break;
    case 3:
      out = PrevLogicalDiskInventory;
      break;
    case 4:
      out = PrevStorageEnclosureInventory;
      break;
    default:
      QEV_LOG_DEBUG(kTag, "Unsupported inventory type");
      break;
  }
}

// Returns 0 when it went to the current lists and 1 when it went to the previous copies. It does
// not wait for a build to end. An unsupported type does not change the return value, so 0 alone
// does not prove that out was filled.
int SASResourceManager::getInventoryJsonObject2(int type, std::vector<Json::Value>& out) {
  QEV_LOG_DEBUG(kTag, "reached getInventoryJsonObject2");
  if (shared.buildInProgress.load()) {
    QEV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previously saved inventory.");
    fetchPrevInventoryOfType(type, out);
    return 1;
  }
  // The flag above is a quick test; the lock decides. try_to_lock turns away from any holder of
  // mlock, another caller copying its list included, and the previous copies are given then too.
  std::unique_lock<std::mutex> lk(shared.mlock, std::try_to_lock);
  if (!lk.owns_lock()) {
    QEV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previously saved inventory. ");
    fetchPrevInventoryOfType(type, out);
    return 1;
  }
  switch (type) {
    case 0:
    case 1:
      out = ControllerInventory;
      break;
    case 2:
      out = DiskInventory;
      break;
    case 3:
      out = LogicalDiskInventory;
      break;
    case 4:
      out = StorageEnclosureInventory;
      break;
    default:
      QEV_LOG_DEBUG(kTag, "Unsupported inventory type");
      break;
  }
  // out is the caller's own copy by now, so the lock need not be held for the log line.
  lk.unlock();
  QEV_LOG_DEBUG(kTag, "returning Inventory size: %zu", out.size());
  return 0;
}

// Works in three passes whose order matters. Box numbers are filled in first because matching
// compares them, records are merged next, and locations are set last, once per merged enclosure
// and from its final box number.
void SASResourceManager::collateAndFinalizeStorageEnclosures() {
  qevPhysLocInterface* pl = qevPhysLocFactory::getPhysLocInterface();
  const std::string family = qevUtils::getPlatformFamily();

  if (family == qev::family::kFirst) {
    for (qevStorageEnclosureInfo& e : StorageEnclosureInfoList) {
      // A box number that is already known is kept; -1 marks an unknown one.
      if (e.getBox() != -1 || e.getEnclosureType() != QEV_STORAGE_ENCLOSURE_TYPE_CHASSIS_INTERNAL)
        continue;
      const std::string model = e.getModel();
      if (model.find("8 SFF") != std::string::npos) {
        e.setBox(1);
        QEV_LOG_DEBUG(kTag, "Found Box #1 based on model string.");
      } else if (model.find("2 SFF") != std::string::npos) {
        e.setBox(2);
        QEV_LOG_DEBUG(kTag, "Found Box #2 based on model string.");
      } else {
        // The box stays -1, so this record can still be merged by serial or part number but not by
        // box.
        QEV_LOG_WARNING(kTag, "Unable to determine box number. (Model: [%s], Bay count: [%d])",
                        model.c_str(), e.getBayCount());
      }
    }
  }

  std::vector<qevStorageEnclosureInfo> collated;
  for (qevStorageEnclosureInfo& e : StorageEnclosureInfoList) {
    qevStorageEnclosureInfo candidate = e;
    // match points into collated and would dangle after a push_back that reallocates. It is used
    // before the next one.
    qevStorageEnclosureInfo* match = findMatchingStorageEnclosure(collated, candidate);
    if (match != nullptr) {
      // Bays add up: two records of 4 bays become one of 8. The segment count grows by one per
      // merged record, whatever count the candidate carries.
      match->setBayCount(match->getBayCount() + candidate.getBayCount());
      match->setSegmentCount(match->getSegmentCount() + 1);
      QEV_LOG_DEBUG(kTag, "Appended collated storage enclosure with SN [%s], PN [%s]: (%d, %d)",
                    match->getSerialNumber().c_str(), match->getPartNumber().c_str(),
                    match->getBayCount(), match->getSegmentCount());
    } else {
      // The first record of a group supplies the fields of the merged one, such as model and
      // firmware version; later records add to the two counts.
      collated.push_back(candidate);
      QEV_LOG_DEBUG(kTag, "Detected new collated storage enclosure with SN [%s], PN [%s]: (%d, %d)",
                    candidate.getSerialNumber().c_str(), candidate.getPartNumber().c_str(),
                    candidate.getBayCount(), candidate.getSegmentCount());
    }
  }

  for (qevStorageEnclosureInfo& e : collated) {
    // Other enclosures keep the location they came with.
    if (e.getEnclosureType() != QEV_STORAGE_ENCLOSURE_TYPE_CHASSIS_INTERNAL) continue;
    e.setPhysicalLocation(
        pl->getPhysLocForChassisStorageBackplane(e.getControllerPCILocation(), e.getBox()));
    QEV_LOG_DEBUG(kTag,
                  "Storage backplane PL for chassis-internal enclosure with SN [%s], PN [%s], Box "
                  "[%d]: (%d, %d): %s",
                  e.getSerialNumber().c_str(), e.getPartNumber().c_str(), e.getBox(),
                  e.getBayCount(), e.getSegmentCount(), e.getPhysicalLocation().c_str());
  }
  // collated now holds the old records, which are freed on return.
  StorageEnclosureInfoList.swap(collated);
}

// Returns the first entry of collated that describes the same enclosure, or null. The evidence is
// tried in the order serial number, box number, part number, and the last two apply under narrower
// conditions.
qevStorageEnclosureInfo* SASResourceManager::findMatchingStorageEnclosure(
    std::vector<qevStorageEnclosureInfo>& collated, qevStorageEnclosureInfo& candidate) {
  if (collated.empty()) return nullptr;
  const bool zv = qevUtils::getPlatformFamily() == qev::family::kFirst;
  const std::string serial = candidate.getSerialNumber();
  for (qevStorageEnclosureInfo& x : collated) {
    const std::string xSerial = x.getSerialNumber();
    // Two known serial numbers settle it alone: if they differ, the entry is passed over even when
    // box or part number agree. When either is empty, the tests below decide.
    if (!serial.empty() && !xSerial.empty()) {
      if (serial == xSerial) {
        QEV_LOG_DEBUG(kTag, "Found matching collated enclosure based on serial number [%s].",
                      serial.c_str());
        return &x;
      }
      continue;
    }
    // Without two serial numbers, merging is limited to the kFirst family and to pairs that are
    // both chassis-internal.
    if (!zv || candidate.getEnclosureType() != QEV_STORAGE_ENCLOSURE_TYPE_CHASSIS_INTERNAL ||
        x.getEnclosureType() != candidate.getEnclosureType()) {
      continue;
    }
    // Box and part numbers can repeat in another chassis, so both controllers must first be found
    // in the same one.
    if (qevPhysLocFactory::getPhysLocInterface()->checkPCIDevicesLocatedInSameChassis(
            candidate.getControllerPCILocation(), x.getControllerPCILocation()) != kSameChassis) {
      continue;
    }
    // Two unknown boxes are both -1 and would look equal, hence the test before the comparison.
    if (candidate.getBox() != -1 && candidate.getBox() == x.getBox()) {
      QEV_LOG_DEBUG(kTag, "Found matching collated enclosure based on box number [%d].",
                    candidate.getBox());
      return &x;
    }
    const std::string part = candidate.getPartNumber();
    // An empty part number is no evidence, so two records without one are not merged here.
    if (!part.empty() && part == x.getPartNumber()) {
      QEV_LOG_DEBUG(kTag, "Found matching collated enclosure based on part number [%s].",
                    part.c_str());
      return &x;
    }
  }
  return nullptr;
}
