// Fuzz harness of the SCSI and ATA reply decoders: the input is one driver answer given to every
// command in turn. Byte 0 picks the completion (good, check condition, host or driver error),
// bytes 1-4 the residual (any 32-bit value), byte 5 the sense length the driver claims, the next
// 32 bytes the sense buffer, the rest the data. Besides not crashing or reading past a buffer,
// every page copy must be no longer than what a reply can hold.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hardware/qevAtaCommands.h"
#include "hardware/qevScsiCommands.h"
#include "hardware/qevSgIo.h"

namespace {

struct Answer : qev::ISgIo {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int submit(int, sg_io_hdr_t* h) override {
    if (size < 38) {
      errno = EIO;
      return -1;
    }
    uint8_t mode = data[0];
    int32_t resid;
    memcpy(&resid, data + 1, 4);
    size_t payload = size - 38;
    size_t n = payload < h->dxfer_len ? payload : h->dxfer_len;
    memcpy(h->dxferp, data + 38, n);
    memcpy(h->sbp, data + 6, h->mx_sb_len < 32 ? h->mx_sb_len : 32);
    h->resid = (mode & 0x80) ? resid : static_cast<int>(h->dxfer_len - n);
    h->sb_len_wr = data[5];
    h->status = (mode & 1) ? 0x02 : 0;
    h->driver_status = (mode & 2) ? 0x08 : (mode & 4) ? 0x06 : 0;
    h->host_status = (mode & 8) ? 0x01 : 0;
    h->info = (mode & 0x0F) ? SG_INFO_CHECK : SG_INFO_OK;
    return 0;
  }
  int control(int, unsigned long, void*) override { return -1; }
};

Answer answer;
qev::ISgIo* installed = qev::testing::setSgIo(&answer);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)installed;
  answer.data = data;
  answer.size = size;
  int fd = -1;
  get_unit_temp(fd);
  get_sas_health(fd);
  uint8_t* temp = get_sas_temp(fd);
  if (temp != nullptr) {
    sas_parse_current(temp);
    sas_parse_mcot(temp);
    free(temp);
  }
  get_sas_ssd_wear(fd);
  get_sas_pwron(fd);
  free(get_identify_info(fd));
  free(get_unit_sn_from_device_inquiry(fd));
  char* sn = get_unit_sn_from_device_vpd_pg80(fd);
  if (sn != nullptr && strlen(sn) > 252) abort();
  free(sn);
  is_unit_ssd(fd);
  get_scsi_disk_medium_rotation_rate(fd);
  is_unit_smart(fd);
  get_scsi_transport_protocol(fd);
  get_unit_speed(fd);
  get_disk_capacity(fd);
  get_defect_data_size(fd, 0);

  uint8_t sector[512];
  size_t len = sizeof sector;
  get_ata_identify_device_info(fd, sector, &len);
  if (len > sizeof sector) abort();
  free(get_sata_DiskRev(fd));
  uint8_t* page = nullptr;
  len = 0;
  if (get_sata_temp(fd, &page, &len) == 0) {
    if (len > 512) abort();
    int t = 0;
    sata_parse_current(page, len, &t);
    sata_parse_mcot(page, len, &t);
  }
  free(page);
  int hours = 0;
  get_sata_pwron(fd, &hours);
  get_sata_ssd_wear(fd);
  get_sata_health(fd);
  len = 0;
  if (get_sata_log_vpd_pgD0(fd, sector, &len) == 0 && len > 512) abort();
  free(get_sata_sct_stat(fd));
  return 0;
}
