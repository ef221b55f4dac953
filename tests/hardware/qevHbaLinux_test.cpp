// The HBA layer with a real vendor library of the standard: Debian's libhbalinux, listed in a
// test library file, over a small fake sysfs with one FCoE adapter. The fake sysfs is mounted in
// a private mount namespace: the outer case re-runs this binary under
// `unshare --mount --map-root-user` and the inner case (selected by QEV_HBALINUX_INSIDE) does the
// work there. Skipped with a message when the library or unshare is not available.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "foundation/qevDynamicLoader.h"
#include "hardware/qevHbaApi.h"
#include "support/hbalinux_peer.h"
#include "support/layout.h"
#include "support/namespace_rerun.h"

namespace {

TEST(HbaLinux, ReportsOneAdapterFromAFakeSysfs) {
  if (getenv("QEV_HBALINUX_INSIDE") != nullptr) GTEST_SKIP() << "outer case";
  if (access(qevtest::kHbaLinuxLibrary, R_OK) != 0)
    GTEST_SKIP() << qevtest::kHbaLinuxLibrary << " is not installed (libhbalinux2)";
  if (!qevtest::mountNamespacePermitted())
    GTEST_SKIP() << "unshare --mount --map-root-user is not permitted here";
  EXPECT_EQ(qevtest::rerunInMountNamespace("QEV_HBALINUX_INSIDE", "HbaLinuxInside.*"), 0)
      << "the case inside the namespace failed (output above)";
}

TEST(HbaLinuxInside, LoadsLibhbalinuxThroughTheLayer) {
  if (getenv("QEV_HBALINUX_INSIDE") == nullptr) GTEST_SKIP() << "runs inside the namespace only";
  ASSERT_EQ(system((std::string("sh '") + qevtest::kFakeFcSysfs + "' /sys").c_str()), 0);
  qevtest::ScopedLayout paths("qev-hbalinux");
  std::ofstream(paths.paths().hbaConf)
      << "# the real peer\nhbalinux\t" << qevtest::hbaLinuxLibraryFile() << "\n";

  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_STREQ(librarytable[0].libraryName, "hbalinux");
  ASSERT_EQ(librarytable[0].libraryState, 1u);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 1u);
  char name[256];
  ASSERT_EQ(HBA_GetAdapterName(0, name), 0u);
  EXPECT_STREQ(name, "fcoe:eth9-0");
  HBA_HANDLE h = HBA_OpenAdapter(name);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h >> 16, 0u);
  HBA_ADAPTERATTRIBUTES a;
  memset(&a, 0x5A, sizeof a);
  ASSERT_EQ(HBA_GetAdapterAttributes(h, &a), 0u);
  EXPECT_NE(static_cast<unsigned char>(a.SerialNumber[0]), 0x5Au);  // the vendor filled it
  // Entries libhbalinux leaves out: status 0 and a zero-filled record.
  HBA_PORTATTRIBUTES p;
  memset(&p, 0x5A, sizeof p);
  HBA_WWN wwn{};
  EXPECT_EQ(HBA_GetPortAttributesByWWN(h, wwn, &p), 0u);
  EXPECT_EQ(p.PortState, 0u);
  EXPECT_EQ(p.PortWWN.wwn[0], 0u);
  HBA_CloseAdapter(h);
}

}  // namespace
