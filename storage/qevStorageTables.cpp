// The storage vocabularies and tables, and the helper functions that read them.
#include "storage/qevStorageTables.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>

#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"

// Holds the storage subsystem's fixed texts and model tables, with the functions that search them
// and convert raw device text. Lookups scan from the first row and stop at the first match, so row
// order decides between rows that both fit. The state texts here are indexed by the numeric value
// of the state, so 12 gives "Linkdown" and 23 "Running"; inserting or reordering an entry shifts
// the meaning of those after it.
const char* const qevResourceStateMap[QEV_RESOURCE_STATE_COUNT] = {
    "Unknown",
    "Bypassed",
    "Cancel",
    "Cancel/Recovery",
    "Created",
    "Degraded",
    "Deleted",
    "Deleted/Recovery",
    "Diagnostic mode",
    "Down",
    "Error",
    "Failed",
    "Linkdown",
    "Loopback",
    "Offline",
    "Online",
    "Optimal",
    "Other",
    "Partially degraded",
    "Predictive failure",
    "Rebuild",
    "Recovering",
    "Recovery",
    "Running",
    "Unconfigured bad",
};

// Indexed by the health value. The order is alphabetical and not by severity: 1 is Critical, 2 is
// OK and 3 is Warning, so the numbers cannot be compared to find the worse one.
const char* const qevResourceHealthMap[QEV_RESOURCE_HEALTH_COUNT] = {"Unknown", "Critical", "OK",
                                                                     "Warning"};

const _QEV_STORAGE_HBA_INFO gStorageHbaList[] = {
#include "qevStorageHbaRows.inc"
};
const uint64_t MAX_STORAGE_HBA_LIST = sizeof(gStorageHbaList) / sizeof(gStorageHbaList[0]);
// Stops the build when the included rows and the expected count drift apart.
static_assert(sizeof(gStorageHbaList) / sizeof(gStorageHbaList[0]) == 13,
              "the controller model table has 13 rows");

const _QEV_STORAGE_DRIVE_INFO gStorageDriveList[] = {
#include "qevStorageDriveRows.inc"
};
const uint64_t MAX_STORAGE_DRIVE_LIST = sizeof(gStorageDriveList) / sizeof(gStorageDriveList[0]);
static_assert(sizeof(gStorageDriveList) / sizeof(gStorageDriveList[0]) == 83,
              "the drive model table has 83 rows");

const char* const sysfs_attr[QEV_SYSFS_ATTR_COUNT] = {
    "/device/../device",
    "/device/../vendor",
    "/device/../subsystem_device",
    "/device/../subsystem_vendor",
    "/board_tracer",
    "/unique_id",
    "/version_fw",
    "/version_bios",
    "/model",
    "/state",
    "/proc_name",
    "/firmware_revision",
    "/device/../../subsystem_device",
    "/device/../../subsystem_vendor",
    "/device/../../vendor",
    "/device/../../device",
};

const char* const connectorTypes[4] = {"Unknown", "Reserved", "Internal", "External"};

// The last five entries repeat their own index in hexadecimal, so each 4-bit value has a printable
// text.
const char* const SCSI_Protocol_Identifiers[16] = {
    "Fibre Channel", "Parallel SCSI", "SSA", "IEEE 1394", "SCSI RDMA Protocol",
    "iSCSI",         "SAS",           "ADT", "ATA",       "UAS",
    "SOP",           "0xb",           "0xc", "0xd",       "0xe",
    "0xf",
};

namespace {

// Copies text into buffer within bufferSize bytes, always terminated.
void copyBounded(const std::string& text, char* buffer, size_t bufferSize) {
  // The zero check also keeps bufferSize - 1 below from wrapping to a huge length.
  if (buffer == nullptr || bufferSize == 0) return;
  // One byte is kept for the NUL: "ABCDEF" into 4 bytes gives "ABC".
  size_t n = text.size() < bufferSize - 1 ? text.size() : bufferSize - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool isHex(char c) {
  // A plain char may be negative, which the C classification functions do not accept, hence the
  // cast.
  return isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

const char* getStorageControllerModel(uint64_t chipsetID, uint64_t boardID, uint8_t familyMask,
                                      uint8_t* familyFlags) {
  if (familyFlags != nullptr) *familyFlags = 0;
  for (uint64_t i = 0; i < MAX_STORAGE_HBA_LIST; ++i) {
    const _QEV_STORAGE_HBA_INFO& row = gStorageHbaList[i];
    // One shared bit is enough: mask 6 accepts rows flagged 2 or 4.
    if (familyMask != 0 && (familyMask & row.familyFlags) == 0) continue;
    if (row.chipsetID != 0 && row.chipsetID != chipsetID) continue;
    if (row.boardID != 0 && row.boardID != boardID) continue;
    if (familyFlags != nullptr) *familyFlags = row.familyFlags;
    return row.modelName;
  }
  return nullptr;
}

std::string getHBAPartNumber(uint32_t chipsetID, uint32_t boardID, char* buffer,
                             size_t bufferSize) {
  for (uint64_t i = 0; i < MAX_STORAGE_HBA_LIST; ++i) {
    const _QEV_STORAGE_HBA_INFO& row = gStorageHbaList[i];
    // No wildcard here, unlike the model lookup: a board known only through a board 0 row gets a
    // model name but no part number.
    if (row.chipsetID == chipsetID && row.boardID == boardID) {
      std::string part = row.partNumber;
      copyBounded(part, buffer, bufferSize);
      return part;
    }
  }
  return "";
}

std::string getDiskPartNumber(char* model, char* buffer, size_t bufferSize) {
  if (model == nullptr) return "";
  const char* trimmed = trim_surrounding_whitespace(model);
  // Unfilled rows hold empty texts, which would compare equal to an empty model, so the search
  // must not start with one.
  if (*trimmed == '\0') return "";
  const _QEV_STORAGE_DRIVE_INFO* found = nullptr;
  for (uint64_t i = 0; i < MAX_STORAGE_DRIVE_LIST && found == nullptr; ++i) {
    const _QEV_STORAGE_DRIVE_INFO& row = gStorageDriveList[i];
    if (strcmp(trimmed, row.model) == 0 || strcmp(trimmed, row.altModel) == 0) found = &row;
  }
  if (found == nullptr) return "";
  std::string part;
  switch (qev::family::partNumberColumn(qevUtils::getPlatformFamily())) {
    case qev::family::PartNumberColumn::kSparePartNumber:
      part = found->partNumberZV;
      break;
    case qev::family::PartNumberColumn::kPartNumber:
      part = found->partNumberRQMW;
      break;
    case qev::family::PartNumberColumn::kNone:
      // Returns before the copy, so the caller's buffer stays untouched.
      return "";
  }
  copyBounded(part, buffer, bufferSize);
  return part;
}

void getControllerVendorID(uint32_t id, std::string& out) {
  // Four hexadecimal digits at most plus the NUL fit easily.
  char text[8];
  snprintf(text, sizeof text, "%x", id & 0xFFFFu);
  out = text;
}

char* strstr_pcilocation(char* path) {
  if (path == nullptr) return nullptr;
  // In "/devices/pci0000:00/0000:3b:00.0" the first two slashes fail on non-hexadecimal letters
  // and the third is returned, so the address starts one character later. When too little text
  // follows a slash, later ones have even less, and the search ends.
  for (char* p = strchr(path, '/'); p != nullptr; p = strchr(p + 1, '/')) {
    // More than five characters after the "/": four hex digits, ":" and at least one more.
    if (strnlen(p + 1, 6) < 6) return nullptr;
    if (isHex(p[1]) && isHex(p[2]) && isHex(p[3]) && isHex(p[4]) && p[5] == ':') return p;
  }
  return nullptr;
}

// The result may point inside the argument, so it must not be freed in its place. A text of blanks
// only becomes empty.
char* trim_surrounding_whitespace(char* text) {
  if (text == nullptr || *text == '\0') return text;
  size_t n = strlen(text);
  while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The buffer needs 2 * wordCount bytes and the data must reach word wordOffset + wordCount. Bytes
// 'T', 'S' in one word come out as "ST".
int get_ata_string(char* buffer, const uint8_t* identifyData, uint64_t wordOffset,
                   uint64_t wordCount) {
  for (uint64_t i = 0; i < wordCount; ++i) {
    const uint8_t* word = identifyData + 2 * (wordOffset + i);
    buffer[2 * i] = static_cast<char>(word[1]);
    buffer[2 * i + 1] = static_cast<char>(word[0]);
  }
  return 0;
}

int64_t compute_gcd(int64_t a, int64_t b) {
  // For 48 and 18 the pairs run (18, 12), (12, 6), (6, 0), giving 6. If a is smaller than b, the
  // first round merely swaps them.
  while (b != 0) {
    int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

int string_to_int(const char* text, int32_t& value) {
  if (text == nullptr) return -6;
  // strtoll does not reset errno on success, so an old ERANGE would look like a failure of this
  // call.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 0);
  if (errno == EINVAL) return -3;
  // Tested before trailing characters, so a number too large for 64 bits gives -2 even with
  // letters behind it. 3000000000 fits 64 bits and gives -5 further down.
  if (errno == ERANGE) {
    if (v == LLONG_MIN) return -1;
    if (v == LLONG_MAX) return -2;
  }
  if (*text == '\0') return -6;
  if (*end != '\0' || end == text) return -7;
  if (v < INT32_MIN) return -4;
  if (v > INT32_MAX) return -5;
  value = static_cast<int32_t>(v);
  return 0;
}
