// The real Fibre Channel peer of the HBA tests: Debian's libhbalinux over a fake fc_host sysfs
// tree, used by the HBA layer's, the Fibre Channel manager's and the cross-check's namespace cases.
//
// Thread-safety: constants and a pure look-up.
#ifndef QEV_TESTS_SUPPORT_HBALINUX_PEER_H
#define QEV_TESTS_SUPPORT_HBALINUX_PEER_H

#include <limits.h>
#include <stdlib.h>

#include <string>

namespace qevtest {

// The package's name for the library (a link to the versioned file).
constexpr char kHbaLinuxLibrary[] = "/usr/lib/libhbalinux.so.2";
// The script that lays out the fake sysfs tree under the folder it is given.
constexpr char kFakeFcSysfs[] = QEV_SOURCE_DIR_DEF "/tests/hardware/fixtures/fake-fc-sysfs.sh";

// The library file itself, for hba.conf: the layer does not follow a link in its place.
inline std::string hbaLinuxLibraryFile() {
  char real[PATH_MAX];
  return realpath(kHbaLinuxLibrary, real) != nullptr ? real : kHbaLinuxLibrary;
}

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_HBALINUX_PEER_H
