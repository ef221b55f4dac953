// qevDynamicLoader: the one place where the system reaches the dynamic loader, and the owner of
// a loaded library's handle.
//
// The location libraries, the Fibre Channel vendor libraries and the RAID library are loaded at
// run time. Production code calls qev::dynamicLoader() instead of dlopen/dlsym/dlclose/dlerror;
// the default is the real loader. Unit tests install a fake that hands out in-process entry
// points, so that refusals, missing symbols and odd handles can be shown without building a
// library per case.
//
// openChecked loads a library file that its caller checked on an open descriptor (owner, mode)
// by the file's path, so that the library finds its companions through $ORIGIN and no /proc is
// needed, and hands it out only when the object the loader answers with is the file checked.
//
// DlHandle owns one handle from dynamicLoader().open and closes it through the same seam when it
// is destroyed or reset; it is move-only, so a handle is closed exactly once on every path.
//
// Thread-safety: dynamicLoader() may be called from any thread. setDynamicLoader() is meant for
// tests, before the threads under test start and after they have been joined. A DlHandle is not
// shared between threads without the owner's own lock.
#ifndef QEV_FOUNDATION_QEVDYNAMICLOADER_H
#define QEV_FOUNDATION_QEVDYNAMICLOADER_H

#include <string>

namespace qev {

class IDynamicLoader {
 public:
  virtual ~IDynamicLoader() = default;
  // Like dlopen(3), dlsym(3), dlclose(3) and dlerror(3).
  virtual void* open(const char* file, int flags) = 0;
  virtual void* symbol(void* handle, const char* name) = 0;
  virtual int close(void* handle) = 0;
  // The pending error text, or null; reading it clears it.
  virtual const char* error() = 0;
  // The file name the loader knows a loaded object by (dlinfo's link map), or null.
  virtual const char* objectName(void* handle);
  // Loads the library at path, which the caller checked on the descriptor fd open on it (the
  // caller keeps fd), and answers it only when it is that very file: the device and inode of the
  // file the object goes by (objectName) are fd's. A path whose object the loader holds already
  // is answered with that object, so it is confirmed by the device and inode recorded when this
  // call loaded it; one that came to be loaded another way (or from another file since replaced
  // at that name) cannot be confirmed and is refused. A refused object is closed again. Null when
  // not loaded, with why set: the loader's own error text (refused false), or the reason of the
  // refusal (refused true). Built on open, objectName, close and error; calls are serialised.
  virtual void* openChecked(const char* path, int fd, int flags, std::string& why, bool& refused);
};

IDynamicLoader& dynamicLoader();
IDynamicLoader* setDynamicLoader(IDynamicLoader* l);  // nullptr restores the real loader

class DlHandle {
 public:
  DlHandle() = default;
  explicit DlHandle(void* h) : h_(h) {}
  ~DlHandle() { reset(); }
  DlHandle(DlHandle&& o) noexcept : h_(o.release()) {}
  DlHandle& operator=(DlHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  DlHandle(const DlHandle&) = delete;
  DlHandle& operator=(const DlHandle&) = delete;

  // Opens file through the seam; false (and no handle) when the loader refuses it.
  bool open(const char* file, int flags) {
    reset(dynamicLoader().open(file, flags));
    return h_ != nullptr;
  }
  // The same for a file checked on fd (IDynamicLoader::openChecked).
  bool openChecked(const char* path, int fd, int flags, std::string& why, bool& refused) {
    reset(dynamicLoader().openChecked(path, fd, flags, why, refused));
    return h_ != nullptr;
  }
  // The entry point name of the held library, or null.
  void* symbol(const char* name) const { return h_ ? dynamicLoader().symbol(h_, name) : nullptr; }
  void* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void* release() {
    void* h = h_;
    h_ = nullptr;
    return h;
  }
  // Closes the held handle (if any) and holds h instead.
  void reset(void* h = nullptr) {
    if (h_ != nullptr && h_ != h) dynamicLoader().close(h_);
    h_ = h;
  }

 private:
  void* h_ = nullptr;
};

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVDYNAMICLOADER_H
