// qevStoreLibDecode: the bounded readers of the RAID library's records.
//
// Everything the library answers is outside input. These helpers read a text only within its
// field (up to the first NUL or the field's end), clamp counts to their table bounds and format
// with bounded formatting, so no record, however filled, makes a reader run past a buffer. The
// cache builders and the fuzz harness use them.
//
// Pure functions without state; safe from any thread.
#ifndef QEV_RAID_QEVSTORELIBDECODE_H
#define QEV_RAID_QEVSTORELIBDECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/qevFixedText.h"
#include "raid/qevStoreLibRecords.h"

namespace qevStoreLibDecode {

// text with every white-space character removed (inside the text too).
std::string removeWhiteSpace(const std::string& text);

// count clamped to bound.
inline uint32_t clampCount(uint32_t count, uint32_t bound) {
  return count < bound ? count : bound;
}

// "%.04x:%.02x:%.02x.%.01x" of segment, bus, device and function (lower-case hexadecimal).
std::string pciLocation(const qevStoreLibPciInfo& pci);

// The 16 identifier bytes as 32 lower-case hexadecimal digits, in record order.
std::string durableName(const uint8_t (&identifier)[16]);

// The interface text of the drive information's interface byte (its upper four bits).
std::string interfaceType(uint8_t interfaceByte);

// The serial number of a unit-serial-number page of `length` bytes: true when more than 4 bytes
// came back and byte 1 is the page code 0x80; serial = the smallest of (length - 4), the page
// length (bytes 2..3, big-endian) and 99 bytes from offset 4, white space removed.
bool vpdSerialNumber(const uint8_t* page, unsigned long length, std::string& serial);

// True when a vendor log page of `length` bytes (at least 28) carries the marker "YXD0" at
// offset 24. readOk is set when the page is long enough to count as read.
bool vendorLogMarker(const uint8_t* page, unsigned long length, bool& readOk);

// a x b, or the largest 64-bit value when the product does not fit.
inline uint64_t saturatedProduct(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// A volume's size in bytes: (blocks x blockSize) cut to whole MiB, all in 64 bits; a product that
// does not fit saturates.
uint64_t volumeCapacityBytes(uint64_t blocks, uint64_t blockSize);

// The description text of a controller event, within its 128-byte field.
inline std::string eventDescription(const qevStoreLibMrEvent& evt) {
  return qev::fixedText(evt.description);
}

}  // namespace qevStoreLibDecode

#endif  // QEV_RAID_QEVSTORELIBDECODE_H
