/*
 * Exercises the text, file, directory and host-log helpers of qevUtils. The file tests work in a
 * temporary directory, while the host-log tests install a fake command runner that answers with
 * scripted status and output. Captured log lines then show which failures were reported. Many
 * helpers return results through reference arguments, so the tests seed these with marker values
 * to tell a written result from an untouched one.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "foundation/qevUtils.h"
#include "support/fakes.h"
#include "support/host_fakes.h"
#include "support/layout.h"
#include "support/temp_dir.h"

namespace {

using qevtest::FakeCommandRunner;

TEST(TextUtils, Trim) {
  qevUtils u;
  // A leading tab is kept, and so is a newline on its own, although a newline after text is
  // removed: "  abc \n" gives "abc" while "\n" stays "\n".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},     {" ", ""},        {"   ", ""}, {"  abc \n", "abc"},  {"\tabc", "\tabc"},
      {"\n", "\n"}, {" a b ", "a b"}, {"x", "x"},  {"  1000\n", "1000"},
  };
  for (const auto& c : cases) {
    // The old content must be replaced even when the trimmed result is empty.
    std::string out = "stale";
    u.trimLeadingTrailingSpaces(c.in, out);
    EXPECT_EQ(out, c.want) << '[' << c.in << ']';
  }
}

TEST(TextUtils, SubStr) {
  qevUtils u;
  // A start marker that is not found means "from the beginning", and a missing end marker means
  // "to the end". So "x" and ")" on "a(b)c" give "a(b", and two missing markers give the whole
  // text.
  struct Case {
    const char *start, *end, *text, *want;
  } cases[] = {
      {"(", ")", "a(b)c", "b"},
      {"=", ";", "a;b=c", "c"},
      {"x", ")", "a(b)c", "a(b"},
      {"x", "y", "abc", "abc"},
      {"(", "y", "a(bc", "bc"},
      {"ab", "cd", "xxabyycdzz", "yy"},
      {"r", "i", "0000:3b:00.0", "0000:3b:00.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(u.getSubStr(c.start, c.end, c.text), c.want) << c.text;
}

TEST(TextUtils, ErrorDescription) {
  EXPECT_EQ(qevUtils::getErrorDescription(ENOENT), "No such file or directory");
  // A number that names no known error must still give some text, of bounded length.
  std::string unknown = qevUtils::getErrorDescription(123456);
  EXPECT_FALSE(unknown.empty());
  EXPECT_LE(unknown.size(), 255u);
}

class FilesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so nothing is written under a directory
  // that was not made.
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  void touch(const std::string& rel) { std::ofstream(dir_ + "/" + rel) << "x"; }
  qevtest::TempDir tmp_{"qev_text"};
  // Initialised from tmp_, so it must stay declared after it.
  std::string dir_ = tmp_.path();
};

TEST_F(FilesTest, LineFromFile) {
  qevUtils u;
  std::ofstream(dir_ + "/f") << "alpha\nbeta gamma\nbeta two\nlast";
  // The first matching line wins and keeps its newline; the last line of the file has none to
  // keep.
  EXPECT_EQ(u.getLineFromFile((dir_ + "/f").c_str(), "beta"), "beta gamma\n");
  EXPECT_EQ(u.getLineFromFile((dir_ + "/f").c_str(), "las"), "last");
  // No match and a missing file look the same to the caller: both give an empty string.
  EXPECT_EQ(u.getLineFromFile((dir_ + "/f").c_str(), "zeta"), "");
  EXPECT_EQ(u.getLineFromFile((dir_ + "/missing").c_str(), "a"), "");
}

TEST_F(FilesTest, DirectoryListers) {
  qevUtils u;
  for (const char* n : {"b", "a", "ib0", "xibx", "0000:3b:00.0", "0001", "nvme0n1", "nvme0n2"})
    touch(n);
  std::vector<std::string> names{"earlier"};
  // Eight files and the two dot entries make ten. The new names go in sorted order ahead of what
  // the vector already held, and the dot entries are not among them.
  EXPECT_EQ(u.dirList(dir_, names), 10);  // "." and ".." counted
  EXPECT_EQ(names, (std::vector<std::string>{"0000:3b:00.0", "0001", "a", "b", "ib0", "nvme0n1",
                                             "nvme0n2", "xibx", "earlier"}));
  names.clear();
  // The return value counts directory entries, not names kept: still ten, though only two names
  // pass the filter.
  EXPECT_EQ(u.dirListIB(dir_, names), 10);
  EXPECT_EQ(names, (std::vector<std::string>{"ib0", "xibx"}));
  names.clear();
  EXPECT_EQ(u.dirPciList(dir_, names), 10);
  EXPECT_EQ(names, (std::vector<std::string>{"0000:3b:00.0", "0001"}));
  names = {"earlier"};
  EXPECT_EQ(u.dirListNvmeNameSpaces(dir_, "nvme", names), 10);
  // Unlike dirList, this lister appends after the existing names, and here in descending order.
  EXPECT_EQ(names, (std::vector<std::string>{"earlier", "nvme0n2", "nvme0n1"}));

  // A link to a directory: the plain listers add nothing, the NVMe lister follows it.
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/link").c_str()), 0);
  names.clear();
  EXPECT_EQ(u.dirList(dir_ + "/link", names), 0);
  EXPECT_TRUE(names.empty());
  // The link is now an entry of the directory it points to, so the count rises from ten to eleven.
  EXPECT_EQ(u.dirListNvmeNameSpaces(dir_ + "/link", "nvme0n1", names), 11);
  EXPECT_EQ(names, std::vector<std::string>{"nvme0n1"});

  ASSERT_EQ(mkdir((dir_ + "/empty").c_str(), 0700), 0);
  names.clear();
  // An empty directory still counts its two dot entries, which sets it apart from the 0 for a link
  // and the -1 for a missing path.
  EXPECT_EQ(u.dirList(dir_ + "/empty", names), 2);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(u.dirList(dir_ + "/missing", names), -1);
  // Relative texts are taken from the root.
  EXPECT_EQ(u.dirList(dir_.substr(1) + "/empty", names), 2);
  names.clear();
  // An empty path lists the root directory, where "tmp" is expected.
  EXPECT_GT(u.dirList("", names), 2);
  EXPECT_NE(std::find(names.begin(), names.end(), "tmp"), names.end());
}

TEST(HostLog, PersistentStorageSync) {
  qevtest::LogCapture log;
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  qevUtils u;
  const std::string cmd = "/bin/vim-cmd hostsvc/firmware/sync_config";
  shell.on(cmd, {0, "", nullptr});
  u.synchronizePersistentStorage();
  // 256 is the wait status of a command that exited with code 1; the log shows it in hex as 0x100.
  shell.on(cmd, {256, "", nullptr});
  u.synchronizePersistentStorage();
  // With status -1 the message is built from errno instead, so the hook sets errno while the fake
  // command runs.
  shell.on(cmd, {-1, "", [](const std::string&) { errno = EAGAIN; }});
  u.synchronizePersistentStorage();
  // One command for each call: a failure is not retried.
  EXPECT_EQ(shell.commands(), std::vector<std::string>(3, cmd));
  EXPECT_EQ(log.count("Failed to synchronize persistent storage. (0x100)"), 1);
  EXPECT_EQ(log.count("Failed to synchronize persistent storage: [11] - [Resource temporarily "
                      "unavailable]"),
            1);
  EXPECT_EQ(log.count("[WARNING]"), 2);
}

class HostLogTest : public ::testing::Test {
 protected:
  // Fixes the zone so that the expected epoch values do not depend on the machine running the
  // tests.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The fake finds its reply by the whole command text, so these strings must match what the
  // helpers build, character for character.
  const std::string shutdownCmd =
      "grep \"Host is rebooting\" /var/log/vmksummary.log | tail -1 | awk '{print $1}'";
  const std::string bootCmd =
      "grep \"Host has booted\" /var/log/vmksummary.log | tail -2 | awk '{print $1}'";
  qevtest::LogCapture log;
  // Declared before sc, which takes its address; members are destroyed in reverse order, so the
  // fake outlives its registration.
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc{&shell};
  qevUtils u;
};

TEST_F(HostLogTest, ShutdownTime) {
  int64_t t = 42;
  shell.on(shutdownCmd, {0, "2024-01-02T03:04:05Z\n", nullptr});
  EXPECT_EQ(u.fetchSystemShutdownTime(t), 0);
  // 2024-01-02T00:00:00Z is 1704153600, and 03:04:05 adds 11045 seconds.
  EXPECT_EQ(t, 1704164645);
  shell.on(shutdownCmd, {0, "", nullptr});  // no matching line, or no summary log
  // Empty output counts as success and leaves the caller's value alone, so a caller cannot learn
  // from the result that no time was found.
  EXPECT_EQ(u.fetchSystemShutdownTime(t), 0);
  EXPECT_EQ(t, 1704164645);
  shell.on(shutdownCmd, {256, "", nullptr});
  EXPECT_EQ(u.fetchSystemShutdownTime(t), -1);
  EXPECT_EQ(log.count("Error occurred in gathering system last shutdown time information."), 1);
  // A malformed stamp is skipped instead of ending the caller.
  shell.on(shutdownCmd, {0, "2024-xx-02T03:04:05Z\n", nullptr});
  EXPECT_EQ(u.fetchSystemShutdownTime(t), 0);
  EXPECT_EQ(t, 1704164645);
  EXPECT_EQ(shell.commands().front(), shutdownCmd);
}

TEST_F(HostLogTest, BootTimes) {
  int64_t cur = 7, prev = 9;
  // The older boot comes first, so the first stamp goes to prev and the last to cur; the blank
  // line between them is skipped.
  shell.on(bootCmd, {0, "2024-01-01T00:00:00Z\n\n2024-01-02T00:00:00Z\n", nullptr});
  EXPECT_EQ(u.fetchSystemBootTime(cur, prev), 0);
  EXPECT_EQ(prev, 1704067200);
  EXPECT_EQ(cur, 1704153600);
  shell.on(bootCmd, {0, "2024-01-03T00:00:00Z\n", nullptr});
  EXPECT_EQ(u.fetchSystemBootTime(cur, prev), 0);
  // A single stamp is the current boot, and prev is reset to 0 instead of keeping its old value.
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(cur, 1704240000);
  shell.on(bootCmd, {0, "", nullptr});
  prev = 5;
  EXPECT_EQ(u.fetchSystemBootTime(cur, prev), 0);
  // With no stamp at all prev is still cleared, while cur keeps the value from the call before.
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(cur, 1704240000);
  shell.on(bootCmd, {0, "garbage-but-long-enough-stamp\n2024-01-04T00:00:00Z\n", nullptr});
  EXPECT_EQ(u.fetchSystemBootTime(cur, prev), 0);
  // The unreadable first line is dropped, which leaves one stamp and the same result as the
  // single-line case.
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(cur, 1704326400);
  shell.on(bootCmd, {-1, "", nullptr});
  EXPECT_EQ(u.fetchSystemBootTime(cur, prev), -1);
  EXPECT_EQ(log.count("Error occurred in gathering system boot time information."), 1);
}

// The summary log is a path of the layout: a test layout's log is the one the commands read.
TEST_F(HostLogTest, SummaryLogFollowsTheLayout) {
  qevtest::ScopedLayout paths("qev_summary");
  const std::string logFile = paths.paths().hostSummaryLog;
  ASSERT_EQ(logFile, paths.root() + "/vmksummary.log");
  // The reply is registered under the layout's path, so the expected times come back only if the
  // helper takes the log path from the layout.
  shell.on("grep \"Host is rebooting\" " + logFile + " | tail -1 | awk '{print $1}'",
           {0, "2024-01-02T03:04:05Z\n", nullptr});
  shell.on("grep \"Host has booted\" " + logFile + " | tail -2 | awk '{print $1}'",
           {0, "garbage-but-long-enough-stamp\n2024-01-02T00:00:00Z\n", nullptr});
  int64_t t = 0, cur = 0, prev = 0;
  EXPECT_EQ(u.fetchSystemShutdownTime(t), 0);
  EXPECT_EQ(t, 1704164645);
  EXPECT_EQ(u.fetchSystemBootTime(cur, prev), 0);
  EXPECT_EQ(cur, 1704153600);
  // The warning names both the rejected stamp and the file it came from.
  EXPECT_EQ(log.count("[garbage-but-long-enough-stamp] of " + logFile), 1);
}

}  // namespace
