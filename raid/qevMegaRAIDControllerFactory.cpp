// The MegaRAID controller factory: one controller object per storelib controller, kept across
// storage cache builds.
#include "raid/qevMegaRAIDControllerFactory.h"

#include <mutex>
#include <set>

#include "foundation/qevLog.h"
#include "raid/qevIOLoadingHelper.h"
#include "raid/qevMegaRAID9560.h"
#include "raid/qevMegaRAIDController.h"
#include "raid/qevStoreLibInterface.h"
#include "storage/qevStorageControllerFactory.h"

namespace {
const char kTag[] = "LSI_FACTORY";
}  // namespace

bool qevMegaRAIDControllerFactory::isLSILibLoaded = false;

qevMegaRAIDControllerFactory* qevMegaRAIDControllerFactory::getInstance() {
  static qevMegaRAIDControllerFactory instance;
  return &instance;
}

namespace {
// The factory is in the storage registry from the moment libqev is loaded.
qevRegistryManager<IqevStorageControllerFactory*> registration(
    qevMegaRAIDControllerFactory::getInstance());

qevMegaRAIDController* createController(const qevStoreLibInterface::CTRL_INFO& record,
                                        IqevStorageManagerSink& manager) {
  QEV_LOG_DEBUG(kTag, "discoverControllers ID = %d SN = %s", record.controllerId,
                record.serialNumber.c_str());
  qevMegaRAIDController* c = new qevMegaRAIDController();
  c->bindManager(&manager);
  c->storeLibCtrlId = record.controllerId;
  c->deviceName = record.serialNumber;
  c->setDeviceDetected(true);
  return c;
}
}  // namespace

void qevMegaRAIDControllerFactory::bindManager(IqevStorageManagerSink* manager) {
  qevStorageControllerFactory::bindManager(manager);
  qevStoreLibInterface::setStopToken(qevStorageStopToken(manager));
}

void qevMegaRAIDControllerFactory::resetControllerDetection() {
  for (IqevStorageController* c : _controllerList)
    static_cast<qevMegaRAIDController*>(c)->setDeviceDetected(false);
}

int qevMegaRAIDControllerFactory::discoverControllers(std::vector<IqevStorageController*>& out) {
  QEV_LOG_DEBUG(kTag, "qevMegaRAIDControllerFactory::discoverControllers");
  resetControllerDetection();
  std::vector<qevMegaRAIDController*> retired;
  qevStoreLibInterface* storelib = qevStoreLibInterface::getInstance();
  bool refreshed = false;  // the cache was built whole in this discovery
  {
    std::lock_guard<std::recursive_mutex> guard(controllerListLock);
    QEV_LOG_DEBUG(kTag, "Discovering LSI MR controllers instances list");
    if (!isLSILibLoaded) {
      if (storelib->qevStoreInit() == 0) {
        QEV_LOG_DEBUG(kTag, "Issue occurred in discovering LSI MR inventory.");
        return -1;
      }
      storelib->cacheBuild("All");
      isLSILibLoaded = true;
      refreshed = true;
    }
  }
  // One refresh of the whole cache serves every controller of this storage build: each one's
  // discoverInventory then reads it instead of rebuilding it again. It comes before the
  // controllers are matched, so that they carry the ids of the same answer the build's event
  // registration is renewed from (an added controller, or one reset with a new id, has its object
  // before its events are delivered). Outside the list lock, so the callback thread's
  // getControllers does not wait for the library.
  if (!refreshed) storelib->cacheBuild("All");
  {
    std::lock_guard<std::recursive_mutex> guard(controllerListLock);
    std::vector<qevStoreLibInterface::CTRL_INFO> records = storelib->getControllerCollection();

    if (_controllerList.empty()) {
      QEV_LOG_DEBUG(kTag, "First inventory build");
      for (const qevStoreLibInterface::CTRL_INFO& r : records)
        _controllerList.push_back(createController(r, manager()));
      qevIOLoadingHelper::updateServerIOLoadingTable();
    } else {
      // Each listed controller answers for at most one record of this collection.
      std::set<IqevStorageController*> claimed;
      for (const qevStoreLibInterface::CTRL_INFO& r : records) {
        qevMegaRAIDController* match = nullptr;
        for (IqevStorageController* c : _controllerList) {
          auto* mr = static_cast<qevMegaRAIDController*>(c);
          if (claimed.count(c) != 0) continue;
          // The id and the location under the controller's mutex: an event may be updating them.
          const std::string pci = r.serialNumber.empty() ? mr->getPciLocation() : std::string();
          const bool same = r.serialNumber.empty()
                                ? mr->getDeviceName().empty() &&
                                      mr->getStoreLibCtrlId() == r.controllerId &&
                                      (pci.empty() || pci == r.pciLocation)
                                : mr->getDeviceName() == r.serialNumber;
          if (same) {
            match = mr;
            break;
          }
        }
        if (match != nullptr) {
          QEV_LOG_DEBUG(kTag, "discoverControllers ID = %d SN = %s", r.controllerId,
                        r.serialNumber.c_str());
          match->setDeviceDetected(true);
          match->setStoreLibCtrlId(r.controllerId);
          claimed.insert(match);
          QEV_LOG_DEBUG(kTag, "Controller instance exists in inventory.");
        } else {
          qevMegaRAIDController* c = createController(r, manager());
          _controllerList.push_back(c);
          claimed.insert(c);
          qevIOLoadingHelper::updateServerIOLoadingTable();
        }
      }
      for (auto it = _controllerList.begin(); it != _controllerList.end();) {
        auto* mr = static_cast<qevMegaRAIDController*>(*it);
        if (mr->getDeviceDetected()) {
          ++it;
          continue;
        }
        retired.push_back(mr);
        it = _controllerList.erase(it);
      }
    }
    {
      // The MegaRAID count: the controllers kept plus those about to be retired, each of whose
      // removals takes one off; so the last removal is that of the last controller.
      int pending = 0;
      for (qevMegaRAIDController* c : retired) pending += c->isRemoved() ? 0 : 1;
      std::lock_guard<std::mutex> g(qevMegaRAIDController::classLock);
      qevMegaRAIDController::totalLSICtrls = static_cast<int>(_controllerList.size()) + pending;
    }
    QEV_LOG_DEBUG(kTag, "size of _controllerList is %zu", _controllerList.size());
    out = _controllerList;
    for (IqevStorageController* c : out) c->acquire();
  }
  for (IqevStorageController* c : out) static_cast<qevMegaRAIDController*>(c)->markCacheRefreshed();
  // Outside the list lock: the removal may wait for running storelib callbacks.
  for (qevMegaRAIDController* c : retired) {
    if (c->isRemoved()) {
      c->release();
      continue;
    }
    c->acquire();
    c->processDeviceRemoval();
    c->release();
  }
  return 0;
}

void qevMegaRAIDControllerFactory::getControllers(std::vector<IqevStorageController*>& out) {
  out.clear();
  getControllers(STORAGE_FAMILY_LSI_MEGARAID, out);
}

void qevMegaRAIDControllerFactory::poll() {}

std::vector<std::tuple<uint32_t, uint32_t>>&
qevMegaRAIDControllerFactory::getSupportedControllerModels() {
  static std::vector<std::tuple<uint32_t, uint32_t>> models = {
      std::make_tuple(0x005D1000u, 0x93631000u),
      std::make_tuple(0x005D1000u, 0x9A631000u),
      std::make_tuple(0x005D1000u, 0u),
      std::make_tuple(qev::mr9560::kChipset, qev::mr9560::kBoard8i),
      std::make_tuple(qev::mr9560::kChipset, qev::mr9560::kBoard16i),
      std::make_tuple(qev::mr9560::kChipset, 0u)};
  return models;
}

void qev::testing::resetMegaRAIDControllerFactory() {
  qevMegaRAIDControllerFactory::isLSILibLoaded = false;
}
