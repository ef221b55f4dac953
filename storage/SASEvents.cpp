// Storage events: the two forms every storage event is raised with, and the storage test events
// with their sample records.
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevEventIds.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "storage/SASResourceManager.h"

namespace {
// Raises storage events by packing an inventory record's variable data into a qevEvent and handing
// it to a qevEventHandler. Real events come in through the two generateEvent forms with a record
// filled by the caller and carry the source "QEV". generateTestEvent picks a sample record by
// event id, fills it with fixed values and sends it with the source "QEV-CLI", so the two kinds
// can be told apart.
const char* const kModuleName = "SASHBA";
const char* const kPartNumber = "NotAvailable";
const char* const kInjected = "Injected Event";

// The sample's description for the running platform family ("" on any other).
std::string sampleDescription(const char* pci, const char* zvSlot, const char* rqmwSlot) {
  const std::string family = qevUtils::getPlatformFamily();
  // On kFirst the first sample gives "PCI 0000:00:17.0 r001u01p0i00"; on kSecond and kThird the
  // same address is followed by "r001i01s00".
  if (family == qev::family::kFirst) return std::string("PCI ") + pci + " " + zvSlot;
  if (family == qev::family::kSecond || family == qev::family::kThird)
    return std::string("PCI ") + pci + " " + rqmwSlot;
  return "";
}

// The record is read through getVariableData while the event is built, so fill it completely
// before this call.
void raise(int eventID, const std::string& location, bool isServiceEvent, qevInventoryBase& record,
           const char* source) {
  qevEvent event(eventID, location, kModuleName, isServiceEvent, qevUtils::getTime(), kPartNumber,
                 record.getVariableData(), source);
  qevEventHandler handler;
  handler.generateEvent(event);
}
}  // namespace

void SASResourceManager::generateEvent(int eventID, std::string physicalLocation,
                                       bool isServiceEvent, qevInventoryBase& record) {
  raise(eventID, physicalLocation, isServiceEvent, record, "QEV");
}

// Builds the event itself because raise needs a location; this constructor takes neither a
// location nor a part number.
void SASResourceManager::generateEvent(int eventID, bool isServiceEvent, qevInventoryBase& record) {
  qevEvent event(eventID, kModuleName, isServiceEvent, qevUtils::getTime(),
                 record.getVariableData(), "QEV");
  qevEventHandler handler;
  handler.generateEvent(event);
}

// The id decides which type of record is sent. An id without a case raises nothing, and the caller
// is not told.
void SASResourceManager::generateTestEvent(int eventID, std::string physicalLocation,
                                           bool isServiceEvent) {
  switch (eventID) {
    case qev::event::kControllerRecovered:
    case qev::event::kControllerCritical: {
      qevStorageControllerInfo c;
      c.setModel("Intel C600/X79 series chipset SATA RAID Controller");
      c.setFirmwareVersion("5.0.0.1139");
      c.setProtocol("SAS/SATA");
      c.setManufacturer("Intel Corporation");
      c.setPhysicalLocation(physicalLocation);
      c.setDescription(sampleDescription("0000:00:17.0", "r001u01p0i00", "r001i01s00"));
      // Marks the record itself as injected, beside the source of the event.
      c.setEventInfoString(kInjected);
      raise(eventID, physicalLocation, isServiceEvent, c, "QEV-CLI");
      break;
    }
    case qev::event::kDriveFailed:
    case qev::event::kDrivePredictiveFailure:
    case qev::event::kDriveRecovered: {
      qevDiskInfo d;
      d.setSlot("2");
      d.setPhysicalLocation(physicalLocation);
      d.setSerialNumber("SAMPLE01");
      d.setModel("SAMPLEDRV1TB");
      // 1,953,525,168 sectors of 512 bytes, the usual size of a 1 TB drive.
      d.setCapacityBytes(1000204886016ULL);
      d.setProtocol("SAS/SATA");
      d.setManufacturer("YX");
      d.setMediaType("HDD");
      d.setRevision("SN03");
      d.setEventInfoString(kInjected);
      raise(eventID, physicalLocation, isServiceEvent, d, "QEV-CLI");
      break;
    }
    case qev::event::kVolumeDegraded:
    case qev::event::kVolumeRecovered: {
      qevLogicalDiskInfo v;
      v.setDurableName("0123456789ABCDEF0123456789ABCDEF");
      v.setRAIDLevel("RAID1");
      // Slightly below the sample drive's 1000204886016 bytes, so the volume fits on such a drive.
      v.setCapacityBytes(999653638144ULL);
      // The same serial number as in the sample drive event, so the two samples fit together.
      std::string member = "SAMPLE01";
      v.addPhysicalDisk(member);
      v.setDeviceName("/dev/sde");
      v.setEventInfoString(kInjected);
      // The volume record gets no location, and physicalLocation is not used for these ids.
      raise(eventID, "NotAvailable", isServiceEvent, v, "QEV-CLI");
      break;
    }
    case qev::event::kBatteryNotice:
    case qev::event::kBatteryTest1180:
    case qev::event::kBatteryFault1181:
    case qev::event::kBatteryFault1182:
    // The battery events are sent with a controller record, here one with a serial number, unlike
    // the controller sample above.
    case qev::event::kBatteryFault1183: {
      qevStorageControllerInfo c;
      c.setModel("Adaptec SmartRAID 3154-24i Controller");
      c.setSerialNumber("SAMPLECTL01");
      c.setFirmwareVersion("1.98-0");
      c.setProtocol("SAS/SATA");
      c.setPhysicalLocation(physicalLocation);
      c.setDescription(sampleDescription("0000:24:00.0", "r001u01p0i03", "r001i01s03"));
      c.setEventInfoString(kInjected);
      raise(eventID, physicalLocation, isServiceEvent, c, "QEV-CLI");
      break;
    }
    default:
      break;
  }
}
