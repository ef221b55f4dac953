#include "foundation/qevDynamicLoader.h"

#include <dlfcn.h>

#include <atomic>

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

}  // namespace

IDynamicLoader& dynamicLoader() {
  IDynamicLoader* l = currentLoader.load(std::memory_order_acquire);
  return l ? *l : realLoader();
}

IDynamicLoader* setDynamicLoader(IDynamicLoader* l) {
  IDynamicLoader* prev = currentLoader.exchange(l, std::memory_order_acq_rel);
  return prev ? prev : &realLoader();
}

}  // namespace qev
