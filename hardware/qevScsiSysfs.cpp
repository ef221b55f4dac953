#include "hardware/qevScsiSysfs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSysfs.h"

namespace {

const char kTag[] = "SCSI_INFO";
constexpr size_t kPathMax = 256;

// "host:channel:target:lun", each a run of decimal digits.
bool isScsiAddress(const char* a) {
  if (a == nullptr) return false;
  int fields = 0;
  const char* p = a;
  while (true) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == start) return false;
    ++fields;
    if (*p == '\0') return fields == 4;
    if (*p != ':' || fields == 4) return false;
    ++p;
  }
}

bool isNodeName(const char* n) {
  return n != nullptr && n[0] != '\0' && strchr(n, '/') == nullptr && strcmp(n, ".") != 0 &&
         strcmp(n, "..") != 0;
}

// <sys>/class/scsi_device/<address>/device<suffix> into path; false when the address is not
// one or the path would be cut.
bool devicePath(char (&path)[kPathMax], const char* address, const char* suffix) {
  if (!isScsiAddress(address)) return false;
  int n = snprintf(path, kPathMax, "%s/class/scsi_device/%s/device%s",
                   qev::layout().sysRoot.c_str(), address, suffix);
  return n > 0 && static_cast<size_t>(n) < kPathMax;
}

bool append(char (&path)[kPathMax], const char* text) {
  size_t have = strlen(path);
  size_t add = strlen(text);
  if (have + add >= kPathMax) return false;
  memcpy(path + have, text, add + 1);
  return true;
}

// The first entry (alphabetically) of dir accepted by filter, or an empty text.
std::string firstEntry(const char* dir, int (*filter)(const struct dirent*)) {
  struct dirent** list = nullptr;
  int n = scandir(dir, &list, filter, alphasort);
  std::string first;
  if (n <= 0) {
    free(list);
    return first;
  }
  first = list[0]->d_name;
  for (int i = 0; i < n; ++i) free(list[i]);
  free(list);
  return first;
}

char* readDeviceText(const char* address, const char* attribute) {
  char path[kPathMax];
  if (!devicePath(path, address, attribute)) return nullptr;
  return get_sysfs_str(path);
}

// Field bytes [from, from + len): leading blanks skipped, trailing blanks and NULs dropped.
char* trimmedField(const uint8_t* data, size_t from, size_t len) {
  const uint8_t* b = data + from;
  const uint8_t* e = b + len;
  while (b < e && *b == ' ') ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\0')) --e;
  size_t n = static_cast<size_t>(e - b);
  char* text = static_cast<char*>(calloc(n + 1, 1));
  if (text != nullptr && n > 0) memcpy(text, b, n);
  return text;
}

}  // namespace

extern "C" {

int block_select(const struct dirent* entry) {
  if (entry == nullptr) return 0;
  return strncmp(entry->d_name, "block:", 6) == 0 || strncmp(entry->d_name, "sd", 2) == 0;
}

int sg_select(const struct dirent* entry) {
  if (entry == nullptr) return 0;
  return strncmp(entry->d_name, "sg", 2) == 0 || strncmp(entry->d_name, "scsi_generic:", 13) == 0;
}

char* get_ScsiGeneric(const char* scsiAddress) {
  char path[kPathMax];
  if (!devicePath(path, scsiAddress, "/scsi_generic")) return nullptr;
  std::string name = firstEntry(path, sg_select);
  return name.empty() ? nullptr : strdup(name.c_str());
}

unsigned long long get_BlockSize(const char* scsiAddress) {
  char path[kPathMax];
  if (!devicePath(path, scsiAddress, "/block/")) return 0;
  std::string entry = firstEntry(path, block_select);
  if (entry.empty()) {
    if (!append(path, "/block/")) return 0;
    entry = firstEntry(path, block_select);
    if (entry.empty()) return 0;
  }
  if (!append(path, entry.c_str()) || !append(path, "/size")) return ~0ULL;
  return get_sysfs_ullong(path);
}

unsigned long long get_PciBlockSize(const char* devicePath) {
  if (devicePath == nullptr) return ~0ULL;
  char path[kPathMax];
  const std::string& sys = qev::layout().sysRoot;
  int n = strncmp(devicePath, "../", 3) == 0
              ? snprintf(path, kPathMax, "%s/devices/%s/size", sys.c_str(), devicePath)
              : snprintf(path, kPathMax, "%s/devices/../%s/size", sys.c_str(), devicePath);
  if (n <= 0 || static_cast<size_t>(n) >= kPathMax) return ~0ULL;
  return get_sysfs_ullong(path);
}

char* get_DiskVendor(const char* scsiAddress) {
  return readDeviceText(scsiAddress, "/vendor");
}
char* get_DiskModel(const char* scsiAddress) {
  return readDeviceText(scsiAddress, "/model");
}
char* get_sas_DiskRev(const char* scsiAddress) {
  return readDeviceText(scsiAddress, "/rev");
}
char* get_DiskState(const char* scsiAddress) {
  return readDeviceText(scsiAddress, "/state");
}

unsigned int get_DiskType(const char* scsiAddress) {
  char path[kPathMax];
  if (!devicePath(path, scsiAddress, "/type")) return 0xFFFFFFFFu;
  return get_sysfs_uint(path);
}

bool is_direct_access_block_device(const char* scsiAddress) {
  char path[kPathMax];
  if (!devicePath(path, scsiAddress, "/type")) return false;
  return get_sysfs_shex(path) == 0;
}

char* get_unit_sn_from_sysfs_vpd_pg80(const char* scsiAddress) {
  char path[kPathMax];
  int64_t n = 0;
  unsigned char* page =
      devicePath(path, scsiAddress, "/vpd_pg80") ? get_sysfs_buf(path, &n) : nullptr;
  if (page == nullptr || n <= 0) {
    free(page);
    QEV_LOG_DEBUG(kTag, "Unable to retrieve sysfs VPD page 80.");
    return nullptr;
  }
  char* sn = nullptr;
  if (n > 4 && page[1] == 0x80) {
    size_t len = static_cast<size_t>(page[2]) << 8 | page[3];
    size_t have = static_cast<size_t>(n) - 4;
    sn = static_cast<char*>(calloc(static_cast<size_t>(n) - 3, 1));
    if (sn != nullptr) memcpy(sn, page + 4, len < have ? len : have);
  } else {
    QEV_LOG_DEBUG(kTag, "Unable to extract disk serial number from sysfs VPD page 80. (%zd, %u)",
                  static_cast<ssize_t>(n), n >= 5 ? page[4] : 0u);
  }
  free(page);
  return sn;
}

char* get_unit_sn_from_sysfs_inquiry(const char* scsiAddress) {
  char path[kPathMax];
  int64_t n = 0;
  unsigned char* data =
      devicePath(path, scsiAddress, "/inquiry") ? get_sysfs_buf(path, &n) : nullptr;
  if (data == nullptr || n <= 0) {
    free(data);
    QEV_LOG_DEBUG(kTag, "Unable to retrieve sysfs inquiry.");
    return nullptr;
  }
  char* sn = nullptr;
  if (n >= 56 && data[4] >= 52) {
    sn = static_cast<char*>(calloc(21, 1));
    if (sn != nullptr) memcpy(sn, data + 36, 20);
  } else {
    QEV_LOG_DEBUG(kTag, "Unable to extract disk serial number from sysfs inquiry. (%zd, %u)",
                  static_cast<ssize_t>(n), n >= 5 ? data[4] : 0u);
  }
  free(data);
  return sn;
}

char* get_durableName_from_block_vpd_pg83(const char* blockName) {
  char* name = static_cast<char*>(calloc(33, 1));
  if (name == nullptr || !isNodeName(blockName)) return name;
  char path[kPathMax];
  int w = snprintf(path, kPathMax, "%s/block/%s/device/vpd_pg83", qev::layout().sysRoot.c_str(),
                   blockName);
  if (w <= 0 || static_cast<size_t>(w) >= kPathMax) return name;
  int64_t n = 0;
  unsigned char* page = get_sysfs_buf(path, &n);
  if (page != nullptr && n >= 24 && page[1] == 0x83) {
    for (int i = 0; i < 16; ++i) snprintf(name + 2 * i, 3, "%02X", page[8 + i]);
  }
  free(page);
  return name;
}

char* inq_parse_vendor(const uint8_t* data) {
  return data == nullptr ? nullptr : trimmedField(data, 8, 8);
}
char* inq_parse_prodID(const uint8_t* data) {
  return data == nullptr ? nullptr : trimmedField(data, 16, 16);
}
char* inq_parse_rev(const uint8_t* data, int n) {
  if (data == nullptr) return nullptr;
  if (n <= 0 || n > 224) return static_cast<char*>(calloc(1, 1));
  return trimmedField(data, 32, static_cast<size_t>(n));
}
int inq_parse_type(const uint8_t* data) {
  return data == nullptr ? 0 : data[0] & 0x1F;
}

}  // extern "C"
