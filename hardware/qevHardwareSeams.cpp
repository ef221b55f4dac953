#include "hardware/qevHardwareSeams.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace qev {
namespace {

class RealLoader : public IDynamicLoader {
 public:
  void* open(const char* file, int flags) override { return dlopen(file, flags); }
  void* symbol(void* handle, const char* name) override { return dlsym(handle, name); }
  int close(void* handle) override { return dlclose(handle); }
  const char* error() override { return dlerror(); }
};

RealLoader& realLoader() {
  static RealLoader* loader = new RealLoader;  // never destroyed: used until the process ends
  return *loader;
}

std::atomic<IDynamicLoader*> currentLoader{nullptr};

const char kHbaLibraryFile[] = "/opt/yoxqev/data/hba.conf";
std::mutex hbaPathMutex;
std::string& hbaPathOverride() {
  static std::string* path = new std::string;
  return *path;
}

}  // namespace

IDynamicLoader& dynamicLoader() {
  IDynamicLoader* l = currentLoader.load(std::memory_order_acquire);
  return l ? *l : realLoader();
}

IDynamicLoader* setDynamicLoader(IDynamicLoader* l) {
  IDynamicLoader* prev = currentLoader.exchange(l, std::memory_order_acq_rel);
  return prev ? prev : &realLoader();
}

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
