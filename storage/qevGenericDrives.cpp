// The generic drive path of the controller base class: drive discovery through the SCSI layer's
// sysfs classes and the drives' SCSI generic nodes, the drive manufacturer rule, the port
// numbers, and the drive status rule (health, temperature and wear through SG_IO).
//
// Paths are built below qev::layout().sysRoot and .devRoot in 256-byte buffers with the bounded
// append; link targets are read terminated and bounded. Only node names of the form "sg<digits>"
// are opened. Every text a reader hands out is released. The SCSI generic descriptors are owned
// by qev::UniqueFd: one opened for a skipped drive is closed before the next drive, those of the
// kept drives when the discovery ends; the records only borrow them.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSysfs.h"
#include "foundation/qevUniqueFd.h"
#include "foundation/qevUtils.h"
#include "hardware/qevAtaCommands.h"
#include "hardware/qevPhysLocInterface.h"
#include "hardware/qevScsiCommands.h"
#include "hardware/qevScsiSysfs.h"
#include "storage/qevBoundedText.h"
#include "storage/qevStorageController.h"

namespace {

const char* const kTag = "STOR_CTLR";
const char* const kNoLocation = "FFFFFFFFFFFFFFFF";

using Text = std::unique_ptr<char, decltype(&free)>;
// Gives a text that a reader allocated to a Text, which frees it at the end of its scope. Null is
// allowed and simply tests false.
Text take(char* p) {
  return Text(p, free);
}

// The target of the symbolic link at path, terminated; false when it cannot be read.
bool readLinkTarget(const char* path, char (&target)[256]) {
  // readlink() does not terminate its result, so one byte of the buffer is kept back for the
  // terminator. A target longer than 255 characters is cut without an error.
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return true;
}

// The number after the first "<key>" of text when it reads as "<key>%d".
bool numberAfter(const char* text, const char* key, int& value) {
  // Only the first occurrence of key is tried. For a target containing "/ata3/host2/" the key
  // "/ata" gives 3; on failure value keeps what the caller put there, which is -1 at the call
  // sites.
  const char* p = strstr(text, key);
  if (p == nullptr) return false;
  return sscanf(p + strlen(key), "%d", &value) == 1;
}

// "/dev/<node>" of the drive's SCSI generic node; false when it has none of the form "sg<digits>".
bool sgNodePath(const std::string& link, std::string& path) {
  Text node = take(get_ScsiGeneric(link.c_str()));
  // The name becomes part of a path that is opened for reading and writing, so it is checked
  // before it is joined to devRoot. path stays untouched when the check fails.
  if (!node || !qevSgNodeName(node.get())) return false;
  path = qev::layout().devRoot + "/" + node.get();
  return true;
}

// Identify data is a row of 16-bit words with the low byte first: word 217 sits in bytes 434 and
// 435, and the bytes 0x01 0x00 there give 1.
uint16_t identifyWord(const uint8_t* id, size_t word) {
  return static_cast<uint16_t>(id[2 * word] | id[2 * word + 1] << 8);
}

// Trimmed ATA string of count words from word on.
std::string ataString(const uint8_t* id, uint64_t word, uint64_t count) {
  // count is in words of two characters, so the 20 words of a model make 40 characters and fit
  // buf. The result becomes a std::string before buf goes out of scope.
  char buf[256] = {0};
  get_ata_string(buf, id, word, count);
  return trim_surrounding_whitespace(buf);
}

bool isAcs2OrLater(int32_t majorRevision) {
  // majorRevision is the raw identify word 80, in which bit 9 stands for ACS-2 and higher bits for
  // later standards. 0x01F0 has no bit set from 9 up and gives false; 0x03F0 gives true.
  // sataRule() uses this to decide whether to ask for the temperature page.
  return (majorRevision & 0xFE00) != 0;
}

// The ATA identity of a drive whose vendor says "ATA".
void readAtaIdentity(qevDiskInfo& disk, int fd) {
  uint8_t id[512] = {0};
  size_t length = sizeof id;
  // On failure the record keeps the values already read from sysfs; on success the ATA fields
  // below replace serial number, revision and model.
  if (get_ata_identify_device_info(fd, id, &length) != 0) return;
  QEV_LOG_DEBUG(kTag, "Gathering inventory from ATA device.");
  disk.setProtocol("ATA");
  disk.setSerialNumber(ataString(id, 10, 10));
  disk.setRevision(ataString(id, 23, 4));
  std::string model = ataString(id, 27, 20);
  disk.setModel(model);
  char modelBuf[256] = {0};
  qevBoundedAppend(modelBuf, sizeof modelBuf, model.c_str());
  disk.setPartNumber(getDiskPartNumber(modelBuf));
  uint16_t nmrr = identifyWord(id, 217);
  // 1 means a drive without rotating parts, and 0x0401 to 0xFFFE is a speed in revolutions per
  // minute; 0x1C20, for example, is 7200 and gives HDD. Any other value, such as 0 for not
  // reported, leaves the media type as it was.
  if (nmrr == 1)
    disk.setMediaType("SSD");
  else if (nmrr >= 0x0401 && nmrr <= 0xFFFE)
    disk.setMediaType("HDD");
  uint16_t sataCaps = identifyWord(id, 76);
  // 0 and 0xFFFF say that the word holds no SATA capabilities, and the protocol then stays at
  // plain ATA.
  if (sataCaps != 0 && sataCaps != 0xFFFF) disk.setProtocol("SATA");
  uint16_t major = identifyWord(id, 80);
  disk.setATAMajorRevision(major);
  QEV_LOG_DEBUG(kTag,
                "%s: ATA Info: Serial#=%s FW=%s Model=%s Part#=%s NMRR=0x%X Capability=0x%X "
                "ATA_Rev=0x%X [%s]",
                disk.getOSSCSILink().c_str(), disk.getSerialNumber().c_str(),
                disk.getRevision().c_str(), disk.getModel().c_str(), disk.getPartNumber().c_str(),
                nmrr, sataCaps, major, isAcs2OrLater(major) ? "ACS-2 or later" : "Non ACS-2");
}

}  // namespace

// --- Drive discovery ---------------------------------------------------------------------------

namespace {

// The per-drive steps for one entry of the scsi_device class; true with disk filled when the
// drive is kept, its descriptor then handed to owner (the record holds the same number).
bool discoverOneDrive(qevStorageController& ctl, const char* name, qevDiskInfo& disk,
                      qev::UniqueFd& owner) {
  const std::string pci = ctl.getPciLocation();
  char path[256] = {0};
  qevBoundedAppend(path, sizeof path, (qev::layout().sysRoot + "/class/scsi_device/").c_str());
  qevBoundedAppend(path, sizeof path, name);
  disk.setOSSCSILink(name);

  char target[256];
  if (!readLinkTarget(path, target)) {
    QEV_LOG_DEBUG(kTag, "%s: readlink failed! (%d) Skipping device %s.", name, errno, path);
    return false;
  }
  QEV_LOG_DEBUG(kTag, "%s: Scsi Link %s  -- buffer %s", name, target, path);
  // The slashes on both sides make the PCI address match as a whole component of the link target,
  // which ties the drive to this controller. The test runs before any node is opened, so drives of
  // other controllers are left alone.
  std::string member = "/" + pci + "/";
  if (strstr(target, member.c_str()) == nullptr) {
    QEV_LOG_DEBUG(kTag, "%s: Skipping device since it is not hosted by controller at %s.", name,
                  pci.c_str());
    return false;
  }
  QEV_LOG_DEBUG(kTag, "%s: Device is presented by controller 0x%X 0x%X @ [%s]", name,
                ctl.getChipsetID(), ctl.getBoardID(), pci.c_str());
  int ata = -1;
  if (numberAfter(target, "/ata", ata)) disk.setATADeviceNumber(ata);

  std::string node;
  if (!sgNodePath(name, node)) {
    QEV_LOG_DEBUG(kTag, "%s: Failed to get generic device.", name);
    return false;
  }
  disk.setOSDeviceName(node);
  // O_NONBLOCK keeps open() from waiting when another process holds the node exclusively; the open
  // fails instead and the drive is skipped.
  qev::UniqueFd sg(open(node.c_str(), O_RDWR | O_NONBLOCK));
  if (!sg) {
    QEV_LOG_DEBUG(kTag, "%s: Unable to open %s: (%d %d). Skipping device.", name, node.c_str(), -1,
                  errno);
    return false;
  }
  const int fd = sg.get();
  // The record only borrows the number. It has to be set this early because the manufacturer
  // lookup further down reads the drive through the handle in the record.
  disk.setOSSGHandle(fd);
  // A skipped drive's descriptor closes with sg on the way out.
  auto skip = [&]() {
    disk.setOSSGHandle(-1);
    return false;
  };

  Text model = take(get_DiskModel(name));
  if (model && strcasestr(model.get(), "LOGICAL VOLUME") != nullptr) {
    QEV_LOG_INFO(kTag, "%s: Skipping logical drive %s", name, node.c_str());
    return skip();
  }
  if (!is_direct_access_block_device(name)) {
    QEV_LOG_INFO(kTag, "%s: Skipping since it is not a direct-access block device", name);
    return skip();
  }

  // Page 80 comes first because discoverPhysicalDiskStatus() later compares its serial number with
  // the stored one; the inquiry text is a fallback.
  Text serial = take(get_unit_sn_from_sysfs_vpd_pg80(name));
  if (serial) {
    QEV_LOG_DEBUG(kTag, "%s: Disk serialnum from page 80: %s", name, serial.get());
  } else {
    serial = take(get_unit_sn_from_sysfs_inquiry(name));
    if (serial) QEV_LOG_DEBUG(kTag, "%s: Disk serialnum from inquiry: %s", name, serial.get());
  }
  if (serial) {
    const char* trimmed = trim_surrounding_whitespace(serial.get());
    if (*trimmed != '\0') disk.setSerialNumber(trimmed);
  }

  if (model) {
    QEV_LOG_DEBUG(kTag, "%s: Disk Model %s", name, model.get());
    char* trimmed = trim_surrounding_whitespace(model.get());
    disk.setModel(trimmed);
    disk.setPartNumber(getDiskPartNumber(trimmed));
  }

  if (disk.getCapacityBytes() == 0) {
    // Sizes count in units of 512 bytes: 2048 sectors make 1048576 bytes. From 2^55 sectors on the
    // product no longer fits 64 bits.
    unsigned long long sectors = get_BlockSize(name);
    // An unreadable size (all bits set) is an unknown capacity.
    if (sectors == ~0ULL) sectors = 0;
    // A size beyond 64 bits of bytes saturates, as the RAID sizes do, instead of wrapping.
    uint64_t bytes;
    if (__builtin_mul_overflow(static_cast<uint64_t>(sectors), uint64_t{512}, &bytes))
      bytes = UINT64_MAX;
    QEV_LOG_DEBUG(kTag, "%s: Drv size %lu Blocks, %lu bytes", name,
                  static_cast<unsigned long>(sectors), static_cast<unsigned long>(bytes));
    disk.setCapacityBytes(bytes);
  }

  Text rev = take(get_sas_DiskRev(name));
  if (rev) {
    QEV_LOG_DEBUG(kTag, "%s: SCSI PhyDrvFWRev %s", name, rev.get());
    disk.setRevision(trim_surrounding_whitespace(rev.get()));
  }

  Text vendor = take(get_DiskVendor(name));
  // The vendor field is padded to eight characters, so the comparison includes the five blanks. A
  // protocol set here also skips the transport query below.
  if (vendor && strcmp(vendor.get(), "ATA     ") == 0) {
    QEV_LOG_DEBUG(kTag, "%s: Device %s: Found an ATA disk", name, node.c_str());
    disk.setProtocol("ATA");
  }
  if (disk.getProtocol().empty()) {
    int id = get_scsi_transport_protocol(fd);
    if (id >= 0 && id <= 15) {
      disk.setProtocol(SCSI_Protocol_Identifiers[id]);
      QEV_LOG_DEBUG(kTag, "%s: Device %s: Protocol %d (%s)", name, node.c_str(), id,
                    SCSI_Protocol_Identifiers[id]);
    }
  }
  if (disk.getProtocol().empty() || disk.getProtocol() == "0xf")
    QEV_LOG_DEBUG(kTag, "%s: Unable to identify disk protocol.", name);

  // An ATA drive takes its media type from its identify data, any other from this SCSI query. Both
  // use the same scale, so 1 is an SSD and 15000 (0x3A98) an HDD.
  if (disk.getProtocol() != "ATA") {
    int rate = get_scsi_disk_medium_rotation_rate(fd);
    if (rate == 1)
      disk.setMediaType("SSD");
    else if (rate >= 0x0401 && rate <= 0xFFFE)
      disk.setMediaType("HDD");
    else
      QEV_LOG_DEBUG(kTag, "%s: Unable to determine media type (0x%x).", name, rate);
  } else {
    readAtaIdentity(disk, fd);
  }

  std::string manufacturer;
  ctl.discoverPhysicalDiskManufacturer(disk, manufacturer);
  disk.setManufacturer(manufacturer);
  ctl.discoverPhysicalDiskSlotNumber(disk);

  // The all-F location remains when the slot text is not a number; only a parsed bay is looked up.
  std::string location = kNoLocation;
  int32_t bay = -1;
  std::string slot = disk.getSlot();
  int rc = string_to_int(slot.c_str(), bay);
  if (rc == 0)
    location = qevPhysLocFactory::getPhysLocInterface()->getPhysLocForChassisDriveSlot(pci, bay);
  QEV_LOG_DEBUG(kTag,
                "%s: Disk Device [%s] @ slot [%s] on HBA pciloc=[%s]: phyloc=[%s] (slot=[%d], "
                "ret=[%d])",
                name, node.c_str(), slot.c_str(), pci.c_str(), location.c_str(), bay, rc);
  disk.setPhysicalLocation(location);

  if (!ctl.validatePhysicalDisk(disk)) {
    QEV_LOG_DEBUG(kTag, "%s: Not allowed as physical drive during validation.", name);
    return skip();
  }
  // Moving the owner leaves the descriptor number unchanged, so the handle in the record stays
  // valid until the caller closes it.
  owner = std::move(sg);
  return true;
}

}  // namespace

int qevStorageController::discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& drives) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  const std::string pci = getPciLocation();
  QEV_LOG_DEBUG(kTag, "Gathering disk inventory for controller @ %s [0x%X, 0x%X] [%d].",
                pci.c_str(), getChipsetID(), getBoardID(), isRemoved() ? 1 : 0);
  // The drives of a removed controller are not read again; the list keeps the Offline states that
  // processDeviceRemoval() stored.
  if (isRemoved()) {
    QEV_LOG_DEBUG(kTag, "%s: Return last known PD inventory for removed controller.", pci.c_str());
    drives = diskInfoList;
    return 0;
  }
  lastDiskInfoList = diskInfoList;
  diskInfoList.clear();

  // The kept drives' descriptors, open through the synchronisation (the status rule reads the
  // drives through them) and closed together after it.
  std::vector<qev::UniqueFd> descriptors;
  std::string dir = qev::layout().sysRoot + "/class/scsi_device/";
  struct dirent** names = nullptr;
  // scandir() returns -1 on failure and names stays null, so the loop does not run and free() gets
  // a null pointer. alphasort gives the drives a stable order between passes. Each entry and the
  // array itself are separate allocations, so both have to be freed.
  int n = scandir(dir.c_str(), &names, file_select, alphasort);
  for (int i = 0; i < n; ++i) {
    qevDiskInfo disk;
    qev::UniqueFd fd;
    if (discoverOneDrive(*this, names[i]->d_name, disk, fd)) {
      diskInfoList.push_back(disk);
      descriptors.push_back(std::move(fd));
    }
    free(names[i]);
  }
  free(names);

  synchronizePhysicalDrivesInventory();

  descriptors.clear();
  // The records (and the last-known copies the synchronisation made of them) named the closed
  // descriptors; none may be used through them any more.
  for (qevDiskInfo& d : diskInfoList) d.setOSSGHandle(-1);
  // From here on -1 makes discoverPhysicalDiskStatus() open the node for itself, which is how
  // poll() reads the drives between discoveries.
  for (qevDiskInfo& d : lastDiskInfoList) d.setOSSGHandle(-1);

  // Missing drives stay in diskInfoList but are left out of the list handed to the caller.
  drives.clear();
  for (qevDiskInfo& d : diskInfoList)
    if (!d.getDeviceMissing()) drives.push_back(d);
  return 0;
}

void qevStorageController::discoverPhysicalDiskManufacturer(qevDiskInfo drive,
                                                            std::string& manufacturer) {
  std::string link = drive.getOSSCSILink();
  Text vendor = take(get_DiskVendor(link.c_str()));
  if (vendor && strstr(vendor.get(), "ATA") != nullptr) {
    uint8_t page[512] = {0};
    size_t length = 0;
    // The signature occupies bytes 24 to 27, so more than 27 bytes must have been read before it
    // is compared. length starts at 0, which makes an empty reply fail the test.
    if (get_sata_log_vpd_pgD0(drive.getOSSGHandle(), page, &length) == 0 && length > 27 &&
        memcmp(page + 24, "YXD0", 4) == 0)
      manufacturer = "YOX";
  }
  // The vendor text is the fallback, so an ATA drive without the signature ends up with "ATA". A
  // text already in manufacturer would be kept, so callers have to pass an empty string.
  if (manufacturer.empty() && vendor)
    qevUtils().trimLeadingTrailingSpaces(vendor.get(), manufacturer);
  if (manufacturer.empty())
    QEV_LOG_DEBUG(kTag, "Unable to fetch manufacturer name for scsi device : %s", link.c_str());
}

int qevStorageController::getATADeviceNumberForControllerPort(uint64_t portIndex) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  char port[256] = {0};
  qevBoundedAppend(port, sizeof port, getPort(portIndex).c_str());
  char target[256];
  // The port name is used as the path of a link, and the ATA number is taken from the link's
  // target, not from the name.
  if (!readLinkTarget(port, target)) {
    QEV_LOG_DEBUG(kTag, "Unable to determine ATA port number for %s. readlink failed! (%d)", port,
                  errno);
    return -1;
  }
  int ata = -1;
  if (numberAfter(target, "/ata", ata)) return ata;
  QEV_LOG_DEBUG(kTag, "No ATA device number found for %s (%s).", port, target);
  return -1;
}

int qevStorageController::getHostNumberForControllerPort(uint64_t portIndex) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  int host = -1;
  std::string port = getPort(portIndex);
  // The number comes from the name itself, without reading a link. In /sys/class/scsi_host/host5
  // the part scsi_host does not match "/host", as an underscore precedes it, so the result is 5.
  return numberAfter(port.c_str(), "/host", host) ? host : -1;
}

// --- Drive status ------------------------------------------------------------------------------

namespace {

// The arguments go in the order wear, current temperature, maximum, error count; a value that was
// never read prints as -1. Even with four numbers of 11 characters the text is 221 characters long
// and fits the 256-byte buffers.
const char* const kWearTempErrors =
    "[SSD Wear percentage (%d); Threshold (95)], [Current Temp (%d C); Max Operating Temperature "
    "(%d C)], [%d errors reported in Summary SMART error log / Informational Exceptions log page.]";
const char* const kWearErrors =
    "[SSD Wear percentage (%d); Threshold (95)], [%d errors reported in Summary SMART error log / "
    "Informational Exceptions log page.]";

// State, health and text change together, so no text of an earlier status is left behind; Running
// passes an empty one for that reason.
void setStatus(qevDiskInfo& d, QEV_RESOURCE_STATE s, QEV_RESOURCE_HEALTH h, const char* info) {
  d.setState(s);
  d.setHealth(h);
  d.setEventInfoString(info);
}

void sataRule(qevDiskInfo& d, int fd, const std::string& link) {
  int W = -1, T = -1, M = -1;
  if (d.getMediaType() == "SSD") {
    QEV_LOG_DEBUG(kTag, "diskInfo.getIfSSDWearPageSupported() is %d",
                  d.getIfSSDWearPageSupported() ? 1 : 0);
    if (d.getIfSSDWearPageSupported()) {
      W = get_sata_ssd_wear(fd);
      // A drive that refuses the wear page has that noted in its record, so later calls with this
      // record do not ask again. Other failures leave the flag alone, and the query is tried again
      // next time.
      if (W == QEV_SCSI_ILLEGAL_REQUEST || W == QEV_SCSI_ABORTED) {
        QEV_LOG_WARNING(kTag,
                        "%s: The SSD Statistics Page(07h) is not supported by Device Statistics "
                        "Log(04h)",
                        link.c_str());
        d.setIfSSDWearPageSupported(false);
      } else if (W < 0) {
        QEV_LOG_DEBUG(kTag, "%s: Failed to determine ATA SSD wear [%d].", link.c_str(), W);
      }
    }
  }
  bool tempsValid = false;
  if (isAcs2OrLater(d.getATAMajorRevision()) && d.getIfTempPageSupported()) {
    uint8_t* page = nullptr;
    size_t length = 0;
    int rc = get_sata_temp(fd, &page, &length);
    if (rc == QEV_SCSI_ILLEGAL_REQUEST || rc == QEV_SCSI_ABORTED) {
      QEV_LOG_WARNING(kTag,
                      "%s: The Temperature Statistics Page(05h) is not supported by Device "
                      "Statistics Log(04h)",
                      link.c_str());
      d.setIfTempPageSupported(false);
    } else if (rc != 0) {
      QEV_LOG_DEBUG(kTag, "%s: Failed to retrieve ATA temp. (%d)", link.c_str(), rc);
    } else {
      // The line prints bytes up to page[95], so it needs at least 96.
      if (page != nullptr && length >= 96)
        QEV_LOG_DEBUG(kTag,
                      "%s: ATA Temperature Info: [Rev=0x%02x%02x, Page=0x%02x, CT=0x%02x, "
                      "Flags=0x%02x, MT=0x%02x, Flags=0x%02x]",
                      link.c_str(), page[1], page[0], page[2], page[8], page[15], page[88],
                      page[95]);
      // Both readings have to parse; one temperature without the other gives nothing to compare.
      tempsValid =
          sata_parse_current(page, length, &T) == 1 && sata_parse_mcot(page, length, &M) == 1;
      if (!tempsValid)
        QEV_LOG_DEBUG(kTag, "%s: Failed to read ATA temp values from log page. ", link.c_str());
    }
    free(page);
  }
  // A negative result means that the log could not be read, 0 means no errors, and a positive
  // value is reported as the error count.
  int H = get_sata_health(fd);
  // As on the SAS path, the temperature counts only against a real maximum (above 0): a statistic
  // flagged supported but not valid reads as 0 and would make every drive too hot.
  bool hot = tempsValid && M > 0 && T > M;
  char info[256] = "";
  // An unreadable health log outranks everything else and gives Failed. Otherwise one finding is
  // enough for a predictive failure: an error count, a wear of 95 or more, or a valid T = 71
  // against M = 70; T = 70 is still accepted.
  if (H < 0) {
    setStatus(d, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL,
              "Failed to read Summary SMART Error Log from disk drive.");
  } else if (H != 0 || W > 94 || hot) {
    // Without valid temperatures the shorter text is used, so no -1 appears as a temperature.
    if (tempsValid)
      snprintf(info, sizeof info, kWearTempErrors, W, T, M, H);
    else
      snprintf(info, sizeof info, kWearErrors, W, H);
    setStatus(d, QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING, info);
  } else {
    setStatus(d, QEV_STATE_RUNNING, QEV_HEALTH_OK, "");
  }
  QEV_LOG_DEBUG(kTag, "%s: ATA Disk Status: %s %s [S=%s; H=%s] (H=%d, T=%d, M=%d, W=%d)",
                link.c_str(), d.getOSDeviceName().c_str(), d.getMediaType().c_str(),
                qevResourceStateMap[d.getState()], qevResourceHealthMap[d.getHealth()], H, T, M, W);
}

void sasRule(qevDiskInfo& d, int fd, const std::string& link) {
  int W = -1, T = -1, M = -1;
  if (d.getMediaType() == "SSD") {
    W = get_sas_ssd_wear(fd);
    if (W < 0) QEV_LOG_DEBUG(kTag, "%s: Failed to determine SAS SSD wear [%d].", link.c_str(), W);
  }
  bool pageRead = false;
  uint8_t* page = get_sas_temp(fd);
  if (page != nullptr) {
    T = sas_parse_current(page);
    M = sas_parse_mcot(page);
    free(page);
    pageRead = true;
  } else {
    QEV_LOG_DEBUG(kTag, "%s: Failed to determine SAS temp. Looking up unit temp.", link.c_str());
    // This reading serves the texts only: M stays at -1 and pageRead false, so it cannot make the
    // drive count as hot.
    T = get_unit_temp(fd);
  }
  int H = get_sas_health(fd);
  // The temperature counts only against a real reference (above 0) and with a valid reading.
  bool hot = pageRead && M > 0 && T >= 0 && T > M;
  char info[256] = "";
  if (H < 0) {
    setStatus(d, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL,
              "Failed to read Informational Exceptions log page from disk drive.");
  } else if (H != 0 || W > 94 || hot) {
    snprintf(info, sizeof info, kWearTempErrors, W, T, M, H);
    setStatus(d, QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING, info);
  } else {
    setStatus(d, QEV_STATE_RUNNING, QEV_HEALTH_OK, "");
  }
  QEV_LOG_DEBUG(kTag, "%s: SAS Disk Status: %s %s [S=%s; H=%s] (H=%d, T=%d, M=%d, W=%d)",
                link.c_str(), d.getOSDeviceName().c_str(), d.getMediaType().c_str(),
                qevResourceStateMap[d.getState()], qevResourceHealthMap[d.getHealth()], H, T, M, W);
}

}  // namespace

int qevStorageController::discoverPhysicalDiskStatus(qevDiskInfo& drive) {
  const std::string link = drive.getOSSCSILink();
  char info[256];
  int fd = drive.getOSSGHandle();
  qev::UniqueFd own;  // a descriptor opened here for a record that holds none
  if (fd < 0) {
    std::string path;
    if (!sgNodePath(link, path)) {
      QEV_LOG_DEBUG(kTag, "%s: Unable to find scsi generic device. Marking disk as offline.",
                    link.c_str());
      snprintf(info, sizeof info, "SCSI generic device for SCSI link %s not available.",
               link.c_str());
      setStatus(drive, QEV_STATE_OFFLINE, QEV_HEALTH_CRITICAL, info);
      return 0;
    }
    own.reset(open(path.c_str(), O_RDWR | O_NONBLOCK));
    if (!own) {
      // errno is saved at once, since the log calls may change it. ENODEV and ENXIO mean that the
      // device is gone and give Offline; any other error, such as EACCES, gives Failed.
      int err = errno;
      bool gone = err == ENODEV || err == ENXIO;
      if (gone)
        QEV_LOG_DEBUG(kTag, "%s: Unable to open %s: (%d %d). Marking disk as offline.",
                      link.c_str(), path.c_str(), -1, err);
      else
        QEV_LOG_DEBUG(kTag, "%s: Unable to open %s: (%d %d). Marking disk as failed.", link.c_str(),
                      path.c_str(), -1, err);
      snprintf(info, sizeof info,
               "Unable to open SCSI generic device %s (SCSI link: %s). Error number: %d.",
               path.c_str(), link.c_str(), err);
      setStatus(drive, gone ? QEV_STATE_OFFLINE : QEV_STATE_FAILED, QEV_HEALTH_CRITICAL, info);
      manager().requestRebuild();
      return 0;
    }
    fd = own.get();
  }

  bool serialChanged = false;
  // Another drive may have been put under the same SCSI link. The health of the new drive must not
  // be booked on the old record, so this check comes before the status rules. An unreadable page
  // 80 skips the check.
  Text serial = take(get_unit_sn_from_sysfs_vpd_pg80(link.c_str()));
  if (serial) {
    QEV_LOG_DEBUG(kTag, "%s: Disk serialnum from sysfs VPD page 80: %s", link.c_str(),
                  serial.get());
    const char* now = trim_surrounding_whitespace(serial.get());
    std::string stored = drive.getSerialNumber();
    if (stored != now) {
      QEV_LOG_DEBUG(kTag, "%s: Detected change in disk serial number: [%s, %s].", link.c_str(), now,
                    stored.c_str());
      snprintf(info, sizeof info,
               "Detected change in disk serial number (Current serial number: %s; Last known "
               "serial number: %s).",
               now, stored.c_str());
      setStatus(drive, QEV_STATE_OFFLINE, QEV_HEALTH_CRITICAL, info);
      manager().requestRebuild();
      // Keeps the rules below from overwriting the Offline status. The stored serial number is not
      // replaced here, so a later call with the same record finds the mismatch again.
      serialChanged = true;
    }
  }

  if (!serialChanged) {
    const std::string protocol = drive.getProtocol();
    if (protocol == "SATA" || protocol == "ATA") {
      sataRule(drive, fd, link);
    } else if (protocol == "SAS") {
      sasRule(drive, fd, link);
    } else if (!protocol.empty()) {
      QEV_LOG_DEBUG(kTag, "%s: Unknown disk protocol [%s]", link.c_str(), protocol.c_str());
      snprintf(info, sizeof info, "Unknown transport protocol (%s) for disk drive. (SCSI link: %s)",
               protocol.c_str(), link.c_str());
      // A protocol with a name but no rule gives Unknown and not Failed, as nothing was measured;
      // a drive with no protocol at all is Failed.
      setStatus(drive, QEV_STATE_UNKNOWN, QEV_HEALTH_UNKNOWN, info);
    } else {
      setStatus(drive, QEV_STATE_FAILED, QEV_HEALTH_CRITICAL,
                "Unable to determine the transport protocol of the disk drive.");
    }
  }
  return 0;
}
