// Tables of the utilities: the PCI vendor-name map (built by the compiler), then, at load time and
// in this order, the MegaRAID 9560 I/O loading rules and their rule book and the utilities' own
// (empty) state. Keeping them in one translation unit fixes that order.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevIOLoadingRules.h"
#include "foundation/qevLayout.h"
#include "foundation/qevPCIVendors.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"  // this file's copies of the version texts, built first

namespace {

struct VendorRow {
  const char* id;
  const char* name;
};

// The generated rows, read only by the compiler below (never emitted): the map is built from them
// into one block of read-only data.
constexpr VendorRow kVendorRows[] = {
#include "foundation/qevPCIVendorsTable.inc"
};
constexpr size_t kVendorCount = sizeof kVendorRows / sizeof kVendorRows[0];

constexpr size_t textLength(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

constexpr size_t vendorTextSize() {
  size_t n = 0;
  for (const VendorRow& r : kVendorRows) n += 4 + textLength(r.name);
  return n;
}

constexpr int hexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The key's four lower-case hexadecimal digits as a number; -1 for any other text.
constexpr long vendorKey(const char* s, size_t n) {
  if (n != 4) return -1;
  long v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int d = hexValue(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

struct VendorData {
  uint16_t ids[kVendorCount];
  uint32_t offsets[kVendorCount + 1];
  char texts[vendorTextSize()];
  bool valid;  // every key four lower-case hexadecimal digits, keys ascending, names non-empty
};

constexpr VendorData buildVendorData() {
  VendorData d{};
  d.valid = true;
  size_t at = 0;
  long previous = -1;
  for (size_t i = 0; i < kVendorCount; ++i) {
    const VendorRow& r = kVendorRows[i];
    const size_t idLength = textLength(r.id), nameLength = textLength(r.name);
    const long key = vendorKey(r.id, idLength);
    if (key <= previous || nameLength == 0) d.valid = false;
    previous = key;
    d.ids[i] = static_cast<uint16_t>(key < 0 ? 0 : key);
    d.offsets[i] = static_cast<uint32_t>(at);
    for (size_t k = 0; k < 4 && k < idLength; ++k) d.texts[at + k] = r.id[k];
    at += 4;
    for (size_t k = 0; k < nameLength; ++k) d.texts[at++] = r.name[k];
  }
  d.offsets[kVendorCount] = static_cast<uint32_t>(at);
  return d;
}

constexpr VendorData kVendorData = buildVendorData();
static_assert(kVendorData.valid,
              "PCI vendor rows: keys must be four lower-case hexadecimal "
              "digits in ascending order, names non-empty");

constexpr uint32_t kMegaRaid9560 = qev::mr9560::kChipset;
constexpr uint32_t kCard8i = qev::mr9560::kBoard8i;
constexpr uint32_t kCard16i = qev::mr9560::kBoard16i;

}  // namespace

const qevPCIVendorTable qevPCIVendorsMap(kVendorData.ids, kVendorData.offsets, kVendorData.texts,
                                         kVendorCount);

qevPCIVendorTable::const_iterator qevPCIVendorTable::find(std::string_view key) const {
  const long k = vendorKey(key.data(), key.size());
  if (k < 0) return end();
  const uint16_t* it = std::lower_bound(ids_, ids_ + n_, static_cast<uint16_t>(k));
  if (it == ids_ + n_ || *it != k) return end();
  return const_iterator(this, static_cast<size_t>(it - ids_));
}

std::string_view qevPCIVendorTable::at(std::string_view key) const {
  const const_iterator it = find(key);
  if (it == end()) throw std::out_of_range("qevPCIVendorsMap::at");
  return it->second;
}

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

// The built-in layout's path; a layout a test installs later does not change them.
const std::string ReleaseFile = qev::Layout().osReleaseFile;
const std::string _ReleaseFile = qev::Layout().osReleaseFile;

// The utilities' own state, empty until the host-fact functions fill it.
std::map<std::string, std::string> qevUtils::geoIDMap;
std::map<std::string, std::string> qevUtils::fcNameMap;
std::map<std::pair<std::string, std::string>, std::string> qevUtils::fcPortNameMap;
std::map<std::string, std::pair<std::string, std::string>> qevUtils::fcGeoIDMap;
std::string qevUtils::OSVersion;
std::string qevUtils::OSName;
std::string qevUtils::platformFamily;
std::string qevUtils::systemManufacturer;
std::string qevUtils::geoIDSplitExpression;
std::string qevUtils::primaryIPv4Address;
std::string qevUtils::auxIPv4Address;
bool qevUtils::smbiosVmwareInit = false;
