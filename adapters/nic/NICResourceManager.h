// NICResourceManager: the resource manager for resource id 3 ("EthernetDevices"), the host's
// Ethernet adapters.
//
// Its thread (init) runs the refresh loop: a cache build at once, then a wait of 10 seconds at a
// time. A wait that times out with its deadline the configured "EthernetDevices" interval (30
// seconds when that is 0 or less) or more after the last build makes the next build; one whose
// deadline lies exactly 10 seconds after the last build runs the link-state poll, which rebuilds at
// once when a known interface's link status changed. So the poll runs at most once per build, and
// only when the first wait after the build began in the second in which the build ended.
//
// A build lists the host's interfaces ("localcli network nic list" into
// "<install>/tmp/qev_niclist.txt"), discovers one PhyAdapterInventory per row (NICPhysicalAdapter)
// and writes one "EthernetDevices" entry per adapter:
//   {"Model", "SerialNumber", "PartNumber", "FirmwareVersion", "MACAddress", "SpeedMbps": int,
//    "Manufacturer", "Oem": {"DeviceName", "Description", "PhysicalLocation"},
//    "Status": {"State", "Health"}}
// A listing that fails or finds nothing leaves the entries of the last build that found adapters.
// From the second build on, each build is compared with the last one that found adapters: an
// interface whose health returns to "OK" raises event 680 (module "NICEVENT", source "QEV", the
// adapter's location and its entry without "Status" as "Data"). A down link has health
// "Unknown", a link in the state "unknown" "Critical". The request server's test events 678 and
// 680 (owner 3) carry a sample adapter and source "QEV-CLI".
//
// Thread-safety: one process-wide instance (getInstance), registered for resource id 3 while
// libqev loads. The adapter lists, their locks and the loop state are class-wide, so a temporary
// instance (the request server's, for a test event) sees them but never touches them. The
// Ethernet thread runs init, the loop, every build, the poll and the comparison with its events;
// the aggregator thread calls isInventoryReady and getInventoryJsonObject, which never wait for a
// build (the previous copy, result 1); the request server calls isRunning, which waits for a
// running build, and generateTestEvent; the main thread calls stopResourceManagerJob, which
// returns at once. Lock order: the cache lock before the previous-copy lock. The readers,
// readiness, the running check, the stop and the loop control come from qevResourceManagerBase.
#ifndef QEV_ADAPTERS_NIC_NICRESOURCEMANAGER_H
#define QEV_ADAPTERS_NIC_NICRESOURCEMANAGER_H

#include <json/json.h>

#include <atomic>
#include <string>
#include <vector>

#include "adapters/nic/PhyAdapterInventory.h"
#include "core/qevResourceManagerBase.h"

class NICResourceManager;

namespace qev {
namespace testing {
// For unit tests only, with no Ethernet thread running: puts the class-wide state back to its
// value at load and empties rm's members (rm may be getInstance()).
void resetNICResourceManager(NICResourceManager* rm);
// For unit tests only: a copy of the current (or previous) adapter list, and replacing both.
std::vector<PhyAdapterInventory> nicAdapters(bool previous);
void setNICAdapters(std::vector<PhyAdapterInventory> current,
                    std::vector<PhyAdapterInventory> previous);
}  // namespace testing
}  // namespace qev

class NICResourceManager : public qevResourceManagerBase {
 public:
  // The process-wide instance (a function-local static, created on the first call).
  static NICResourceManager* getInstance();

  // A fresh instance with empty JSON lists; the running manager is getInstance().
  NICResourceManager();
  ~NICResourceManager() = default;

  void cacheBuild() override;
  void init() override;
  void startInventory() override;

  // The JSON copy, and the adapter list unless the running build is the first after one that
  // found no adapter (that build's list stays the reference of the comparison).
  void backupInventory() override;

  // Interface list and link-state poll.
  // Fills rows from a fresh listing; 0, or -1 on any failure (rows then empty).
  int getInterfaceDetails(std::vector<std::vector<std::string>>& rows);
  // Rebuilds _NICInfo; the caller holds the cache lock. Always 0.
  int getInventory();
  // True when the host reports, for an interface of _NICInfo, a link status other than its own.
  bool checkLinkState();
  // State and health of the first adapter named intfName, or an empty list. Exported; no caller.
  static std::vector<std::string> getHealthOfIntf(const char* intfName);
  // Sets state and health of the first adapter named intfName and rebuilds the process-wide
  // instance's entries. Exported; no caller.
  static void updateStateAndHealth(const char* intfName, std::string state, std::string health);

  // Inventory document and events.
  void createJsonStringUsingJsonCpp();
  void populateInventory(Json::Value& value, PhyAdapterInventory& adapter);
  Json::Value getVariableData(PhyAdapterInventory& adapter, int eventId);
  std::string getDescription(int eventId);
  void generateEvent(int eventId, std::string phyLoc, bool isServiceEvent,
                     PhyAdapterInventory adapter);
  void compareStatusAndGenerateEvent();
  // Raises test event eventId (678, 680) with the sample adapter at the request's location.
  void generateTestEvent(int eventId, std::string phyLoc);

 private:
  // The current "EthernetDevices" entries are the base's current copy (currentCopy).
  static Shared shared;
  static std::vector<PhyAdapterInventory> _NICInfo;
  static std::vector<PhyAdapterInventory> _prevNICInfo;
  static std::atomic<bool> checkNICState;

  friend void qev::testing::resetNICResourceManager(NICResourceManager* rm);
  friend std::vector<PhyAdapterInventory> qev::testing::nicAdapters(bool previous);
  friend void qev::testing::setNICAdapters(std::vector<PhyAdapterInventory> current,
                                           std::vector<PhyAdapterInventory> previous);
};

#endif  // QEV_ADAPTERS_NIC_NICRESOURCEMANAGER_H
