// PCI list look-ups and the Fibre Channel name maps of qevUtils.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevLayout.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsLog.h"
#include "foundation/qevUtilsParse.h"

namespace {

// Doubles as a sentinel: getFcGeoIDInfo compares against it to recognise an unknown device, so
// both must keep using the same text.
const char kNotAvailable[] = "NotAvailable";

std::string pciListFile() {
  return qev::layout().tmpDir() + "/qev_hwlist.txt";
}

// Adapter names that may be put into a command line: letters, digits, '_', '-' and '.'.
bool onlyNameCharacters(const std::string& name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The awk range prints from a line that matches the address to the next empty line, which isolates
// one device's block. grep -w then rejects "SubVendor ID:" and "SubDevice ID:", which pciIdLines
// would otherwise accept as the plain IDs because it looks for substrings.
std::pair<std::string, std::string> qevUtils::get_vendor_device(std::string pciAddress) {
  std::pair<std::string, std::string> ids;
  if (!qev::parse::isPciAddressText(pciAddress)) return ids;  // nothing else reaches the shell
  std::string cmd = "cat " + pciListFile() + " | awk '/" + pciAddress +
                    "/,/^$/' | grep -w 'Vendor ID:\\|Device ID:'";
  QEV_UTILS_DEBUG("get_vendor_device: cmd =%s", cmd.c_str());
  std::string out;
  // Output that arrived despite a -1 result is still parsed; only a failure without output ends
  // the look-up with two empty IDs.
  if (qev::commands().capture(cmd, out) == -1 && out.empty()) {
    // errno is saved at once, since later calls, logging included, may change it.
    int err = errno;
    QEV_UTILS_INFO("Error(%s) occurred in identifying Vendor and Device id for %s", strerror(err),
                   pciAddress.c_str());
    return ids;
  }
  for (const std::string& piece : qev::parse::fgetsChunks(out)) {
    QEV_UTILS_DEBUG("get_vendor_device: _content = %s", piece.c_str());
    // The piece has at most 511 characters and one line, so pciIdLines does not split it again.
    // ids is carried from piece to piece, which lets the two IDs come from separate lines.
    qev::parse::pciIdLines(piece, "Vendor ID", "Device ID", ids, [&](const std::string&) {
      QEV_UTILS_WARNING("Unable to fetch Vendor and Device id for %s", pciAddress.c_str());
    });
  }
  QEV_UTILS_DEBUG("VendorId =%s, DeviceId =%s", ids.first.c_str(), ids.second.c_str());
  return ids;
}

std::pair<std::string, std::string> qevUtils::get_subvendor_subdevice(std::string pciAddress) {
  std::pair<std::string, std::string> ids;
  if (!qev::parse::isPciAddressText(pciAddress)) return ids;
  std::string cmd = "cat " + pciListFile() + " | awk '/" + pciAddress +
                    "/,/^$/' | grep -w 'SubVendor ID:\\|SubDevice ID:'";
  QEV_UTILS_DEBUG("cmd =%s", cmd.c_str());
  std::string out;
  if (qev::commands().capture(cmd, out) == -1 && out.empty()) {
    int err = errno;
    QEV_UTILS_ERROR("Error(%s) occurred in identifying SubVendor and SubDevice id for %s",
                    strerror(err), pciAddress.c_str());
    return ids;
  }
  // The whole output goes in at once here, as pciIdLines does its own splitting.
  qev::parse::pciIdLines(out, "SubVendor ID", "SubDevice ID", ids, [&](const std::string&) {
    QEV_UTILS_WARNING("Unable to fetch SubVendor and SubDevice id for %s", pciAddress.c_str());
  });
  QEV_UTILS_DEBUG("subVendorId =%s, subDeviceId =%s", ids.first.c_str(), ids.second.c_str());
  return ids;
}

// Returns -1 only when the command fails without output. A refused name and an output without
// parentheses both return 1 and leave description untouched, so 1 alone does not tell the caller
// that a text was found.
int qevUtils::getPCIString(std::string adapterName, std::string& description) {
  if (!onlyNameCharacters(adapterName)) return 1;
  std::string out;
  if (qev::commands().capture("localcli storage core adapter list | grep -i '" + adapterName + "'",
                              out) == -1 &&
      out.empty()) {
    QEV_UTILS_ERROR("Error occurred in identifying PCI string.");
    return -1;
  }
  // Both searches cover the whole output, so the first parentheses count even when several
  // adapters match. "(0000:3b:00.0) card" has them at 0 and 13 and gives the 12 characters
  // between.
  size_t open = out.find('(');
  size_t close = out.find(')');
  if (!out.empty() && open != std::string::npos && close != std::string::npos) {
    // If the first ')' stands before the first '(', everything after the '(' is taken.
    description = close > open ? out.substr(open + 1, close - open - 1) : out.substr(open + 1);
  }
  return 1;
}

namespace {

// Runs a listing command that appends to a work file, hands the file to parse and removes the
// file again. A failed command or an unreadable file logs error; false then.
template <class Parse>
bool readListing(const std::string& cmd, const std::string& file, const char* error, Parse parse) {
  bool ok = qev::commands().run(cmd) == 0;
  if (ok) {
    std::ifstream in(file);
    // Success means that the command ran and the file opened. What parse made of the content is
    // not reported back, so the callers' lambdas log that themselves.
    ok = static_cast<bool>(in);
    if (ok) parse(in);
  }
  if (!ok) QEV_UTILS_ERROR("%s", error);
  // Removed on failure too: the commands append with >>, so lines left behind would be read again
  // ahead of the next listing.
  remove(file.c_str());
  return ok;
}

}  // namespace

void qevUtils::initFcInfoMap() {
  std::string file = qev::layout().tmpDir() + "/fc_topology.txt";
  bool ok = readListing(
      "localcli hardware pci list | grep -e 'Address: ' -e 'VMkernel Name:'>> " + file, file,
      "Error occurred in gathering FC topology information.", [](std::ifstream& in) {
        if (!qev::parse::fcTopology(in, fcGeoIDMap))
          QEV_UTILS_DEBUG("Unable to find FC topology information.");
      });
  if (ok) printFcInfoMap();
}

// Needs initFcInfoMap to have run first. Adapters are accepted only if OsNameInHardwarePciList
// finds them in fcGeoIDMap, so with that map empty both name maps gain no entries.
void qevUtils::initFcNameMap() {
  std::string file = qev::layout().tmpDir() + "/fc_name.txt";
  // The port names too: adapters that share a node name are told apart by them.
  bool ok = readListing(
      "localcli storage san fc list | grep -e 'Adapter: ' -e 'Node Name:' -e 'Port Name:'>> " +
          file,
      file, "Error occurred in gathering localcli storage SAN information", [](std::ifstream& in) {
        // Buffered in memory because two readers go over the same text. An empty file puts the
        // stream in a failed state, which the readers see as a listing without lines.
        std::stringstream listing;
        listing << in.rdbuf();
        if (!qev::parse::fcNames(listing, OsNameInHardwarePciList, fcNameMap)) {
          QEV_UTILS_DEBUG("Unable to find localcli storage SAN information.");
          return;
        }
        // The first pass reads until getline fails; seekg does nothing while that failure flag is
        // set, so clear has to come first.
        listing.clear();
        listing.seekg(0);
        qev::parse::fcPortNames(listing, OsNameInHardwarePciList, fcPortNameMap);
      });
  if (ok) printFcNameMap();
}

bool qevUtils::OsNameInHardwarePciList(std::string osDeviceName) {
  return !fcGeoIDMap.empty() && fcGeoIDMap.count(osDeviceName) != 0;
}

// The pair is the PCI address, then the device name, as fcTopology stored it. Looking up with find
// keeps a miss from adding an empty entry to the map.
std::pair<std::string, std::string> qevUtils::getFcGeoIDPciStr(std::string osDeviceName) {
  auto it = fcGeoIDMap.find(osDeviceName);
  if (it == fcGeoIDMap.end()) return {kNotAvailable, kNotAvailable};
  return it->second;
}

std::string qevUtils::getFcPciStr(std::string osDeviceName) {
  return getFcGeoIDPciStr(osDeviceName).first;
}

// fcNameMap holds one adapter for each node name, so where adapters share a node name this returns
// the one listed last.
std::string qevUtils::getFcOsDevicename(std::string nodeName) {
  auto it = fcNameMap.find(nodeName);
  return it == fcNameMap.end() ? kNotAvailable : it->second;
}

void qevUtils::printFcInfoMap() {
  QEV_UTILS_DEBUG("-----Printing FcGEoID PCIe location map-----");
  for (const auto& [name, entry] : fcGeoIDMap)
    QEV_UTILS_DEBUG("%s       %s        %s", name.c_str(), entry.first.c_str(),
                    entry.second.c_str());
}

void qevUtils::printFcNameMap() {
  QEV_UTILS_DEBUG("-----Printing FcNameMap-----");
  for (const auto& [node, adapter] : fcNameMap)
    QEV_UTILS_DEBUG("%s       %s", node.c_str(), adapter.c_str());
}

// Gives an empty vector for an unknown device, otherwise three parts cut from its address at the
// letters 'r', 'i' and 's'.
std::vector<std::string> qevUtils::getFcGeoIDInfo(std::string osDeviceName) {
  std::string address = getFcGeoIDPciStr(osDeviceName).first;
  if (address == kNotAvailable) return {};
  qevUtils u;
  size_t s = address.find('s');
  // The third part is the text after the first 's', or the whole address when it has none.
  return {u.getSubStr("r", "i", address), u.getSubStr("i", "s", address),
          s == std::string::npos ? address : address.substr(s + 1)};
}
