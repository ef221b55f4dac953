// NICPhysicalAdapter: discovery of one Ethernet interface of the host and the interface queries.
//
// discoverPhyAdapterInventory turns one row of the host's interface listing (qevNICListing.h) into
// a filled PhyAdapterInventory: the PCI slot's geo-ID and physical location, the firmware version
// and cable type from the host's adapter detail query ("localcli network nic get -n <name>", run
// with an argument list through qev::commands(), never through a shell), the card manufacturer,
// the model and the maker's part number from the Ethernet model table (data/nic_adapter_models.inc)
// by the PCI ids, and state and health from the adapter status table. The detail query's output
// goes into the working file "<install>/tmp/qev_nicAddDetails.txt", which the daemon writes itself
// (truncated at each discovery, never through a link), reads twice and removes; the status step
// removes it on every path. Failures never fail a discovery: they show as empty or default fields,
// error lines and debug lines (module tag "NIC_CTRL").
//
// The interface queries (getSpeedMbps, getMACAddress, get_ethtool_info, get_lspci_info,
// getOemValues) ask the Linux kernel (sysfs "<sysRoot>/class/net/<name>/speed", SIOCGIFHWADDR and
// SIOCETHTOOL on an IPv4 datagram socket, through the seam of qevNICSocketIo.h) and `lspci`;
// nothing in the daemon calls them. The MAC query's socket lives for the call; the driver requests
// share one socket, opened by the first and kept for the process (both held by qev::UniqueFd).
// Names of 16 or more characters are refused by the socket requests (a cut name would address
// another interface), and the speed file is not read for a name holding "/" or being "." or "..".
//
// Thread-safety: discovery and get_ethtool_info run on the Ethernet manager's thread only: the two
// PCI id caches, the driver-request socket and the details file have no lock. The model table is
// constant. getSpeedMbps, getMACAddress, get_lspci_info and getOemValues may run on any thread.
#ifndef QEV_ADAPTERS_NIC_NICPHYSICALADAPTER_H
#define QEV_ADAPTERS_NIC_NICPHYSICALADAPTER_H

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/nic/PhyAdapterInventory.h"

// One row of the Ethernet model table: model name, part number, spare part number.
struct NICModelRow {
  const char* modelName;
  const char* partNumber;
  const char* sparePartNumber;
};
// The table's key: vendor id, sub-vendor id, device id, sub-device id.
using NICModelKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;

class NICPhysicalAdapter {
 public:
  // Fills rec from one listing row (fields as qevNICListing.h describes); always 0.
  int discoverPhyAdapterInventory(PhyAdapterInventory& rec, std::vector<std::string> row);
  // Runs the detail query for the interface into the details file and sets version to the
  // firmware version found there; leaves it unchanged when none is found.
  void getFWVersion(std::string intfName, std::string& version);
  // Reads the cable type from the details file, removes the file and answers the adapter status
  // 1..4 for the link status.
  int get_adapter_status(const char* linkStatus);
  // Sets model to the model name of the matching table row; unchanged when no row matches.
  void getNICModel(std::string vendor, std::string device, std::string subVendor,
                   std::string subDevice, std::string& model);
  // The matching row's part number for the running platform family, or "".
  std::string getPartNumValue(std::string vendor, std::string device, std::string subVendor,
                              std::string subDevice);

  // Link speed in Mb/s from sysfs; 0 when unavailable. Exported; no caller.
  uint32_t getSpeedMbps(const char* intfName);
  // "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", or "" (with a debug line) on failure. Exported; no caller.
  std::string getMACAddress(std::string intfName);
  // Firmware version, state text, health text, bus information. Exported; no caller.
  std::vector<std::string> get_ethtool_info(const char* intfName);
  // Product name and serial number from the card's vital product data. Exported; no caller.
  std::vector<std::string> get_lspci_info(std::string pciAddress);
  // Description and physical location of a PCI address. Exported; no caller.
  std::vector<std::string> getOemValues(std::string pciAddress);

  // Process-wide caches: PCI address to (vendor, device) and to (sub-vendor, sub-device), the id
  // texts as the PCI list gives them. They only grow; an entry with an empty text is fetched again.
  static std::map<std::string, std::pair<std::string, std::string>> vendorDevice;
  static std::map<std::string, std::pair<std::string, std::string>> subVendorDevice;
};

// The Ethernet model table (12 keys, 11 distinct rows), built on first use.
const std::map<NICModelKey, NICModelRow>& nicAdapterModelMap();
// The model name of the Ethernet test events' sample adapter.
const char* nicTestEventModelName();

// The working file of discovery: layout's tmp folder + "/qev_nicAddDetails.txt".
std::string nicDetailsFilePath();

namespace qev {
namespace testing {
// For unit tests only, on the thread that runs discovery: empties the PCI id caches and closes the
// process-wide driver-request socket.
void resetNICPhysicalAdapter();
}  // namespace testing
}  // namespace qev

#endif  // QEV_ADAPTERS_NIC_NICPHYSICALADAPTER_H
