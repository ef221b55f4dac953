// The SMBIOS reader: one process-wide copy of the table, walked under smbiosMutex.
#include "foundation/qevSmbios.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUniqueFd.h"

// Zero-filled until the first successful load initialises it.
pthread_mutex_t smbiosMutex;

namespace {

const char kUndefined[] = "Undefined";

// loaded tells whether the table variables and smbiosMutex may be used. tableBuffer owns the block
// that is freed; tableStart points into it, at the first structure.
int loaded = 0;
uint8_t* tableBuffer = nullptr;
uint8_t* tableStart = nullptr;
uint32_t tableLength = 0;

// Bytes of the loaded table from p to its end; 0 when p lies outside the table.
size_t bytesLeft(const uint8_t* p) {
  uintptr_t start = reinterpret_cast<uintptr_t>(tableStart);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (tableStart == nullptr || at < start || at >= start + tableLength) return 0;
  return start + tableLength - at;
}

// The bound is the table's end, not the structure's own, so an offset beyond a short structure's
// formatted part yields bytes of its strings or of the next structure.
uint8_t byteAt(const uint8_t* s, size_t offset) {
  return offset < bytesLeft(s) ? s[offset] : 0;
}

uint16_t wordAt(const uint8_t* s, size_t offset) {
  return static_cast<uint16_t>(byteAt(s, offset) | (byteAt(s, offset + 1) << 8));
}

// width must be at least 1, since 0 would wrap in width - 1. A 70-character text put into a
// 64-byte field keeps its first 63.
void copyText(char* dst, size_t width, const char* src) {
  size_t n = strnlen(src, width - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The byte at offset holds a string number, not text; the length byte at 1 tells where the strings
// begin. The result points into the table, so the decoders copy it at once.
const char* stringAt(uint8_t* s, size_t offset) {
  return _toString(s, byteAt(s, 1), byteAt(s, offset));
}

// Length of the structure at offset pos of the table, up to and including the NUL pair that
// closes its string set; 0 when the structure does not lie wholly inside the table.
size_t structureSize(size_t pos) {
  if (pos + 2 > tableLength) return 0;  // type and length bytes
  size_t formatted = tableStart[pos + 1];
  if (pos + formatted > tableLength) return 0;
  // With pos 0, a formatted part of 27 bytes followed by "A", NUL, NUL ends at i = 28 and gives
  // 30; without strings the pair itself sits at 27 and gives 29. A size found is at least 2, so a
  // walk that adds it always moves on.
  for (size_t i = pos + formatted; i + 1 < tableLength; ++i) {
    if (tableStart[i] == 0 && tableStart[i + 1] == 0) return i + 2 - pos;
  }
  return 0;
}

// 0 marks a type that cannot be decoded, which allocMemForRecords turns into a failure. A type
// added here needs its case in decode as well.
size_t recordSize(int type) {
  switch (type) {
    case 1:
      return sizeof(DmiSystemInfo);
    case 9:
      return sizeof(DmiSystemSlot);
    case 41:
      return sizeof(DmiOnboardDevicesEx);
    default:
      return 0;
  }
}

void formatUuid(const uint8_t* s, char* out, size_t width) {
  uint8_t b[16];
  for (size_t i = 0; i < 16; ++i) b[i] = byteAt(s, 8 + i);
  unsigned w = b[6] | (b[7] << 8);
  unsigned long f1;
  unsigned f2, f3;
  // Bytes 6 and 7 choose the byte order of the first three fields. With 0x11 and 0xD0, w is 0xD011
  // and the masks give 0x1010 and 0xD011, so the bytes are taken high first and f3 is 0x11D0. With
  // 0x44 and 0x45, w is 0x4544, the second mask gives 0x4000, and the low-first branch makes f3
  // 0x4544. The last eight bytes are printed in table order either way.
  if (w != 0 && (w & 0x11D0) != 0x11D0 && (w & 0xD011) == 0xD011) {
    f1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    f2 = (b[4] << 8) | b[5];
    f3 = (b[6] << 8) | b[7];
  } else {
    f1 = (static_cast<unsigned long>(b[3]) << 24) | (b[2] << 16) | (b[1] << 8) | b[0];
    f2 = (b[5] << 8) | b[4];
    f3 = (b[7] << 8) | b[6];
  }
  snprintf(out, width, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", f1, f2, f3, b[8], b[9],
           b[10], b[11], b[12], b[13], b[14], b[15]);
}

int decode(int type, void* array, uint8_t* structure, uint32_t index) {
  switch (type) {
    case 1:
      return DmiSystemInfo_decode(static_cast<DmiSystemInfo*>(array), structure, index);
    case 9:
      return DmiSystemSlot_Decode(static_cast<DmiSystemSlot*>(array), structure, index);
    case 41:
      return DmiOnboardDevicesEx_decode(static_cast<DmiOnboardDevicesEx*>(array), structure, index);
    default:
      return -1;
  }
}

}  // namespace

extern "C" {

int SmBiosInit(void) {
  if (loaded) return 0;
  qev::UniqueFd fd(open(qev::layout().smbiosDevice.c_str(), O_RDONLY | O_SYNC));
  if (!fd) return -1;
  tableBuffer = static_cast<uint8_t*>(malloc(QEV_SMBIOS_BUFFER_SIZE));
  if (tableBuffer == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  int result = -1;
  ssize_t n = read(fd.get(), tableBuffer, QEV_SMBIOS_BUFFER_SIZE);
  int readErrno = errno;
  if (n > 0) {
    size_t got = static_cast<size_t>(n);
    for (size_t off = 0; off + 4 <= got; off += 4) {
      // Candidates are tried every four bytes. Fields up to offset 0x17 are read below, so a match
      // needs 24 bytes of data.
      if (memcmp(tableBuffer + off, "_SM_", 4) != 0 || off + 24 > got) continue;
      size_t start = off + tableBuffer[off + 5];
      size_t length = tableBuffer[off + 0x16] | (tableBuffer[off + 0x17] << 8);
      // Both values come from the device and are cut to the bytes read: with 100 bytes read, a
      // 31-byte entry point at 0 and a stated length of 500, the table starts at 31 and keeps 69.
      if (start > got) start = got;
      if (length > got - start) length = got - start;
      tableStart = tableBuffer + start;
      tableLength = static_cast<uint32_t>(length);
      loaded = 1;
      // The mutex exists only from here until SmBiosDeinit, which is why look-ups test loaded
      // before they lock.
      pthread_mutex_init(&smbiosMutex, nullptr);
      result = 0;
      break;
    }
    if (result != 0) readErrno = ENOENT;
  } else if (n == 0) {
    readErrno = ENODATA;
  }
  fd.reset();
  if (result != 0) {
    free(tableBuffer);
    tableBuffer = nullptr;
    tableStart = nullptr;
    tableLength = 0;
    // Set last, because closing and freeing may change errno. It is read's own error, ENODATA for
    // an empty device or ENOENT when no entry point was found.
    errno = readErrno;
    return -1;
  }
  return 0;
}

void SmBiosDeinit(void) {
  if (!loaded) return;
  free(tableBuffer);
  tableBuffer = nullptr;
  tableStart = nullptr;
  tableLength = 0;
  loaded = 0;
  pthread_mutex_destroy(&smbiosMutex);
}

int allocMemForRecords(int type, void** records, uint32_t count) {
  if (records == nullptr) return -1;
  *records = nullptr;
  size_t size = recordSize(type);
  if (count == 0 || size == 0) return -1;
  *records = calloc(count, size);
  if (*records != nullptr) return 0;
  // The block's address in the line is that of the failed allocation: always 0x0.
  const char* line = type == 9   ? "Malloc failed for SystemSlots table with pSlotTbl : 0x0 "
                     : type == 1 ? "Malloc failed for SystemInfo table with SystemInfo : 0x0 "
                                 : "Malloc failed for Onboard Devices Extended Info table with "
                                   "pDevice : 0x0";
  qev::syslogLine(LOG_WARNING, line);
  return -1;
}

int getSmbiosRecordsByType(int type, void** records, uint32_t* count) {
  if (records == nullptr) return -1;
  *records = nullptr;
  if (count != nullptr) *count = 0;
  if (!loaded) return -1;
  pthread_mutex_lock(&smbiosMutex);
  int result = -1;
  uint32_t matches = 0;
  size_t pos = 0, size = 0;
  // This pass counts, the next one decodes. Both stop at the first structure that does not fit, so
  // they meet the same matches and the array is exactly long enough.
  while (pos < tableLength && (size = structureSize(pos)) != 0) {
    if (tableStart[pos] == type) ++matches;
    pos += size;
  }
  if (matches > 0 && allocMemForRecords(type, records, matches) == 0) {
    if (count != nullptr) *count = matches;
    uint32_t index = 0;
    pos = 0;
    while (pos < tableLength && (size = structureSize(pos)) != 0 && index < matches) {
      if (tableStart[pos] == type) decode(type, *records, tableStart + pos, index++);
      pos += size;
    }
    result = 0;
  }
  pthread_mutex_unlock(&smbiosMutex);
  return result;
}

int DmiSystemInfo_decode(DmiSystemInfo* array, uint8_t* s, uint32_t index) {
  if (array == nullptr || s == nullptr) return -1;
  DmiSystemInfo& r = array[index];
  r.smbiosType = byteAt(s, 0);
  r.smbiosLength = byteAt(s, 1);
  r.handle = wordAt(s, 2);
  // Each threshold is the last offset its block needs: the strings at 4 to 7 take a length of at
  // least 8, the UUID at 8 to 23 and the byte at 24 take 25. A structure of 8 bytes fills the four
  // texts and leaves the other fields as the zero-filled array had them.
  if (r.smbiosLength > 7) {
    copyText(r.manufacturer, sizeof r.manufacturer, stringAt(s, 0x04));
    copyText(r.productName, sizeof r.productName, stringAt(s, 0x05));
    copyText(r.version, sizeof r.version, stringAt(s, 0x06));
    copyText(r.serialNumber, sizeof r.serialNumber, stringAt(s, 0x07));
  }
  if (r.smbiosLength > 24) {
    formatUuid(s, r.uuid, sizeof r.uuid);
    r.wakeUpType = byteAt(s, 0x18);
    if (r.smbiosLength == 25 || r.smbiosLength == 26) {
      copyText(r.skuNumber, sizeof r.skuNumber, ".");
    } else {
      copyText(r.skuNumber, sizeof r.skuNumber, stringAt(s, 0x19));
    }
  }
  if (r.smbiosLength > 26) copyText(r.family, sizeof r.family, stringAt(s, 0x1A));
  return 0;
}

int DmiSystemSlot_Decode(DmiSystemSlot* array, uint8_t* s, uint32_t index) {
  if (array == nullptr || s == nullptr) return -1;
  DmiSystemSlot& r = array[index];
  r.smbiosType = byteAt(s, 0);
  r.smbiosLength = byteAt(s, 1);
  r.handle = wordAt(s, 2);
  copyText(r.designation, sizeof r.designation, stringAt(s, 0x04));
  r.type = byteAt(s, 0x05);
  r.busDataWidth = byteAt(s, 0x06);
  r.currentUsage = byteAt(s, 0x07);
  r.length = byteAt(s, 0x08);
  r.id = wordAt(s, 0x09);
  r.characteristics1 = byteAt(s, 0x0B);
  r.characteristics2 = byteAt(s, 0x0C);
  // A structure of 13 bytes ends at offset 12, before these fields, which then keep the array's 0.
  if (r.smbiosLength > 13) {
    r.segmentGroupNum = wordAt(s, 0x0D);
    r.busNum = byteAt(s, 0x0F);
    r.devFuncNum = byteAt(s, 0x10);
  }
  return 0;
}

int DmiOnboardDevicesEx_decode(DmiOnboardDevicesEx* array, uint8_t* s, uint32_t index) {
  if (array == nullptr || s == nullptr) return -1;
  DmiOnboardDevicesEx& r = array[index];
  r.smbiosType = byteAt(s, 0);
  r.smbiosLength = byteAt(s, 1);
  r.handle = wordAt(s, 2);
  copyText(r.referenceDesignation, sizeof r.referenceDesignation, stringAt(s, 0x04));
  r.deviceType = byteAt(s, 0x05) & 0x7F;
  r.deviceTypeInstance = byteAt(s, 0x06);
  r.segmentGroupNum = wordAt(s, 0x07);
  r.busNum = byteAt(s, 0x09);
  r.devFuncNum = byteAt(s, 0x0A);
  return 0;
}

const char* _toString(uint8_t* structure, uint8_t formattedLength, uint8_t stringNumber) {
  if (stringNumber == 0 || structure == nullptr) return kUndefined;
  size_t left = bytesLeft(structure);
  if (formattedLength >= left) return kUndefined;
  uint8_t* p = structure + formattedLength;
  uint8_t* end = structure + left;
  // Each round skips one string and its NUL. With "Acme" and "X1" after 27 formatted bytes, number
  // 2 moves p from 27 to 32, the X; number 3 reaches the closing NUL at 35 and fails after the
  // loop; number 4 is stopped by the test on entry, which keeps the walk out of the next
  // structure.
  for (unsigned k = 1; k < stringNumber; ++k) {
    if (*p == 0) return kUndefined;  // end of the set
    while (p < end && *p != 0) ++p;
    if (p >= end) return kUndefined;  // not closed inside the table
    ++p;
    if (p >= end) return kUndefined;
  }
  if (*p == 0) return kUndefined;
  uint8_t* q = p;
  while (q < end && *q != 0) ++q;
  if (q >= end) return kUndefined;
  // Written in place. NULs are not touched, so structure sizes and string numbers stay the same,
  // but the call changes the table, which is one reason why even look-ups need smbiosMutex.
  for (uint8_t* c = p; c < q; ++c) {
    if (*c < 0x20 || *c > 0x7E) *c = '.';
  }
  return reinterpret_cast<const char*>(p);
}

void DmiSystemSlot_Print(const DmiSystemSlot* array, uint32_t count) {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    const DmiSystemSlot& r = array[i];
    printf("System Slot record #%d  (Type %d)\n", static_cast<int>(i + 1), 9);
    printf("   Handle              : 0x%04X\n", r.handle);
    printf("   Length              : %u\n", r.smbiosLength);
    printf("   designation         : %s\n", r.designation);
    printf("   type                : %u\n", r.type);
    printf("   busDataWidth        : %u\n", r.busDataWidth);
    printf("   currentUsage        : %u\n", r.currentUsage);
    printf("   length              : %u\n", r.length);
    printf("   id                  : %u\n", r.id);
    printf("   characteristics1    : 0x%x\n", r.characteristics1);
    printf("   characteristics2    : 0x%x\n", r.characteristics2);
    printf("   segmentGroupNum     : 0x%x\n", r.segmentGroupNum);
    printf("   busNum              : 0x%x\n", r.busNum);
    printf("   devFuncNum          : 0x%x\n", r.devFuncNum);
    printf("\n");
  }
}

}  // extern "C"
