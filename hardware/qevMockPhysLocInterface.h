// qevMockPhysLocInterface: the physical-location fallback, for every platform without a location
// library and for a platform whose library does not load.
//
// Every location is "FFFFFFFFFFFFFFFF", every slot "0"; the same-chassis test answers -3, the
// on-board test -4, and the chassis location -4 with the caller's text left as it was. It logs
// nothing and holds no state, so concurrent calls are safe. A process-wide singleton
// (getInstance), never destroyed.
#ifndef QEV_HARDWARE_QEVMOCKPHYSLOCINTERFACE_H
#define QEV_HARDWARE_QEVMOCKPHYSLOCINTERFACE_H

#include <mutex>
#include <string>

#include "hardware/qevPhysLocInterface.h"

class qevMockPhysLocInterface : public qevPhysLocInterface {
 public:
  static qevMockPhysLocInterface* getInstance();

  bool Initialize() override { return true; }
  void UnInitialize() override {}
  std::string getPCIeSlotForIOSlot(std::string) override { return "0"; }
  std::string getPhysLocForIOSlot(std::string) override { return kInvalid; }
  std::string getPhysLocForNetworkAdapter(std::string) override { return kInvalid; }
  std::string getPhysLocForChassisDriveSlot(std::string, int) override { return kInvalid; }
  std::string getPhysLocForExternalDrive(std::string) override { return kInvalid; }
  std::string getPhysLocForChassisStorageBackplane(std::string, int) override { return kInvalid; }
  int checkPCIDevicesLocatedInSameChassis(std::string, std::string) override { return -3; }
  int checkIfPCICardIsOnBoard(std::string) override { return -4; }
  int getChassisLocationForIOSlot(std::string, std::string&) override { return -4; }
  ~qevMockPhysLocInterface() override = default;
  std::string getPhysLocLibraryName() override { return "Mock-PL library"; }

 private:
  static constexpr const char* kInvalid = "FFFFFFFFFFFFFFFF";

  qevMockPhysLocInterface() = default;
  static std::mutex& getInterfaceLock() {
    static std::mutex interfaceLock;
    return interfaceLock;
  }
  // Reads the instance pointer, or stores obj into it when store is true.
  static qevMockPhysLocInterface* getSetObjInstance(qevMockPhysLocInterface* obj, bool store) {
    static qevMockPhysLocInterface* objInstance = nullptr;
    if (store) objInstance = obj;
    return objInstance;
  }
};

qevMockPhysLocInterface* __qevMockPhysLocInterface__getInstance();

#endif  // QEV_HARDWARE_QEVMOCKPHYSLOCINTERFACE_H
