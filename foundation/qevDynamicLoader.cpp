#include "foundation/qevDynamicLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/qevUniqueFd.h"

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

void* IDynamicLoader::openDescriptor(int fd, int flags) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  static std::mutex lock;
  static std::map<std::pair<dev_t, ino_t>, UniqueFd>* kept =
      new std::map<std::pair<dev_t, ino_t>, UniqueFd>;  // never destroyed: the names stay in use
  int own;
  {
    std::lock_guard<std::mutex> g(lock);
    UniqueFd& slot = (*kept)[{st.st_dev, st.st_ino}];
    if (!slot) slot.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!slot) {
      kept->erase({st.st_dev, st.st_ino});
      return nullptr;
    }
    own = slot.get();
  }
  return open(("/proc/self/fd/" + std::to_string(own)).c_str(), flags);
}

IDynamicLoader& dynamicLoader() {
  IDynamicLoader* l = currentLoader.load(std::memory_order_acquire);
  return l ? *l : realLoader();
}

IDynamicLoader* setDynamicLoader(IDynamicLoader* l) {
  IDynamicLoader* prev = currentLoader.exchange(l, std::memory_order_acq_rel);
  return prev ? prev : &realLoader();
}

}  // namespace qev
