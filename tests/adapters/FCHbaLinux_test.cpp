// The Fibre Channel manager over a real vendor library of the standard: Debian's libhbalinux,
// listed in a test HBA library file, over a small fake sysfs with one FCoE adapter, mounted in a
// private mount namespace. The outer case re-runs this binary under
// `unshare --mount --map-root-user`; the inner case (QEV_FCHBALINUX_INSIDE set) builds the
// inventory there, rewrites the port's state in the tree and expects the poll to see it and the
// next build to raise the port event. Skipped with a message when the library or unshare is
// missing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fc_fixture.h"
#include "support/hbalinux_peer.h"
#include "support/namespace_rerun.h"

namespace {

const char kPortState[] =
    "/sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0/host7/fc_host/host7/port_state";

TEST(FcHbaLinux, ManagerOverLibhbalinux) {
  if (getenv("QEV_FCHBALINUX_INSIDE") != nullptr) GTEST_SKIP() << "outer case";
  if (access(qevtest::kHbaLinuxLibrary, R_OK) != 0)
    GTEST_SKIP() << qevtest::kHbaLinuxLibrary << " is not installed (libhbalinux2)";
  if (!qevtest::mountNamespacePermitted())
    GTEST_SKIP() << "unshare --mount --map-root-user is not permitted here";
  EXPECT_EQ(qevtest::rerunInMountNamespace("QEV_FCHBALINUX_INSIDE", "FcHbaLinuxInside.*"), 0)
      << "the case inside the namespace failed (output above)";
}

class FcHbaLinuxInside : public qevtest::FcFixture {};

TEST_F(FcHbaLinuxInside, InventoryAndPortEventFromTheSysfsTree) {
  if (getenv("QEV_FCHBALINUX_INSIDE") == nullptr) GTEST_SKIP() << "runs inside the namespace only";
  ASSERT_EQ(system((std::string("sh '") + qevtest::kFakeFcSysfs + "' /sys").c_str()), 0);
  std::ofstream(conf_) << "# the real peer\nhbalinux\t" << qevtest::hbaLinuxLibraryFile() << "\n";

  rm_.cacheBuild();
  std::vector<Json::Value> doc = inventory();
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["WWNN"].asString(), "20:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(doc[0]["WWPN"].asString(), "21:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(doc[0]["Status"]["State"].asString(), "Online");
  EXPECT_EQ(doc[0]["Status"]["Health"].asString(), "OK");
  EXPECT_FALSE(rm_.waitOnPortState(0));

  std::ofstream(kPortState) << "Linkdown\n";
  EXPECT_TRUE(rm_.waitOnPortState(0));
  rm_.cacheBuild();
  EXPECT_EQ(inventory()[0]["Status"]["State"].asString(), "Linkdown");
  std::vector<Json::Value> ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["ID"].asInt(), 386);
  EXPECT_EQ(ev[0]["VariableData"]["Data"]["WWNN"].asString(), "20:00:00:24:ff:7e:1a:00");
}

}  // namespace
