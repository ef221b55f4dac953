// qevStorageTables: the fixed vocabularies and tables of the storage subsystem and the small free
// functions that look things up in them or convert raw device data.
//
//  - The state and health vocabulary (storage/qevResourceStatus.h, included here); its two text
//    tables are defined with these tables.
//  - gStorageHbaList: the supported controller models (MAX_STORAGE_HBA_LIST rows). For every
//    chipset the rows with a specific board come before the row that accepts any board (board 0),
//    so the first match is the most specific one.
//  - gStorageDriveList: the drive models with the system maker's part numbers per platform family
//    (MAX_STORAGE_DRIVE_LIST rows of fixed-size texts). The part numbers of both tables are the
//    maker's product data: they come from data/storage_tables.txt, which the build turns into
//    the rows; rows the data file does not fill are empty and never match.
//  - sysfs_attr, connectorTypes, SCSI_Protocol_Identifiers: texts of the generic controller path.
//
// None of the functions logs or throws. Texts returned as const char* live as long as the
// process. Functions that take a char* buffer from the caller write only within it.
//
// Thread-safety: all tables are fixed when the library loads and never change; every function
// may be called from any thread (getDiskPartNumber reads the cached platform family).
#ifndef QEV_STORAGE_QEVSTORAGETABLES_H
#define QEV_STORAGE_QEVSTORAGETABLES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/qevResourceStatus.h"

// Controller family flags of gStorageHbaList and of a controller; 255 selects every family.
constexpr uint8_t STORAGE_FAMILY_INTEL_SATA_RAID = 1;
constexpr uint8_t STORAGE_FAMILY_LSI_MEGARAID = 2;
constexpr uint8_t STORAGE_FAMILY_ADAPTEC_SMARTRAID = 4;
constexpr uint8_t STORAGE_FAMILY_ALL = 255;

// One supported controller model. chipsetID: PCI device id << 16 | vendor id (0 would match any
// chipset; no row uses it). boardID: subsystem device id << 16 | subsystem vendor id, 0 = any.
struct _QEV_STORAGE_HBA_INFO {
  uint32_t chipsetID;
  uint32_t boardID;
  const char* partNumber;  // never null; "" when the maker gives none
  uint8_t familyFlags;
  const char* modelName;
};

extern const uint64_t MAX_STORAGE_HBA_LIST;  // 13
extern const _QEV_STORAGE_HBA_INFO gStorageHbaList[];

constexpr size_t QEV_DRIVE_MODEL_SIZE = 41;        // terminating NUL included
constexpr size_t QEV_DRIVE_PART_NUMBER_SIZE = 33;  // terminating NUL included

// One qualified drive model. Every field is NUL-terminated within its size; an empty model (or
// alternative model) never matches.
struct _QEV_STORAGE_DRIVE_INFO {
  char model[QEV_DRIVE_MODEL_SIZE];
  char altModel[QEV_DRIVE_MODEL_SIZE];
  // The part-number column (qev::family::PartNumberColumn::kPartNumber): platform families
  // "7305PID94718813/24".
  char partNumberRQMW[QEV_DRIVE_PART_NUMBER_SIZE];
  // The spare part-number column (kSparePartNumber): platform family "7305PID94617702".
  char partNumberZV[QEV_DRIVE_PART_NUMBER_SIZE];
};

extern const uint64_t MAX_STORAGE_DRIVE_LIST;  // 83
extern const _QEV_STORAGE_DRIVE_INFO gStorageDriveList[];

// Path suffixes appended to "/sys/class/scsi_host/<host>" by the generic controller path.
constexpr size_t QEV_SYSFS_ATTR_COUNT = 16;
extern const char* const sysfs_attr[QEV_SYSFS_ATTR_COUNT];
// "Unknown", "Reserved", "Internal", "External". Exported; no caller.
extern const char* const connectorTypes[4];
// Protocol names by the 4-bit SCSI protocol identifier.
extern const char* const SCSI_Protocol_Identifiers[16];

// Selects a controller's event-information text (generic controller status).
enum STORAGE_EVENT_INFO_TYPE {
  STORAGE_EVENT_INFO_PORTS_ONLINE = 1,
  STORAGE_EVENT_INFO_PORTS_DEGRADED = 2,
  STORAGE_EVENT_INFO_PORTS_CRITICAL = 3,
};

// The model name of the first gStorageHbaList row whose family flags share a bit with familyMask
// (0: any family), whose chipset id is 0 or equal, and whose board id is 0 or equal; null when no
// row matches. familyFlags (optional) receives that row's flags, 0 when none matched. The ids are
// compared with the 32-bit table values.
const char* getStorageControllerModel(uint64_t chipsetID, uint64_t boardID, uint8_t familyMask,
                                      uint8_t* familyFlags = nullptr);

// The part number of the row with exactly this chipset and board id (a row's board 0 matches only
// board 0), or "". With a buffer, the text is also copied into it, cut to bufferSize - 1 bytes
// and terminated; bufferSize 0 writes nothing. No row: "" and the buffer untouched.
std::string getHBAPartNumber(uint32_t chipsetID, uint32_t boardID, char* buffer = nullptr,
                             size_t bufferSize = 0);

// Trims model in place (trailing white space becomes NUL), finds the first gStorageDriveList row
// whose model or alternative model equals the trimmed text exactly, and answers that row's part
// number for the running platform family: the ZV column on "7305PID94617702", the RQMW column on
// "7305PID94718824" and "7305PID94718813", "" on any other family. An empty trimmed text or no
// row: "" and the buffer untouched. The buffer is written like getHBAPartNumber's.
std::string getDiskPartNumber(char* model, char* buffer = nullptr, size_t bufferSize = 0);

// out = the low 16 bits of id as lower-case hexadecimal without prefix or leading zeros
// (0x10E21000 gives "1000").
void getControllerVendorID(uint32_t id, std::string& out);

// The position of the first "/" of path that is followed by four hexadecimal digits and ":"
// (the start of a PCI address with its domain), or null.
char* strstr_pcilocation(char* path);

// Overwrites trailing white space with NUL and returns the first character that is not white
// space (the text is not moved). White space as the C library classifies it, read as unsigned.
char* trim_surrounding_whitespace(char* text);

// Writes 2 * wordCount characters of an ATA string into buffer: for each 16-bit little-endian
// word from wordOffset on, its second byte and then its first. No NUL is written. Always 0.
int get_ata_string(char* buffer, const uint8_t* identifyData, uint64_t wordOffset,
                   uint64_t wordCount);

// Euclid's greatest common divisor; gcd(a, 0) = a.
int64_t compute_gcd(int64_t a, int64_t b);

// Converts text (strtoll, base 0: "0x1F", "010", decimal, leading blanks, a sign) into value:
//   0 success (value written); -1 below the 64-bit range; -2 above it; -3 invalid argument;
//   -6 empty text; -7 characters after the number or no number; -4 below INT32_MIN;
//   -5 above INT32_MAX. value is written only on success.
int string_to_int(const char* text, int32_t& value);

#endif  // QEV_STORAGE_QEVSTORAGETABLES_H
