// The RAID library cache: the controller, drive and volume builders and the cache's readers.
#include <string.h>

#include <chrono>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "foundation/qevFixedText.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "hardware/qevScsiInfo.h"
#include "raid/qevMegaRAID9560.h"
#include "raid/qevStoreLibDecode.h"
#include "raid/qevStoreLibInterface.h"

namespace {

const char* const kTag = "LSI_INTERF";

constexpr uint32_t kChipsetSasSata = 0x005D1000;
constexpr uint32_t kChipsetTriMode = qev::mr9560::kChipset;

// count clamped to its table's bound, with a warning naming the list when it is cut.
uint32_t tableCount(uint32_t count, uint32_t bound, const char* list, uint32_t ctrlId) {
  const uint32_t n = qevStoreLibDecode::clampCount(count, bound);
  if (n < count)
    QEV_LOG_WARNING(kTag, "CtrlId [%u]: %s reports %u entries; only the first %u are read.", ctrlId,
                    list, count, n);
  return n;
}

}  // namespace

using qev::fixedText;
using qevStoreLibDecode::removeWhiteSpace;

const std::map<unsigned char, std::string> qevStoreLibInterface::BASIC_RAID_TYPES = {
    {0, "RAID0"}, {1, "RAID1"},       {3, "RAID3"}, {5, "RAID5"},
    {6, "RAID6"}, {15, "SingleDisk"}, {17, "PRL11"}};
const std::map<unsigned char, std::string> qevStoreLibInterface::HYBRID_RAID_TYPES = {
    {0, "RAID00"}, {1, "RAID10"}, {5, "RAID50"}, {6, "RAID60"}, {17, "PRL11 with Spanning"}};

// ---- Controllers

namespace {

// The record of that controller id in records, or null.
const qevStoreLibInterface::CTRL_INFO* recordOf(
    const std::vector<qevStoreLibInterface::CTRL_INFO>& records, uint32_t id) {
  // The result points into the vector itself, so it holds only until that vector is changed or
  // moved.
  for (const qevStoreLibInterface::CTRL_INFO& c : records)
    if (c.controllerId == id) return &c;
  return nullptr;
}

// That controller id's entry of a drive or volume map, or null.
template <typename Map>
const typename Map::mapped_type* entryIn(const Map& map, uint32_t id) {
  // Unlike entryOf further down, this hands out a pointer into the map instead of a copy. The
  // caller must keep the map unchanged while using it.
  auto it = map.find(id);
  return it != map.end() ? &it->second : nullptr;
}

}  // namespace

// Fills one controller's record, taking from last whatever a failed query could not give. False
// means one thing here, a chipset that is not recognised; failed queries still return true. Both
// callers set currentCtrlIndex and the record's controllerId first.
bool qevStoreLibInterface::buildControllerRecord(CTRL_INFO& c, const CTRL_INFO* last,
                                                 _MR_CTRL_INFO& info) {
  bool kept = false;
  if (controllerSerial(c.serialNumber) != 0 && last != nullptr) {
    c.serialNumber = last->serialNumber;
    kept = true;
  }
  c.protocol = "SAS/SATA";
  // A non-zero status is a failure. With no last record the fields simply stay unfilled and the
  // controller is still listed.
  if (getCtrlInfoFunc(&info) != 0) {
    // Without the information the PCI location is not asked either: both stay as they were.
    if (last != nullptr) {
      c.firmwareVersion = last->firmwareVersion;
      c.chipsetId = last->chipsetId;
      c.subsystemId = last->subsystemId;
      c.protocol = last->protocol;
      c.pciLocation = last->pciLocation;
      kept = true;
    }
  } else {
    c.firmwareVersion = fixedText(info.packageVersion);
    // The device id fills the high half and the vendor id the low half: 0x005D and 0x1000 give
    // 0x005D1000, the form in which the known chipsets are written.
    c.chipsetId = static_cast<uint32_t>(info.deviceId) << 16 | info.vendorId;
    if (c.chipsetId != kChipsetSasSata && c.chipsetId != kChipsetTriMode) {
      QEV_LOG_INFO(kTag,
                   "Skipping the controller as chipset is not recognized. (vendorID= "
                   "\t\t\t\t   0x%04X, chipsetID= 0x%08X",
                   static_cast<unsigned>(info.vendorId), c.chipsetId);
      return false;
    }
    c.subsystemId = static_cast<uint32_t>(info.subDeviceId) << 16 | info.subVendorId;
    // The location has a query of its own, so it can fall back to the last value while firmware
    // and chipset are fresh.
    if (controllerPciLocation(c.pciLocation) != 0 && last != nullptr) {
      c.pciLocation = last->pciLocation;
      kept = true;
    }
    // The board counts too: a tri-mode chipset whose subsystem id is not a 9560's keeps
    // "SAS/SATA".
    if (qev::mr9560::is9560(c.chipsetId, c.subsystemId)) c.protocol = "SAS/SATA/NVMe";
  }
  if (kept)
    QEV_LOG_DEBUG(kTag,
                  "CtrlId [%u]: a query failed; what it gives stays as the last rebuild had it.",
                  c.controllerId);
  return true;
}

// Moves the current records to the previous copy, lists the controllers again and builds a record
// for each. If the list query fails or the stop cuts in, everything saved at the start is put
// back, so a half-built list does not replace a complete one. cacheBuild calls it with the cache
// lock held.
void qevStoreLibInterface::buildControllerInfo() {
  // What a rebuild cut short by the stop, or one whose list query failed, puts back: the list
  // answer and both copies.
  const CtrlMap keptMap = ctrlMap;
  const std::vector<uint32_t> keptIds = listedCtrlIds;
  const bool keptAnswered = ctrlListAnswered;
  // An empty current list is not moved, which spares the previous copy from being replaced by
  // nothing. The roll-back below depends on the same flag to know whether a move took place.
  const bool hadCurrent = !ctrlInfoList.empty();
  std::vector<CTRL_INFO> older;
  if (hadCurrent) {
    std::lock_guard<std::mutex> g(storeLibPreviousLock);
    older = std::move(prevCtrlInfoList);
    prevCtrlInfoList = std::move(ctrlInfoList);
  }
  // A moved-from vector has no guaranteed content, so it is cleared before records are added.
  ctrlInfoList.clear();
  // The last rebuild's records, for the fields of a query that fails now (read only, under the
  // cache lock: readers of the previous copy only read it too).
  const std::vector<CTRL_INFO> none;
  // When nothing was moved, the previous copy is older than the last rebuild, so an empty list
  // stands in and no stale field is reused.
  const std::vector<CTRL_INFO>& last = hadCurrent ? prevCtrlInfoList : none;

  const bool listed = queryCtrlList();
  if (listed) {
    QEV_LOG_DEBUG(kTag, "Total controllers found: %zu", ctrlMap.size());
    std::unique_ptr<_MR_CTRL_INFO> info(new _MR_CTRL_INFO);
    for (const auto& entry : ctrlMap) {
      if (rebuildCut) break;
      // The map's key is the index used to address the controller, and its value is the controller
      // id. The index must be set before the record's queries run.
      currentCtrlIndex = static_cast<int>(entry.first);
      CTRL_INFO c;
      c.controllerId = entry.second;
      // A controller with an unrecognised chipset gets no record here, but its entry stays in
      // ctrlMap.
      if (buildControllerRecord(c, recordOf(last, entry.second), *info)) ctrlInfoList.push_back(c);
    }
  } else if (!rebuildCut) {
    QEV_LOG_WARNING(kTag, "%s",
                    "The controller list query failed: the controller records stay as the last "
                    "rebuild left them.");
  }
  // Passing this line needs both an answered list and an uncut rebuild. Single failed queries do
  // not undo the rebuild, because each record has already fallen back field by field.
  if (listed && !rebuildCut) return;
  ctrlMap = keptMap;
  listedCtrlIds = keptIds;
  ctrlListAnswered = keptAnswered;
  ctrlInfoList.clear();
  if (hadCurrent) {
    std::lock_guard<std::mutex> g(storeLibPreviousLock);
    // The order matters: the previous copy holds the records to restore, so it must be moved back
    // before the older copy overwrites it.
    ctrlInfoList = std::move(prevCtrlInfoList);
    prevCtrlInfoList = std::move(older);
  }
}

// ---- Drives

void qevStoreLibInterface::buildPDInfo() {
  PdMap older;  // put back, with the current map, when the stop cuts the rebuild short
  {
    // The previous lock covers the moves and is released before the queries. Readers that cannot
    // get the cache lock can therefore read the previous copy while the rebuild is still running.
    std::lock_guard<std::mutex> g(storeLibPreviousLock);
    older = std::move(prevPdInfoMap);
    prevPdInfoMap = std::move(pdInfoMap);
  }
  pdInfoMap.clear();

  std::unique_ptr<_MR_PD_INFO> info(new _MR_PD_INFO);
  for (auto entry = ctrlMap.begin(); entry != ctrlMap.end() && !rebuildCut; ++entry) {
    currentCtrlIndex = static_cast<int>(entry->first);
    // The controller's drives of the last rebuild (read only under the cache lock).
    const std::vector<PD_INFO>* last = entryIn(prevPdInfoMap, entry->second);
    std::vector<PD_INFO> drives;
    // A failed allocation gives null instead of throwing and then takes the same path as a failed
    // list query.
    std::unique_ptr<_MR_PD_LIST> list(new (std::nothrow) _MR_PD_LIST());
    if (list && GetPDListFunc(list.get(), sizeof *list) == 0) {
      uint32_t n = tableCount(list->count, kMaxDrives, "Drive list", entry->second);
      QEV_LOG_DEBUG(kTag, "Number of PD found %d", static_cast<int>(n));
      std::set<uint16_t> seen;
      for (uint32_t i = 0; i < n && !rebuildCut; ++i) {
        uint16_t deviceId = list->entry[i].deviceId;
        if (!seen.insert(deviceId).second) continue;  // a drive listed twice is read once
        // Without a last record for this device id the drive is left out until a later rebuild can
        // read it.
        if (FirePDInfo(info.get(), deviceId) != 0) {
          // A listed drive whose information cannot be read keeps its last record.
          if (last != nullptr && !rebuildCut) {
            for (const PD_INFO& old : *last) {
              if (old.deviceId == deviceId) {
                drives.push_back(old);
                break;
              }
            }
          }
          continue;
        }
        // SCSI peripheral device type 0 is a direct access block device. Other types, such as an
        // enclosure, are not recorded as drives.
        if (info->scsiDevType != 0) continue;
        PD_INFO pd;
        pd.mediaType = info->mediaType != 0 ? "SSD" : "HDD";
        pd.slotNumber = info->slotNumber;
        pd.enclosureId = info->enclDeviceId;
        pd.capacityBytes =
            qevStoreLibDecode::saturatedProduct(info->userDataBlockSize, info->rawSize);
        pd.stateText = getFWStateString(info->fwState);
        pd.health = getHealth(info->fwState);
        pd.deviceId = deviceId;
        pd.interfaceType = qevStoreLibDecode::interfaceType(info->interfaceByte);
        // This must follow the slot, enclosure, device id and interface type, which it reads from
        // pd. The vendor step below in turn needs the serial number set here, as it matches old
        // records by it.
        populateDiskSerialNumber(pd, prevPdInfoMap, *info, entry);
        pd.model = removeWhiteSpace(fixedText(info->inquiry.productId));
        pd.revision = fixedText(info->inquiry.revision);
        setDriveVendorName(*info, prevPdInfoMap, pd, entry);
        drives.push_back(pd);
      }
    } else if (last != nullptr && !rebuildCut) {
      QEV_LOG_WARNING(kTag,
                      "CtrlId [%u]: the drive list query failed: its drives stay as the last "
                      "rebuild left them.",
                      entry->second);
      drives = *last;
    }
    // An entry is stored even when the vector is empty, so a controller without drives has an
    // empty entry rather than none.
    pdInfoMap[entry->second] = std::move(drives);
  }
  // After a cut, the maps collected so far are dropped and both copies return to what they were
  // before the call.
  if (!rebuildCut) return;
  std::lock_guard<std::mutex> g(storeLibPreviousLock);
  pdInfoMap = std::move(prevPdInfoMap);
  prevPdInfoMap = std::move(older);
}

// Takes the serial number from the inquiry data and, for a SAS drive that has none there, asks for
// VPD page 0x80. The retry count travels from record to record through the previous map, which
// limits how many rebuilds spend a query on a drive that does not answer.
void qevStoreLibInterface::populateDiskSerialNumber(PD_INFO& pd, PdMap& previous, _MR_PD_INFO& info,
                                                    CtrlMap::iterator& entry) {
  pd.serialNumber = removeWhiteSpace(fixedText(info.inquiry.serial));
  if (pd.interfaceType != "SAS" || !pd.serialNumber.empty()) return;

  QEV_LOG_DEBUG(kTag, "%s",
                "No disk S/N available from SCSI Standard Inquiry page. Trying VPD Page 0x80...");
  pd.serialRetryCount = 0;
  auto prev = previous.find(entry->second);
  if (prev != previous.end()) {
    for (const PD_INFO& old : prev->second) {
      // The serial number is what is being sought, so the old record is found by slot and
      // enclosure instead.
      if (old.slotNumber == pd.slotNumber && old.enclosureId == pd.enclosureId) {
        pd.serialRetryCount = old.serialRetryCount;
        // The count goes 0, 1, 2, 3 over three failed rebuilds. On the fourth, 3 is greater than
        // 2, so no query is sent and the serial number stays empty. The count is copied before the
        // return, which keeps the limit in force at later rebuilds.
        if (pd.serialRetryCount > 2) return;
        break;
      }
    }
  }
  constexpr uint16_t kPage = qevScsiInfo::VPD_PAGE_LENGTH_UNIT_SERIAL_NUMBER;
  std::unique_ptr<uint8_t[]> page(new (std::nothrow) uint8_t[kPage]());
  if (!page) {
    QEV_LOG_DEBUG(kTag, "%s", "Out of memory for VPD page 80 buffer.");
    return;
  }
  unsigned long length = kPage;
  std::string serial;
  int status = fireSCSIVPDInquiry(static_cast<int>(pd.deviceId),
                                  qevScsiInfo::VPD_PAGE_UNIT_SERIAL_NUMBER, page.get(), length);
  // The query must succeed and the page must yield a serial number; if either fails, the attempt
  // counts as failed.
  if (status == 0 && qevStoreLibDecode::vpdSerialNumber(page.get(), length, serial)) {
    pd.serialNumber = serial;
    pd.serialRetryCount = 0;
    QEV_LOG_DEBUG(kTag, "Disk S/N from VPD Page 0x80 for disk @ [%d:%d]: [%s]",
                  static_cast<int>(pd.enclosureId), static_cast<int>(pd.slotNumber),
                  pd.serialNumber.c_str());
  } else {
    ++pd.serialRetryCount;
    QEV_LOG_DEBUG(kTag,
                  "Unable to retrieve disk S/N from VPD Inquiry Page 0x80 for disk @ [%d:%d]. [%d]",
                  static_cast<int>(pd.enclosureId), static_cast<int>(pd.slotNumber),
                  static_cast<int>(pd.serialRetryCount));
  }
}

// For a SATA drive the vendor is first sought in a device log, with the same limit of three failed
// attempts. Whenever that sets no vendor, and for other interfaces, the inquiry's vendor id is
// used.
void qevStoreLibInterface::setDriveVendorName(const _MR_PD_INFO& info, const PdMap& previous,
                                              PD_INFO& pd, CtrlMap::iterator entry) {
  if (pd.interfaceType == "SATA") {
    pd.vendorRetryCount = 0;
    bool ask = true;
    auto prev = previous.find(entry->second);
    if (prev != previous.end()) {
      for (const PD_INFO& old : prev->second) {
        // The serial number is part of the match, so a different drive put into the same slot
        // starts with a count of 0 and gets its own attempts.
        if (old.serialNumber == pd.serialNumber && old.slotNumber == pd.slotNumber &&
            old.enclosureId == pd.enclosureId) {
          pd.vendorRetryCount = old.vendorRetryCount;
          ask = pd.vendorRetryCount <= 2;
          break;
        }
      }
    }
    if (ask) {
      uint8_t page[512];
      memset(page, 0, sizeof page);
      unsigned long length = sizeof page;
      bool readOk = false;
      bool marked = false;
      // A true result means success here, unlike the queries that return 0 for it. When the read
      // fails the page is not examined and readOk stays false.
      if (FireATAReadLogExt(static_cast<int>(pd.deviceId), 0xD0, page, &length))
        marked = qevStoreLibDecode::vendorLogMarker(page, length, readOk);
      // A page that was read but lacks the marker is still an answer. It resets the count and
      // leaves the vendor to the inquiry data.
      if (readOk) {
        if (marked) pd.vendor = "YOX";
        pd.vendorRetryCount = 0;
      } else {
        ++pd.vendorRetryCount;
        QEV_LOG_DEBUG(kTag, "Could not retrieve VPD Page D0 [%d]",
                      static_cast<int>(pd.vendorRetryCount));
      }
    }
  }
  if (pd.vendor.empty()) pd.vendor = removeWhiteSpace(fixedText(info.inquiry.vendorId));
  if (pd.vendor.empty())
    QEV_LOG_DEBUG(kTag,
                  "Could not retrieve Vendor information for Physical Drive[SerialNumber : %s]in "
                  "slot : %d",
                  pd.serialNumber.c_str(), static_cast<int>(pd.slotNumber));
}

// ---- Volumes

std::string qevStoreLibInterface::getRAIDLevelString(unsigned char primary, unsigned char,
                                                     unsigned char secondary,
                                                     unsigned char spanDepth) {
  auto basic = BASIC_RAID_TYPES.find(primary);
  if (basic == BASIC_RAID_TYPES.end()) return "";
  // This test comes before the span depth, so a secondary level of 3 gives the same name at each
  // depth, provided the primary level is known.
  if (secondary == 3) return "SRL 3";
  if (spanDepth <= 1) return basic->second;
  auto hybrid = HYBRID_RAID_TYPES.find(primary);
  return hybrid != HYBRID_RAID_TYPES.end() ? hybrid->second : "";
}

// The status is dropped here, so a failed query and a volume without members both give an empty
// list. volumeMembers is the one to call where the difference matters.
std::vector<std::string> qevStoreLibInterface::getPDInLD(unsigned char targetId) {
  std::vector<std::string> serials;
  volumeMembers(targetId, serials);
  return serials;
}

// Asks for the volume's member device ids and turns them into serial numbers through pdInfoMap. It
// works on the controller in currentCtrlIndex, which must be set first. A non-zero result means
// the library call failed; a controller or drive absent from the cache still gives 0.
int qevStoreLibInterface::volumeMembers(unsigned char targetId, std::vector<std::string>& serials) {
  serials.clear();
  qevStoreLibLdPdList members;
  memset(&members, 0, sizeof members);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_VOLUME, QEV_SL_LD_GET_PD_LIST);
  cmd.ref.targetId = targetId;
  cmd.dataSize = sizeof members;
  cmd.pData = &members;
  const int status = ProcessLibCommandCall(&cmd);
  if (status != 0) return status;

  // currentCtrlIndex is a key of ctrlMap while the drive map is keyed by controller id, so the
  // index has to be translated first.
  auto ctrl = ctrlMap.find(static_cast<uint32_t>(currentCtrlIndex));
  if (ctrl == ctrlMap.end()) return 0;
  auto drives = pdInfoMap.find(ctrl->second);
  if (drives == pdInfoMap.end()) return 0;
  uint32_t n = tableCount(members.count, kMaxVolumeDrives, "Member drive list", ctrl->second);
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t deviceId = members.deviceId[i];
    // Members are found in the drive map as it stands, which is why a full rebuild reads drives
    // before volumes. A member with no drive record is left out of the list.
    for (const PD_INFO& pd : drives->second) {
      if (pd.deviceId == deviceId) {
        serials.push_back(pd.serialNumber);
        break;
      }
    }
  }
  return 0;
}

// Rebuilds the volumes controller by controller. Each controller gets either a list in which every
// volume was read or its last list unchanged, so a partly read list is not stored. Volume numbers
// can therefore be fresh for one controller and old for another.
void qevStoreLibInterface::buildLDInfo() {
  LdMap older;  // put back, with the current map, when the stop cuts the rebuild short
  {
    std::lock_guard<std::mutex> g(storeLibPreviousLock);
    older = std::move(prevLdInfoMap);
    prevLdInfoMap = std::move(ldInfoMap);
  }
  ldInfoMap.clear();
  QEV_LOG_DEBUG(kTag, "%s", "Entering buildLDInfo");

  std::unique_ptr<qevStoreLibLdList> list(new qevStoreLibLdList);
  std::unique_ptr<_MR_LD_INFO> info(new _MR_LD_INFO);
  for (const auto& entry : ctrlMap) {
    if (rebuildCut) break;
    currentCtrlIndex = static_cast<int>(entry.first);
    // The controller's volumes of the last rebuild (read only under the cache lock): what a failed
    // query of this controller's volumes leaves in place.
    const std::vector<LD_INFO>* last = entryIn(prevLdInfoMap, entry.second);
    // With no earlier volumes to keep, the controller gets no entry, and readers see an empty list
    // for it.
    if (getLDListFunc(list.get()) != 0) {
      if (rebuildCut) break;
      // Only this controller's volumes stay as they were; the others are built.
      QEV_LOG_ERROR(kTag, "%s",
                    "An Error occurred in gathering list of logical drives from storelib library");
      if (last != nullptr) ldInfoMap[entry.second] = *last;
      continue;
    }
    uint32_t n = tableCount(list->count, kMaxVolumes, "Volume list", entry.second);
    QEV_LOG_DEBUG(kTag, "# of Logical Drives : %d", static_cast<int>(n));
    std::vector<LD_INFO> volumes;
    std::set<uint8_t> seen;
    bool complete = true;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t target = list->entry[i].targetId;
      if (!seen.insert(target).second) continue;  // a volume listed twice is read once
      int status = FireLDInfo(info.get(), target);
      // The cut is tested before the status, so a query that ends because of the stop is not
      // logged as a failed volume.
      if (rebuildCut) break;
      if (status != 0) {
        QEV_LOG_WARNING(kTag,
                        "CtrlId [%d]: FireLDInfo failed: (rval=[0x%x], targetId=[0x%x], i=[%u], "
                        "LD count=[%u])",
                        static_cast<int>(entry.second), static_cast<unsigned>(status),
                        static_cast<unsigned>(target), i, n);
        // One unreadable volume gives up this controller's whole list. Storing the rest would make
        // the unread volume look as if it had been removed.
        complete = false;
        break;
      }
      LD_INFO ld;
      ld.targetId = info->targetId;
      ld.raidLevel = getRAIDLevelString(info->primaryRaidLevel, info->raidLevelQualifier,
                                        info->secondaryRaidLevel, info->spanDepth);
      ld.stateText = getLDStateString(info->state);
      ld.health = getLDHealth(info->state);
      // A failed member query counts as the default block size, never its status as a size.
      uint32_t blockSize = 512;
      const bool sized = userDataBlockSize(target, blockSize) == 0;
      if (!sized) blockSize = 512;
      ld.capacityBytes = qevStoreLibDecode::volumeCapacityBytes(info->size, blockSize);
      ld.durableName = qevStoreLibDecode::durableName(info->identifier);
      const bool membersRead = volumeMembers(target, ld.memberDrives) == 0;
      if (rebuildCut) break;
      // What a failed member query gives (the size, the members) stays as the last rebuild had it.
      if (last != nullptr && (!sized || !membersRead)) {
        for (const LD_INFO& old : *last) {
          // Target ids pair the old and new records. Only the failed part is taken over, so a
          // fresh state and health stand beside an old capacity or member list.
          if (old.targetId != ld.targetId) continue;
          if (!sized) ld.capacityBytes = old.capacityBytes;
          if (!membersRead) ld.memberDrives = old.memberDrives;
          break;
        }
      }
      volumes.push_back(std::move(ld));
    }
    if (rebuildCut) break;
    if (complete)
      ldInfoMap[entry.second] = std::move(volumes);
    else if (last != nullptr)
      ldInfoMap[entry.second] = *last;
  }
  // As with the drives, a cut puts both maps back, including the controllers already finished in
  // this pass.
  if (!rebuildCut) return;
  std::lock_guard<std::mutex> g(storeLibPreviousLock);
  ldInfoMap = std::move(prevLdInfoMap);
  prevLdInfoMap = std::move(older);
}

// ---- The cache and its lock

bool qevStoreLibInterface::takeLock() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (storeLibCacheLock.try_lock()) return true;
    qev::clock().sleepFor(std::chrono::seconds(2));
  }
  QEV_LOG_WARNING(kTag, "%s", "Failed to acquire lock.");
  return false;
}

// Rebuilds the part named by type; a text that matches none of the branches rebuilds nothing. The
// library must have been initialised, otherwise the cache stays as it is.
void qevStoreLibInterface::cacheBuild(std::string type) {
  QEV_LOG_DEBUG(kTag, "%s", "qevStoreLibInterface::cacheBuild()");
  if (initializeMRsuccessful == 0) {
    QEV_LOG_DEBUG(kTag, "%s", "MR library was not initialized hence cancelling cache build");
    return;
  }
  {
    // The lock is held through all the queries, which can outlast a reader's wait in takeLock.
    // Such a reader then gets the previous copy.
    std::lock_guard<std::mutex> g(storeLibCacheLock);
    rebuilding = true;
    // Cleared at each start, so a cut that ended an earlier rebuild does not stop this one.
    rebuildCut = false;
    if (type == "All" || type == "ALL_EVENT") {
      // The order follows the dependencies: drives are read per entry of ctrlMap, and volume
      // members are looked up among the drives. A cut in one step skips the steps after it.
      buildControllerInfo();
      if (!rebuildCut) buildPDInfo();
      if (!rebuildCut) buildLDInfo();
    } else if (type == "PD_EVENT") {
      // Volume records are not rebuilt with the drives, so their member serial numbers remain
      // those of the last volume rebuild.
      buildPDInfo();
    } else if (type == "LD_EVENT") {
      buildLDInfo();
    } else if (type == "CTRL_EVENT") {
      buildControllerInfo();
    }
    rebuilding = false;
    if (rebuildCut)
      QEV_LOG_DEBUG(kTag, "%s", "Cache rebuild given up: the storage manager is stopping.");
  }
  QEV_LOG_DEBUG(kTag, "%s", "qevStoreLibInterface::cacheBuild() complete");
}

// Reads one controller's record again and replaces it in place. The previous copy, the drives and
// the volumes are not touched, and an id without both a map entry and a record is ignored.
void qevStoreLibInterface::refreshControllerRecord(uint32_t controllerId) {
  if (initializeMRsuccessful == 0) return;
  std::lock_guard<std::mutex> g(storeLibCacheLock);
  auto entry = ctrlMap.begin();
  while (entry != ctrlMap.end() && entry->second != controllerId) ++entry;
  // The map gives the index for the queries and the list gives the record to replace, so both must
  // be found.
  auto record = ctrlInfoList.begin();
  while (record != ctrlInfoList.end() && record->controllerId != controllerId) ++record;
  if (entry == ctrlMap.end() || record == ctrlInfoList.end()) return;
  rebuilding = true;
  rebuildCut = false;
  currentCtrlIndex = static_cast<int>(entry->first);
  CTRL_INFO c;
  c.controllerId = controllerId;
  std::unique_ptr<_MR_CTRL_INFO> info(new _MR_CTRL_INFO);
  // The current record serves as its own fallback. The new one is built apart in c, so the old
  // values remain readable until the replacement.
  const bool listed = buildControllerRecord(c, &*record, *info);
  // Cut short by the stop, or a chipset no longer recognised: the record stays as it was.
  if (listed && !rebuildCut) *record = c;
  rebuilding = false;
}

namespace {

// A copy of what `pick` selects from the current part under the cache lock, or from the previous
// part under its own lock when the cache lock cannot be had.
template <typename Result, typename Pick>
Result readCache(qevStoreLibInterface& lib, Pick pick) {
  if (lib.takeLock()) {
    // takeLock has already locked the mutex, so the guard adopts it and only sees to the release.
    // The copy is made while the lock is held.
    std::lock_guard<std::mutex> g(qevStoreLibInterface::storeLibCacheLock, std::adopt_lock);
    return pick(true);
  }
  // The cache lock is not held on this path, so this does not reverse the order of the rebuilds,
  // which take the previous lock while holding the cache lock. The answer may be one rebuild old.
  std::lock_guard<std::mutex> g(qevStoreLibInterface::storeLibPreviousLock);
  return pick(false);
}

template <typename Map>
typename Map::mapped_type entryOf(const Map& map, uint32_t id) {
  // The result is a copy, so it stays valid after the lock is released. An unknown id gives an
  // empty list, the same as a controller with nothing attached.
  auto it = map.find(id);
  return it != map.end() ? it->second : typename Map::mapped_type();
}

}  // namespace

std::vector<qevStoreLibInterface::CTRL_INFO> qevStoreLibInterface::getControllerCollection() {
  // The lambda returns by value, so the chosen list is copied inside readCache under whichever
  // lock was taken.
  return readCache<std::vector<CTRL_INFO>>(
      *this, [this](bool current) { return current ? ctrlInfoList : prevCtrlInfoList; });
}

qevStoreLibInterface::CTRL_INFO qevStoreLibInterface::getControllerInventory(
    uint32_t controllerId) {
  for (const CTRL_INFO& c : getControllerCollection())
    if (c.controllerId == controllerId) return c;
  // An id that is not found gives a record with id 0xFFFFFFFF instead of an error, so callers test
  // controllerId before relying on the other fields.
  CTRL_INFO none;
  none.controllerId = 0xFFFFFFFF;
  return none;
}

int qevStoreLibInterface::getControllerID(std::string pciLocation) {
  // The location is compared as exact text and the first match wins. A result of -1 means that no
  // record has it.
  for (const CTRL_INFO& c : getControllerCollection())
    if (c.pciLocation == pciLocation) return static_cast<int>(c.controllerId);
  return -1;
}

std::vector<qevStoreLibInterface::PD_INFO> qevStoreLibInterface::getPDInventoryForCtrl(
    uint32_t controllerId) {
  // Both branches look up the same controller id, one in the current map and one in the previous
  // map, so the caller is not told which copy answered.
  return readCache<std::vector<PD_INFO>>(*this, [this, controllerId](bool current) {
    return entryOf(current ? pdInfoMap : prevPdInfoMap, controllerId);
  });
}

std::vector<qevStoreLibInterface::LD_INFO> qevStoreLibInterface::getLDInventoryForCtrl(
    uint32_t controllerId) {
  // Drives and volumes are fetched by separate calls with separate locking. A rebuild may fall
  // between them, so a member serial number here need not appear in a drive list fetched earlier.
  return readCache<std::vector<LD_INFO>>(*this, [this, controllerId](bool current) {
    return entryOf(current ? ldInfoMap : prevLdInfoMap, controllerId);
  });
}
