/*
 * Supplies the HBA library file path under a mutex, returned as a copy so that no caller reads the
 * override outside the lock.
 */
#include "hardware/qevHardwareSeams.h"

#include <mutex>

namespace qev {
namespace {

const char kHbaLibraryFile[] = "/opt/yoxqev/data/hba.conf";
std::mutex hbaPathMutex;
std::string& hbaPathOverride() {
  // Never deleted, so it stays valid while static objects are destroyed.
  static std::string* path = new std::string;
  return *path;
}

}  // namespace

std::string hbaLibraryFilePath() {
  std::lock_guard<std::mutex> g(hbaPathMutex);
  return hbaPathOverride().empty() ? kHbaLibraryFile : hbaPathOverride();
}

namespace testing {
void setHbaLibraryFilePath(const std::string& path) {
  std::lock_guard<std::mutex> g(hbaPathMutex);
  hbaPathOverride() = path;
}
}  // namespace testing

}  // namespace qev
