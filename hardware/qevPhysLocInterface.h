// qevPhysLocInterface: physical locations of the server's units, and the factory that picks the
// implementation for the running server.
//
// A physical location is 16 upper-case hexadecimal digits ("%016llX" of the 64-bit code the
// platform's location library computes), or "FFFFFFFFFFFFFFFF" when no valid location exists.
// Every operation that takes a PCI address takes it as "%04x:%02x:%02x.%x". Result codes of the
// int operations:
//   checkPCIDevicesLocatedInSameChassis: 2 same, 1 different, -1 bad address, -2 no slot data,
//                                        -3 no location support
//   checkIfPCICardIsOnBoard:             2 system board, 3 add-in card, -4 cannot tell
//   getChassisLocationForIOSlot:         0 written, -1 bad address, -2 no slot data,
//                                        -4 no location support (the text is left as it was)
//
// qevPhysLocFactory::getPhysLocInterface() chooses once per process, from the SMBIOS platform
// family: "7305PID94617702" gets the first platform implementation, "7305PID94718824" and
// "7305PID94718813" the second, anything else, or a platform whose library does not load, the
// fallback, which answers "FFFFFFFFFFFFFFFF" for every location. The choice is final; the
// implementation is never destroyed. qev::testing::resetPhysLocFactory() undoes the choice for
// tests (one family after another in one process).
//
// Thread-safety: getPhysLocInterface() may be called from any thread; after the first call it
// costs one atomic load. The operations of every implementation are safe for concurrent calls.
#ifndef QEV_HARDWARE_QEVPHYSLOCINTERFACE_H
#define QEV_HARDWARE_QEVPHYSLOCINTERFACE_H

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/qevDynamicLoader.h"

class qevPhysLocInterface {
 public:
  qevPhysLocInterface() = default;
  qevPhysLocInterface(const qevPhysLocInterface&) = delete;
  qevPhysLocInterface& operator=(const qevPhysLocInterface&) = delete;

  virtual bool Initialize() = 0;
  virtual void UnInitialize() = 0;  // exported; no caller
  virtual std::string getPCIeSlotForIOSlot(std::string pciAddress) = 0;
  virtual std::string getPhysLocForIOSlot(std::string pciAddress) = 0;
  virtual std::string getPhysLocForNetworkAdapter(std::string pciAddress) = 0;
  virtual std::string getPhysLocForChassisDriveSlot(std::string pciAddress, int driveBay) = 0;
  virtual std::string getPhysLocForExternalDrive(std::string pciAddress) = 0;
  virtual std::string getPhysLocForChassisStorageBackplane(std::string pciAddress, int box) = 0;
  virtual int checkPCIDevicesLocatedInSameChassis(std::string pciAddressA,
                                                  std::string pciAddressB) = 0;
  virtual int checkIfPCICardIsOnBoard(std::string pciAddress) = 0;
  virtual int getChassisLocationForIOSlot(std::string pciAddress, std::string& chassisLocation) = 0;
  virtual ~qevPhysLocInterface() = default;
  virtual std::string getPhysLocLibraryName() = 0;

 protected:
  bool isInitialized = false;  // the library is loaded and its entry points are known
  qev::DlHandle libHandle;     // the loaded location library, closed with its owner
};

namespace qev {
namespace testing {
// For unit tests only, with no other thread using a location: forgets the choice, and the chosen
// implementation its library (left mapped, unclosed: the loader that opened it may be gone), so
// that the next getPhysLocInterface() chooses by the family then set and loads through the loader
// then installed.
void resetPhysLocFactory();
}  // namespace testing
}  // namespace qev

class qevPhysLocFactory {
 public:
  qevPhysLocFactory() = delete;
  static qevPhysLocInterface* getPhysLocInterface();

 private:
  friend void qev::testing::resetPhysLocFactory();
  static std::mutex factoryLock;
  static std::atomic<qevPhysLocInterface*> pllInterface;
};

#endif  // QEV_HARDWARE_QEVPHYSLOCINTERFACE_H
