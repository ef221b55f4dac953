// qevHardwareSeams: the test hooks for the fixed paths of this subsystem; the dynamic-loader seam
// it uses lives in the foundation (foundation/qevDynamicLoader.h).
//
// Thread-safety: dynamicLoader() may be called from any thread. setDynamicLoader() and the
// qev::testing hooks are meant for tests, before the threads under test start and after they
// have been joined.
#ifndef QEV_HARDWARE_QEVHARDWARESEAMS_H
#define QEV_HARDWARE_QEVHARDWARESEAMS_H

#include <string>

#include "foundation/qevDynamicLoader.h"

namespace qev {

namespace testing {
// The HBA library file read by HBA_LoadLibrary (built-in "/opt/yoxqev/data/hba.conf"); an empty
// path restores the built-in one.
void setHbaLibraryFilePath(const std::string& path);
}  // namespace testing

// The HBA library file HBA_LoadLibrary reads.
std::string hbaLibraryFilePath();

}  // namespace qev

#endif  // QEV_HARDWARE_QEVHARDWARESEAMS_H
