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
  auto name = [](const UniqueFd& kept) { return "/proc/self/fd/" + std::to_string(kept.get()); };
  // Held across the open, so that no other load gives up the descriptor between its choice and
  // its use; recursive for a library whose initialisation loads another one.
  static std::recursive_mutex lock;
  static std::map<std::pair<dev_t, ino_t>, UniqueFd>* kept =
      new std::map<std::pair<dev_t, ino_t>, UniqueFd>;  // never destroyed: the names stay in use
  std::lock_guard<std::recursive_mutex> g(lock);
  // A file whose library is no longer loaded needs its name no more: its descriptor goes, so a
  // library file replaced at every load does not leave one descriptor behind per load.
  for (auto it = kept->begin(); it != kept->end();) {
    if (void* loaded = open(name(it->second).c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      close(loaded);
      ++it;
    } else {
      error();  // the miss is no error of the caller's
      it = kept->erase(it);
    }
  }
  UniqueFd& slot = (*kept)[{st.st_dev, st.st_ino}];
  if (!slot) slot.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!slot) {
    kept->erase({st.st_dev, st.st_ino});
    return nullptr;
  }
  return open(name(slot).c_str(), flags);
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
