// qevScsiCommands: SCSI commands to one disk through the SCSI generic driver, with their reply
// decoders, and the CSMI SAS controller requests.
//
// Every command function takes the descriptor of the disk's open SCSI generic node ("/dev/" + the
// name get_ScsiGeneric() gives, opened O_RDWR | O_NONBLOCK by the caller, who also closes it),
// sends one synchronous SG_IO request (time-out 60 s) through qev::sgIo() and decodes the reply.
// Each function owns its command block, a zeroed 32-byte sense buffer and a zeroed data buffer
// for the call; nothing is kept between calls.
//
// Transferred length: dxfer_len - resid, cut to the transfer length given to the driver, so a
// bogus residual never makes a decoder read or copy past the data buffer; every decoder checks
// the lengths it reads from the reply against the bytes transferred.
//
// Integer results: a value (0 or more) or a failure code:
//   -1 QEV_SCSI_UNEXPECTED   the reply holds not the expected page or field
//   -2 QEV_SCSI_IOCTL_FAILED the SG_IO call failed (is_unit_smart, is_unit_ssd: -1)
//   -3 QEV_SCSI_CMD_FAILED   the command ended with an error other than the two below
//   -4 QEV_SCSI_SHORT_REPLY  fewer bytes transferred than the function needs
//   -7 QEV_SCSI_ILLEGAL_REQUEST  sense key ILLEGAL REQUEST (callers read it as "not supported")
//   -9 QEV_SCSI_ABORTED      sense key ABORTED COMMAND (likewise)
// get_disk_capacity and get_defect_data_size answer 0 on every failure; functions that give a
// text or a copy answer null. Texts and copies are blocks from the C allocator that the caller
// releases with free(). Log lines carry the module tag "SCSI_INFO" and are debug lines.
//
// Thread-safety: every command function is reentrant; callers serialise requests to one device
// themselves. The CSMI functions each keep one process-wide base controller number, set by their
// first call (atomically; concurrent first calls agree on one of the numbers).
#ifndef QEV_HARDWARE_QEVSCSICOMMANDS_H
#define QEV_HARDWARE_QEVSCSICOMMANDS_H

#include <scsi/sg.h>
#include <stddef.h>
#include <stdint.h>

#define QEV_SCSI_UNEXPECTED (-1)
#define QEV_SCSI_IOCTL_FAILED (-2)
#define QEV_SCSI_CMD_FAILED (-3)
#define QEV_SCSI_SHORT_REPLY (-4)
#define QEV_SCSI_NO_MEMORY (-6)
#define QEV_SCSI_ILLEGAL_REQUEST (-7)
#define QEV_SCSI_ABORTED (-9)

// Sizes every request uses.
#define QEV_SCSI_SENSE_LEN 32
#define QEV_SCSI_TIMEOUT_MS 60000

#ifdef __cplusplus
extern "C" {
#endif

// Judges one completed request: 0 when the driver reports no error (*size = transferred length),
// -7 / -9 for the sense keys ILLEGAL REQUEST / ABORTED COMMAND in fixed (70h) or descriptor (72h)
// sense (*size = 0), else -3 (*size = transferred length). Sense bytes are read only as far as
// both sb_len_wr and mx_sb_len reach. caller names the command in the debug line.
int process_scsi_completion(const sg_io_hdr_t* io, size_t* size, const char* caller);

// LOG SENSE page 2Fh: most recent temperature (0-254 degrees Celsius), -1 when not reported.
int get_unit_temp(int fd);
// LOG SENSE page 2Fh: additional sense code and qualifier of the latest informational exception
// (0: none).
int get_sas_health(int fd);
// LOG SENSE page 0Dh: a copy of the temperature page of exactly byte 3 + 4 bytes, or null.
uint8_t* get_sas_temp(int fd);
// Current and reference temperature from a get_sas_temp() copy (signed; 0 when the page lacks
// the parameter or is too short for it).
int sas_parse_current(const uint8_t* page);
int sas_parse_mcot(const uint8_t* page);
// LOG SENSE page 11h: percentage used endurance indicator; 255 for any other page.
int get_sas_ssd_wear(int fd);
// LOG SENSE page 15h: accumulated power-on time in whole hours. Exported; no caller.
int get_sas_pwron(int fd);
// Standard INQUIRY: a zeroed copy of additional length + 5 bytes holding the reply, or null.
// Exported; no caller.
uint8_t* get_identify_info(int fd);
// Standard INQUIRY: the 20-character vendor-specific field (bytes 36-55), untrimmed, or null.
// Exported; no caller.
char* get_unit_sn_from_device_inquiry(int fd);
// VPD page 80h: the unit serial number without its leading blanks, or null. Exported; no caller.
char* get_unit_sn_from_device_vpd_pg80(int fd);
// VPD page B1h: 1 for a non-rotating medium, 0 otherwise. Exported; no caller.
int is_unit_ssd(int fd);
// VPD page B1h: the medium rotation rate (1 non-rotating, else revolutions per minute).
int get_scsi_disk_medium_rotation_rate(int fd);
// MODE SENSE(6) page 1Ch: 1 when the informational exceptions page is present, else 0.
// Exported; no caller.
int is_unit_smart(int fd);
// MODE SENSE(6) page 19h: protocol identifier 0-15, -1 when unknown.
int get_scsi_transport_protocol(int fd);
// MODE SENSE(10) page 04h: medium rotation rate, big-endian bytes 36-37 of the reply (page 04h
// after one 8-byte block descriptor). Exported; no caller.
int get_unit_speed(int fd);
// READ CAPACITY(10), then READ CAPACITY(16) when the 32-bit answer is FFFFFFFFh: the address of
// the last logical block (not a size); 0 on failure. Exported; no caller.
uint64_t get_disk_capacity(int fd);
// READ DEFECT DATA(10) of the grown list (bit 3 always added to request): number of defects by
// the returned format; 0 on failure. Exported; no caller.
int get_defect_data_size(int fd, int request);

// CSMI SAS requests on the controller's device file (opened read-only for the call). Each
// answers the filled request buffer (the caller frees it) or null. The controller number sent
// is controller minus the first controller the function was called with.
// All four: exported; no caller.
void* SasGetHbaConfig(int controller, const char* devicePath);
void* SasGetScsiAddress(int controller, const char* devicePath, const char* sasAddress);
void* SasGetHbaConnector(int controller, const char* devicePath);
void* SasGetLocation(int controller, const char* devicePath, uint8_t hostIndex, uint8_t pathId,
                     uint8_t targetId, uint8_t lun);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace qev {
// One filled SG_IO request of the disk commands: the header points at the caller's command block,
// data buffer and sense buffer.
struct ScsiRequest {
  sg_io_hdr_t hdr;
  uint8_t cdb[16];
  uint8_t sense[QEV_SCSI_SENSE_LEN];
};
// Zeroes req and data (over xfer bytes), writes the command block and fills the header: device
// to host, maximum sense 32, the given transfer and time-out. Then sends it through qev::sgIo();
// the ioctl's result.
int sendScsiRequest(int fd, ScsiRequest& req, const uint8_t* cdb, unsigned cdbLen, void* data,
                    unsigned xfer, unsigned timeoutMs);
}  // namespace qev
#endif

#endif  // QEV_HARDWARE_QEVSCSICOMMANDS_H
