/*
 * Hands out the fallback's one instance, created on first request and stored under the lock, so
 * that concurrent first callers all get the same object.
 */
#include "hardware/qevMockPhysLocInterface.h"

qevMockPhysLocInterface* qevMockPhysLocInterface::getInstance() {
  std::lock_guard<std::mutex> guard(getInterfaceLock());
  qevMockPhysLocInterface* instance = getSetObjInstance(nullptr, false);
  if (instance == nullptr) {
    instance = new qevMockPhysLocInterface;
    getSetObjInstance(instance, true);
  }
  return instance;
}

qevMockPhysLocInterface* __qevMockPhysLocInterface__getInstance() {
  return qevMockPhysLocInterface::getInstance();
}
