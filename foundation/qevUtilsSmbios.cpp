// The utilities' reads of the SMBIOS table: system information, the geo-ID map, and the
// manufacturer read of platformCheck::setDirectoryPath. The command-line client builds
// cli/qevCliSmbios.cpp in place of this file: it never reads SMBIOS.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "foundation/platformCheck.h"
#include "foundation/qevFixedText.h"
#include "foundation/qevHostSeams.h"
#include "foundation/qevLayout.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevSmbios.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsLog.h"

namespace {

// Builds the key under which geoIDMap stores a device. devFunc packs the device number in its
// upper five bits and the function in the lower three: bus 0x3b with devFunc 0x19 in segment 0
// gives "0000:3b:03.1". The masks keep each field at its fixed width.
std::string pciKey(unsigned segment, unsigned bus, unsigned devFunc) {
  char key[32];
  snprintf(key, sizeof key, "%04x:%02x:%02x.%x", segment & 0xffff, bus & 0xff,
           (devFunc & 0xff) >> 3, devFunc & 7);
  return key;
}

// The text after the designation's first blank (the whole designation without one), at most
// limit characters.
std::string afterFirstBlank(const std::string& designation, size_t limit) {
  // "Slot 12 left" gives "12 left". A designation that ends at its first blank gives an empty
  // text.
  size_t blank = designation.find(' ');
  std::string rest = blank == std::string::npos ? designation : designation.substr(blank + 1);
  return rest.substr(0, limit);
}

}  // namespace

// SMBIOS trouble is only logged; the two paths at the end are set in every case.
void platformCheck::setDirectoryPath() {
  if (SmBiosInit() != 0) {
    int e = errno;
    char line[512];
    snprintf(line, sizeof line, "Error starting SMBIOS table, Error : %d , Reason : %s", e,
             strerror(e));
    qev::syslogLine(LOG_INFO, line);
  } else {
    void* records = nullptr;
    uint32_t count = 0;
    if (getSmbiosRecordsByType(1, &records, &count) != 0) {
      char line[128];
      snprintf(line, sizeof line, "Unable to fetch smbios type %d record", 1);
      qev::syslogLine(LOG_WARNING, line);
    }
    // Tested separately from the fetch result, so a buffer is released even when the fetch
    // reported an error or the count is zero.
    if (records != nullptr) {
      if (count > 0) cardManufacturer() = static_cast<DmiSystemInfo*>(records)[0].manufacturer;
      free(records);
    }
  }
  payloadPath() = qev::layout().installDir;
  qevStartupFile() = qev::layout().startupPrefix;
}

// smbiosVmwareInit is set only on success, and the other two functions test it before they ask for
// records. initGeoIDMap calls smbiosDeinit at its end, so setSystemInformation belongs between
// this call and that one.
void qevUtils::initializeSMBIOS() {
  if (qev::hostSystem().smbiosInit() != 0) {
    int err = errno;
    QEV_UTILS_DEBUG("Error starting SMBIOS table, Error : %d , Reason : %s", err, strerror(err));
    return;
  }
  smbiosVmwareInit = true;
  QEV_UTILS_DEBUG("SMBIOS table initiated");
}

void qevUtils::setSystemInformation() {
  // Cleared before any early return, so a failed read leaves no old family behind.
  // systemManufacturer is not cleared and keeps its earlier value in that case.
  platformFamily.clear();
  if (!smbiosVmwareInit) {
    QEV_UTILS_WARNING(
        "SMBIOS module could not be initialized. Hence, QEV system information will not be "
        "populated.");
    return;
  }
  void* records = nullptr;
  uint32_t count = 0;
  // A failed call, a null buffer and a zero count are handled alike. The free below accepts null,
  // so it fits all three.
  if (qev::hostSystem().smbiosRecords(1, &records, &count) != 0 || records == nullptr ||
      count == 0) {
    free(records);
    QEV_UTILS_DEBUG("Could not retrieve system information from SMBIOS table.");
    return;
  }
  // first refers into the records buffer, so both texts must be stored in their strings before the
  // buffer is freed.
  const DmiSystemInfo& first = static_cast<const DmiSystemInfo*>(records)[0];
  platformFamily = qev::fixedText(first.family);
  QEV_UTILS_DEBUG("platformFamily is [%s]", platformFamily.c_str());
  systemManufacturer = qev::fixedText(first.manufacturer);
  QEV_UTILS_DEBUG("System Manufacturer is [%s]", systemManufacturer.c_str());
  free(records);
}

// Fills geoIDMap from system slots (type 9) and then onboard devices (type 41). Where both name
// the same PCI address, the onboard entry replaces the slot's. Without SMBIOS both loops are
// skipped and the map is printed as it stands.
void qevUtils::initGeoIDMap() {
  void* slotRecords = nullptr;
  void* onboardRecords = nullptr;
  uint32_t slotCount = 0, onboardCount = 0;
  if (smbiosVmwareInit) {
    if (qev::hostSystem().smbiosRecords(9, &slotRecords, &slotCount) != 0) {
      QEV_UTILS_DEBUG("Unable to fetch smbios type 9 record");
      // Resetting pointer and count after a failure makes the loop below run zero times and turns
      // the later free into a no-op.
      slotRecords = nullptr;
      slotCount = 0;
    }
    if (qev::hostSystem().smbiosRecords(41, &onboardRecords, &onboardCount) != 0) {
      QEV_UTILS_DEBUG("Unable to fetch smbios type 41 record");
      onboardRecords = nullptr;
      onboardCount = 0;
    }
  } else {
    QEV_UTILS_WARNING("Unable to fetch SMBIOS record, so could not populate GeoID values");
  }

  const DmiSystemSlot* slots = static_cast<const DmiSystemSlot*>(slotRecords);
  for (uint32_t i = 0; slots != nullptr && i < slotCount; ++i) {
    const DmiSystemSlot& s = slots[i];
    std::string designation = qev::fixedText(s.designation);
    QEV_UTILS_DEBUG("designation: %s, segmentGroupNum: 0x%x, busNum: 0x%x, evFuncNum: 0x%x",
                    designation.c_str(), s.segmentGroupNum, s.busNum, s.devFuncNum);
    std::string key = pciKey(s.segmentGroupNum, s.busNum, s.devFuncNum);
    // For families that share the three-group form, the designation's text after its first blank
    // is the geo ID itself; for the others getGeoIDFromDesignation derives it.
    std::string geoID = qev::family::sharesThreeGroupForm(getPlatformFamily())
                            ? afterFirstBlank(designation, std::string::npos)
                            : getGeoIDFromDesignation(designation);
    geoIDMap[key] = geoID;
  }
  free(slotRecords);

  const DmiOnboardDevicesEx* devices = static_cast<const DmiOnboardDevicesEx*>(onboardRecords);
  for (uint32_t i = 0; devices != nullptr && i < onboardCount; ++i) {
    const DmiOnboardDevicesEx& d = devices[i];
    std::string designation = qev::fixedText(d.referenceDesignation);
    // The log shows only the function bits, while the key below uses the whole value: devFuncNum
    // 0x19 is logged as 0x1 but its key ends in "03.1".
    QEV_UTILS_DEBUG("designation: %s, segmentGroupNum: 0x%x, busNum: 0x%x, evFuncNum: 0x%x",
                    designation.c_str(), d.segmentGroupNum, d.busNum, d.devFuncNum & 7);
    std::string key = pciKey(d.segmentGroupNum, d.busNum, d.devFuncNum);
    // Unlike slots, onboard texts are cut to 10 characters, so "NIC 1234567890ab" gives
    // "1234567890".
    std::string geoID = qev::family::sharesThreeGroupForm(getPlatformFamily())
                            ? afterFirstBlank(designation, 10)
                            : getGeoIDFromDesignation(designation);
    geoIDMap[key] = geoID;
  }
  free(onboardRecords);

  // Runs only if the initialisation succeeded, and after the last record has been read and freed.
  if (smbiosVmwareInit) qev::hostSystem().smbiosDeinit();
  printGeoIDMap();
}
