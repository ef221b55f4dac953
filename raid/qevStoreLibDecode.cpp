/*
 * Turns raw fields of RAID library records into text, flags and sizes, working from the arguments
 * alone.
 */
#include "raid/qevStoreLibDecode.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace qevStoreLibDecode {

std::string removeWhiteSpace(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // isspace is undefined for negative values, which a plain char above 0x7F may be, hence the
  // cast.
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

std::string pciLocation(const qevStoreLibPciInfo& pci) {
  char buf[20];
  snprintf(buf, sizeof buf, "%.04x:%.02x:%.02x.%.01x", static_cast<unsigned>(pci.segment),
           static_cast<unsigned>(pci.bus), static_cast<unsigned>(pci.device),
           static_cast<unsigned>(pci.function));
  return buf;
}

std::string durableName(const uint8_t (&identifier)[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : identifier) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string interfaceType(uint8_t interfaceByte) {
  static const char* const kTypes[] = {"Unknown", "Parallel SCSI", "SAS", "SATA", "FC", "NVMe"};
  // 0x52 gives 5, "NVMe"; codes 6 to 15 lie past the table and read as "Unknown".
  unsigned code = interfaceByte >> 4;
  return code < sizeof kTypes / sizeof kTypes[0] ? kTypes[code] : "Unknown";
}

bool vpdSerialNumber(const uint8_t* page, unsigned long length, std::string& serial) {
  // The length test comes first: it guards the read of page[1] and keeps length - 4 from wrapping.
  // On false, serial is left untouched.
  if (length <= 4 || page[1] != 0x80) return false;
  unsigned long n = length - 4;
  unsigned long pageLength = (static_cast<unsigned long>(page[2]) << 8) | page[3];
  // With length 24 and a page length of 10, n drops from 20 to 10.
  if (pageLength < n) n = pageLength;
  if (n > 99) n = 99;
  serial = removeWhiteSpace(qev::fixedText(reinterpret_cast<const char*>(page + 4), n));
  return true;
}

bool vendorLogMarker(const uint8_t* page, unsigned long length, bool& readOk) {
  readOk = length >= 28;
  return readOk && memcmp(page + 24, "YXD0", 4) == 0;
}

uint64_t volumeCapacityBytes(uint64_t blocks, uint64_t blockSize) {
  constexpr uint64_t kMiB = 1048576;
  // The division drops the remainder: 2049 blocks of 512 bytes give 1048576. A saturated product
  // is cut too, to 2^64 - 1048576.
  return saturatedProduct(blocks, blockSize) / kMiB * kMiB;
}

}  // namespace qevStoreLibDecode
