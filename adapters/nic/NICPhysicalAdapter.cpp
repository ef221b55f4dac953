// Ethernet adapter discovery, the model table and the interface queries.
#include "adapters/nic/NICPhysicalAdapter.h"

#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "adapters/nic/qevNICListing.h"
#include "adapters/nic/qevNICSocketIo.h"
#include "adapters/nic/qevNICWorkFile.h"
#include "foundation/qevFixedText.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevSeams.h"
#include "foundation/qevSysfs.h"
#include "foundation/qevUniqueFd.h"
#include "foundation/qevUtils.h"
#include "hardware/PCIeManufacturerResolver.h"
#include "hardware/qevPhysLocInterface.h"

namespace {

const char* const kTag = "NIC_CTRL";
// Location recorded by discovery when getGeoIDStr has no geo id for the PCI address.
const char kNoLocation[] = "FFFFFFFFFFFFFFFF";
// Compared with the answer of getGeoIDStr, so the spelling without a space matters.
const char kNotAvailable[] = "NotAvailable";
// An interface name must fit the kernel's 16-byte name field with its terminator.
constexpr size_t kMaxIntfName = IFNAMSIZ - 1;

// The driver-request socket, opened by the first driver request and kept for the process.
// Driver requests come from one thread at a time (the header's contract), so no lock.
qev::UniqueFd& driverSocket() {
  // A function-local static starts out without a descriptor; get_ethtool_info opens it and
  // resetNICPhysicalAdapter drops it.
  static qev::UniqueFd sock;
  return sock;
}

// A column beyond the end of the row reads as "", so callers can ask for any index without
// checking the row's length.
std::string colText(const std::vector<std::string>& row, size_t i) {
  return i < row.size() ? row[i] : std::string();
}

// What grep prints for the details file's lines containing needle ("" when there is no file).
std::string grepDetails(const char* needle) {
  // An unreadable file and a file without a matching line give the same "", so callers cannot tell
  // them apart.
  std::string text;
  if (!qev::nic::readWorkFile(nicDetailsFilePath(), text)) return "";
  return qev::nic::linesContaining(text, needle);
}

// The row of the four id texts, or null.
const NICModelRow* findRow(const std::string& vendor, const std::string& device,
                           const std::string& subVendor, const std::string& subDevice) {
  // The key takes vendor, subvendor, device, subdevice, while this function's parameters put
  // device second. Keep the crossing, or look-ups miss their rows.
  NICModelKey key(qev::nic::parseHexId(vendor), qev::nic::parseHexId(subVendor),
                  qev::nic::parseHexId(device), qev::nic::parseHexId(subDevice));
  const auto& table = nicAdapterModelMap();
  auto it = table.find(key);
  // The pointer leads into the function-local static table, which is not changed after it is
  // built, so callers may keep it without copying the row.
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

// Id pairs by PCI address, shared by all NICPhysicalAdapter objects so that repeated discoveries
// need not fetch them again. There is no lock, so discoveries must not run at the same time.
std::map<std::string, std::pair<std::string, std::string>> NICPhysicalAdapter::vendorDevice;
std::map<std::string, std::pair<std::string, std::string>> NICPhysicalAdapter::subVendorDevice;

// Built on the first call by including the data file with QEV_NIC_MODEL expanding to a map element
// and the test-event macro to nothing. A map holds one row per key, so two data lines with the
// same four ids would leave just one of them.
const std::map<NICModelKey, NICModelRow>& nicAdapterModelMap() {
  static const std::map<NICModelKey, NICModelRow> table = {
#define QEV_NIC_MODEL(vendor, subVendor, device, subDevice, model, part, spare) \
  {NICModelKey(vendor, subVendor, device, subDevice), NICModelRow{model, part, spare}},
#define QEV_NIC_TEST_EVENT_MODEL(model)
#include "data/nic_adapter_models.inc"
#undef QEV_NIC_MODEL
#undef QEV_NIC_TEST_EVENT_MODEL
  };
  return table;
}

// Includes the same data file with the macros the other way round: model rows vanish and the
// test-event line becomes the return statement. The data file must hold such a line, or the
// function would end without returning a value.
const char* nicTestEventModelName() {
#define QEV_NIC_MODEL(vendor, subVendor, device, subDevice, model, part, spare)
#define QEV_NIC_TEST_EVENT_MODEL(model) return model;
#include "data/nic_adapter_models.inc"
#undef QEV_NIC_MODEL
#undef QEV_NIC_TEST_EVENT_MODEL
}

// Hand-over point between two methods: getFWVersion writes this file, and get_adapter_status reads
// the cable lines from it and then deletes it.
std::string nicDetailsFilePath() {
  return qev::layout().tmpDir() + "/qev_nicAddDetails.txt";
}

// Fills rec from one row of the interface listing (columns 0, 1, 4, 5 and 7) and from look-ups by
// interface name and PCI address. Look-ups that find nothing leave a text empty or at its default
// and do not stop discovery; the result is 0 on every path.
int NICPhysicalAdapter::discoverPhyAdapterInventory(PhyAdapterInventory& rec,
                                                    std::vector<std::string> row) {
  const std::string name = colText(row, 0);
  const std::string pci = colText(row, 1);
  const std::string link = colText(row, 4);

  std::string phyLoc = kNoLocation;
  std::string geoID = qevUtils::getGeoIDStr(pci);
  if (geoID == kNotAvailable) {
    geoID.clear();
  } else {
    // Asked only when a geo id exists; otherwise phyLoc keeps the kNoLocation text.
    phyLoc = qevPhysLocFactory::getPhysLocInterface()->getPhysLocForNetworkAdapter(pci);
  }

  std::string firmware;
  // Has to run before get_adapter_status below, which takes the cable type from the file written
  // here.
  getFWVersion(name, firmware);

  std::string manufacturer;
  std::string subVendorId;
  PCIeManufacturerResolver().fetchManufacturer(pci, subVendorId, manufacturer);

  // operator[] adds an empty pair for a new address. A pair with either half empty counts as not
  // fetched, so a failed look-up is tried again at the next discovery.
  std::pair<std::string, std::string>& sub = subVendorDevice[pci];
  if (sub.first.empty() || sub.second.empty()) {
    sub = qevUtils::get_subvendor_subdevice(pci);
    QEV_LOG_DEBUG(kTag, "subvendorDev1 =%s,subvendorDev2 =%s", sub.first.c_str(),
                  sub.second.c_str());
  }
  std::pair<std::string, std::string>& ven = vendorDevice[pci];
  if (ven.first.empty() || ven.second.empty()) {
    ven = qevUtils::get_vendor_device(pci);
    QEV_LOG_DEBUG(kTag, "vendorDev1 =%s,vendorDev2 =%s", ven.first.c_str(), ven.second.c_str());
  }
  // Copies: the look-ups below must not depend on the cache entries' addresses.
  const std::string vendor = ven.first, device = ven.second;
  const std::string subVendor = sub.first, subDevice = sub.second;
  QEV_LOG_DEBUG(kTag,
                "Unable to fetch the Model string for Vendor : %s, Device : %s,SubVendor : %s, "
                "SubDevice : %s",
                vendor.c_str(), device.c_str(), subVendor.c_str(), subDevice.c_str());

  std::string model;
  getNICModel(vendor, device, subVendor, subDevice, model);
  if (model.empty()) QEV_LOG_DEBUG(kTag, "Unable to fetch the Model string for %s", pci.c_str());

  QEV_LOG_DEBUG(kTag, "Getting adapter status for %s", name.c_str());
  // Uses up the details file: it is deleted in this call, so the next adapter cannot pick up this
  // one's cable type.
  int status = get_adapter_status(link.c_str());

  int32_t speed = 0;
  // A speed that does not parse is only logged; the adapter is still recorded.
  if (!qev::nic::parseSpeed(colText(row, 5), speed))
    QEV_LOG_DEBUG(kTag, "Error occurred in identifying the speed");

  rec.setIntfName(name);
  rec.setDeviceName(name);
  rec.setSpeed(speed);
  rec.setMACAddress(colText(row, 7));
  rec.setPCIDescription("PCI " + pci + " " + geoID);
  rec.setFirmVersion(firmware);
  // State and health both come from the one status number, so the two texts belong to the same
  // reading.
  rec.setState(qev::nic::stateForStatus(status));
  rec.setHealth(qev::nic::healthForStatus(status));
  rec.setPhyLocation(phyLoc);
  rec.setNICModel(model);
  rec.setPartNumber(getPartNumValue(vendor, device, subVendor, subDevice));
  rec.setSerialNumber("");
  rec.setManufacturer(manufacturer);
  rec.setLinkStatus(link);
  return 0;
}

// Writes to version only when a firmware text was found; on every other path the caller's value
// stays, which for discovery is the empty string.
void NICPhysicalAdapter::getFWVersion(std::string intfName, std::string& version) {
  std::string out;
  // The name is outside input: one argument of its own, no shell.
  if (qev::commands().captureArgs({"localcli", "network", "nic", "get", "-n", intfName}, out) ==
      -1) {
    QEV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
    return;
  }
  // The file holds this query's output only: a file left by an earlier run is emptied.
  qev::nic::writeWorkFile(nicDetailsFilePath(), out);
  std::string lines = grepDetails("Firmware Version");
  // Output without a firmware line is not treated as an error, so nothing is logged.
  if (lines.empty()) return;
  std::string found;
  if (!qev::nic::firmwareVersionFrom(lines, found)) {
    QEV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
    return;
  }
  version = found;
}

// Combines the cable type from the details file with the given link text into a status number.
// Without any cable line the type stays empty and adapterStatus decides from that and the link
// text; a cable line without a colon gives 4 at once.
int NICPhysicalAdapter::get_adapter_status(const char* linkStatus) {
  const std::string path = nicDetailsFilePath();
  std::string lines = grepDetails("Cable ");
  std::string cable;
  if (!lines.empty()) {
    bool hasColon = lines.find(':') != std::string::npos;
    QEV_LOG_DEBUG(kTag, "Cable Type: %s", lines.c_str());
    if (!hasColon) {
      QEV_LOG_ERROR(kTag, "Error occurred in identifying status of NIC.");
      // Both ways out delete the file. A second call without a new getFWVersion in between
      // therefore finds no cable line.
      unlink(path.c_str());
      return 4;
    }
    qev::nic::cableTypeFrom(lines, cable);
  }
  QEV_LOG_DEBUG(kTag, "Cable Type value: %s length %d", cable.c_str(),
                static_cast<int>(cable.size()));
  unlink(path.c_str());
  return qev::nic::adapterStatus(cable, linkStatus ? linkStatus : "");
}

// Leaves model untouched when the table has no row for the four ids, so the caller should pass in
// an empty string to detect a miss.
void NICPhysicalAdapter::getNICModel(std::string vendor, std::string device, std::string subVendor,
                                     std::string subDevice, std::string& model) {
  const NICModelRow* row = findRow(vendor, device, subVendor, subDevice);
  if (row != nullptr) model = row->modelName;
}

// The platform family decides which column of the row counts as the part number. A missing row and
// a family with no column both end in the log line and "".
std::string NICPhysicalAdapter::getPartNumValue(std::string vendor, std::string device,
                                                std::string subVendor, std::string subDevice) {
  const NICModelRow* row = findRow(vendor, device, subVendor, subDevice);
  if (row != nullptr) {
    switch (qev::family::partNumberColumn(qevUtils::getPlatformFamily())) {
      case qev::family::PartNumberColumn::kSparePartNumber:
        return row->sparePartNumber;
      case qev::family::PartNumberColumn::kPartNumber:
        return row->partNumber;
      case qev::family::PartNumberColumn::kNone:
        break;
    }
  }
  QEV_LOG_DEBUG(kTag, "Unable to obtain the PartNumber of Ethernet/Infiniband instance");
  return "";
}

uint32_t NICPhysicalAdapter::getSpeedMbps(const char* intfName) {
  const std::string name = intfName ? intfName : "";
  // The name is outside input and becomes a path component: no other folder may be reached.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return 0;
  char path[255];
  snprintf(path, sizeof path, "%s/class/net/%s/speed", qev::layout().sysRoot.c_str(), name.c_str());
  // A reading of 1000 (0x3E8) passes the test below and is returned; 65535 and 4294967295 both
  // have their low 16 bits all set and give 0.
  unsigned int speed = get_sysfs_uint(path);
  if ((speed & 0xFFFFu) == 0xFFFFu) return 0;  // unreadable (all ones) or the driver's "unknown"
  return speed;
}

// Asks the kernel for the hardware address over a socket of its own, not the shared
// driverSocket(). Each failure is logged and gives "".
std::string NICPhysicalAdapter::getMACAddress(std::string intfName) {
  // With IFNAMSIZ 16 the longest accepted name has 15 characters. A longer one would leave
  // ifr_name without its terminator or make the memcpy below write past it.
  if (intfName.size() > kMaxIntfName) {
    QEV_LOG_DEBUG(kTag, "ioctl call failed while obtaining MAC address of the ethernet device: %s",
                  strerror(ENAMETOOLONG));
    return "";
  }
  qev::UniqueFd sock(qev::nic::socketIo().open(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    QEV_LOG_DEBUG(kTag, "Socket call to obtain MAC address of the ethernet device failed: %s",
                  strerror(errno));
    return "";
  }
  struct ifreq req;
  memset(&req, 0, sizeof req);
  // Copies the characters without a terminator; the zeroed struct supplies it.
  memcpy(req.ifr_name, intfName.c_str(), intfName.size());
  req.ifr_hwaddr.sa_family = AF_INET;
  if (qev::nic::socketIo().request(sock.get(), SIOCGIFHWADDR, &req) != 0) {
    QEV_LOG_DEBUG(kTag, "ioctl call failed while obtaining MAC address of the ethernet device: %s",
                  strerror(errno));
    return "";
  }
  // Read as unsigned: where char is signed, a byte such as 0xA1 would turn negative when promoted
  // and print as FFFFFFA1.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
  // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
  char text[18];
  snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

// The result has four texts on every path, in the order firmware version, state, health, bus
// address, so callers can index it without checking the size.
std::vector<std::string> NICPhysicalAdapter::get_ethtool_info(const char* intfName) {
  const std::string name = intfName ? intfName : "";
  if (name.size() > kMaxIntfName) {
    QEV_LOG_DEBUG(kTag, "ioctl call failed while obtaining firmware_version and bus_info : %s",
                  strerror(ENAMETOOLONG));
    return {"", "", "", ""};
  }
  qev::UniqueFd& sock = driverSocket();
  // A failed open leaves the socket empty, so the next call tries again.
  if (!sock) {
    sock.reset(qev::nic::socketIo().open(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
      QEV_LOG_DEBUG(kTag, "Socket call to obtain ethtool information failed : %s", strerror(errno));
      return {"", "", "", ""};
    }
  }
  struct ethtool_drvinfo info;
  memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  struct ifreq req;
  memset(&req, 0, sizeof req);
  memcpy(req.ifr_name, name.c_str(), name.size());
  // The driver's answer is written through this pointer into info, so info must outlive the
  // request.
  req.ifr_data = reinterpret_cast<char*>(&info);
  std::string firmware, bus;
  if (qev::nic::socketIo().request(sock.get(), SIOCETHTOOL, &req) == 0) {
    firmware = qev::fixedText(info.fw_version);
    bus = qev::fixedText(info.bus_info);
  } else {
    QEV_LOG_DEBUG(kTag, "ioctl call failed while obtaining firmware_version and bus_info : %s",
                  strerror(errno));
  }
  int status = get_adapter_status(name.c_str());
  return {firmware, qev::nic::stateForStatus(status), qev::nic::healthForStatus(status), bus};
}

namespace {

// The text of the lspci lines holding needle: from the second character after the first ':' up
// to, not including, the last character; "" when there is no ':' or nothing after it.
std::string vpdField(const std::string& lines) {
  // For "Product Name: ABC" with its newline the colon is at 12 and the size is 18, so the text
  // starts at 14 and has 18 - 1 - 14 = 3 characters: "ABC". The size test also keeps substr from
  // throwing and the length from wrapping below zero.
  size_t colon = lines.find(':');
  if (colon == std::string::npos || colon + 2 >= lines.size()) return "";
  return lines.substr(colon + 2, lines.size() - 1 - (colon + 2));
}

}  // namespace

// Returns product name and serial number, always as two texts. The same lspci command runs once
// for each; a field whose line is missing is "" and does not affect the other.
std::vector<std::string> NICPhysicalAdapter::get_lspci_info(std::string pciAddress) {
  const std::vector<std::string> argv = {"lspci", "-D", "-vv", "-s", pciAddress};
  std::string out;
  if (qev::commands().captureArgs(argv, out) == -1) {
    QEV_LOG_DEBUG(kTag, "File pointer returns null value while obtaining Product Name");
    return {"", ""};
  }
  std::string product;
  std::string lines = qev::nic::linesContaining(out, "Product Name");
  if (lines.empty()) {
    QEV_LOG_DEBUG(kTag, "Unable to obtain the Product Name");
  } else {
    product = vpdField(lines);
  }
  if (qev::commands().captureArgs(argv, out) == -1) {
    QEV_LOG_DEBUG(kTag, "File pointer returns null value while obtaining Serial Number");
    // A failure of the second run also gives up the product name already found.
    return {"", ""};
  }
  std::string serial;
  lines = qev::nic::linesContaining(out, "Serial number");
  if (lines.empty()) {
    QEV_LOG_DEBUG(kTag, "Unable to obtain the Serial Number");
  } else {
    serial = vpdField(lines);
  }
  return {product, serial};
}

// Builds the description as discovery does, but asks for the location even when there is no geo
// id, so kNoLocation is not filled in here.
std::vector<std::string> NICPhysicalAdapter::getOemValues(std::string pciAddress) {
  std::string geoID = qevUtils::getGeoIDStr(pciAddress);
  if (geoID == kNotAvailable) geoID.clear();
  // Without a geo id the text keeps its trailing space, as in "PCI 0000:c3:00.0 ".
  std::string description = "PCI " + pciAddress + " " + geoID;
  std::string location =
      qevPhysLocFactory::getPhysLocInterface()->getPhysLocForNetworkAdapter(pciAddress);
  return {description, location};
}

namespace qev {
namespace testing {
// Empties the state that outlives a single object: both id caches and the driver socket. The next
// discovery fetches the ids afresh and the next driver request opens a new socket.
void resetNICPhysicalAdapter() {
  NICPhysicalAdapter::vendorDevice.clear();
  NICPhysicalAdapter::subVendorDevice.clear();
  driverSocket().reset();
}
}  // namespace testing
}  // namespace qev
