// FCResourceManager: the resource manager for resource id 0 ("FibreChannelDevices"), the host's
// Fibre Channel host bus adapters, reached through the HBA API layer (hardware/qevHbaApi.h).
//
// Its thread (init) builds the host's Fibre Channel name maps and runs the refresh loop: a cache
// build at once, then one wait of the configured interval ("CacheRefreshInSeconds",
// "FibreChannelDevices"; 30 s when 0 or less) after another. At each time-out the age of the last
// build is taken as "now before the wait - lastRefreshTime + 10"; an age of at least the interval
// rebuilds, an age of exactly 10 (or a remembered age of exactly 10) polls the port states once,
// and a poll that sees a port state change rebuilds at once. So with an interval above 10 s a
// build runs about every two intervals with one poll in between; with 10 s or less every time-out
// rebuilds. A build loads the vendor libraries, opens every adapter, reads its attributes into a
// qevFCDeviceInfo, compares its health with the build before (events 384, 385, 386, 388) and
// rebuilds the "FibreChannelDevices" entries. A discovery that finds no adapter keeps the entries
// of the last build that found some.
//
// One "FibreChannelDevices" entry:
//   {"Model", "SerialNumber", "PartNumber", "FirmwareVersion", "RomVersion", "WWPN", "WWNN",
//    "Manufacturer", "Oem": {"Description", "PhysicalLocation"},
//    "Status": {"State", "Health"}}
// Event variable data: {"Data": the entry without "Status", "Type": "FibreChannelDevice",
//                       "EventInfo": the event's description}.
//
// Thread-safety: one process-wide instance (getInstance). The manager's thread runs init, the
// loop, every build and poll, the port events and every HBA API call; the aggregator's thread
// calls isInventoryReady and getInventoryJsonObject, which never wait for a build (they fall back
// to the previous copy); the request server calls isRunning (which waits for a running build) and
// generateTestEvent on an instance of its own; the main thread calls stopResourceManagerJob,
// which returns at once. The loop state, the locks and the PCI id caches are class-wide, so a
// temporary instance shares them; construction and destruction touch only its own members. Lock
// order: the cache lock before the previous-copy lock. The readers, readiness, the running check,
// the stop and the loop control come from qevResourceManagerBase.
#ifndef QEV_ADAPTERS_FC_FCRESOURCEMANAGER_H
#define QEV_ADAPTERS_FC_FCRESOURCEMANAGER_H

#include <json/json.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/fc/qevFCDeviceInfo.h"
#include "core/qevResourceManagerBase.h"

class FCResourceManager;

namespace qev {
namespace testing {
// For unit tests only, with no Fibre Channel thread running: puts the class-wide state back to
// its value at load (the PCI id caches emptied) and empties rm's members (rm may be
// getInstance()).
void resetFCResourceManager(FCResourceManager* rm);
}  // namespace testing
}  // namespace qev

class FCResourceManager : public qevResourceManagerBase {
 public:
  // The process-wide instance (a function-local static, created on the first call).
  static FCResourceManager* getInstance();

  // A fresh, empty instance; the running manager is getInstance(). Used for test events.
  FCResourceManager();
  ~FCResourceManager() = default;

  void cacheBuild() override;
  void init() override;
  void startInventory() override;

  // Copy of the adapter records; empty while a build runs or the cache lock is busy.
  // Exported; no caller.
  std::vector<qevFCDeviceInfo> getFCInventory();

  // HBA API steps of a build and a poll.
  bool loadLibrary();
  void discoverInstances();
  bool openAdapter(qevFCDeviceInfo& record);
  void closeAdapter(uint32_t handle);
  // True when an adapter's port state differs from the one remembered at the last build.
  bool waitOnPortState(int unused);

  // Adapter attributes (0 read, 1 the adapter attributes could not be read).
  int getFcHbaData(qevFCDeviceInfo& record);
  QEV_RESOURCE_STATE getState(int portState);
  QEV_RESOURCE_HEALTH getHealth(QEV_RESOURCE_STATE state);
  std::string WWNtoString(const uint8_t* wwn);
  // (description, physical location) of the card at a PCI address.
  std::tuple<std::string, std::string> getOemValues(std::string pciAddress);
  // The maker's part number of the card for the running platform family, or "".
  std::string getFcaHostCntlrPartNumber(std::string vendor, std::string device,
                                        std::string subVendor, std::string subDevice);

  // Inventory document and events.
  void jsonInventory(Json::Value& entry, qevFCDeviceInfo& record);
  void createJsonStringUsingJsonCpp();
  Json::Value getVariableData(qevFCDeviceInfo record, int eventId);
  std::string getDescription(int eventId);
  // The port event for a new reading (0: none) and the earlier record's state text; the earlier
  // record is the first with the same node name and adapter name (whatever port answered).
  std::pair<int, std::string> compareStatus(std::string wwnn, std::string adapterName,
                                            QEV_RESOURCE_HEALTH health, QEV_RESOURCE_STATE state);
  // Raises a Fibre Channel test event with fixed sample adapter data and source "QEV-CLI".
  void generateTestEvent(int eventId, std::string physicalLocation);

  // PCI id caches: PCI address -> (vendor, device) and (sub-vendor, sub-device) id texts.
  static std::map<std::string, std::pair<std::string, std::string>> vendorDevice;
  static std::map<std::string, std::pair<std::string, std::string>> subVendorDevice;

 private:
  void raisePortEvent(const qevFCDeviceInfo& record, int eventId);
  // The host's adapter name for a node name and the port names of the ports that answered, in
  // port order; the host listing may print the names in either case. Where it prints port names
  // beside the node name, the adapter listed with an answering port (the last first), or the one
  // adapter listed with that node name; several and no answering port among them: "NotAvailable".
  // Where it prints none, the node-name map's adapter.
  std::string osDeviceName(const std::string& wwnn, const std::vector<std::string>& ports);

  // Running also while the last discovery found no adapter.
  bool runningWithoutEntries() override;

  std::vector<qevFCDeviceInfo> FCDeviceList;
  std::vector<qevFCDeviceInfo> prevFCDeviceList;
  std::map<int, QEV_RESOURCE_STATE> portStateMap;

  static Shared shared;
  static std::atomic<bool> checkPortState;
  static std::atomic<int> NumFcaEntries;

  friend void qev::testing::resetFCResourceManager(FCResourceManager* rm);
};

#endif  // QEV_ADAPTERS_FC_FCRESOURCEMANAGER_H
