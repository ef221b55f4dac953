// qevSmbiosGen: writes SMBIOS table files from a short JSON description, for the SMBIOS reader's
// tests, the fuzz seeds and the simulated host.
//
// Output: the 32-bit "_SM_" entry point (with its "_DMI_" intermediate anchor and valid
// checksums) followed directly by the structure table, the layout the reader expects from the
// host's SMBIOS device. With "entryPointLength": 32 and the anchor at offset 0 the same file is
// also a dump that `dmidecode --from-dump` reads (it takes the table from offset 32).
//
// Description (every member optional unless said otherwise):
//   {
//     "version": [2, 8],          SMBIOS major, minor
//     "anchorOffset": 0,          file offset of "_SM_" (zero bytes before it); not a multiple
//                                 of 4 hides the entry point from the reader
//     "entryPointLength": 31,     Entry Point Length byte; the table starts this far after "_SM_"
//     "tableLengthExtra": 0,      Structure Table Length is the real length plus this (a length
//                                 past the data)
//     "truncate": 0,              bytes cut off the end of the file (a truncated last structure)
//     "endOfTable": true,         append a type-127 structure
//     "structures": [ ... ]       in table order
//   }
// Structure: "type" (required), "handle" (default 0x0100 + position), "length" (formatted
// length; a smaller one cuts the formatted area, a larger one pads it with zeros), "strings"
// (explicit string set, replacing the one built from the text fields), "missingDoubleNul" (the
// string set is closed by a single NUL), "raw" (hex bytes of the formatted area after the 4-byte
// header, for any type). Text fields take a text (numbered in order; the empty text is string 0)
// or a number (used as the string number as is, e.g. one beyond the set).
//   type 1:  manufacturer, productName, version, serialNumber, uuid (32 hex digits, bytes in
//            stored order), wakeUpType, skuNumber, family              default length 27
//   type 9:  designation, slotType, busWidth, currentUsage, slotLength, id, characteristics1,
//            characteristics2, pci ("ssss:bb:dd.f"; absent: 0xffff:ff, devfn 0xff)  length 17
//   type 41: designation, deviceType, enabled (bit 7 of the type, default true), instance, pci
//                                                                        default length 11
//
// Thread-safety: plain functions without shared state.
#ifndef QEV_SIM_SMBIOSGEN_QEVSMBIOSGEN_H
#define QEV_SIM_SMBIOSGEN_QEVSMBIOSGEN_H

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qevsim {

// The file bytes; throws std::runtime_error for a description it cannot build.
std::vector<uint8_t> buildSmbiosTable(const Json::Value& description);
// Same from a JSON text.
std::vector<uint8_t> buildSmbiosTableFromText(const std::string& jsonText);
// Builds and writes the file; false with a reason in *error on failure.
bool writeSmbiosTable(const Json::Value& description, const std::string& path, std::string* error);

}  // namespace qevsim

#endif  // QEV_SIM_SMBIOSGEN_QEVSMBIOSGEN_H
