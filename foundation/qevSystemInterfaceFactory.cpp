#include "foundation/qevOSInterface.h"
#include "foundation/qevVersion.h"  // this file's copies of the version texts

namespace {

// Filled while the library loads, so the OS interface exists before main runs.
qevOSInterface* gSystemInterface = qevVmwareOSInterface::getInstance();

}  // namespace

qevOSInterface* qevSystemInterfaceFactory::getSystemInterface() {
  // A caller running at load time ahead of this file's initialiser still gets the one object.
  if (gSystemInterface == nullptr) gSystemInterface = qevVmwareOSInterface::getInstance();
  return gSystemInterface;
}
