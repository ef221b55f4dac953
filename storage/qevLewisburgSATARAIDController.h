// qevLewisburgSATARAIDController: the chipset SATA RAID controller, driven through the generic
// sysfs path of qevStorageController (no vendor library).
//
// What it adds to the base class:
//   - the firmware version from the platform report of the host's mdadm ("<mdadm>
//     --detail-platform | /usr/bin/grep -e "Version : " -e "Controller : "", a fixed command run
//     through qev::commands(); <mdadm> is "/usr/sbin/mdadm", else "/sbin/mdadm", whichever is
//     readable and executable). The report is read once per process (again only while running
//     the command fails) and kept in a process-wide cache without a lock: only the storage
//     manager's thread reaches it.
//   - a fixed number of controller ports per platform family and drive slots from ATA device
//     numbers (lewisburgMaxPorts, lewisburgSlotFromOffset);
//   - ports ordered by SCSI host number, once per discovery (portsOrdered), and trimmed to the
//     platform's port count;
//   - its own event texts and its own policy for the shared drive synchronisation
//     (storage/qevDriveListSync.h), which follows drives also by their SCSI link, carries
//     attributes over from the previous discovery and reports a vanished drive once instead of
//     keeping a placeholder.
// The class registers its class entry (claimDevice, refreshVendorInterfaceCache) in
// qevRegistryManager<_QEV_STORAGE_CONTROLLER_CLASS_METADATA> while libqev loads; it registers no
// factory. Its claim takes the family-1 rows of the controller-model table only.
//
// Locking and threads: as the base class (controllerLock guards the records; the generic
// discovery, which runs under its factory's mutex, writes the port list); everything runs on the
// storage manager's thread.
#ifndef QEV_STORAGE_QEVLEWISBURGSATARAIDCONTROLLER_H
#define QEV_STORAGE_QEVLEWISBURGSATARAIDCONTROLLER_H

#include <cstdint>
#include <string>

#include "storage/qevStorageController.h"

class qevLewisburgSATARAIDController : public qevStorageController {
 public:
  qevLewisburgSATARAIDController() = default;
  ~qevLewisburgSATARAIDController() override = default;

  // The class entry's claim: true for a chipset SATA RAID model (family 1); *out then holds a new
  // controller with one reference, or null when it could not be created.
  static bool claimDevice(uint32_t chipsetID, uint32_t boardID, std::string& pciAddress,
                          bool firstPass, qevStorageController** out);
  // Does nothing.
  static void refreshVendorInterfaceCache();

  // The base discovery with the ports reordered; the record handed out says Protocol "SATA"
  // (the stored one keeps "SAS/SATA").
  int discoverInventory(qevStorageControllerInfo& info) override;
  // The version the mdadm report gives for this controller's PCI address (malloc), or null.
  char* discoverFirmwareVersion() override;
  // Slot from the drive's ATA device number: 0 with Slot set, or -1 with Slot "-1".
  int discoverPhysicalDiskSlotNumber(qevDiskInfo& drive) override;
  // Orders and trims the ports once per discovery, then the base rule.
  int computeControllerStatus() override;
  std::string formatControllerEventInfoString(STORAGE_EVENT_INFO_TYPE type) override;
  // Caller holds controllerLock.
  void synchronizePhysicalDrivesInventory() override;

  // The slot number for the drive's ATA device number relative to the lowest ATA device number
  // of the ports (ports without one take no part), or -1.
  int getDiskSlotNumberFromATADeviceNumber(qevDiskInfo& drive);
  // The platform's port count (hides the base one); 0 with a warning (once per process) on an
  // unknown platform family.
  uint64_t getMaxSupportedControllerPorts();

 private:
  bool portsOrdered = false;
};

// The platform table: ports per platform family (8 on "7305PID94617702", 4 on
// "7305PID94718824" and "7305PID94718813", 0 otherwise) and the slot number of a port offset
// (offset + 1, offset, offset, and -1 on any other family).
uint64_t lewisburgMaxPorts(const std::string& platformFamily);
int lewisburgSlotFromOffset(const std::string& platformFamily, int offset);
// Strict weak ordering of port names by the SCSI host number after their first "/host"; names
// without a number sort after all numbered ones.
bool lewisburgPortBefore(const std::string& a, const std::string& b);

namespace qev {
namespace testing {
// Replaces the readable-and-executable test of the mdadm paths (null restores access(2)) and
// forgets the cached report, so that the next look-up runs the command again.
void setMdadmProgramCheck(bool (*check)(const char* path));
void resetMdadmReport();
}  // namespace testing
}  // namespace qev

#endif  // QEV_STORAGE_QEVLEWISBURGSATARAIDCONTROLLER_H
