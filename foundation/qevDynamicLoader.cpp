#include "foundation/qevDynamicLoader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace qev {
namespace {

class RealLoader : public IDynamicLoader {
 public:
  void* open(const char* file, int flags) override { return dlopen(file, flags); }
  void* symbol(void* handle, const char* name) override { return dlsym(handle, name); }
  int close(void* handle) override { return dlclose(handle); }
  const char* error() override { return dlerror(); }
  const char* objectName(void* handle) override {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    return map->l_name;
  }
};

RealLoader& realLoader() {
  static RealLoader* loader = new RealLoader;  // never destroyed: used until the process ends
  return *loader;
}

std::atomic<IDynamicLoader*> currentLoader{nullptr};

using FileId = std::pair<dev_t, ino_t>;

}  // namespace

const char* IDynamicLoader::objectName(void*) {
  return nullptr;
}

void* IDynamicLoader::openChecked(const char* path, int fd, int flags, std::string& why,
                                  bool& refused) {
  refused = false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = "the checked file cannot be read";
    return nullptr;
  }
  const FileId checked{st.st_dev, st.st_ino};
  // Held across the load, so that no other load changes what is loaded between the look and the
  // confirmation; recursive for a library whose initialisation loads another one through here.
  static std::recursive_mutex lock;
  // The file each object loaded through here was confirmed to be, by the name the loader knows
  // it by; an object the loader no longer holds is forgotten at the next call.
  static std::map<std::string, FileId>* confirmed =
      new std::map<std::string, FileId>;  // never destroyed: loads may come until the process ends
  std::lock_guard<std::recursive_mutex> g(lock);
  for (auto it = confirmed->begin(); it != confirmed->end();) {
    if (void* held = open(it->first.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      close(held);
      ++it;
    } else {
      error();  // the miss is no error of the caller's
      it = confirmed->erase(it);
    }
  }
  // An object the loader holds already is answered as it is, whatever file the path names now.
  void* before = open(path, RTLD_LAZY | RTLD_NOLOAD);
  if (before == nullptr) error();
  void* handle = open(path, flags);
  if (handle == nullptr) {
    const char* text = error();
    why = text != nullptr ? text : "the loader gave no reason";
    if (before != nullptr) close(before);
    return nullptr;
  }
  const char* name = objectName(handle);
  bool same = false;
  if (name != nullptr && before != nullptr) {
    auto it = confirmed->find(name);
    same = it != confirmed->end() && it->second == checked;
    if (!same) why = "a library loaded before from another file goes by that name";
  } else if (name != nullptr) {
    struct stat loaded;
    same = stat(name, &loaded) == 0 && FileId{loaded.st_dev, loaded.st_ino} == checked;
    if (!same) why = "the file loaded is not the file checked";
  } else {
    why = "the loader does not name the file it loaded";
  }
  if (before != nullptr) close(before);
  if (!same) {
    close(handle);
    refused = true;
    return nullptr;
  }
  (*confirmed)[name] = checked;
  return handle;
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
