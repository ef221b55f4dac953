// qevPlatformPhysLoc: the physical-location implementations of the two platform families that
// have a location library.
//
//   qevZVPhysLocInterface    family "7305PID94617702", library "libkt8135.so",
//                            GeoID r###u##p#i## (4 groups, the slot is group 3)
//   qevRQMWPhysLocInterface  families "7305PID94718824" and "7305PID94718813", library
//                            "libkt9446.so", GeoID r###i##s## (3 groups, the slot is group 2)
//
// Both turn a device's GeoID (qevUtils::getGeoIDInfo) into a location record, have the library's
// physloc_encode compute the 64-bit code and print it as "%016llX". Groups 0 and 1 identify the
// chassis; the slot group is "00" for a device on the system board. The slot questions (slot
// number, on-board, same chassis, chassis text) are answered from the GeoID alone. The library is
// loaded by bare name (the loader's search path applies) on Initialize and stays loaded.
//
// Location record places written (every number is a group's decimal text, stored as its low 8
// bits): 0 kind (32 bits), 4 group 0, 5 group 1, 8 group 2 (first family only), 11 the slot group
// (or the drive bay), 13 the extra number unless the extra text is "NA". All other bytes keep what
// physloc_init_data(record, 2) wrote.
//
// Each class is a process-wide singleton that is never destroyed (docs/adding-a-subsystem.md,
// "Singletons"): objInstance, null at load, set by new in the first getInstance() under the class's
// interfaceLock. qev::testing::resetPhysLocFamilies() returns both to their state before
// Initialize, for tests (one loader or library after another in one process).
//
// Thread-safety: getInstance, Initialize and UnInitialize serialise on the class's lock; every
// other operation keeps its state in locals, takes no lock and may run concurrently (the library's
// entry points are called without a lock). Initialize must have returned true before the location
// operations are used.
#ifndef QEV_HARDWARE_QEVPLATFORMPHYSLOC_H
#define QEV_HARDWARE_QEVPLATFORMPHYSLOC_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "hardware/qevPhysLocInterface.h"

namespace qev {
namespace testing {
// For unit tests only, with no other thread using a location: each family instance made so far
// forgets its library (left mapped, unclosed: the loader that opened it may be gone) and its entry
// points, so that its next Initialize loads again through the loader then installed.
void resetPhysLocFamilies();
}  // namespace testing
}  // namespace qev

typedef uint32_t physloc_type_t;
typedef int32_t physloc_rtn_t;

// The library's input record; the library defines its full layout, the system writes only the
// places listed above. Room to spare for the library's own fields.
struct alignas(8) physloc_data_t {
  uint8_t bytes[256];
};

typedef int (*physloc_init_data_fn)(physloc_data_t* record, int version);
typedef int (*physloc_encode_fn)(physloc_data_t* record, uint64_t* code);

// What differs between the two families.
struct qevPhysLocFamily {
  const char* tag;     // module tag of the log lines
  size_t elements;     // GeoID groups required
  size_t slotElement;  // the slot group
  char chassisLetter;  // letter before group 1 in the chassis text
  physloc_type_t kindIOSlot, kindEmbeddedNetwork, kindChassisDriveSlot, kindExternalDrive,
      kindStorageBackplane;
  int firstDriveBay, lastDriveBay;
  bool driveExtraIsSlot;    // drive slot extra: the controller's slot (else empty, giving 0)
  bool backplaneChecksBox;  // backplane: box 1 or 2 only, extra = box (else any box, "NA")
};

// The steps both families share; the families differ only in their qevPhysLocFamily.
class qevGeoIDPhysLocInterface : public qevPhysLocInterface {
 public:
  bool Initialize() override;
  void UnInitialize() override;
  std::string getPCIeSlotForIOSlot(std::string pciAddress) override;
  std::string getPhysLocForIOSlot(std::string pciAddress) override;
  std::string getPhysLocForNetworkAdapter(std::string pciAddress) override;
  std::string getPhysLocForChassisDriveSlot(std::string pciAddress, int driveBay) override;
  std::string getPhysLocForExternalDrive(std::string pciAddress) override;
  std::string getPhysLocForChassisStorageBackplane(std::string pciAddress, int box) override;
  int checkPCIDevicesLocatedInSameChassis(std::string pciAddressA,
                                          std::string pciAddressB) override;
  int checkIfPCICardIsOnBoard(std::string pciAddress) override;
  int getChassisLocationForIOSlot(std::string pciAddress, std::string& chassisLocation) override;
  // Does nothing: the library stays loaded.
  ~qevGeoIDPhysLocInterface() override = default;
  virtual std::string physlocEncode(std::string pciAddress, std::vector<std::string> geoId,
                                    physloc_type_t kind, physloc_rtn_t* rtn, std::string extra);

 protected:
  qevGeoIDPhysLocInterface(const qevPhysLocFamily& family, std::mutex& interfaceLock)
      : family_(family), lock_(interfaceLock) {}

  physloc_init_data_fn initDataFunc = nullptr;
  physloc_encode_fn encodeFunc = nullptr;

 private:
  friend void qev::testing::resetPhysLocFactory();
  friend void qev::testing::resetPhysLocFamilies();
  // Back to the state before Initialize, the library left unclosed; the caller holds lock_.
  void forgetLibrary();
  const qevPhysLocFamily& family_;
  std::mutex& lock_;
};

class qevZVPhysLocInterface : public qevGeoIDPhysLocInterface {
 public:
  static qevZVPhysLocInterface* getInstance();
  std::string getPhysLocLibraryName() override { return "libkt8135.so"; }

 protected:
  qevZVPhysLocInterface();

 private:
  friend void qev::testing::resetPhysLocFamilies();
  static std::mutex interfaceLock;
  static qevZVPhysLocInterface* objInstance;
};

class qevRQMWPhysLocInterface : public qevGeoIDPhysLocInterface {
 public:
  static qevRQMWPhysLocInterface* getInstance();
  std::string getPhysLocLibraryName() override { return "libkt9446.so"; }

 protected:
  qevRQMWPhysLocInterface();

 private:
  friend void qev::testing::resetPhysLocFamilies();
  static std::mutex interfaceLock;
  static qevRQMWPhysLocInterface* objInstance;
};

qevZVPhysLocInterface* __qevZVPhysLocInterface__getInstance();
qevRQMWPhysLocInterface* __qevRQMWPhysLocInterface__getInstance();

#endif  // QEV_HARDWARE_QEVPLATFORMPHYSLOC_H
