// qevAtaCommands: ATA commands to a SATA disk through its SCSI generic node, each wrapped in
// ATA PASS-THROUGH(16) (PIO data-in, one 512-byte block) and translated by the host's driver.
//
// Same frame, descriptor contract, result codes and length rules as qevScsiCommands.h (whose
// process_scsi_completion judges every reply), plus -6 (QEV_SCSI_NO_MEMORY) when a page copy
// cannot be allocated. Time-out 60 s, 20 s for get_sata_health and get_sata_log_vpd_pgD0. Page
// copies and texts are blocks from the C allocator that the caller releases with free().
//
// Thread-safety: reentrant; one blocking request per call, no shared state.
#ifndef QEV_HARDWARE_QEVATACOMMANDS_H
#define QEV_HARDWARE_QEVATACOMMANDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// IDENTIFY DEVICE into buffer: zeroes *length bytes of it and transfers that many (pass 512);
// *length then holds the transferred length. 0, -2, or the completion's code; -1 for a null
// buffer or length.
int get_ata_identify_device_info(int fd, void* buffer, size_t* length);
// IDENTIFY DEVICE: the firmware revision (words 23-26, bytes of each word swapped) as an
// 8-character text, or null. Exported; no caller.
char* get_sata_DiskRev(int fd);
// READ LOG EXT of the Device Statistics log (04h), the given page: 0 with *page a copy of the
// transferred bytes (*length of them), else the failure code with *page null. A page of
// revision 0 (not supported) is returned all the same, with a warning line.
int get_sata_log(int fd, int pageNumber, uint8_t** page, size_t* length);
int get_sata_temp(int fd, uint8_t** page, size_t* length);     // page 05h
int get_sata_statlog(int fd, uint8_t** page, size_t* length);  // page 01h
#ifdef __cplusplus
int get_sata_ssdlog(int fd, uint8_t*& page, size_t& length);  // page 07h
#endif
// Current (byte 8) and specified maximum operating (byte 88) temperature of a page 05h copy:
// 1 with *temperature set when the statistic is supported or valid, else 0.
int sata_parse_current(const uint8_t* page, size_t length, int* temperature);
int sata_parse_mcot(const uint8_t* page, size_t length, int* temperature);
// Percentage used endurance indicator (page 07h byte 8), 0 when there is none.
int get_sata_ssd_wear(int fd);
// Power-on hours (page 01h bytes 16-19) into *hours (-1 when the read failed); 0 or the code.
// Exported; no caller.
int get_sata_pwron(int fd, int* hours);
// Extended Comprehensive SMART error log (03h): the error log index, 0 for no error recorded,
// -1 for another log version.
int get_sata_health(int fd);
// The vendor log D0h into buffer (at least 512 bytes): 0 with *length bytes copied, -1 on every
// failure.
int get_sata_log_vpd_pgD0(int fd, uint8_t* buffer, size_t* length);
// SMART READ LOG of log 0Eh: a 512-byte copy of the sector, or null. Exported; no caller.
void* get_sata_sct_stat(int fd);

#ifdef __cplusplus
}
#endif

#endif  // QEV_HARDWARE_QEVATACOMMANDS_H
