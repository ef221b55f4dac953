/*
 * Finds a manufacturer name by one of two routes: the SMBIOS text for an on-board card, or a
 * vendor map lookup of the subsystem vendor id for an add-in card. When the caller has no id, the
 * PCI list file is scanned for one, which goes back through the subVendorId reference as well as
 * into the lookup. No method returns a status, so a failure shows only as a log line and an empty
 * or unchanged output.
 */
#include "hardware/PCIeManufacturerResolver.h"

#include <errno.h>
#include <string.h>

#include <fstream>

#include "foundation/platformCheck.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevPCIVendors.h"
#include "foundation/qevUtils.h"
#include "hardware/qevPhysLocInterface.h"

namespace {

const char kTag[] = "MFR";

std::string vendorName(const std::string& id) {
  auto it = qevPCIVendorsMap.find(id);
  return it == qevPCIVendorsMap.end() ? std::string() : std::string(it->second);
}

bool wordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "SubVendor ID" with neither neighbour a letter, digit or underscore.
bool hasSubVendorWords(const std::string& line) {
  static const std::string kPhrase = "SubVendor ID";
  // The search resumes after a rejected hit: in "SubVendor IDs, SubVendor ID 0x1028" the first is
  // refused for the s behind it and the second is accepted.
  for (size_t at = line.find(kPhrase); at != std::string::npos; at = line.find(kPhrase, at + 1)) {
    bool before = at > 0 && wordChar(line[at - 1]);
    size_t end = at + kPhrase.size();
    bool after = end < line.size() && wordChar(line[end]);
    if (!before && !after) return true;
  }
  return false;
}

// The third field, fields separated by runs of blanks and tabs; empty when there are fewer.
std::string thirdField(const std::string& line) {
  // In "SubVendor ID 0x1028" the phrase itself takes up fields 0 and 1, so field 2 is 0x1028.
  size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string::npos) return "";
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    if (field == 2) return line.substr(start, end - start);
    pos = end;
  }
  return "";
}

}  // namespace

void PCIeManufacturerResolver::fetchManufacturer(std::string pciAddress, std::string& subVendorId,
                                                 std::string& manufacturer) {
  int where = qevPhysLocFactory::getPhysLocInterface()->checkIfPCICardIsOnBoard(pciAddress);
  if (where == 2) {
    fetchManufacturerFromSmbios(manufacturer);
    if (manufacturer.empty())
      QEV_LOG_DEBUG(kTag, "Unable to fetch manufacturer name for OnBoard cards");
  } else if (where == 3) {
    if (!subVendorId.empty())
      manufacturer = vendorName(subVendorId);
    else
      fetchManufacturerFromOS(pciAddress, subVendorId, manufacturer);
    if (manufacturer.empty()) {
      QEV_LOG_DEBUG(kTag,
                    "Unable to fetch manufacturer name for PCI Subsystem Vendor ID : 0x%s as there "
                    "is no mapping vendor information.",
                    subVendorId.c_str());
    }
  } else {
    QEV_LOG_DEBUG(kTag,
                  "Unable to fetch manufacturer name for PCI device : %s as it is neither OnBoard "
                  "nor Add-in device",
                  pciAddress.c_str());
  }
}

void PCIeManufacturerResolver::fetchManufacturerFromSmbios(std::string& manufacturer) {
  manufacturer = platformCheck::getCardManufacturer();
}

void PCIeManufacturerResolver::fetchManufacturerFromOS(std::string pciAddress,
                                                       std::string& subVendorId,
                                                       std::string& manufacturer) {
  std::string id;
  getSubvendorID(pciAddress, id);
  if (!id.empty()) {
    // Only the six-character form loses its prefix: 0x1028 becomes 1028, the bare form the vendor
    // map is keyed by.
    if (id.size() == 6 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X'))
      subVendorId = id.substr(2);
    else
      subVendorId = id;
  }
  // Testing id as well means that an id the caller already had is not looked up when the file gave
  // none; manufacturer then keeps its value.
  if (!subVendorId.empty() && !id.empty()) manufacturer = vendorName(subVendorId);
}

void PCIeManufacturerResolver::getSubvendorID(std::string pciAddress, std::string& subVendorId) {
  std::string path = qev::layout().tmpDir() + "/qev_hwlist.txt";
  std::ifstream in(path);
  if (!in.is_open()) {
    // Saved first, since later calls may change errno.
    int err = errno;
    QEV_LOG_INFO(kTag, "Error(%s) occurred in identifying SubVendor id for %s", strerror(err),
                 pciAddress.c_str());
    return;
  }
  const std::string opener = pciAddress + ":";
  bool inBlock = false;
  std::string line;
  qevUtils utils;
  while (std::getline(in, line)) {
    // The line that opens a block is itself searched for the phrase. An empty line closes the
    // block, and a later line with the address can open another.
    if (!inBlock) {
      if (line.find(opener) == std::string::npos) continue;
      inBlock = true;
    } else if (line.empty()) {
      inBlock = false;
      continue;
    }
    if (hasSubVendorWords(line)) utils.trimLeadingTrailingSpaces(thirdField(line), subVendorId);
  }
}
