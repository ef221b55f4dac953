// The Fibre Channel resource manager: registration, the refresh loop, the cache build, the
// port-state poll and the running check.
#include "adapters/fc/FCResourceManager.h"

#include <string.h>

#include <mutex>

#include "core/qevEventIds.h"
#include "core/qevFactory.h"
#include "core/qevServer.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"
#include "hardware/qevHbaApi.h"

namespace {
constexpr const char* kTag = "FC_RM";
constexpr int64_t kDefaultInterval = 30;
constexpr int64_t kAgeOffset = 10;

// The Fibre Channel manager's own part of the common life: one wait of the configured interval
// at a time, with a port-state poll between builds (see startInventory); a build that finds no
// adapter is ready without a push and keeps both the last entries and the last non-empty adapter
// list; running at once when no adapter is known; three running tries, 3 s apart; a start
// within 3 s of the last build is skipped.
constexpr qevResourceManagerBase::Policy kPolicy = [] {
  qevResourceManagerBase::Policy p;
  p.tag = kTag;
  p.readyLine = "FC cache status";
  p.pushLine = "FCRM requesting cache push";
  p.runningTries = 3;
  p.runningRetrySeconds = 3;
  p.runningWarning = [](int inProgress, size_t entries, int retry) {
    QEV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,FCInventory.size() =%zu,retryCount = %d",
                    inProgress, entries, retry);
  };
  p.recentRefreshSeconds = 3;
  p.recentRefreshLine = "Cache was recently refreshed. skipping the current refresh cycle";
  return p;
}();
}  // namespace

std::map<std::string, std::pair<std::string, std::string>> FCResourceManager::vendorDevice;
std::map<std::string, std::pair<std::string, std::string>> FCResourceManager::subVendorDevice;
qevResourceManagerBase::Shared FCResourceManager::shared;
std::atomic<bool> FCResourceManager::checkPortState{false};
std::atomic<int> FCResourceManager::NumFcaEntries{0};

FCResourceManager::FCResourceManager() : qevResourceManagerBase(shared, kPolicy) {}

FCResourceManager* FCResourceManager::getInstance() {
  static FCResourceManager instance;
  return &instance;
}

namespace {
// The manager exists and is bound to its resource id while libqev loads; the request server
// raises the Fibre Channel test events on an instance of its own.
const qevManagerRegistration kRegistration(MODULE_FIBRE_CHANNEL_DEVICES,
                                           FCResourceManager::getInstance(),
                                           [](int id, const std::string& location) {
                                             FCResourceManager rm;
                                             rm.generateTestEvent(id, location);
                                           });
}  // namespace

void FCResourceManager::init() {
  QEV_LOG_DEBUG(kTag, "Initializing FCRM");
  qevUtils::initFcInfoMap();
  qevUtils::initFcNameMap();
  bool built;
  {
    std::lock_guard<std::mutex> g(shared.mlock);
    built = !FCDeviceList.empty();
  }
  if (!built) startInventory();
}

void FCResourceManager::startInventory() {
  QEV_LOG_DEBUG(kTag, "Entry startInventory");
  if (recentlyRefreshed()) return;
  int64_t interval = qevConfig::getInstance()->getrefreshInterval("FibreChannelDevices");
  if (interval <= 0) interval = kDefaultInterval;

  int64_t age = 0;  // age of the last build as the previous time-out saw it
  runLoop(
      [interval, &age](std::unique_lock<std::mutex>& lk) {
        int64_t now = static_cast<int64_t>(qev::clock().now());
        timespec deadline = qev::deadlineIn(interval);
        if (qev::clock().waitUntil(shared.loop.cond(), lk, deadline) != std::cv_status::timeout) {
          QEV_LOG_DEBUG(kTag, " in cond wait timeout.");
          return;
        }
        if (shared.loop.stopRequestedLocked()) return;
        if (age == kAgeOffset) checkPortState.store(true);
        age = now - shared.lastRefreshTime.load() + kAgeOffset;
        if (age >= interval)
          shared.refreshCache.store(true);
        else if (age == kAgeOffset)
          checkPortState.store(true);
      },
      [this] {
        if (shared.refreshCache.load()) {
          shared.refreshCache.store(false);
          cacheBuild();
        } else if (checkPortState.load() && !FCDeviceList.empty()) {
          // FCDeviceList is written only on this thread, so reading it here needs no lock.
          checkPortState.store(false);
          if (waitOnPortState(0)) cacheBuild();
        }
      });
}

void FCResourceManager::cacheBuild() {
  QEV_LOG_DEBUG(kTag, "Building FC Cache");
  Build build(shared);
  backupInventory();
  if (!FCDeviceList.empty()) prevFCDeviceList = FCDeviceList;
  FCDeviceList.clear();
  if (!loadLibrary()) return;
  discoverInstances();
  const int count = NumFcaEntries.load();
  if (count < 1) {
    QEV_LOG_DEBUG(kTag, "No FCA Entries Found! Cache build terminating!!!");
    build.abandon();
    markReady();
    return;
  }
  for (int i = 0; i < count; ++i) {
    qevFCDeviceInfo record;
    record.adapterIndex = static_cast<uint32_t>(i);
    if (!openAdapter(record)) {
      QEV_LOG_DEBUG(kTag, "openAdapter() for FcaEntry %d Failed!", i);
      continue;
    }
    if (getFcHbaData(record) != 0) {
      QEV_LOG_DEBUG(kTag, "getFcHbaData() for FcaEntry %d Failed!", i);
    } else if (record.entryCount > 1) {
      NumFcaEntries.fetch_add(record.entryCount - 1);  // the loop keeps its own bound
    }
    qevFCDeviceStatusInfo status = record.getqevFCStatus();
    portStateMap[i] = status.getFCDeviceState();
    FCDeviceList.push_back(record);
    std::pair<int, std::string> event =
        compareStatus(record.getqevFCWWNN(), record.adapterName, status.getFCDeviceHealth(),
                      status.getFCDeviceState());
    if (event.first != 0) raisePortEvent(record, event.first);
    closeAdapter(record.adapterHandle);
  }
  createJsonStringUsingJsonCpp();
  build.finish();
  markReady();
  pushIfRequested();
}

bool FCResourceManager::loadLibrary() {
  // A vendor library expects one load per free: one loaded again without its free lists its
  // adapters a second time (libhbalinux does), so the libraries of the last load are freed first.
  HBA_FreeLibrary();
  if (HBA_LoadLibrary() != HBA_STATUS_OK) {
    QEV_LOG_WARNING(kTag, "Could not load FC HBA vendor library");
    FCDeviceList.clear();
    return false;
  }
  QEV_LOG_DEBUG(kTag, "FC HBA vendor library loaded successfully");
  return true;
}

void FCResourceManager::discoverInstances() {
  QEV_LOG_DEBUG(kTag, "Inside discoverInstances");
  NumFcaEntries.store(static_cast<int>(HBA_GetNumberOfAdapters()));
  QEV_LOG_DEBUG(kTag, "%d FC instances found!!", NumFcaEntries.load());
}

bool FCResourceManager::openAdapter(qevFCDeviceInfo& record) {
  QEV_LOG_DEBUG(kTag, "openAdapter() start...");
  char name[1024];
  memset(name, 0, sizeof name);
  if (HBA_GetAdapterName(record.adapterIndex, name) != HBA_STATUS_OK) {
    QEV_LOG_DEBUG(kTag, "HBA_GetAdapterName() Failed\n");
    return false;
  }
  // A name that does not fit the record would open another adapter, or none, once cut.
  size_t length = strnlen(name, sizeof name);
  if (length >= sizeof record.adapterName) {
    QEV_LOG_DEBUG(kTag, "Adapter name of %zu characters is too long", length);
    return false;
  }
  memcpy(record.adapterName, name, length + 1);
  QEV_LOG_DEBUG(kTag, "Adapter name is %s", record.adapterName);
  HBA_HANDLE handle = HBA_OpenAdapter(record.adapterName);
  if (handle == HBA_HANDLE_INVALID) {
    QEV_LOG_DEBUG(kTag, "HBA_OpenAdapter() %s Failed()\n", record.adapterName);
    return false;
  }
  record.adapterHandle = handle;
  return true;
}

void FCResourceManager::closeAdapter(uint32_t handle) {
  QEV_LOG_DEBUG(kTag, "closeAdapter() start...");
  HBA_CloseAdapter(handle);
}

bool FCResourceManager::waitOnPortState(int) {
  QEV_LOG_DEBUG(kTag, "Inside waitOnPortState");
  loadLibrary();
  discoverInstances();
  qevFCDeviceInfo record;  // one record for every adapter, not reset between them
  int bound = NumFcaEntries.load();
  for (int i = 0; i < bound; ++i) {
    record.adapterIndex = static_cast<uint32_t>(i);
    if (!openAdapter(record)) {
      QEV_LOG_DEBUG(kTag, "openAdapter() for FcaEntry %d Failed!", i);
      continue;
    }
    if (getFcHbaData(record) != 0) {
      QEV_LOG_DEBUG(kTag, "getFcHbaData() for FcaEntry %d Failed!", i);
    } else if (record.entryCount > 0) {
      bound += record.entryCount;
    }
    if (portStateMap.empty()) {
      closeAdapter(record.adapterHandle);
      continue;
    }
    QEV_RESOURCE_STATE remembered = portStateMap[i];  // an unknown index enters as 0
    closeAdapter(record.adapterHandle);
    if (remembered != record.getqevFCStatus().getFCDeviceState()) return true;
  }
  return false;
}

std::vector<qevFCDeviceInfo> FCResourceManager::getFCInventory() {
  if (shared.buildInProgress.load()) return {};
  std::unique_lock<std::mutex> lk(shared.mlock, std::try_to_lock);
  if (!lk.owns_lock()) return {};
  return FCDeviceList;
}

bool FCResourceManager::runningWithoutEntries() {
  return NumFcaEntries.load() <= 0;
}

void qev::testing::resetFCResourceManager(FCResourceManager* rm) {
  FCResourceManager::shared.reset();
  FCResourceManager::checkPortState.store(false);
  FCResourceManager::NumFcaEntries.store(0);
  FCResourceManager::vendorDevice.clear();
  FCResourceManager::subVendorDevice.clear();
  if (rm != nullptr) {
    rm->resetInstance();
    rm->FCDeviceList.clear();
    rm->prevFCDeviceList.clear();
    rm->portStateMap.clear();
  }
}
