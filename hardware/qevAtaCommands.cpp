/*
 * Reads identity, log and health data from a SATA disk by wrapping each ATA command in a 16-byte
 * SCSI pass-through block. The requests share one path: ataCdb fills the block, sendAta issues it,
 * process_scsi_completion judges the reply and sets the transferred length, and only then are
 * reply bytes interpreted. Replies mostly land in a sector on the stack, so what outlives the call
 * is a number, a heap copy or bytes in the caller's buffer. The sata_parse functions send nothing
 * and work on a page fetched earlier.
 */
#include "hardware/qevAtaCommands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/qevLog.h"
#include "hardware/qevScsiCommands.h"

namespace {

const char kTag[] = "SCSI_INFO";
constexpr unsigned kSector = 512;
constexpr unsigned kErrorLogTimeoutMs = 20000;

// ATA PASS-THROUGH(16): PIO data-in of one block, length from the count field.
void ataCdb(uint8_t cdb[16], uint8_t command, bool extend, uint8_t features, uint8_t lbaLow,
            uint8_t lbaMid, uint8_t lbaHigh) {
  // Bytes not set below must be zero, among them the high-order halves of the count and LBA
  // fields.
  memset(cdb, 0, 16);
  cdb[0] = 0x85;
  // The protocol number sits in bits 1-4: PIO data-in is 4, and 4 << 1 = 0x08. The extend flag is
  // bit 0, which makes 0x09.
  cdb[1] = extend ? 0x09 : 0x08;
  // 0x0E = 0x08 (transfer from the device) + 0x04 (length counted in blocks) + 0x02 (length taken
  // from the count field, byte 6).
  cdb[2] = 0x0E;
  cdb[4] = features;
  cdb[6] = 0x01;
  cdb[8] = lbaLow;
  cdb[10] = lbaMid;
  cdb[12] = lbaHigh;
  cdb[14] = command;
}

// Sends one pass-through command; the ioctl's result, errno kept for the caller's line.
int sendAta(int fd, qev::ScsiRequest& req, const uint8_t cdb[16], void* data, unsigned xfer,
            unsigned timeoutMs) {
  return qev::sendScsiRequest(fd, req, cdb, 16, data, xfer, timeoutMs);
}

// A temperature statistic of a Device Statistics page 05h: supported (bit 7) or valid (bit 6).
int parseStatistic(const uint8_t* page, size_t length, size_t need, size_t value, size_t flags,
                   int* temperature) {
  // need is the offset of the flags byte plus one (15 + 1 = 16, 95 + 1 = 96), so this one test
  // covers every index used below. Each return of 0 leaves *temperature untouched.
  if (page == nullptr || temperature == nullptr || length < need) return 0;
  if (page[2] != 0x05 || (page[0] == 0 && page[1] == 0)) return 0;
  // The value byte is read as signed once this test passes: 0xF6 gives -10.
  if ((page[flags] & 0xC0) == 0) return 0;
  *temperature = static_cast<int8_t>(page[value]);
  return 1;
}

}  // namespace

extern "C" {

int get_ata_identify_device_info(int fd, void* buffer, size_t* length) {
  if (buffer == nullptr || length == nullptr) return QEV_SCSI_UNEXPECTED;
  uint8_t cdb[16];
  ataCdb(cdb, 0xEC, false, 0, 0, 0, 0);
  qev::ScsiRequest req;
  // Clamped, because a plain cast would drop the high bits: 0x100000200 would turn into a transfer
  // of 0x200 bytes.
  unsigned xfer = *length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(*length);
  int io = sendAta(fd, req, cdb, buffer, xfer, QEV_SCSI_TIMEOUT_MS);
  if (io < 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL for ATA IDENTIFY DEVICE failed. (%d, %d)", io, errno);
    return QEV_SCSI_IOCTL_FAILED;
  }
  int rc = process_scsi_completion(&req.hdr, length, __func__);
  if (rc != 0) QEV_LOG_DEBUG(kTag, "ATA IDENTIFY DEVICE command failed.");
  return rc;
}

char* get_sata_DiskRev(int fd) {
  uint8_t data[kSector];
  uint8_t cdb[16];
  ataCdb(cdb, 0xEC, false, 0, 0, 0, 0);
  qev::ScsiRequest req;
  int io = sendAta(fd, req, cdb, data, kSector, QEV_SCSI_TIMEOUT_MS);
  if (io < 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL for ATA IDENTIFY DEVICE failed. (%d, %d)", io, errno);
    return nullptr;
  }
  size_t size = 0;
  if (process_scsi_completion(&req.hdr, &size, __func__) != 0) {
    QEV_LOG_DEBUG(kTag, "ATA IDENTIFY DEVICE command failed.");
    return nullptr;
  }
  if (size < 53) {
    QEV_LOG_DEBUG(kTag, "IOCTL for ATA IDENTIFY DEVICE returned %zu bytes. (Min expected: 53)",
                  size);
    return nullptr;
  }
  // Eight characters plus the terminator, which calloc has already zeroed.
  char* rev = static_cast<char*>(calloc(9, 1));
  if (rev == nullptr) return nullptr;
  // Each ATA word carries its first character in the high byte, which comes second in the buffer:
  // bytes 46-47 holding "BA" become "AB".
  for (int i = 0; i < 4; ++i) {
    rev[2 * i] = static_cast<char>(data[46 + 2 * i + 1]);
    rev[2 * i + 1] = static_cast<char>(data[46 + 2 * i]);
  }
  return rev;
}

int get_sata_log(int fd, int pageNumber, uint8_t** page, size_t* length) {
  if (page == nullptr || length == nullptr) return QEV_SCSI_UNEXPECTED;
  *page = nullptr;
  *length = 0;
  uint8_t data[kSector];
  uint8_t cdb[16];
  // READ LOG EXT takes the log address in the low LBA byte and the page number in the next one.
  ataCdb(cdb, 0x2F, true, 0, 0x04, static_cast<uint8_t>(pageNumber), 0);
  qev::ScsiRequest req;
  int io = sendAta(fd, req, cdb, data, kSector, QEV_SCSI_TIMEOUT_MS);
  if (io < 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL for ATA DEV STAT LOG(%d) failed. (%d, %d)", pageNumber, io, errno);
    return QEV_SCSI_IOCTL_FAILED;
  }
  char name[64];
  snprintf(name, sizeof name, "%s(%d)", __func__, pageNumber);
  int rc = process_scsi_completion(&req.hdr, length, name);
  if (rc != 0) {
    QEV_LOG_DEBUG(kTag, "ATA DEV STAT LOG(%d) command failed.", pageNumber);
    return rc;
  }
  // An empty reply is refused here because malloc(0) may return null, which would be reported as
  // lack of memory.
  if (*length == 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL for ATA DEV STAT LOG(%d) returned no data.", pageNumber);
    return QEV_SCSI_SHORT_REPLY;
  }
  if (*length >= 2 && data[0] == 0 && data[1] == 0)
    QEV_LOG_WARNING(kTag, "The requested page %02x is not supported by Device Statistics Log(04h)",
                    pageNumber);
  uint8_t* copy = static_cast<uint8_t*>(malloc(*length));
  if (copy == nullptr) return QEV_SCSI_NO_MEMORY;
  memcpy(copy, data, *length);
  *page = copy;
  return 0;
}

int get_sata_temp(int fd, uint8_t** page, size_t* length) {
  return get_sata_log(fd, 0x05, page, length);
}
int get_sata_statlog(int fd, uint8_t** page, size_t* length) {
  return get_sata_log(fd, 0x01, page, length);
}
int get_sata_ssdlog(int fd, uint8_t*& page, size_t& length) {
  return get_sata_log(fd, 0x07, &page, &length);
}

int sata_parse_current(const uint8_t* page, size_t length, int* temperature) {
  return parseStatistic(page, length, 16, 8, 15, temperature);
}
int sata_parse_mcot(const uint8_t* page, size_t length, int* temperature) {
  return parseStatistic(page, length, 96, 88, 95, temperature);
}

int get_sata_ssd_wear(int fd) {
  uint8_t* page = nullptr;
  size_t length = 0;
  int rc = get_sata_ssdlog(fd, page, length);
  // The return value has two meanings: the failure code when the read failed, otherwise the
  // indicator byte. A page too short to hold byte 8 counts as 0.
  int result = rc;
  if (rc == 0) result = page == nullptr || length <= 8 ? 0 : page[8];
  // Also reached after a failed read, when get_sata_log has left page null and free does nothing.
  free(page);
  return result;
}

int get_sata_pwron(int fd, int* hours) {
  uint8_t* page = nullptr;
  size_t length = 0;
  int rc = get_sata_statlog(fd, &page, &length);
  // Set before the length test, so a page shorter than 20 bytes returns 0 with *hours at -1.
  if (hours != nullptr) *hours = -1;
  if (rc == 0 && page != nullptr && length >= 20 && hours != nullptr) {
    // Little-endian: bytes 10 27 00 00 give 0x2710 = 10000 hours. The casts keep the shift by 24
    // out of the sign bit of int.
    uint32_t h = static_cast<uint32_t>(page[16]) | static_cast<uint32_t>(page[17]) << 8 |
                 static_cast<uint32_t>(page[18]) << 16 | static_cast<uint32_t>(page[19]) << 24;
    *hours = static_cast<int>(h);
  }
  free(page);
  return rc;
}

int get_sata_health(int fd) {
  // The zero fill gives the debug line below defined bytes even if nothing was transferred, as it
  // prints before the completion is judged.
  uint8_t data[4096] = {0};  // 512 bytes of it are transferred
  uint8_t cdb[16];
  ataCdb(cdb, 0x2F, false, 0, 0x03, 0, 0);
  qev::ScsiRequest req;
  int result;
  int io = sendAta(fd, req, cdb, data, kSector, kErrorLogTimeoutMs);
  if (io < 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL to read SMART error log failed. (%d, %d)", io, errno);
    result = QEV_SCSI_IOCTL_FAILED;
  } else {
    QEV_LOG_DEBUG(kTag, "SATA Health Response(log address 03h): %02x %02x %02x %02x", data[0],
                  data[1], data[2], data[3]);
    size_t size = 0;
    result = process_scsi_completion(&req.hdr, &size, __func__);
    if (result != 0) {
      QEV_LOG_DEBUG(kTag, "Read SMART error log (address 03h) command failed.");
    } else if (size < 4) {
      QEV_LOG_DEBUG(kTag,
                    "IOCTL for SMART error log (address 03h) returned %zu bytes. (Min expected: 4)",
                    size);
      result = QEV_SCSI_SHORT_REPLY;
    } else {
      // The index is little-endian: bytes 2-3 holding 05 01 give 0x0105 = 261. It lies between 0
      // and 65535, so it cannot be mistaken for the -1 of another version.
      result = data[0] == 1 ? (data[2] | data[3] << 8) : QEV_SCSI_UNEXPECTED;
    }
  }
  return result;
}

int get_sata_log_vpd_pgD0(int fd, uint8_t* buffer, size_t* length) {
  if (buffer == nullptr || length == nullptr) return QEV_SCSI_UNEXPECTED;
  uint8_t data[kSector];
  uint8_t cdb[16];
  ataCdb(cdb, 0x2F, false, 0, 0xD0, 0, 0);
  qev::ScsiRequest req;
  int io = sendAta(fd, req, cdb, data, kSector, kErrorLogTimeoutMs);
  if (io < 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL to read SMART error log failed. (%d, %d)", io, errno);
    return QEV_SCSI_UNEXPECTED;
  }
  QEV_LOG_DEBUG(kTag, "SATA Health Response(log address D0h): %02x %02x %02x %02x", data[0],
                data[1], data[2], data[3]);
  if (process_scsi_completion(&req.hdr, length, __func__) != 0) {
    QEV_LOG_DEBUG(kTag, "Read SMART error log (address D0h) command failed.");
    return QEV_SCSI_UNEXPECTED;
  }
  // Byte 1 must repeat the log address. The caller's buffer is written only after this test,
  // though *length may already have changed.
  if (*length < 2 || data[1] != 0xD0) return QEV_SCSI_UNEXPECTED;
  // The copy is bounded by the local sector, whatever length the completion reported.
  size_t n = *length < kSector ? *length : kSector;
  memcpy(buffer, data, n);
  *length = n;
  return 0;
}

void* get_sata_sct_stat(int fd) {
  uint8_t data[kSector];
  uint8_t cdb[16];
  // 0xD5 selects SMART READ LOG, 0x0E is the log address, and 4F/C2 is the signature that SMART
  // commands must carry in the middle and high LBA bytes.
  ataCdb(cdb, 0xB0, false, 0xD5, 0x0E, 0x4F, 0xC2);
  qev::ScsiRequest req;
  int io = sendAta(fd, req, cdb, data, kSector, QEV_SCSI_TIMEOUT_MS);
  if (io < 0) {
    QEV_LOG_DEBUG(kTag, "IOCTL for READ SMART LOG failed. (%d, %d)", io, errno);
    return nullptr;
  }
  size_t size = 0;
  if (process_scsi_completion(&req.hdr, &size, __func__) != 0) {
    QEV_LOG_DEBUG(kTag, "READ SMART LOG command failed.");
    return nullptr;
  }
  // The caller gets no length, so anything but a whole sector is refused.
  if (size < kSector) {
    QEV_LOG_DEBUG(kTag, "IOCTL for READ SMART LOG returned %zu bytes. (Min expected: 512)", size);
    return nullptr;
  }
  void* copy = malloc(kSector);
  if (copy != nullptr) memcpy(copy, data, kSector);
  return copy;
}

}  // extern "C"
