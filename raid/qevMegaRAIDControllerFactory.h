// qevMegaRAIDControllerFactory: the storage-controller factory of the MegaRAID controllers.
//
// It registers itself in qevRegistryManager<IqevStorageControllerFactory*> while libqev loads, so
// the storage resource manager drives it on every storage cache build. discoverControllers loads
// storelib and builds its cache at the first discovery; at every later one it refreshes the whole
// storelib cache once for the build first. Then it keeps one qevMegaRAIDController per record of
// storelib's controller collection as that refresh left it (a failed list query keeps the last
// records, see qevStoreLibInterface.h): a record is matched to the listed controller with its
// serial number (which then takes the record's current storelib id), or, for records without a
// serial number, to the one with the same storelib id and PCI location; each listed controller
// matches at most one record. Unmatched records get new controllers; listed controllers that no
// record matched are retired. It marks every controller handed out, so that their
// discoverInventory calls of this build read the cache instead of rebuilding it one by one. So
// the controllers of a build carry the ids of the list answer that the build's event registration
// (enableEvents) follows. handleEvent (raid/qevMegaRAIDEvents.h) borrows the controllers through
// getControllers.
//
// The manager: the storage manager hands itself to the factory before it uses it; the factory
// hands it to every controller it creates (and to those listed when it changes), and hands its
// stop token on to the storelib binding, whose rebuilds and event registration ask it.
//
// Reference counting: the list holds one reference per controller; getControllers and
// discoverControllers hand every controller out with one more reference for the caller, who
// releases it. Retirement (processDeviceRemoval) consumes the list's reference.
//
// Thread-safety and lock order: controllerListLock (recursive, the storage base's) guards the list;
// a discovery holds it across the first load and build of the cache and, taken again, across
// controller creation, before the storelib cache lock and the I/O loading helper's mutex; the
// refresh of later builds runs while it is not held. Vanished controllers are retired after it is
// released, because their removal may wait for running storelib callbacks, which take it in
// getControllers. discoverControllers, poll and shutdownFactory run on the storage manager's
// thread; getControllers also on storelib's callback thread. The detection marks are touched only
// by the storage manager's thread. A controller's storelib id and PCI location, which the callback
// thread reads and writes under the controller's mutex, are read and written here under it too.
//
// Log lines carry the module tag "LSI_FACTORY" and are debug lines.
#ifndef QEV_RAID_QEVMEGARAIDCONTROLLERFACTORY_H
#define QEV_RAID_QEVMEGARAIDCONTROLLERFACTORY_H

#include <cstdint>
#include <tuple>
#include <vector>

#include "storage/qevStorageControllerFactory.h"

namespace qev {
namespace testing {
// For unit tests only, with no controller listed and no other thread in the factory: storelib
// counts as not yet loaded by the factory, as at load.
void resetMegaRAIDControllerFactory();
}  // namespace testing
}  // namespace qev

class qevMegaRAIDControllerFactory : public qevStorageControllerFactory {
 public:
  static qevMegaRAIDControllerFactory* getInstance();

  int discoverControllers(std::vector<IqevStorageController*>& out) override;
  using qevStorageControllerFactory::getControllers;
  void poll() override;
  std::vector<std::tuple<uint32_t, uint32_t>>& getSupportedControllerModels() override;
  // Every MegaRAID controller of the list, one reference each for the caller.
  virtual void getControllers(std::vector<IqevStorageController*>& out);

  // Marks every listed controller not detected (storage manager's thread only).
  void resetControllerDetection();
  // The base's binding, and the manager's stop token handed on to the storelib binding
  // (qevStoreLibInterface::setStopToken; the default token with null).
  void bindManager(IqevStorageManagerSink* manager) override;

  // storelib loaded and its cache built once by this factory.
  static bool isLSILibLoaded;

  qevMegaRAIDControllerFactory() = default;
  ~qevMegaRAIDControllerFactory() = default;
  qevMegaRAIDControllerFactory(const qevMegaRAIDControllerFactory&) = delete;
  qevMegaRAIDControllerFactory& operator=(const qevMegaRAIDControllerFactory&) = delete;
};

#endif  // QEV_RAID_QEVMEGARAIDCONTROLLERFACTORY_H
