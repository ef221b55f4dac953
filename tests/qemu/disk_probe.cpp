// qev-disk-probe: the disk commands and sysfs readers of the hardware layer against real disks,
// run inside the QEMU guest test. For every SCSI device under /sys/class/scsi_device it prints
// the sysfs facts, then opens the device's SCSI generic node and issues each SCSI command and
// each ATA pass-through command through the real SG_IO driver, one line per result:
//   probe <address> <key>=<value>
// Texts are printed between brackets ("[ATA]"), missing texts as "null". The host side of the
// test compares these lines with sg3-utils and smartmontools run on the same disks.
//
//   qev-disk-probe CONFIG [DIR]   a configuration file for the logger, so that the commands'
//                                 debug lines go where the caller wants them, and the folder
//                                 for the logger's links (not the daemon's)
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/qevLayout.h"
#include "foundation/qevSysfs.h"
#include "foundation/qevUniqueFd.h"
#include "hardware/qevAtaCommands.h"
#include "hardware/qevPciTree.h"
#include "hardware/qevScsiCommands.h"
#include "hardware/qevScsiSysfs.h"

namespace {

std::string address;

void put(const char* key, long long v) {
  printf("probe %s %s=%lld\n", address.c_str(), key, v);
}
void putText(const char* key, const char* t) {
  if (t == nullptr)
    printf("probe %s %s=null\n", address.c_str(), key);
  else
    printf("probe %s %s=[%s]\n", address.c_str(), key, t);
}
void putOwned(const char* key, char* t) {
  putText(key, t);
  free(t);
}

// An IDENTIFY DEVICE text field: words first..last, each word's bytes swapped, blanks trimmed.
std::string ataText(const uint8_t* id, int first, int last) {
  std::string s;
  for (int w = first; w <= last; ++w) {
    s += static_cast<char>(id[2 * w + 1]);
    s += static_cast<char>(id[2 * w]);
  }
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void scsiCommands(int fd) {
  // LOG SENSE twice: the first command of its kind may meet a pending unit attention.
  put("unit_temp_first", get_unit_temp(fd));
  put("unit_temp", get_unit_temp(fd));
  put("sas_health", get_sas_health(fd));
  uint8_t* temp = get_sas_temp(fd);
  put("sas_temp_page", temp != nullptr);
  if (temp != nullptr) put("sas_temp_current", sas_parse_current(temp));
  free(temp);
  put("sas_ssd_wear", get_sas_ssd_wear(fd));
  put("sas_pwron", get_sas_pwron(fd));
  uint8_t* inq = get_identify_info(fd);
  if (inq != nullptr) {
    putOwned("inq_vendor", inq_parse_vendor(inq));
    putOwned("inq_product", inq_parse_prodID(inq));
    putOwned("inq_rev", inq_parse_rev(inq, 4));
    put("inq_type", inq_parse_type(inq));
  } else {
    putText("inq_vendor", nullptr);
  }
  free(inq);
  putOwned("inq_sn", get_unit_sn_from_device_inquiry(fd));
  putOwned("vpd80_sn", get_unit_sn_from_device_vpd_pg80(fd));
  put("ssd", is_unit_ssd(fd));
  put("rotation", get_scsi_disk_medium_rotation_rate(fd));
  put("smart_page", is_unit_smart(fd));
  put("protocol", get_scsi_transport_protocol(fd));
  put("speed", get_unit_speed(fd));
  put("last_lba", static_cast<long long>(get_disk_capacity(fd)));
  put("grown_defects", get_defect_data_size(fd, 0));
}

void ataCommands(int fd) {
  uint8_t id[512];
  size_t len = sizeof id;
  int rc = get_ata_identify_device_info(fd, id, &len);
  put("ata_identify", rc);
  put("ata_identify_len", static_cast<long long>(len));
  if (rc == 0 && len >= 512) {
    putText("ata_serial", ataText(id, 10, 19).c_str());
    putText("ata_model", ataText(id, 27, 46).c_str());
    put("ata_smart_supported", id[164] & 1);  // word 82 bit 0
    put("ata_smart_enabled", id[170] & 1);    // word 85 bit 0
  }
  putOwned("ata_fw", get_sata_DiskRev(fd));
  uint8_t* page = nullptr;
  len = 0;
  rc = get_sata_temp(fd, &page, &len);
  put("sata_temp", rc);
  if (rc == 0) {
    int t = -1000;
    put("sata_temp_valid", sata_parse_current(page, len, &t));
    put("sata_temp_current", t);
  }
  free(page);
  put("sata_ssd_wear", get_sata_ssd_wear(fd));
  int hours = 0;
  rc = get_sata_pwron(fd, &hours);
  put("sata_pwron", rc);
  put("sata_pwron_hours", hours);
  put("sata_health", get_sata_health(fd));
  uint8_t d0[512];
  len = 0;
  put("sata_d0", get_sata_log_vpd_pgD0(fd, d0, &len));
  void* sct = get_sata_sct_stat(fd);
  put("sata_sct", sct != nullptr);
  free(sct);
}

void probe(const std::string& addr) {
  address = addr;
  const char* a = addr.c_str();
  std::string host =
      qev::layout().sysRoot + "/class/scsi_host/host" + addr.substr(0, addr.find(':'));
  putOwned("host_pci", getPCISlotString(host.c_str()));
  put("type", get_DiskType(a));
  put("direct_access", is_direct_access_block_device(a));
  put("block_sectors", static_cast<long long>(get_BlockSize(a)));
  putOwned("vendor", get_DiskVendor(a));
  putOwned("model", get_DiskModel(a));
  putOwned("rev", get_sas_DiskRev(a));
  putOwned("state", get_DiskState(a));
  putOwned("sysfs_vpd80_sn", get_unit_sn_from_sysfs_vpd_pg80(a));
  putOwned("sysfs_inquiry_sn", get_unit_sn_from_sysfs_inquiry(a));
  std::string blockDir = qev::layout().sysRoot + "/class/scsi_device/" + addr + "/device/block";
  struct dirent** blocks = nullptr;
  int nb = scandir(blockDir.c_str(), &blocks, block_select, alphasort);
  if (nb > 0) {
    putText("block", blocks[0]->d_name);
    putOwned("durable_name", get_durableName_from_block_vpd_pg83(blocks[0]->d_name));
    for (int i = 0; i < nb; ++i) free(blocks[i]);
  }
  free(blocks);
  char* sg = get_ScsiGeneric(a);
  putText("sg", sg);
  if (sg == nullptr) return;
  std::string node = qev::layout().devRoot + "/" + sg;
  free(sg);
  qev::UniqueFd fd(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  put("open", fd.valid() ? 0 : -1);
  if (!fd) return;
  // What the driver itself reports about lengths, for one good and one refused command.
  {
    static const uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0xFC, 0x00};
    static const uint8_t logSense[10] = {0x4D, 0x00, 0x6F, 0, 0, 0, 0, 0x00, 0x62, 0x00};
    uint8_t buf[252];
    qev::ScsiRequest req;
    put("raw_inquiry_rc", qev::sendScsiRequest(fd.get(), req, inquiry, 6, buf, sizeof buf, 60000));
    put("raw_inquiry_resid", req.hdr.resid);
    put("raw_inquiry_length", buf[4] + 5);
    put("raw_log_sense_rc", qev::sendScsiRequest(fd.get(), req, logSense, 10, buf, 98, 60000));
    put("raw_log_sense_resid", req.hdr.resid);
    put("raw_log_sense_info", req.hdr.info);
  }
  scsiCommands(fd.get());
  ataCommands(fd.get());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qev::Layout paths = qev::layout();
  if (argc > 1) paths.configFile = argv[1];
  if (argc > 2) {
    paths.logLinkDir = argv[2];
    paths.logBackupDir = argv[2];
  }
  qev::testing::setLayout(paths);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = qev::layout().sysRoot + "/class/scsi_device";
  struct dirent** list = nullptr;
  int n = scandir(dir.c_str(), &list, file_select, alphasort);
  if (n <= 0) {
    printf("probe none\n");
    free(list);
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    probe(list[i]->d_name);
    free(list[i]);
  }
  free(list);
  printf("probe done\n");
  return 0;
}
