// Fuzzes the configuration reader: any file content must give a complete, valid store without an
// exception escaping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/qevConfig.h"
#include "foundation/qevLayout.h"

// Writes the input to a scratch file, points the layout's configuration path at it and has the
// configuration singleton read it afresh. The getters must then give positive intervals and
// non-empty texts, or the harness aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id in the name keeps parallel fuzzing processes from overwriting each other's
  // file.
  static const std::string path = "/tmp/qev-config-fuzz-" + std::to_string(getpid());
  static const bool pointed = [] {  // once: the layout is replaced whole, not per input
    qev::Layout l = qev::layout();
    l.configFile = path;
    qev::testing::setLayout(l);
    return true;
  }();
  (void)pointed;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  // The reset belongs between writing the file and getInstance, so that settings from an earlier
  // input are not the ones checked.
  qev::testing::resetConfig();
  qevConfig* c = qevConfig::getInstance();
  for (const char* cls : {"FibreChannelDevices", "StorageControllers", "NVMeControllers",
                          "HostOSInfo", "EthernetDevices", "GPUDevices", "InfiniBandDevices"}) {
    if (c->getrefreshInterval(cls) <= 0) abort();
  }
  if (c->getInventoryPushIntervalSettings() <= 0 || c->getDoorBellSleepInterval() <= 0 ||
      c->getInventoryQueryInterval() <= 0 || c->getQEVLogFileLocation().empty() ||
      c->getQEVDebugLogFileLocation().empty() || c->getQEVLoggingLevel().empty() ||
      c->getTestEventSettings().empty())
    abort();
  // Covers ids with a resource manager (0 to 3) and without one (4 to 7); the answers are not
  // checked.
  for (int id = 0; id < 8; ++id) c->isResourceEnabled(id);
  qev::testing::resetConfig();
  unlink(path.c_str());
  return 0;
}
