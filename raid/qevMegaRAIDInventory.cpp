// The MegaRAID drive and volume inventories: storage records from the storelib cache.
#include <stdio.h>
#include <strings.h>

#include <vector>

#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "hardware/qevPhysLocInterface.h"
#include "raid/qevIOLoadingHelper.h"
#include "raid/qevMegaRAID9560.h"
#include "raid/qevMegaRAIDController.h"
#include "storage/qevStorageTables.h"

namespace {
const char kTag[] = "STOR_MR";
const char kNoLocation[] = "FFFFFFFFFFFFFFFF";
// The low 16 bits hold the vendor id and the high 16 bits the device id, so device 0x005D of
// vendor 0x1000 gives 0x005D1000. Board values are built the same way from the subsystem ids.
constexpr uint32_t kChipset3108 = 0x005D1000;
// Models whose drives sit in the chassis drive bays.
bool inChassisBays(uint32_t chipset, uint32_t board) {
  return (chipset == kChipset3108 && (board == 0x93631000 || board == 0x9A631000)) ||
         qev::mr9560::is9560(chipset, board);
}
bool externalDrives(uint32_t chipset, uint32_t board) {
  return chipset == 0x00971000 && board == 0x30A01000;
}

// The first of the 25 state texts equal to text without regard to case; Unknown when none is.
QEV_RESOURCE_STATE stateFromText(const std::string& text) {
  // The position of a text is cast straight to the enum, so the order of qevResourceStateMap must
  // match the order of QEV_RESOURCE_STATE. A text added to the table needs this bound raised as
  // well, or it reads as Unknown.
  for (int i = 0; i < 25; ++i) {
    if (strcasecmp(text.c_str(), qevResourceStateMap[i]) == 0)
      return static_cast<QEV_RESOURCE_STATE>(i);
  }
  return QEV_STATE_UNKNOWN;
}
}  // namespace

// Returns true when the inventory must be held back. Both discovery methods then answer 0 with an
// empty list, so a caller cannot tell a gated controller from one without drives or volumes by the
// return value.
bool qevMegaRAIDController::inventoryGated(const char* what) {
  const qev::mr9560::Gate gate = qev::mr9560::gate(chipsetID, boardID, pciLocation);
  if (gate == qev::mr9560::Gate::kOpen) return false;
  if (gate == qev::mr9560::Gate::kOtherMaker) {
    QEV_LOG_DEBUG(kTag,
                  "No %s inventory will be reported for MegaRAID 9560 [%s] on non-YOX system.",
                  what, pciLocation.c_str());
    return true;
  }
  if (gate == qev::mr9560::Gate::kNotCompliant) {
    QEV_LOG_DEBUG(kTag,
                  "Either MegaRAID 9560 [0x%04X, 0x%04X] @ [%s] or its %s chassis not compliant "
                  "with I/O loading "
                  "rules. %s inventory with not be reported.",
                  chipsetID, boardID, pciLocation.c_str(), what[0] == 'P' ? "hosting" : "housing",
                  what);
    // The flag belongs to the controller and is shared by the PD and LD passes, so the warning
    // appears once however often either inventory runs. The debug line above repeats each time.
    if (!isLoadingRuleWarningLogged) {
      QEV_LOG_WARNING(
          kTag,
          "MegaRAID 9560 [0x%04X, 0x%04X] @ [%s] or its server chassis not compliant with I/O "
          "loading "
          "rules. Physical drives and RAID volumes attached to this controller may not be "
          "reported/monitored.",
          chipsetID, boardID, pciLocation.c_str());
      isLoadingRuleWarningLogged = true;
    }
    return true;
  }
  return true;  // the inspection is disabled: held back without a line
}

// Copies the cached fields into the record, then works out the physical location from the
// controller model. Event state and event health are not touched here; the caller carries them
// over from the last inventory.
void qevMegaRAIDController::discoverPhysicalDiskAttributes(qevDiskInfo& disk,
                                                           qevStoreLibInterface::PD_INFO& cached) {
  disk.setProtocol(cached.interfaceType);
  disk.setMediaType(cached.mediaType);
  disk.setHealth(getHealthEnum(static_cast<int>(cached.health)));
  disk.setState(stateFromText(cached.stateText));
  char slot[32];
  // The slot text is enclosure id, colon, slot number: enclosure 252 and slot 3 give "252:3". The
  // inventory compares this text to recognise a drive, so a change of format would break the match
  // with records already held.
  snprintf(slot, sizeof slot, "%d:%d", static_cast<int>(cached.enclosureId),
           static_cast<int>(cached.slotNumber));
  disk.setSlot(slot);
  disk.setModel(cached.model);
  disk.setSerialNumber(cached.serialNumber);
  disk.setCapacityBytes(cached.capacityBytes);
  disk.setRevision(cached.revision);
  disk.setManufacturer(cached.vendor);

  // This value stays in place when the controller model is in neither group below, so such drives
  // still get a location string.
  std::string location = kNoLocation;
  // This is a copy taken from the cache. When the cache has no record of the controller, the copy
  // has id 0xFFFFFFFF and no location was filled in by a rebuild.
  qevStoreLibInterface::CTRL_INFO ctrl =
      qevStoreLibInterface::getInstance()->getControllerInventory(storeLibCtrlId);
  qevPhysLocInterface* locations = qevPhysLocFactory::getPhysLocInterface();
  const uint32_t chipset = getChipsetID();
  const uint32_t board = getBoardID();
  if (inChassisBays(chipset, board)) {
    const std::string pci = getPciLocation();
    // Outside the platform family tested next, the slot number is used as the bay number without
    // any shift.
    int bay = static_cast<int>(cached.slotNumber);
    if (qevUtils::getPlatformFamily() == qev::family::kFirst) {
      int box = -1, offset = 0;
      // Both outputs start at values the checks reject or leave harmless, and the call's own
      // result is tested first. A box of 0 or a negative offset counts as undetermined even when
      // the call succeeds.
      if (qevIOLoadingHelper::getZVStorageEnclosureBoxNumberAndDriveBayOffset(pci, box, offset) &&
          box > 0 && offset >= 0) {
        QEV_LOG_DEBUG(kTag,
                      "MegaRAID controller [0x%04X, 0x%04X] @ [%s]: ZV enclosure box # [%d] and "
                      "Drive bay offset [%d].",
                      chipset, board, pci.c_str(), box, offset);
        // Box 2 starts eight bays further on. With box 2, offset 0 and slot 3 the bay becomes 11,
        // while box 1 with the same offset gives bay 3. The debug line above shows the offset
        // before this step.
        if (box == 2) offset += 8;
        bay = static_cast<int>(cached.slotNumber) + offset;
      } else {
        QEV_LOG_DEBUG(kTag,
                      "Unable to determine ZV enclosure box # [%d] and drive bay offset [%d] for "
                      "MegaRAID controller "
                      "[0x%04X, 0x%04X] @ [%s] in chassis compliant with I/O loading rules. PD PL "
                      "will be reported as "
                      "FFFFFFFFFFFFFFFF.",
                      box, offset, chipset, board, pci.c_str());
        // One warning per controller is enough, because this branch is reached again for each
        // drive at each inventory.
        if (!isBayOffsetWarningLogged) {
          QEV_LOG_WARNING(
              kTag,
              "Unable to determine enclosure box # [%d] and/or drive bay offset [%d] for MegaRAID "
              "9560 "
              "controller [0x%04X, 0x%04X] @ [%s] in I/O-loading-rules-compliant classis. Physical "
              "location for attached disk drives may be reported as FFFFFFFFFFFFFFFF.",
              box, offset, chipset, board, pci.c_str());
          isBayOffsetWarningLogged = true;
        }
        // A bay of -1 marks the position as undetermined, so the plain slot number is not passed
        // off as a bay. The location lookup below still runs with it.
        bay = -1;
      }
    }
    location = locations->getPhysLocForChassisDriveSlot(pci, bay);
  } else if (externalDrives(chipset, board)) {
    location = locations->getPhysLocForExternalDrive(ctrl.pciLocation);
  } else {
    QEV_LOG_DEBUG(kTag,
                  "Unrecognized or unsupported MegaRAID controller model [%08X, %08X] @ [%s].",
                  chipset, board, ctrl.pciLocation.c_str());
  }
  QEV_LOG_DEBUG(kTag, "Disk on MegaRAID HBA @ pciloc=[%s] at slot=[%s]: phyloc=[%s]",
                ctrl.pciLocation.c_str(), disk.getSlot().c_str(), location.c_str());
  disk.setPhysicalLocation(location);
  // The part number lookup receives a separate, terminated character buffer, so the cached model
  // string is not exposed to it.
  std::vector<char> model(cached.model.begin(), cached.model.end());
  model.push_back('\0');
  disk.setPartNumber(getDiskPartNumber(model.data(), nullptr));
}

// Rebuilds diskInfoList from the cache under the controller's lock and carries each known drive's
// event status across. It then synchronises the list with the last one and copies out the drives
// not flagged missing. The lock is recursive, so a thread already holding it may call this.
int qevMegaRAIDController::discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& out) {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  // The old list must be saved before the clear, since the matching below reads event status from
  // it.
  lastDiskInfoList = diskInfoList;
  diskInfoList.clear();
  out.clear();
  QEV_LOG_DEBUG(kTag, "discoverPhysicalDiskInventory for ctrl %d", storeLibCtrlId);
  if (inventoryGated("PD")) return 0;
  std::vector<qevStoreLibInterface::PD_INFO> cached =
      qevStoreLibInterface::getInstance()->getPDInventoryForCtrl(storeLibCtrlId);
  for (qevStoreLibInterface::PD_INFO& pd : cached) {
    QEV_LOG_DEBUG(kTag, "discoverPhysicalDiskInventory SN:%s", pd.serialNumber.c_str());
    qevDiskInfo disk;
    discoverPhysicalDiskAttributes(disk, pd);
    for (qevDiskInfo& last : lastDiskInfoList) {
      // Serial number and slot must both agree. A drive moved from "252:3" to "252:4" is therefore
      // treated as new and does not inherit its old event status.
      if (last.getSerialNumber() == disk.getSerialNumber() && last.getSlot() == disk.getSlot()) {
        disk.setEventState(last.getEventState());
        disk.setEventHealth(last.getEventHealth());
        break;
      }
    }
    // A drive with no known event status starts from what the controller reports now, which gives
    // later comparisons a baseline.
    if (disk.getEventState() == QEV_STATE_UNKNOWN) disk.setEventState(disk.getState());
    if (disk.getEventHealth() == QEV_HEALTH_UNKNOWN) disk.setEventHealth(disk.getHealth());
    diskInfoList.push_back(disk);
  }
  synchronizePhysicalDrivesInventory();
  // Drives flagged missing stay in diskInfoList but are left out of the answer, so the two lists
  // can differ in length.
  for (qevDiskInfo& d : diskInfoList)
    if (!d.getDeviceMissing()) out.push_back(d);
  return 0;
}

// Follows the same steps as the drive inventory, with the durable name as the key.
int qevMegaRAIDController::discoverLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& out) {
  std::lock_guard<std::recursive_mutex> guard(controllerLock);
  lastLogicalDiskInfoList = logicalDiskInfoList;
  logicalDiskInfoList.clear();
  out.clear();
  QEV_LOG_DEBUG(kTag, "Gathering volume inventory for MegaRAID controller @ %s [0x%X, 0x%X].",
                pciLocation.c_str(), chipsetID, boardID);
  if (inventoryGated("LD")) return 0;
  populateDeviceNameMap();
  std::vector<qevStoreLibInterface::LD_INFO> cached =
      qevStoreLibInterface::getInstance()->getLDInventoryForCtrl(storeLibCtrlId);
  for (qevStoreLibInterface::LD_INFO& ld : cached) {
    QEV_LOG_DEBUG(kTag, "discoverLogicalDiskInventory %d", ld.targetId);
    qevLogicalDiskInfo volume;
    char id[16];
    snprintf(id, sizeof id, "%d", static_cast<int>(ld.targetId));
    volume.setLogicalDiskID(id);
    volume.setDurableName(ld.durableName);
    volume.setCapacityBytes(ld.capacityBytes);
    volume.setState(stateFromText(ld.stateText));
    volume.setHealth(getHealthEnum(static_cast<int>(ld.health)));
    for (qevLogicalDiskInfo& last : lastLogicalDiskInfoList) {
      // The durable name alone identifies a volume, so one whose target id changed keeps its event
      // status. The consistency values copied here have no source in the cache record and would be
      // lost at each inventory without this step.
      if (last.getDurableName() == volume.getDurableName()) {
        volume.setEventState(last.getEventState());
        volume.setEventHealth(last.getEventHealth());
        volume.setLastCCResult(last.getLastCCResult());
        volume.setErrorInCurrentPass(last.getErrorInCurrentPass());
        volume.setCCEventMessage(last.getCCEventMessage());
        break;
      }
    }
    if (volume.getEventState() == QEV_STATE_UNKNOWN) volume.setEventState(volume.getState());
    if (volume.getEventHealth() == QEV_HEALTH_UNKNOWN) volume.setEventHealth(volume.getHealth());
    // The members are drive serial numbers, which getPhyDiskListForLD later looks up in
    // diskInfoList.
    for (std::string& member : ld.memberDrives) volume.addPhysicalDisk(member);
    volume.setRAIDLevel(ld.raidLevel);
    volume.setDeviceName(getLogicalDeviceName(ld.durableName));
    logicalDiskInfoList.push_back(volume);
  }
  synchronizeLogicalDiskInventory();
  for (qevLogicalDiskInfo& v : logicalDiskInfoList)
    if (!v.getDeviceMissing()) out.push_back(v);
  return 0;
}

// Resolves each member serial number to a copy of the first drive record carrying it. Members
// without a record are skipped, so the result may be shorter than the volume's member list.
// Results are appended without clearing out, and no lock is taken here although the inventory
// methods rewrite diskInfoList under controllerLock.
void qevMegaRAIDController::getPhyDiskListForLD(qevLogicalDiskInfo& volume,
                                                std::vector<qevDiskInfo>& out) {
  for (size_t i = 0; i < volume.getPhysicalDiskListSize(); ++i) {
    if (diskInfoList.empty()) continue;
    const std::string member = volume.getPhysicalDisk(i);
    for (qevDiskInfo& d : diskInfoList) {
      if (d.getSerialNumber() == member) {
        out.push_back(d);
        break;
      }
    }
  }
}
