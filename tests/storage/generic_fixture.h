// Fixtures of the generic controller path.
//
// ScsiTree: the SCSI part of a kernel-like sysfs tree in a SysfsFixture (tests/support/), laid
// out as the kernel does, as the QEMU guest showed it: a PCI function directory with its ids,
// SCSI hosts below it ("…/0000:00:17.0/ata3/host2" for a chipset SATA port, "…/0000:03:00.0/host4"
// for an add-in adapter behind a bridge) with "scsi_host/<host>" attribute directories whose
// "device" links point back at the host, disks "…/host2/target2:0:0/2:0:0:0" with their
// attributes, block device size and SCSI generic node, and the class links
//   class/scsi_host/host2     -> ../../devices/…/host2/scsi_host/host2
//   class/scsi_device/2:0:0:0 -> ../../devices/…/target2:0:0/2:0:0:0/scsi_device/2:0:0:0
// plus a regular file dev/sgN per node (the commands go through the SG_IO seam, never to it).
// Removing a host or disk takes its class link away and touches the class directory's times, as
// the factory's change check needs.
//
// DriveTables: the SG_IO seam answering per drive from byte tables. The drive is the one whose
// dev/sgN node the descriptor names; the command is keyed by its operation and page (INQUIRY VPD,
// MODE SENSE(6), LOG SENSE, ATA PASS-THROUGH command/log/page). A key without a reply answers
// CHECK CONDITION with ILLEGAL REQUEST. Builders make the replies of healthy, worn, hot and
// failing SATA and SAS drives.
#ifndef QEV_TESTS_STORAGE_GENERIC_FIXTURE_H
#define QEV_TESTS_STORAGE_GENERIC_FIXTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storage/qevStorageController.h"
#include "support/sg_fakes.h"
#include "support/sysfs_fixture.h"

namespace qevtest {

struct DiskFacts {
  std::string vendor = "ATA     ";
  std::string model = "QEV SATA DISK 01";
  std::string rev = "1.00";
  std::string type = "0";
  std::string vpd80;  // serial of the sysfs VPD page 80h copy ("" = no page)
  unsigned long long sectors = 2097152;
  std::string sg = "sg0";
};

class ScsiTree {
 public:
  explicit ScsiTree(SysfsFixture& fx) : fx_(fx) {
    fx_.dir("sys/class/scsi_host");
    fx_.dir("sys/class/scsi_device");
  }

  // A PCI function below devices ("pci0000:00/0000:00:17.0"), with its ids.
  void pciFunction(const std::string& rel, const std::string& vendor, const std::string& device,
                   const std::string& subVendor, const std::string& subDevice) {
    std::string d = "sys/devices/" + rel;
    fx_.file(d + "/vendor", vendor + "\n");
    fx_.file(d + "/device", device + "\n");
    fx_.file(d + "/subsystem_vendor", subVendor + "\n");
    fx_.file(d + "/subsystem_device", subDevice + "\n");
  }
  // A SCSI host directory below devices ("pci0000:00/0000:00:17.0/ata3/host2").
  void host(const std::string& rel, const std::map<std::string, std::string>& attrs) {
    std::string name = rel.substr(rel.rfind('/') + 1);
    std::string d = "sys/devices/" + rel + "/scsi_host/" + name;
    fx_.dir(d);
    for (auto& [k, v] : attrs) fx_.file(d + "/" + k, v + "\n");
    fx_.link(d + "/device", "../../../" + name);
    fx_.link("sys/class/scsi_host/" + name, "../../devices/" + rel + "/scsi_host/" + name);
    touch("sys/class/scsi_host");
  }
  void removeHost(const std::string& name) {
    unlink(fx_.path("sys/class/scsi_host/" + name).c_str());
    touch("sys/class/scsi_host");
  }
  void hostAttr(const std::string& rel, const std::string& attr, const std::string& value) {
    std::string name = rel.substr(rel.rfind('/') + 1);
    fx_.file("sys/devices/" + rel + "/scsi_host/" + name + "/" + attr, value + "\n");
  }
  // A disk "h:c:t:l" below its host directory.
  void disk(const std::string& hostRel, const std::string& addr, const DiskFacts& f) {
    std::string h = addr.substr(0, addr.find(':'));
    std::string target = "target" + addr.substr(0, addr.rfind(':'));
    std::string rel = hostRel + "/" + target + "/" + addr;
    std::string d = "sys/devices/" + rel;
    fx_.file(d + "/vendor", f.vendor + "\n");
    fx_.file(d + "/model", f.model + "\n");
    fx_.file(d + "/rev", f.rev + "\n");
    fx_.file(d + "/type", f.type + "\n");
    if (!f.vpd80.empty()) {
      std::string page = {0x00, static_cast<char>(0x80), 0x00, static_cast<char>(f.vpd80.size())};
      fx_.file(d + "/vpd_pg80", page + f.vpd80);
    }
    fx_.file(d + "/block/sd" + h + "/size", std::to_string(f.sectors) + "\n");
    if (!f.sg.empty()) {
      fx_.dir(d + "/scsi_generic/" + f.sg);
      fx_.file("dev/" + f.sg, "");
    }
    fx_.dir(d + "/scsi_device/" + addr);
    fx_.link(d + "/scsi_device/" + addr + "/device", "../../../" + addr);
    fx_.link("sys/class/scsi_device/" + addr, "../../devices/" + rel + "/scsi_device/" + addr);
    touch("sys/class/scsi_device");
  }
  void removeDisk(const std::string& addr, const std::string& sg) {
    unlink(fx_.path("sys/class/scsi_device/" + addr).c_str());
    if (!sg.empty()) unlink(fx_.path("dev/" + sg).c_str());
    touch("sys/class/scsi_device");
  }
  // Sets a directory's times to a new, distinct value.
  void touch(const std::string& rel) {
    static long tick = 1600000000;
    struct timespec t[2] = {{++tick, 0}, {tick, 0}};
    utimensat(AT_FDCWD, fx_.path(rel).c_str(), t, AT_SYMLINK_NOFOLLOW);
  }

 private:
  SysfsFixture& fx_;
};

// --- Drive byte tables ---------------------------------------------------------------------------

using Table = std::map<std::string, Reply>;

inline Reply illegal() {
  return checkCondition(fixedSense(0x05, 0x24));
}

inline Bytes sector() {
  return Bytes(512, 0);
}

// IDENTIFY DEVICE with the given strings and words 76 (SATA capabilities), 80 (major version),
// 217 (nominal media rotation rate).
inline Bytes identify(const std::string& serial, const std::string& fw, const std::string& model,
                      uint16_t w76, uint16_t w80, uint16_t w217) {
  Bytes id = sector();
  auto put = [&](size_t word, size_t words, std::string s) {
    s.resize(words * 2, ' ');
    for (size_t i = 0; i < words; ++i) {
      id[2 * (word + i)] = static_cast<uint8_t>(s[2 * i + 1]);
      id[2 * (word + i) + 1] = static_cast<uint8_t>(s[2 * i]);
    }
  };
  put(10, 10, serial);
  put(23, 4, fw);
  put(27, 20, model);
  auto word = [&](size_t w, uint16_t v) {
    id[2 * w] = v & 0xFF;
    id[2 * w + 1] = v >> 8;
  };
  word(76, w76);
  word(80, w80);
  word(217, w217);
  return id;
}
// Device Statistics page 05h: current and specified maximum operating temperature.
inline Bytes sataTempPage(int current, int mcot) {
  Bytes p = sector();
  p[0] = 1, p[2] = 0x05;
  p[8] = static_cast<uint8_t>(current), p[15] = 0xC0;
  p[88] = static_cast<uint8_t>(mcot), p[95] = 0xC0;
  return p;
}
// Device Statistics page 07h: percentage used.
inline Bytes sataWearPage(int wear) {
  Bytes p = sector();
  p[0] = 1, p[2] = 0x07, p[8] = static_cast<uint8_t>(wear), p[15] = 0xC0;
  return p;
}
// Extended Comprehensive SMART error log: the error log index (0 = no error).
inline Bytes sataErrorLog(int index) {
  Bytes p = sector();
  p[0] = 1, p[2] = index & 0xFF, p[3] = index >> 8;
  return p;
}
inline Bytes rotationPage(uint16_t rate) {
  Bytes p(64, 0);
  p[1] = 0xB1, p[3] = 0x3C, p[4] = rate >> 8, p[5] = rate & 0xFF;
  return p;
}
inline Bytes protocolPage(int id) {
  Bytes p(32, 0);
  p[0] = 31, p[4] = 0x19, p[5] = 6, p[6] = static_cast<uint8_t>(id);
  return p;
}
// Informational exceptions log page: additional sense code and qualifier, temperature.
inline Bytes iePage(uint16_t ascq, int temp) {
  Bytes p(98, 0);
  p[0] = 0x2F, p[3] = 94, p[8] = ascq >> 8, p[9] = ascq & 0xFF, p[10] = static_cast<uint8_t>(temp);
  return p;
}
inline Bytes sasTempPage(int current, int reference) {
  Bytes p(16, 0);
  p[0] = 0x0D, p[3] = 12;
  p[4] = 0, p[5] = 0, p[7] = 2, p[9] = static_cast<uint8_t>(current);
  p[10] = 0, p[11] = 1, p[13] = 2, p[15] = static_cast<uint8_t>(reference);
  return p;
}
inline Bytes sasWearPage(int wear) {
  Bytes p(16, 0);
  p[0] = 0x11, p[3] = 0x08, p[11] = static_cast<uint8_t>(wear);
  return p;
}

// A SATA drive: IDENTIFY, error log index, and, when given, temperature and wear pages.
inline Table sataDrive(const std::string& serial, uint16_t rotation, int errors, int temp = -1,
                       int mcot = -1, int wear = -1) {
  Table t;
  t["85/EC"] = good(identify(serial, "FW01", "QEV SATA DISK 01", 0x0106, 0x07F0, rotation));
  t["85/2F/03"] = good(sataErrorLog(errors));
  if (temp >= 0) t["85/2F/04/05"] = good(sataTempPage(temp, mcot));
  if (wear >= 0) t["85/2F/04/07"] = good(sataWearPage(wear));
  return t;
}
// A SAS drive: protocol 6, rotation, informational exceptions, and, when given, the temperature
// page and the wear page.
inline Table sasDrive(uint16_t rotation, uint16_t ascq, int ieTemp, int temp = -1, int ref = -1,
                      int wear = -1) {
  Table t;
  t["1A/19"] = good(protocolPage(6));
  t["12/B1"] = good(rotationPage(rotation));
  t["4D/2F"] = good(iePage(ascq, ieTemp));
  if (temp >= 0) t["4D/0D"] = good(sasTempPage(temp, ref));
  if (wear >= 0) t["4D/11"] = good(sasWearPage(wear));
  return t;
}

class DriveTables : public qev::ISgIo {
 public:
  DriveTables() : scoped_(this) {}
  void set(const std::string& node, Table t) {
    std::lock_guard<std::mutex> g(m_);
    drives_[node] = std::move(t);
  }
  // Commands sent, as "<node> <key>".
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  void clearSent() {
    std::lock_guard<std::mutex> g(m_);
    sent_.clear();
  }

  int submit(int fd, sg_io_hdr_t* h) override {
    std::string node = nodeOf(fd);
    std::string key = keyOf(h->cmdp);
    Reply r = illegal();
    {
      std::lock_guard<std::mutex> g(m_);
      sent_.push_back(node + " " + key);
      auto d = drives_.find(node);
      if (d != drives_.end()) {
        auto it = d->second.find(key);
        if (it != d->second.end()) r = it->second;
      }
    }
    FakeSgIo one;
    one.replies.push_back(r);
    return one.submit(fd, h);
  }
  int control(int, unsigned long, void*) override { return -1; }

 private:
  static std::string nodeOf(int fd) {
    char buf[512];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return "";
    buf[n] = '\0';
    std::string p = buf;
    return p.substr(p.rfind('/') + 1);
  }
  static std::string hex(uint8_t b) {
    char t[4];
    snprintf(t, sizeof t, "%02X", b);
    return t;
  }
  static std::string keyOf(const unsigned char* c) {
    switch (c[0]) {
      case 0x12:
        return "12/" + hex(c[2]);
      case 0x1A:
        return "1A/" + hex(c[2] & 0x3F);
      case 0x4D:
        return "4D/" + hex(c[2] & 0x3F);
      case 0x85:
        if (c[14] == 0xEC) return "85/EC";
        if (c[8] == 0x04) return "85/2F/04/" + hex(c[10]);
        return "85/2F/" + hex(c[8]);
      default:
        return hex(c[0]);
    }
  }
  std::mutex m_;
  std::map<std::string, Table> drives_;
  std::vector<std::string> sent_;
  ScopedSgIo scoped_;
};

// A base-class controller whose identity and event flags the test sets, with its lists exposed.
class GenericController : public qevStorageController {
 public:
  GenericController(const std::string& pci, uint32_t chipset = 0x28268086, uint32_t board = 0) {
    pciLocation = pci;
    chipsetID = chipset;
    boardID = board;
    familyFlags = STORAGE_FAMILY_INTEL_SATA_RAID;
  }
  void setEventFlags(uint32_t f) { eventFlags.store(f); }
  void markRemoved() { setRemoved(); }
  std::vector<qevDiskInfo>& current() { return diskInfoList; }
  std::vector<qevDiskInfo>& lastKnown() { return lastDiskInfoList; }
  qevStorageControllerInfo& record() { return controllerInfo; }
  qevStorageControllerInfo& lastRecord() { return lastControllerInfo; }
  int failureState() const { return failureEventState; }
};

}  // namespace qevtest

#endif  // QEV_TESTS_STORAGE_GENERIC_FIXTURE_H
