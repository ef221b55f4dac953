// What the RAID benchmarks share: the RAID library stand-in loaded by its full path and put in
// use, the process's CPU clock, and generated hosts of many controllers for the stand-in.
//
// Header-only, for the programs of this folder; single-threaded use.
#ifndef QEV_BENCH_RAID_RAID_BENCH_HOST_H
#define QEV_BENCH_RAID_RAID_BENCH_HOST_H

#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "foundation/qevConfig.h"
#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"

namespace qevbench {

// The stand-in by its full path: the benchmarks run without a library path of their own.
class StandInLoader : public qev::IDynamicLoader {
 public:
  void* open(const char* file, int flags) override {
    return dlopen(strcmp(file, "libstorelib.so") == 0 ? QEV_SIM_STORELIB_PATH : file, flags);
  }
  void* symbol(void* h, const char* name) override { return dlsym(h, name); }
  int close(void*) override { return 0; }
  const char* error() override { return dlerror(); }
};

// A configuration file that is not there (every default), a fresh logger, and `loader` as the
// dynamic loader; answers the stand-in's handle, for its own symbols.
inline void* useStandIn(StandInLoader& loader) {
  qev::Layout paths = qev::layout();
  paths.configFile = "/nonexistent/qev-bench/qev.conf";
  qev::testing::setLayout(paths);
  qev::testing::resetConfig();
  qev::testing::resetLogger();
  qev::setDynamicLoader(&loader);
  return loader.open("libstorelib.so", RTLD_LAZY);
}

inline double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The stand-in's fixture of `controllers` 9361 cards with `drives` drives (200 per enclosure) and
// `volumes` RAID1 volumes each; with sataEvery N every Nth drive is SATA, the others SAS.
inline std::string raidHost(int controllers, int drives, int volumes, int sataEvery = 0) {
  std::ostringstream o;
  o << "{\"controllers\": [";
  for (int c = 0; c < controllers; ++c) {
    o << (c ? "," : "") << "{\"id\": " << c
      << ", \"vendorId\": \"0x1000\", \"deviceId\": \"0x005d\", \"subVendorId\": \"0x1000\", "
         "\"subDeviceId\": \"0x9363\", \"pci\": \"0000:"
      << std::hex << 0x20 + c << std::dec << ":00.0\", \"serialNumber\": \"SV" << c
      << "\", \"eventSequence\": 100, \"drives\": [";
    for (int d = 0; d < drives; ++d) {
      const bool sata = sataEvery > 0 && d % sataEvery == sataEvery - 1;
      o << (d ? "," : "") << "{\"deviceId\": " << d << ", \"enclosure\": " << 64 + d / 200
        << ", \"slot\": " << d % 200 << ", \"interface\": \"" << (sata ? "SATA" : "SAS")
        << "\", \"media\": \"HDD\", \"state\": \"Online\", \"vendor\": \"SAMPLE\", "
           "\"product\": \"SAMPLEDRV1TB\", \"revision\": \"YS04\", \"serialNumber\": \"S"
        << c << "D" << d << "\", \"sizeBlocks\": 1953525168, \"blockSize\": 512}";
    }
    o << "], \"volumes\": [";
    for (int v = 0; v < volumes; ++v) {
      char id[64];
      snprintf(id, sizeof id, "600605b00d9ac6a02c3e54f8%02x%06x", c, v);
      o << (v ? "," : "") << "{\"targetId\": " << v
        << ", \"primary\": 1, \"spanDepth\": 1, \"state\": \"Optimal\", \"sizeBlocks\": "
           "1951170560, \"identifier\": \""
        << id << "\", \"members\": [" << (2 * v) % drives << ", " << (2 * v + 1) % drives << "]}";
    }
    o << "]}";
  }
  o << "]}";
  return o.str();
}

}  // namespace qevbench

#endif  // QEV_BENCH_RAID_RAID_BENCH_HOST_H
