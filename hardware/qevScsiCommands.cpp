#include "hardware/qevScsiCommands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "foundation/qevLog.h"
#include "foundation/qevUniqueFd.h"
#include "hardware/qevSgIo.h"

namespace {

const char kTag[] = "SCSI_INFO";

// The texts of one command's log lines, which runCommand completes with literal formats:
// "<ioctlFailed> (<result>, <errno>)", "<cmdFailed>" and
// "<shortReply> <bytes> bytes. (Min expected: <minimum>)".
struct Texts {
  const char* ioctlFailed;  // "IOCTL for ... failed."
  const char* cmdFailed;
  const char* shortReply;  // "IOCTL for ... returned"
};

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void noDump(const uint8_t*) {}

// The send sequence shared by every command: send, dump, judge, check the minimum length.
// 0 with *size set, -2 for a failed ioctl, the completion's code, or -4 for a short reply.
template <typename Dump>
int runCommand(int fd, const uint8_t* cdb, unsigned cdbLen, uint8_t* data, unsigned xfer,
               size_t minimum, const char* name, const Texts& t, size_t* size, Dump dump) {
  qev::ScsiRequest req;
  *size = 0;
  int rc = qev::sendScsiRequest(fd, req, cdb, cdbLen, data, xfer, QEV_SCSI_TIMEOUT_MS);
  if (rc < 0) {
    QEV_LOG_DEBUG(kTag, "%s (%d, %d)", t.ioctlFailed, rc, errno);
    return QEV_SCSI_IOCTL_FAILED;
  }
  dump(data);
  rc = process_scsi_completion(&req.hdr, size, name);
  if (rc != 0) {
    QEV_LOG_DEBUG(kTag, "%s", t.cmdFailed);
    return rc;
  }
  if (*size < minimum) {
    QEV_LOG_DEBUG(kTag, "%s %zu bytes. (Min expected: %zu)", t.shortReply, *size, minimum);
    return QEV_SCSI_SHORT_REPLY;
  }
  return 0;
}

template <typename Dump>
int runCommand(int fd, const uint8_t* cdb, unsigned cdbLen, uint8_t* data, unsigned xfer,
               size_t minimum, const char* name, const Texts& t, Dump dump) {
  size_t size = 0;
  return runCommand(fd, cdb, cdbLen, data, xfer, minimum, name, t, &size, dump);
}

const Texts kLogSense6F = {"IOCTL for LOG SENSE(6Fh) failed.", "LOG SENSE(6Fh) command failed.",
                           "IOCTL for LOG SENSE(6Fh) returned"};
const Texts kLogSense4D = {"IOCTL for LOG SENSE(4Dh) failed.", "LOG SENSE(4Dh) command failed.",
                           "IOCTL for LOG SENSE(4Dh) returned"};
const Texts kLogSense51 = {"IOCTL for LOG SENSE(51h) failed.", "LOG SENSE(51h) command failed.",
                           "IOCTL for LOG SENSE(51h) returned"};
const Texts kLogSense55 = {"IOCTL for LOG SENSE(55h) failed.", "LOG SENSE(55h) command failed.",
                           "IOCTL for LOG SENSE(55h) returned"};
const Texts kInquiry = {"IOCTL for standard inquiry failed.", "Standard inquiry command failed.",
                        "IOCTL for standard inquiry returned"};
const Texts kVpd80 = {"IOCTL for VPD page 80 inquiry failed.",
                      "VPD page 80 inquiry command failed.",
                      "IOCTL for VPD page 80 inquiry returned"};
const Texts kSsd = {"IOCTL to fetch VPD page(B1h) failed.",
                    "Inquiry command for VPD page(B1h) failed.",
                    "IOCTL for VPD page(B1h) returned"};
const Texts kDmrr = {"IOCTL to fetch VPD page 0xB1 failed.",
                     "VPD page 0xB1 inquiry command failed.", "IOCTL for VPD page 0xB1 returned"};
const Texts kSmart = {"IOCTL for MODE SENSE failed.", "MODE SENSE command failed.",
                      "IOCTL for MODE SENSE returned"};
const Texts kPspp = {"IOCTL for protocol-specific port page failed.",
                     "MODE SENSE command for protocol-specific port page failed.",
                     "IOCTL for protocol-specific port page returned"};
const Texts kSpeed = {"IOCTL for MODE SENSE 10 failed.", "MODE SENSE 10 command failed.",
                      "IOCTL for MODE SENSE 10 returned"};
const Texts kCap10 = {"IOCTL for READ CAPACITY failed.", "READ CAPACITY command failed.",
                      "IOCTL for READ CAPACITY returned"};
const Texts kCap16 = {"IOCTL for READ CAPACITY 16 failed.", "READ CAPACITY 16 command failed.",
                      "IOCTL for READ CAPACITY 16 returned"};
const Texts kDefect = {"IOCTL for READ DEFECT DATA failed.", "READ DEFECT DATA command failed.",
                       "IOCTL for READ DEFECT DATA returned"};

const uint8_t kLogSenseIe[10] = {0x4D, 0x00, 0x6F, 0, 0, 0, 0, 0x00, 0x62, 0x00};
const uint8_t kInquiryStd[6] = {0x12, 0x00, 0x00, 0x00, 0xFC, 0x00};
const uint8_t kInquiryB1[6] = {0x12, 0x01, 0xB1, 0x00, 0xFC, 0x00};

// A zeroed block of n bytes holding the first copy bytes of src; null when out of memory.
uint8_t* copyOf(const uint8_t* src, size_t copy, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(calloc(n, 1));
  if (p != nullptr && copy > 0) memcpy(p, src, copy < n ? copy : n);
  return p;
}

}  // namespace

namespace qev {

int sendScsiRequest(int fd, ScsiRequest& req, const uint8_t* cdb, unsigned cdbLen, void* data,
                    unsigned xfer, unsigned timeoutMs) {
  memset(&req, 0, sizeof req);
  if (data != nullptr && xfer > 0) memset(data, 0, xfer);
  if (cdbLen > sizeof req.cdb) cdbLen = sizeof req.cdb;
  memcpy(req.cdb, cdb, cdbLen);
  req.hdr.interface_id = 'S';
  req.hdr.dxfer_direction = SG_DXFER_FROM_DEV;
  req.hdr.cmd_len = static_cast<unsigned char>(cdbLen);
  req.hdr.mx_sb_len = sizeof req.sense;
  req.hdr.dxfer_len = xfer;
  req.hdr.dxferp = data;
  req.hdr.cmdp = req.cdb;
  req.hdr.sbp = req.sense;
  req.hdr.timeout = timeoutMs;
  req.hdr.flags = 0;
  return sgIo().submit(fd, &req.hdr);
}

}  // namespace qev

extern "C" {

int process_scsi_completion(const sg_io_hdr_t* io, size_t* size, const char* caller) {
  *size = 0;
  // dxfer_len - resid as an unsigned 32-bit difference, never more than the buffer given.
  uint32_t moved = static_cast<uint32_t>(io->dxfer_len) - static_cast<uint32_t>(io->resid);
  size_t transferred = moved < io->dxfer_len ? moved : io->dxfer_len;
  if ((io->info & SG_INFO_OK_MASK) == SG_INFO_OK) {
    *size = transferred;
    return 0;
  }
  // Sense bytes: what the driver says it wrote, never more than the buffer it was given.
  size_t senseLen = io->sb_len_wr;
  if (senseLen > io->mx_sb_len) senseLen = io->mx_sb_len;
  const uint8_t* sense = static_cast<const uint8_t*>(static_cast<const void*>(io->sbp));
  if (sense == nullptr) senseLen = 0;
  {
    char senseText[8 + 16 + 3 * 256] = "";
    if (senseLen > 0) {
      size_t at = static_cast<size_t>(snprintf(senseText, sizeof senseText, "\n    Sense data:"));
      for (size_t i = 0; i < senseLen && at + 4 < sizeof senseText; ++i)
        at +=
            static_cast<size_t>(snprintf(senseText + at, sizeof senseText - at, " %02x", sense[i]));
    }
    QEV_LOG_DEBUG(kTag,
                  "%s: sgiob: info=[0x%x]; masked_status=[0x%x]; host_status=[0x%x]; "
                  "driver_status=[0x%x]; status=[0x%x]; sb_len_wr=[%d]; dxfer_len=[%u]; "
                  "resid=[%d]%s",
                  caller != nullptr ? caller : "", io->info, io->masked_status, io->host_status,
                  io->driver_status, io->status, io->sb_len_wr, io->dxfer_len, io->resid,
                  senseText);
  }
  if ((io->driver_status & 0x08) != 0 || (io->status & 0x02) != 0) {
    int key = -1;
    if (senseLen >= 3 && sense[0] == 0x70) key = sense[2] & 0x0F;
    if (senseLen >= 2 && sense[0] == 0x72) key = sense[1] & 0x0F;
    if (key == 0x05) return QEV_SCSI_ILLEGAL_REQUEST;
    if (key == 0x0B) return QEV_SCSI_ABORTED;
  }
  *size = transferred;
  return QEV_SCSI_CMD_FAILED;
}

int get_unit_temp(int fd) {
  uint8_t data[256];
  int rc = runCommand(fd, kLogSenseIe, 10, data, 98, 11, __func__, kLogSense6F, noDump);
  if (rc != 0) return rc;
  if (data[0] != 0x2F) return QEV_SCSI_UNEXPECTED;
  if (data[10] == 0xFF) return QEV_SCSI_UNEXPECTED;
  return data[10];
}

int get_sas_health(int fd) {
  uint8_t data[256];
  int rc =
      runCommand(fd, kLogSenseIe, 10, data, 98, 10, __func__, kLogSense6F, [](const uint8_t* d) {
        QEV_LOG_DEBUG(kTag, "SAS Health Response: %02x %02x %02x", d[0], d[8], d[9]);
      });
  if (rc != 0) return rc;
  if (data[0] != 0x2F) return QEV_SCSI_UNEXPECTED;
  return data[8] * 256 + data[9];
}

uint8_t* get_sas_temp(int fd) {
  static const uint8_t cdb[10] = {0x4D, 0x00, 0x4D, 0, 0, 0, 0, 0x00, 0x10, 0x00};
  uint8_t data[256];
  size_t size = 0;
  if (runCommand(fd, cdb, 10, data, 16, 4, __func__, kLogSense4D, &size, noDump) != 0)
    return nullptr;
  size_t total = static_cast<size_t>(data[3]) + 4;
  if (size < total) {
    QEV_LOG_DEBUG(kTag, "IOCTL for LOG SENSE(4Dh) returned %zu bytes. (Min expected: %zu)", size,
                  total);
    return nullptr;
  }
  return copyOf(data, total, total);
}

int sas_parse_current(const uint8_t* page) {
  if (page == nullptr) return 0;
  size_t total = static_cast<size_t>(page[3]) + 4;
  if (total < 10) return 0;
  if (be16(page + 4) != 0x0000) return 0;
  return static_cast<int8_t>(page[9]);
}

int sas_parse_mcot(const uint8_t* page) {
  if (page == nullptr) return 0;
  size_t total = static_cast<size_t>(page[3]) + 4;
  if (total < 16) return 0;
  if (be16(page + 10) != 0x0001) return 0;
  return static_cast<int8_t>(page[15]);
}

int get_sas_ssd_wear(int fd) {
  static const uint8_t cdb[10] = {0x4D, 0x00, 0x51, 0, 0, 0, 0, 0x00, 0x10, 0x00};
  uint8_t data[256];
  int rc = runCommand(fd, cdb, 10, data, 16, 12, __func__, kLogSense51, [](const uint8_t* d) {
    QEV_LOG_DEBUG(kTag, "Wear Response: %02x %02x %02x", d[0], d[3], d[11]);
  });
  if (rc != 0) return rc;
  if (data[0] == 0x11 && data[3] == 0x08) return data[11];
  return 255;
}

int get_sas_pwron(int fd) {
  static const uint8_t cdb[10] = {0x4D, 0x00, 0x55, 0, 0, 0, 0, 0x00, 0x20, 0x00};
  uint8_t data[256];
  int rc = runCommand(fd, cdb, 10, data, 32, 12, __func__, kLogSense55, noDump);
  if (rc != 0) return rc;
  if (data[0] != 0x15) return QEV_SCSI_UNEXPECTED;
  return static_cast<int32_t>(be32(data + 8)) / 60;
}

uint8_t* get_identify_info(int fd) {
  uint8_t data[256];
  size_t size = 0;
  if (runCommand(fd, kInquiryStd, 6, data, 252, 5, __func__, kInquiry, &size, noDump) != 0)
    return nullptr;
  size_t n = data[4];
  if (size < n + 4) {
    QEV_LOG_DEBUG(kTag, "IOCTL for standard inquiry returned %zu bytes. (Min expected: %zu)", size,
                  n + 4);
    return nullptr;
  }
  return copyOf(data, n + 4, n + 5);
}

char* get_unit_sn_from_device_inquiry(int fd) {
  uint8_t data[256];
  size_t size = 0;
  if (runCommand(fd, kInquiryStd, 6, data, 252, 5, __func__, kInquiry, &size, noDump) != 0)
    return nullptr;
  if (data[4] < 52) return nullptr;
  if (size < 56) {
    QEV_LOG_DEBUG(kTag, "IOCTL for standard inquiry returned %zu bytes. (Min expected: %zu)", size,
                  static_cast<size_t>(56));
    return nullptr;
  }
  return reinterpret_cast<char*>(copyOf(data + 36, 20, 21));
}

char* get_unit_sn_from_device_vpd_pg80(int fd) {
  static const uint8_t cdb[6] = {0x12, 0x01, 0x80, 0x00, 0xFC, 0x00};
  uint8_t data[256];
  size_t size = 0;
  if (runCommand(fd, cdb, 6, data, 252, 4, __func__, kVpd80, &size, noDump) != 0) return nullptr;
  if (data[1] != 0x80) return nullptr;
  size_t len = be16(data + 2);
  if (size < len) {
    QEV_LOG_DEBUG(kTag, "IOCTL for VPD page 80 inquiry returned %zu bytes. (Min expected: %zu)",
                  size, len);
    return nullptr;
  }
  size_t skip = 0;
  while (skip < len && data[4 + skip] == ' ') ++skip;
  // Only transferred bytes are copied; the rest of the text stays zero, as the buffer was.
  size_t avail = size > 4 + skip ? size - 4 - skip : 0;
  size_t copy = len - skip < avail ? len - skip : avail;
  return reinterpret_cast<char*>(copyOf(data + 4 + skip, copy, len + 1));
}

int is_unit_ssd(int fd) {
  uint8_t data[256];
  int rc = runCommand(fd, kInquiryB1, 6, data, 252, 6, __func__, kSsd, [](const uint8_t* d) {
    QEV_LOG_DEBUG(kTag, "SSD Response: %02x %02x %02x %02x %02x %02x", d[0], d[1], d[2], d[3], d[4],
                  d[5]);
  });
  if (rc == QEV_SCSI_IOCTL_FAILED) return QEV_SCSI_UNEXPECTED;
  if (rc != 0) return rc;
  return data[4] == 0 && data[5] == 1 ? 1 : 0;
}

int get_scsi_disk_medium_rotation_rate(int fd) {
  uint8_t data[256];
  int rc = runCommand(fd, kInquiryB1, 6, data, 252, 6, __func__, kDmrr, [](const uint8_t* d) {
    QEV_LOG_DEBUG(kTag, "DMRR Response: %02x %02x %02x %02x %02x %02x", d[0], d[1], d[2], d[3],
                  d[4], d[5]);
  });
  if (rc != 0) return rc;
  if (data[1] != 0xB1) return QEV_SCSI_UNEXPECTED;
  if (be16(data + 2) <= 1) return QEV_SCSI_UNEXPECTED;
  return be16(data + 4);
}

int is_unit_smart(int fd) {
  static const uint8_t cdb[6] = {0x1A, 0x08, 0x1C, 0x00, 0xFF, 0x00};
  uint8_t data[256];
  size_t size = 0;
  int rc = runCommand(fd, cdb, 6, data, 252, 4, __func__, kSmart, &size, [](const uint8_t* d) {
    QEV_LOG_DEBUG(kTag, "Smart Response: %02x %02x %02x %02x", d[0], d[1], d[2], d[3]);
  });
  if (rc == QEV_SCSI_IOCTL_FAILED) return QEV_SCSI_UNEXPECTED;
  if (rc != 0) return rc;
  size_t len = data[2] * 256u + data[3];
  if (len > 100) return 0;
  if (size < len + 4) {
    QEV_LOG_DEBUG(kTag, "IOCTL for MODE SENSE returned %zu bytes. (Min expected: %zu)", size,
                  len + 4);
    return QEV_SCSI_SHORT_REPLY;
  }
  for (size_t i = 0; i < len; ++i)
    if (data[4 + i] == 0x11) return 1;
  return 0;
}

int get_scsi_transport_protocol(int fd) {
  static const uint8_t cdb[6] = {0x1A, 0x08, 0x19, 0x00, 0xFF, 0x00};
  uint8_t data[256];
  int rc = runCommand(fd, cdb, 6, data, 255, 7, __func__, kPspp, [](const uint8_t* d) {
    QEV_LOG_DEBUG(kTag, "PSPP Response: %02x %02x %02x %02x %02x %02x %02x", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6]);
  });
  if (rc != 0) return rc;
  if ((data[4] & 0x7F) == 0x19 && data[5] != 0) return data[6] & 0x0F;
  return QEV_SCSI_UNEXPECTED;
}

int get_unit_speed(int fd) {
  static const uint8_t cdb[10] = {0x5A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
  uint8_t data[4096];
  int rc = runCommand(fd, cdb, 10, data, 4096, 38, __func__, kSpeed, [](const uint8_t* d) {
    QEV_LOG_DEBUG(kTag, "Speed Response: %02x %02x", d[37], d[38]);
  });
  return rc != 0 ? rc : be16(data + 36);
}

uint64_t get_disk_capacity(int fd) {
  static const uint8_t cdb10[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t cdb16[16] = {0x9E, 0x10, 0,    0,    0,    0,    0, 0,
                                    0,    0,    0x00, 0x00, 0x10, 0x00, 0, 0};
  uint8_t data[4096];
  uint64_t result = 0;
  if (runCommand(fd, cdb10, 10, data, 4096, 4, __func__, kCap10, noDump) == 0) {
    uint32_t last = be32(data);
    if (last != 0xFFFFFFFFu) {
      result = last;
    } else if (runCommand(fd, cdb16, 16, data, 4096, 8, __func__, kCap16, noDump) == 0) {
      result = static_cast<uint64_t>(be32(data)) << 32 | be32(data + 4);
    }
  }
  return result;
}

int get_defect_data_size(int fd, int request) {
  uint8_t cdb[10] = {0x37, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
  cdb[2] = static_cast<uint8_t>(request | 0x08);
  uint8_t data[4096];
  int result = 0;
  if (runCommand(fd, cdb, 10, data, 4096, 4, __func__, kDefect, noDump) == 0) {
    int len = be16(data + 2);
    switch (data[1] & 0x07) {
      case 0:
      case 6:
        result = len / 4;
        break;
      case 4:
      case 5:
        result = len / 8;
        break;
      default:
        result = 0;
    }
  }
  return result;
}

}  // extern "C"

// --- CSMI --------------------------------------------------------------------------------------

namespace {

constexpr size_t kCsmiHeader = 20;

// The number sent for controller: controller minus the first one this function saw.
uint32_t csmiNumber(std::atomic<int>& base, int controller) {
  int expected = -1;
  if (base.load() < 0) base.compare_exchange_strong(expected, controller);
  return static_cast<uint32_t>(controller - base.load());
}

void put32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}

// Opens the device, fills the header (request fields by fill), issues the control code; the
// buffer or null.
template <typename Fill>
void* csmiRequest(std::atomic<int>& base, int controller, const char* path, unsigned long code,
                  size_t size, uint32_t length, Fill fill) {
  uint32_t number = csmiNumber(base, controller);
  if (path == nullptr) return nullptr;
  qev::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  uint8_t* buf = static_cast<uint8_t*>(calloc(size, 1));
  if (buf == nullptr) return nullptr;
  put32(buf + 0, number);
  put32(buf + 4, length);
  put32(buf + 8, 0);
  put32(buf + 12, 60);
  buf[16] = buf[17] = 0;
  fill(buf + kCsmiHeader);
  if (qev::sgIo().control(fd.get(), code, buf) < 0) {
    free(buf);
    return nullptr;
  }
  return buf;
}

std::atomic<int> gBaseHbaConfig{-1};
std::atomic<int> gBaseScsiAddress{-1};
std::atomic<int> gBaseConnector{-1};
std::atomic<int> gBaseLocation{-1};

}  // namespace

extern "C" {

void* SasGetHbaConfig(int controller, const char* devicePath) {
  return csmiRequest(gBaseHbaConfig, controller, devicePath, 0xCC770002UL, 16384, 180,
                     [](uint8_t*) {});
}

void* SasGetScsiAddress(int controller, const char* devicePath, const char* sasAddress) {
  if (sasAddress == nullptr) return nullptr;
  return csmiRequest(gBaseScsiAddress, controller, devicePath, 0xCC770021UL, 16384, 20,
                     [sasAddress](uint8_t* req) {
                       sscanf(sasAddress, "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx", &req[0],
                              &req[1], &req[2], &req[3], &req[4], &req[5], &req[6], &req[7]);
                     });
}

void* SasGetHbaConnector(int controller, const char* devicePath) {
  return csmiRequest(gBaseConnector, controller, devicePath, 0xCC770024UL, 16384, 1152,
                     [](uint8_t*) {});
}

void* SasGetLocation(int controller, const char* devicePath, uint8_t hostIndex, uint8_t pathId,
                     uint8_t targetId, uint8_t lun) {
  return csmiRequest(gBaseLocation, controller, devicePath, 0xCC770025UL, 24508, 24488,
                     [=](uint8_t* req) {
                       req[0] = hostIndex;
                       req[1] = pathId;
                       req[2] = targetId;
                       req[3] = lun;
                       req[4] = req[5] = 0;
                       req[6] = 0x60;
                     });
}

}  // extern "C"
