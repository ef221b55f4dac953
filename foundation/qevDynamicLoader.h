// qevDynamicLoader: the one place where the system reaches the dynamic loader, and the owner of
// a loaded library's handle.
//
// The location libraries, the Fibre Channel vendor libraries and the RAID library are loaded at
// run time. Production code calls qev::dynamicLoader() instead of dlopen/dlsym/dlclose/dlerror;
// the default is the real loader. Unit tests install a fake that hands out in-process entry
// points, so that refusals, missing symbols and odd handles can be shown without building a
// library per case.
//
// openDescriptor loads the file already open on a descriptor, so that a caller that checked that
// descriptor (owner, mode) runs the very file it checked, not whatever its path names later.
//
// DlHandle owns one handle from dynamicLoader().open and closes it through the same seam when it
// is destroyed or reset; it is move-only, so a handle is closed exactly once on every path.
//
// Thread-safety: dynamicLoader() may be called from any thread. setDynamicLoader() is meant for
// tests, before the threads under test start and after they have been joined. A DlHandle is not
// shared between threads without the owner's own lock.
#ifndef QEV_FOUNDATION_QEVDYNAMICLOADER_H
#define QEV_FOUNDATION_QEVDYNAMICLOADER_H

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
  // Like open, for the file open on fd (the caller keeps fd). The default opens the descriptor's
  // /proc/self/fd name through open. The loader knows a library by the name it was opened under
  // and answers a later open of that name with the same library, so the default keeps one
  // descriptor of its own per file (device and inode) for as long as a library loaded from it
  // stays loaded (looked at on the next call): a name it hands out is never reused for another
  // file while a library goes by it. Calls are serialised, the open included.
  virtual void* openDescriptor(int fd, int flags);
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
  // The same for the file open on fd.
  bool openDescriptor(int fd, int flags) {
    reset(dynamicLoader().openDescriptor(fd, flags));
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
