// qevHardwareSeams: the one place where hardware access reaches the dynamic loader, and the test
// hooks for the fixed paths of this subsystem.
//
// The location libraries and the Fibre Channel vendor libraries are loaded at run time. Production
// code calls qev::dynamicLoader() instead of dlopen/dlsym/dlclose/dlerror; the default is the
// real loader. Unit tests install a fake that hands out in-process entry points, so that refusals,
// missing symbols and odd handles can be shown without building a library per case.
//
// Thread-safety: dynamicLoader() may be called from any thread. setDynamicLoader() and the
// qev::testing hooks are meant for tests, before the threads under test start and after they
// have been joined.
#ifndef QEV_HARDWARE_QEVHARDWARESEAMS_H
#define QEV_HARDWARE_QEVHARDWARESEAMS_H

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
};

IDynamicLoader& dynamicLoader();
IDynamicLoader* setDynamicLoader(IDynamicLoader* l);  // nullptr restores the real loader

namespace testing {
// The HBA library file read by HBA_LoadLibrary (built-in "/opt/yoxqev/data/hba.conf"); an empty
// path restores the built-in one.
void setHbaLibraryFilePath(const std::string& path);
}  // namespace testing

// The HBA library file HBA_LoadLibrary reads.
std::string hbaLibraryFilePath();

}  // namespace qev

#endif  // QEV_HARDWARE_QEVHARDWARESEAMS_H
