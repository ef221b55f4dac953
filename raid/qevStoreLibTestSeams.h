// qev::testing hooks of the RAID library binding, for unit tests only.
//
// resetStoreLib() returns the binding to its state at process start: the cache's instance is
// deleted (the next getInstance() makes a fresh one), the entry points, the load latch, the
// initialisation flag, both controller lists and the stop token are cleared. A library already
// loaded stays mapped (its threads may still run); the next qevStoreInit opens it again through the
// loader. Call it while no other thread uses the binding.
#ifndef QEV_RAID_QEVSTORELIBTESTSEAMS_H
#define QEV_RAID_QEVSTORELIBTESTSEAMS_H

namespace qev {
namespace testing {
void resetStoreLib();
}  // namespace testing
}  // namespace qev

#endif  // QEV_RAID_QEVSTORELIBTESTSEAMS_H
