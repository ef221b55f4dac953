// Cross-check of the HBA layer against Debian's libHBAAPI, the common HBA API library, which
// loads vendor libraries the same way: both load the stand-in vendor library (answering from the
// sample host) and libhbalinux (over the fake sysfs), and must report the same adapter names and
// the same adapter and port attributes that the Fibre Channel manager reads. libHBAAPI reads the
// fixed "/etc/hba.conf", so the work runs in a private mount namespace with a test file bound
// over it and the fake sysfs mounted; the outer case re-runs this binary there. The libHBAAPI
// side runs as a separate program (fc_hbaapi_dump), so the two libraries' equal entry names never
// meet in one process. Skipped with a message when a peer or unshare is missing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/qevLayout.h"
#include "hardware/qevHbaApi.h"
#include "support/hbalinux_peer.h"
#include "support/namespace_rerun.h"

namespace {

// Points the HBA layer at a library file ("" restores the built-in one).
inline void useHbaConf(const std::string& path) {
  qev::Layout l = qev::layout();
  l.hbaConf = path.empty() ? qev::Layout().hbaConf : path;
  qev::testing::setLayout(l);
}

const char kStandIn[] = QEV_BUILD_DIR "/sim/lib/libqev_sim_hba.so";

std::string wwnHex(const HBA_WWN& w) {
  char out[17];
  snprintf(out, sizeof out, "%02x%02x%02x%02x%02x%02x%02x%02x", w.wwn[0], w.wwn[1], w.wwn[2],
           w.wwn[3], w.wwn[4], w.wwn[5], w.wwn[6], w.wwn[7]);
  return out;
}

template <size_t N>
std::string text(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// The dump program's lines, through this system's HBA layer.
std::vector<std::string> throughTheLayer() {
  std::vector<std::string> lines;
  if (HBA_LoadLibrary() != 0) return lines;
  HBA_UINT32 n = HBA_GetNumberOfAdapters();
  for (HBA_UINT32 i = 0; i < n; ++i) {
    char name[256] = {0};
    if (HBA_GetAdapterName(i, name) != 0) continue;
    HBA_HANDLE h = HBA_OpenAdapter(name);
    if (h == 0) {
      lines.push_back(std::string(name) + "|not opened");
      continue;
    }
    HBA_ADAPTERATTRIBUTES a;
    memset(&a, 0, sizeof a);
    if (HBA_GetAdapterAttributes(h, &a) != 0) {
      lines.push_back(std::string(name) + "|no attributes");
      HBA_CloseAdapter(h);
      continue;
    }
    std::string l = std::string(name) + "|" + text(a.SerialNumber) + "|" +
                    text(a.ModelDescription) + "|" + wwnHex(a.NodeWWN) + "|" +
                    text(a.OptionROMVersion) + "|" + text(a.FirmwareVersion) + "|" +
                    std::to_string(a.NumberOfPorts) + "|";
    for (HBA_UINT32 p = 0; p < a.NumberOfPorts; ++p) {
      HBA_PORTATTRIBUTES pa;
      memset(&pa, 0, sizeof pa);
      if (HBA_GetAdapterPortAttributes(h, p, &pa) != 0) {
        l += "-,";
        continue;
      }
      l += wwnHex(pa.PortWWN) + ":" + std::to_string(pa.PortState) + ",";
    }
    lines.push_back(l);
    HBA_CloseAdapter(h);
  }
  // Not freed: the peer's own leaks stay attributed to it (the suppression names its module).
  return lines;
}

std::vector<std::string> run(const std::string& cmd) {
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return lines;
  char buf[4096];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  return lines;
}

TEST(FcHbaApiCrossCheck, LayerAndLibhbaapiAgree) {
  if (getenv("QEV_FCCROSS_INSIDE") != nullptr) GTEST_SKIP() << "outer case";
  if (access(qevtest::kHbaLinuxLibrary, R_OK) != 0)
    GTEST_SKIP() << qevtest::kHbaLinuxLibrary << " is missing (libhbalinux2)";
  if (access(QEV_HBAAPI_DUMP, X_OK) != 0) GTEST_SKIP() << "no dump program (libhbaapi-dev)";
  if (access("/etc/hba.conf", F_OK) != 0) GTEST_SKIP() << "/etc/hba.conf is missing (libhbaapi2)";
  if (!qevtest::mountNamespacePermitted())
    GTEST_SKIP() << "unshare --mount --map-root-user is not permitted here";
  EXPECT_EQ(qevtest::rerunInMountNamespace("QEV_FCCROSS_INSIDE", "FcHbaApiCrossCheckInside.*"), 0)
      << "the case inside the namespace failed (output above)";
}

TEST(FcHbaApiCrossCheckInside, SameAdaptersAndAttributes) {
  if (getenv("QEV_FCCROSS_INSIDE") == nullptr) GTEST_SKIP() << "runs inside the namespace only";
  ASSERT_EQ(system((std::string("sh '") + qevtest::kFakeFcSysfs + "' /sys").c_str()), 0);
  char tmpl[] = "/tmp/qev-fccross-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string conf = std::string(tmpl) + "/hba.conf";
  std::ofstream(conf) << "hbalinux\t" << qevtest::hbaLinuxLibraryFile() << "\nqev-sim-hba\t"
                      << kStandIn << "\n";
  ASSERT_EQ(system(("mount --bind '" + conf + "' /etc/hba.conf").c_str()), 0);
  setenv("QEV_SIM_HOST", QEV_SOURCE_DIR_DEF "/sim/hosts/sample", 1);
  useHbaConf(conf);

  std::vector<std::string> ours = throughTheLayer();
  std::vector<std::string> theirs = run(QEV_HBAAPI_DUMP);
  // Each library lists its adapters in its own order; compare them as sets.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours.size(), 4u);  // libhbalinux's one and the sample host's three
  EXPECT_EQ(ours, theirs);

  useHbaConf("");
  system("umount /etc/hba.conf");
  unlink(conf.c_str());
  rmdir(tmpl);
}

}  // namespace
