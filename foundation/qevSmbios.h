/* qevSmbios: the SMBIOS reader.
 *
 * Loads the host's SMBIOS structure table once from the SMBIOS device (the 32-bit "_SM_" entry
 * point followed by the structures) into one process-wide buffer and hands out decoded copies of
 * the System Information (type 1), System Slots (type 9) and Onboard Devices Extended Information
 * (type 41) structures. Nothing beyond the bytes read is ever looked at: truncated structures end
 * the walk, string look-ups stop at the table end.
 *
 * Calling order: SmBiosInit, any number of getSmbiosRecordsByType, SmBiosDeinit; a later
 * SmBiosInit reads the device again.
 *
 * Thread-safety: getSmbiosRecordsByType holds smbiosMutex for its whole walk, so look-ups may run
 * on several threads. SmBiosInit and SmBiosDeinit take no lock: the caller makes sure no look-up
 * overlaps them. Record arrays are copies and stay valid after SmBiosDeinit; a text returned by
 * _toString lives in the table and does not.
 */
#ifndef QEV_FOUNDATION_QEVSMBIOS_H
#define QEV_FOUNDATION_QEVSMBIOS_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ESXi host's SMBIOS device is qev::layout().smbiosDevice ("/vmfs/devices/char/mem/smbios"). */
/* Size of the one buffer the device is read into. */
#define QEV_SMBIOS_BUFFER_SIZE 65536

/* Type 1. Text fields are NUL-terminated and cut to their width less one. */
typedef struct DmiSystemInfo {
  uint8_t smbiosType;
  uint8_t smbiosLength;
  uint16_t handle;
  char manufacturer[64];
  char productName[128];
  char version[128];
  char serialNumber[128];
  char uuid[255];
  uint8_t wakeUpType;
  char skuNumber[128];
  char family[64];
} DmiSystemInfo;

/* Type 9. devFuncNum: device in bits 3-7, function in bits 0-2. */
typedef struct DmiSystemSlot {
  uint8_t smbiosType;
  uint8_t smbiosLength;
  uint16_t handle;
  char designation[128];
  uint8_t type;
  uint8_t busDataWidth;
  uint8_t currentUsage;
  uint8_t length;
  uint16_t id;
  uint8_t characteristics1;
  uint8_t characteristics2;
  uint16_t segmentGroupNum;
  uint8_t busNum;
  uint8_t devFuncNum;
} DmiSystemSlot;

/* Type 41. deviceType has the device-enabled bit (bit 7) cleared. */
typedef struct DmiOnboardDevicesEx {
  uint8_t smbiosType;
  uint8_t smbiosLength;
  uint16_t handle;
  char referenceDesignation[128];
  uint8_t deviceType;
  uint8_t deviceTypeInstance;
  uint16_t segmentGroupNum;
  uint8_t busNum;
  uint8_t devFuncNum;
} DmiOnboardDevicesEx;

/* Guards every walk of the table; initialised by a successful load, destroyed by the release. */
extern pthread_mutex_t smbiosMutex;

/* 0 when the table is loaded (also when it already was), -1 when it cannot be loaded (errno
 * tells why). Writes no log line. */
int SmBiosInit(void);
/* Releases the table and the mutex; does nothing when nothing is loaded. */
void SmBiosDeinit(void);

/* Decoded copies of every structure of type 1, 9 or 41, in table order. On success *records is a
 * zero-filled array from the C allocator (the caller frees it with free) and *count (count may be
 * NULL) its length; returns 0. Otherwise *records is NULL, *count 0, and the result -1: not
 * loaded, empty table, no structure of the type, another type, allocation failure. */
int getSmbiosRecordsByType(int type, void** records, uint32_t* count);

/* A zero-filled array of count records of the type's kind; 0, or -1 for count 0, another type or
 * an allocation failure (*records is then NULL). */
int allocMemForRecords(int type, void** records, uint32_t count);

/* Decode the structure that starts at structure (inside the loaded table) into array[index].
 * 0, or -1 when array or structure is NULL. A byte past the table end reads as 0. */
int DmiSystemInfo_decode(DmiSystemInfo* array, uint8_t* structure, uint32_t index);
int DmiSystemSlot_Decode(DmiSystemSlot* array, uint8_t* structure, uint32_t index);
int DmiOnboardDevicesEx_decode(DmiOnboardDevicesEx* array, uint8_t* structure, uint32_t index);

/* Text of string number stringNumber (from 1) of the structure; "Undefined" for 0, a number
 * beyond the set or an empty string. Non-printable bytes are replaced by '.' in the table. */
const char* _toString(uint8_t* structure, uint8_t formattedLength, uint8_t stringNumber);

/* Prints slot records to standard output. */
void DmiSystemSlot_Print(const DmiSystemSlot* array, uint32_t count);  // exported; no caller

#ifdef __cplusplus
}
#endif

#endif /* QEV_FOUNDATION_QEVSMBIOS_H */
