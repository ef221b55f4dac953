// The host resource manager: the refresh loop, the cache build and the host element.
#include "core/host/HostResourceManager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>

#include "core/host/qevEsxtopCsv.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevFactory.h"
#include "foundation/qevConfig.h"
#include "foundation/qevHostSeams.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"

namespace {
constexpr const char* kTag = "HOST_RM";
// Serves twice: as the length of one wait and as the age the last build must have reached before a
// timed-out wait asks for a new one.
constexpr int64_t kRefreshSeconds = 60;

// The host manager's own part of the common life: after the boot logic its loop waits 60 s at a
// time and builds when a wait times out 60 s or more after the last build; three running tries,
// 3 s apart; a start within 3 s of the last build is skipped.
constexpr qevResourceManagerBase::Policy kPolicy = [] {
  qevResourceManagerBase::Policy p;
  p.tag = kTag;
  p.readyLine = "Host cache ready";
  p.pushLine = "hostRM Requesting cache push";
  p.runningTries = 3;
  p.runningRetrySeconds = 3;
  p.runningWarning = [](int inProgress, size_t entries, int retry) {
    QEV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,HostInventory.size() =%zu,retryCount =%d",
                    inProgress, entries, retry);
  };
  p.recentRefreshSeconds = 3;
  p.refreshAttemptLine = "Attempting to refresh Cache.";
  p.recentRefreshLine = "cache was recently refreshed. skipping the current refresh cycle";
  return p;
}();
}  // namespace

// Defined above kRegistration on purpose: statics of one source file are initialised in order, and
// the registration already calls getInstance(), whose constructor binds to this object while the
// library loads.
qevResourceManagerBase::Shared HostResourceManager::shared;
// Latch for the esxtop error line: the first failed run logs and sets it, later failures stay
// silent. A successful sample does not clear it.
bool HostResourceManager::getTotalPhysicalMemoryFailureLogged = false;

// Each instance is bound to the same class-wide state, so a second instance has its own inventory
// members but no loop state of its own.
HostResourceManager::HostResourceManager() : qevResourceManagerBase(shared, kPolicy) {}

// The static belongs to the function, so callers must not delete the pointer. C++ guarantees a
// single construction even when several threads make the first call.
HostResourceManager* HostResourceManager::getInstance() {
  static HostResourceManager instance;
  return &instance;
}

namespace {
// The host manager exists and is bound to its resource id while libqev loads; the request server
// raises the host test events on an instance of its own (the location is not used).
const qevManagerRegistration kRegistration(MODULE_HOST_OS_INFO, HostResourceManager::getInstance(),
                                           [](int id, const std::string&) {
                                             HostResourceManager host;
                                             host.generateTestEvent(id);
                                           });
}  // namespace

// Runs on the host thread and occupies it: the boot logic sleeps first, then startInventory enters
// the loop. A non-empty inventory means a build has already filled it, so a repeated call returns
// without raising the boot events again.
void HostResourceManager::init() {
  QEV_LOG_DEBUG(kTag, "Entry init()");
  bool built;
  {
    // The lock covers just this look at the inventory. It is released before the boot logic, which
    // would otherwise hold it through its 20-second sleep.
    std::lock_guard<std::mutex> g(shared.mlock);
    built = !hostInventory.empty();
  }
  if (built) {
    QEV_LOG_DEBUG(kTag, "QEV thread for host already active. Cannot spawn another one.");
    return;
  }
  genOSBootLogic();
  startInventory();
}

// Gives runLoop two steps that talk through shared.refreshCache: the first waits and raises the
// flag when a refresh is due, the second consumes the flag and builds.
void HostResourceManager::startInventory() {
  QEV_LOG_DEBUG(kTag, "Entry startInventory");
  if (recentlyRefreshed()) return;
  runLoop(
      [](std::unique_lock<std::mutex>& lk) {
        // The seam's clock cannot fail, so the loop never ends for want of a time reading.
        timespec deadline = qev::addSeconds(qev::clock().realtime(), kRefreshSeconds);
        // Both conditions must hold. A wake-up before the deadline raises no flag, and a timeout
        // counts only if the last build is old enough, measured against the deadline. With a
        // deadline of 1060, a build at 1000 gives 60 and triggers a refresh; one at 1005 gives 55
        // and waits another round.
        if (qev::clock().waitUntil(shared.loop.cond(), lk, deadline) == std::cv_status::timeout &&
            static_cast<int64_t>(deadline.tv_sec) - shared.lastRefreshTime.load() >=
                kRefreshSeconds) {
          shared.refreshCache.store(true);
        }
      },
      [this] {
        if (shared.refreshCache.load()) {
          // Cleared before the build, not after it, so that a request raised while the build runs
          // is kept for the next pass.
          shared.refreshCache.store(false);
          cacheBuild();
        }
      });
}

// The order matters: the old data is backed up, the records are refilled, the element is composed
// from them, and only after the Build scope has closed is the cache marked ready and a requested
// push sent.
void HostResourceManager::cacheBuild() {
  QEV_LOG_DEBUG(kTag, "Starting Host resource manager cache build.");
  {
    Build build(shared);
    // Must come before the clear, because readers fall back to the previous copy while a build is
    // running.
    backupInventory();
    hostInventory.clear();
    populateHostInfo();
    populateCollectionInfo();
    // Reads both hostInventory and collectionInfo, so it has to follow the two populate calls.
    createJsonStringUsingJsonCpp();
    build.finish();
  }
  markReady();
  pushIfRequested();
  QEV_LOG_DEBUG(kTag, "Exiting CacheBuild");
}

// Fills a local record and appends it once complete. It does not clear the inventory itself;
// cacheBuild does that first, which keeps the list at one record per build.
void HostResourceManager::populateHostInfo() {
  QEV_LOG_DEBUG(kTag, " Populating host information.");
  qevHostOSInfo info;
  info.setHostName(qevUtils::readHostName());
  info.setOSName(qevUtils::readHostOSName());
  info.setOSVersion(qevUtils::readHostOSVersion());
  info.setOSDescription(qevUtils::readHostOSDescription());
  info.setQevSwVersion(qevVersion);
  int osType = 0;
  qevUtils::getOSType(osType);
  info.setOSType(osType);
  info.setIPv4Addresses(qevUtils::updateAndFetchIPAddresses());
  std::vector<double> mem = getTotalPhysicalMemory();
  // The list is either empty or {total, free}. After a failure both figures become 0, so the
  // memory members still appear in the host element.
  if (mem.size() >= 2) {
    info.setOSMemorySummary(mem[0], mem[1]);
  } else {
    info.setOSMemorySummary(0, 0);
  }
  hostInventory.push_back(info);
}

void HostResourceManager::populateCollectionInfo() {
  collectionInfo.setCollectionType("RemoteSupport");
  // Narrowed with saturation: a huge push period must not wrap into a small or negative one.
  const int64_t minutes = qevConfig::getInstance()->getInventoryPushIntervalSettings();
  // For example, 3000000000 minutes becomes 2147483647, where a plain cast would typically give
  // -1294967296.
  collectionInfo.setCollectionFrequencyMin(static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(minutes, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max())));
  collectionInfo.setLastCollection(qevUtils::getDateTime());
}

// Composes the element from the first inventory record. With an empty inventory it returns before
// touching currentCopy.
void HostResourceManager::createJsonStringUsingJsonCpp() {
  if (hostInventory.empty()) return;
  currentCopy.clear();
  // A local copy, whose embedded records stay valid for the pointers used below until the method
  // ends.
  qevHostOSInfo record = hostInventory.front();

  Json::Value os(Json::objectValue);
  os["HostName"] = record.getHostName();
  os["OSName"] = record.getOSName();
  os["OSVersion"] = record.getOSVersion();
  os["OSDescription"] = record.getOSDescription();
  os["OSType"] = record.getOSType();
  Json::Value sw(Json::objectValue);
  sw["QevSwVersion"] = record.getQevSwVersion();
  os["OSSoftwareSummary"] = sw;
  Json::Value mem(Json::objectValue);
  mem["TotalSystemMemoryGiB"] = record.getOSMemorySummary()->getTotalSystemMemGiB();
  mem["TotalFreeSystemMemoryGiB"] = record.getOSMemorySummary()->getTotalFreeSystemMemoryGiB();
  os["OSMemorySummary"] = mem;
  Json::Value addresses(Json::arrayValue);
  Json::Value entry(Json::objectValue);
  for (const std::string& a : record.getIPv4Addresses()->getIPv4Address()) {
    // The same entry object is reused for each address; append stores a copy, so overwriting
    // "Address" leaves earlier elements unchanged.
    entry["Address"] = a;
    addresses.append(entry);
  }
  if (addresses.empty()) {
    entry["Address"] = "127.0.0.1";
    addresses.append(entry);
  }
  os["IPv4Addresses"] = addresses;

  Json::Value collection(Json::objectValue);
  collection["CollectionType"] = collectionInfo.getCollectionType();
  collection["CollectionFrequencyMin"] = collectionInfo.getCollectionFrequencyMin();
  collection["LastCollection"] = collectionInfo.getLastCollection();

  // Both members are assigned anew in each build, so nothing from the previous element survives in
  // the reused hostElement.
  hostElement["CollectionInfo"] = collection;
  hostElement["HostOSInfo"] = os;
  currentCopy.push_back(hostElement);
}

// Runs esxtop through the shell into a temporary file, reads that file whole, removes it and
// parses the text. Counters that are not found yield {0, 0}, not an empty list.
std::vector<double> HostResourceManager::getTotalPhysicalMemory() {
  const std::string memFile = qev::layout().tmpDir() + "/qev-mem.txt";
  // A file left behind by an earlier run must never be read as this sample.
  unlink(memFile.c_str());
  // The shell appends with >>, so leftover text would stand in front of the new sample; hence the
  // removal above.
  const std::string cmd =
      "esxtop -c " + qev::layout().dataDir() + "/esxtopconf -b -n 1 >> " + memFile;
  int status = qev::commands().run(cmd);
  if (status != 0) {
    if (!getTotalPhysicalMemoryFailureLogged) {
      QEV_LOG_ERROR(kTag, "Error occurred in fetching physical memory information : %s",
                    strerror(errno));
      getTotalPhysicalMemoryFailureLogged = true;
    }
    // A failed command may have left partial output behind.
    unlink(memFile.c_str());
    return {};
  }
  std::ifstream in(memFile, std::ios::binary);
  if (!in.is_open()) {
    QEV_LOG_ERROR(kTag, "Unable to fetch physical memory information.");
    return {};
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  unlink(memFile.c_str());
  const qev::EsxtopMemory mem = qev::parseEsxtopMemory(text);
  // The division is done on integers before the cast, so fractions are dropped: 16383 MB gives
  // 15.0 and anything below 1024 MB gives 0.
  return {static_cast<double>(mem.totalMB / 1024), static_cast<double>(mem.freeMB / 1024)};
}

// Passes the id on unchecked. The source text "QEV-CLI" sets these events apart from the boot
// events, which carry "QEV".
void HostResourceManager::generateTestEvent(int id) {
  qevEvent event(id, "NotApplicable", "Host", false, qevUtils::getTime(), "Not-Available",
                 Json::Value(), "QEV-CLI");
  qevEventHandler handler;
  handler.generateEvent(event);
}

// Never blocks: a running build or a lock held elsewhere gives an empty list at once. An empty
// result therefore does not prove that there is no record.
std::vector<qevHostOSInfo> HostResourceManager::getHostInventory() {
  if (shared.buildInProgress.load()) return {};
  std::unique_lock<std::mutex> lk(shared.mlock, std::try_to_lock);
  if (!lk.owns_lock()) return {};
  return hostInventory;
}

std::vector<std::string> HostResourceManager::getIPAddress() {
  std::vector<std::string> result;
  struct ifaddrs* list = nullptr;
  if (qev::hostSystem().getifaddrs(&list) != 0) return result;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    const char* name = i->ifa_name ? i->ifa_name : "";
    QEV_LOG_DEBUG(kTag, "%s IP Address %s\n", name, text);
    // Compares the interface name, not the address: a 127.x.x.x address on another interface would
    // be kept.
    if (strcmp(name, "lo") != 0) result.push_back(text);
  }
  // Reached on every path once getifaddrs has succeeded, since the loop only skips entries and
  // never returns. The result holds its own copies of the texts.
  qev::hostSystem().freeifaddrs(list);
  return result;
}

// With a null rm only the class-wide state is reset.
void qev::testing::resetHostResourceManager(HostResourceManager* rm) {
  HostResourceManager::shared.reset();
  HostResourceManager::getTotalPhysicalMemoryFailureLogged = false;
  if (rm != nullptr) {
    rm->resetInstance();
    rm->hostInventory.clear();
    rm->hostElement = Json::Value();
    rm->collectionInfo = qevCollectionInfo();
  }
}
