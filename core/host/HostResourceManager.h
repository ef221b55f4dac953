// HostResourceManager: the resource manager for resource id 1 ("HostOSInfo"), the host itself.
//
// Its thread (init) first runs the boot logic once: 20 seconds after start it reads the start/stop
// state file, raises the boot events (359 or 360, then 356) when the host booted since the last
// recorded run, records this run's start as "last_start" and asks the host to save its
// configuration. Then the refresh loop builds the host record and the host element at once and
// after every 60-second wait that times out, until stopResourceManagerJob.
//
// The host element (the document member "Oem"):
//   {"CollectionInfo": {"CollectionFrequencyMin": int, "CollectionType": "RemoteSupport",
//                       "LastCollection": log time text},
//    "HostOSInfo": {"HostName", "IPv4Addresses": [{"Address": ...}, ...] (never empty: a host
//                   without addresses gets "127.0.0.1"), "OSDescription",
//                   "OSMemorySummary": {"TotalFreeSystemMemoryGiB": real,
//                                       "TotalSystemMemoryGiB": real},
//                   "OSName", "OSSoftwareSummary": {"QevSwVersion"}, "OSType": int, "OSVersion"}}
// Memory comes from one batch sample of esxtop (through qev::commands()), written into
// "<install>/tmp/qev-mem.txt", which is removed before the command runs and after it is read;
// core/host/qevEsxtopCsv.h reads the figures from it.
//
// Thread-safety: one process-wide instance (getInstance). The host thread runs init, the loop and
// every build; the aggregator's push thread calls isInventoryReady and getInventoryJsonObject,
// which never wait for a build (they fall back to the previous copy); the request server calls
// isRunning (which waits for a running build) and generateTestEvent; the main thread calls
// stopResourceManagerJob, which returns at once. The loop state and the cache locks are
// class-wide, so a temporary instance (the request server's, for a test event) shares them but
// never touches them: construction and destruction touch only the instance's own members.
#ifndef QEV_CORE_HOST_HOSTRESOURCEMANAGER_H
#define QEV_CORE_HOST_HOSTRESOURCEMANAGER_H

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/host/qevHostOSInfo.h"
#include "core/qevResourceManagerBase.h"

class HostResourceManager;

namespace qev {
namespace testing {
// For unit tests only, with no host thread running: puts the class-wide state back to its value at
// load and empties rm's members (rm may be getInstance()).
void resetHostResourceManager(HostResourceManager* rm);
}  // namespace testing
}  // namespace qev

// The readers, readiness, the running check, the stop and the loop control come from
// qevResourceManagerBase.
class HostResourceManager : public qevResourceManagerBase {
 public:
  // The process-wide instance (a function-local static, created on the first call).
  static HostResourceManager* getInstance();

  // A fresh, empty instance; the running manager is getInstance(). Used for test events.
  HostResourceManager();
  ~HostResourceManager() = default;
  HostResourceManager(const HostResourceManager&) = delete;
  HostResourceManager& operator=(const HostResourceManager&) = delete;

  void cacheBuild() override;
  void init() override;
  void startInventory() override;

  // Raises a host test event (356, 359, 360, 434, 435) with source "QEV-CLI"; uses no member.
  void generateTestEvent(int id);

  void populateHostInfo();
  void populateCollectionInfo();
  void createJsonStringUsingJsonCpp();
  // Total and free machine memory in whole GiB from esxtop, or an empty list on failure.
  std::vector<double> getTotalPhysicalMemory();
  // Copy of the host records; empty while a build runs. Exported; no caller.
  std::vector<qevHostOSInfo> getHostInventory();
  // The host's IPv4 addresses from getifaddrs, "lo" left out. Exported; no caller.
  std::vector<std::string> getIPAddress();

  // Boot logic (once per run, on the host thread).
  void genOSBootLogic();
  // The number after the first whole word equal to key in the state file; 0 when none.
  int64_t readStartupValue(std::string key);

 private:
  std::vector<qevHostOSInfo> hostInventory;
  Json::Value hostElement;
  qevCollectionInfo collectionInfo;

  static Shared shared;
  static bool getTotalPhysicalMemoryFailureLogged;

  friend void qev::testing::resetHostResourceManager(HostResourceManager* rm);
};

#endif  // QEV_CORE_HOST_HOSTRESOURCEMANAGER_H
