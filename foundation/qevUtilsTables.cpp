// Load-time tables of the utilities, built in this order: the PCI vendor-name map, the MegaRAID
// 9560 I/O loading rules and their rule book, then the utilities' own (empty) state. Keeping them
// in one translation unit fixes that order.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevIOLoadingRules.h"
#include "foundation/qevPCIVendors.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"  // this file's copies of the version texts, built first

namespace {

struct VendorRow {
  const char* id;
  const char* name;
};

// Constant-initialised, so it is complete before any dynamic initialiser runs.
constexpr VendorRow kVendorRows[] = {
#include "foundation/qevPCIVendorsTable.inc"
};

std::map<std::string, std::string> buildVendorMap() {
  std::map<std::string, std::string> m;
  for (const VendorRow& r : kVendorRows) m.emplace_hint(m.end(), r.id, r.name);
  return m;
}

constexpr uint32_t kMegaRaid9560 = 0x10E21000;
constexpr uint32_t kCard8i = 0x40101000;
constexpr uint32_t kCard16i = 0x40001000;

}  // namespace

const std::map<std::string, std::string> qevPCIVendorsMap = buildVendorMap();

const std::vector<_QEV_IO_LOADING_RULE> ZV_MEGARAID_9560_IO_LOADING_RULEBOOK = {
    {"Torvik MegaRAID 9560 8SFF Low-Cost", {{kMegaRaid9560, kCard8i, "03", 1, 0}}},
    {"Torvik MegaRAID 9560 8SFF Half-Width", {{kMegaRaid9560, kCard16i, "03", 1, 0}}},
    {"Torvik MegaRAID 9560 8SFF Full-Width",
     {{kMegaRaid9560, kCard16i, "03", 1, 0}, {kMegaRaid9560, kCard16i, "08", 1, 0}}},
    {"Torvik MegaRAID 9560 10SFF Mixed-Width",
     {{kMegaRaid9560, kCard16i, "03", 1, 0}, {kMegaRaid9560, kCard8i, "08", 2, 0}}},
    {"Torvik MegaRAID 9560 10SFF Full-Width",
     {{kMegaRaid9560, kCard16i, "03", 1, 0},
      {kMegaRaid9560, kCard16i, "08", 1, 0},
      {kMegaRaid9560, kCard8i, "05", 2, 0}}},
};

const std::string ReleaseFile = "/etc/os-release";
const std::string _ReleaseFile = "/etc/os-release";

// The utilities' own state, empty until the host-fact functions fill it.
std::map<std::string, std::string> qevUtils::geoIDMap;
std::map<std::string, std::string> qevUtils::fcNameMap;
std::map<std::string, std::pair<std::string, std::string>> qevUtils::fcGeoIDMap;
std::string qevUtils::OSVersion;
std::string qevUtils::OSName;
std::string qevUtils::platformFamily;
std::string qevUtils::systemManufacturer;
std::string qevUtils::geoIDSplitExpression;
std::string qevUtils::primaryIPv4Address;
std::string qevUtils::auxIPv4Address;
bool qevUtils::smbiosVmwareInit = false;
