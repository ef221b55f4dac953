// Fixed paths of the host resource manager.
#include "core/host/hostPaths.h"

#include <mutex>

#include "core/host/HostResourceManager.h"
#include "foundation/platformCheck.h"

namespace {
// Guards the two test overrides below; an empty override means that the platform path applies.
std::mutex pathsLock;
std::string testInstallDir;
std::string testStartupPrefix;

// The platform directory is looked up once and kept, so a later change to it goes unnoticed here.
// startupPrefix, by contrast, asks again on each call.
std::string installDir() {
  {
    std::lock_guard<std::mutex> g(pathsLock);
    if (!testInstallDir.empty()) return testInstallDir;
  }
  static const std::string dir = platformCheck::getDirectoryPath();
  return dir;
}

std::string startupPrefix() {
  {
    std::lock_guard<std::mutex> g(pathsLock);
    if (!testStartupPrefix.empty()) return testStartupPrefix;
  }
  return platformCheck::getStartupFilePath();
}
}  // namespace

namespace qev {
namespace host {
std::string memFilePath() {
  return installDir() + "/tmp/qev-mem.txt";
}
std::string esxtopConfPath() {
  return installDir() + "/data/esxtopconf";
}
// No separator is inserted: prefix "/a/b/" gives "/a/b/QEVStartStop.txt", while "/a/b" would give
// "/a/bQEVStartStop.txt".
std::string stateFilePath() {
  return startupPrefix() + "QEVStartStop.txt";
}
std::string stateTmpPath() {
  return startupPrefix() + "QEVStartStoptmp.txt";
}
}  // namespace host

namespace testing {
// Passing empty strings restores the platform paths.
void setHostPaths(const std::string& installDir, const std::string& startupPrefix) {
  std::lock_guard<std::mutex> g(pathsLock);
  testInstallDir = installDir;
  testStartupPrefix = startupPrefix;
}
}  // namespace testing
}  // namespace qev
