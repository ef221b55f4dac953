// qevScsiSysfs: facts about one SCSI device read from sysfs, without sending a command, and four
// parsers of standard INQUIRY data.
//
// A device is named by its SCSI address "host:channel:target:lun" (four decimal fields), the
// name of its directory under <sys>/class/scsi_device/, where <sys> is qev::layout().sysRoot
// ("/sys"). An address of another shape, a block name holding "/" or being "." or "..", and a
// path that would not fit its 256-byte buffer, are failures (never a shorter path that opens
// another file). Nothing is cached: every call reads sysfs afresh.
//
// Results: texts are NUL-terminated blocks from the C allocator that the caller releases with
// free(); null on failure. Numbers: get_BlockSize 0 without a block device and all bits set when
// the size cannot be read; get_DiskType FFFFFFFFh; false for the predicate. Only the two
// serial-number readers log (debug lines, module tag "SCSI_INFO").
//
// Thread-safety: stateless and reentrant.
#ifndef QEV_HARDWARE_QEVSCSISYSFS_H
#define QEV_HARDWARE_QEVSCSISYSFS_H

#include <dirent.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// scandir filters: entries beginning "block:" or "sd", and "sg" or "scsi_generic:".
int block_select(const struct dirent* entry);
int sg_select(const struct dirent* entry);

// Name of the device's SCSI generic node (the first entry of device/scsi_generic, whole), or
// null. The caller opens "/dev/" + the name.
char* get_ScsiGeneric(const char* scsiAddress);
// Size of the device's block device in 512-byte sectors; 0 when it has none.
unsigned long long get_BlockSize(const char* scsiAddress);
// Size from <sys>/devices/<path>/size (a leading "../" is taken as the parent of devices).
// Exported; no caller.
unsigned long long get_PciBlockSize(const char* devicePath);
// The first line of device/vendor, model, rev and state.
char* get_DiskVendor(const char* scsiAddress);
char* get_DiskModel(const char* scsiAddress);
char* get_sas_DiskRev(const char* scsiAddress);
char* get_DiskState(const char* scsiAddress);  // exported; no caller
// The peripheral device type from device/type. Exported; no caller.
unsigned int get_DiskType(const char* scsiAddress);
bool is_direct_access_block_device(const char* scsiAddress);
// The serial number from the kernel's copy of VPD page 80h (blanks kept), or null.
char* get_unit_sn_from_sysfs_vpd_pg80(const char* scsiAddress);
// The 20-character vendor-specific field of the kernel's copy of the INQUIRY data, or null.
char* get_unit_sn_from_sysfs_inquiry(const char* scsiAddress);
// 32 upper-case hexadecimal digits of bytes 8-23 of <sys>/block/<name>/device/vpd_pg83, or an
// empty text when the page is missing, short or of another code; null only without memory.
// Exported; no caller.
char* get_durableName_from_block_vpd_pg83(const char* blockName);

// Trimmed INQUIRY fields of data (at least 32 + n bytes; null data gives null): vendor (bytes
// 8-15), product (16-31), revision (32 to 31 + n; n outside 1..224 gives an empty text).
// All three: exported; no caller.
char* inq_parse_vendor(const uint8_t* data);
char* inq_parse_prodID(const uint8_t* data);
char* inq_parse_rev(const uint8_t* data, int n);
// Peripheral device type (byte 0 bits 0-4), 0 for null data. Exported; no caller.
int inq_parse_type(const uint8_t* data);

#ifdef __cplusplus
}
#endif

#endif  // QEV_HARDWARE_QEVSCSISYSFS_H
