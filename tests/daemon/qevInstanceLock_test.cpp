// The single-instance lock: held once per process life, released when its holder ends, never
// taken through a link.
#include "daemon/qevInstanceLock.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/sync.h"

namespace {

using qevexec::InstanceLock;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qev-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // acquireInstanceLock in a child process: its result, or -1.
  int inChild(const std::string& path, bool thenWait = false) {
    pid_t pid = fork();
    if (pid == 0) {
      InstanceLock r = qevexec::acquireInstanceLock(path);
      // A holder that lost the race to a prober tries again until it holds the lock.
      while (thenWait && r != InstanceLock::kAcquired) {
        usleep(1000);
        r = qevexec::acquireInstanceLock(path);
      }
      if (thenWait) pause();
      _exit(static_cast<int>(r));
    }
    int st = 0;
    if (thenWait) return pid;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string dir_;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstEnds) {
  const std::string path = dir_ + "/yoxqev.lock";
  pid_t first = inChild(path, true);
  // Wait until the first holds it (it then pauses).
  int seen = -1;
  qevtest::eventually(
      [&] {
        seen = inChild(path);
        return seen == static_cast<int>(InstanceLock::kHeld);
      },
      std::chrono::seconds(10));
  EXPECT_EQ(seen, static_cast<int>(InstanceLock::kHeld));
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  EXPECT_EQ(inChild(path), static_cast<int>(InstanceLock::kAcquired)) << "released at its end";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, ALinkAtThePathIsNotFollowed) {
  const std::string target = dir_ + "/elsewhere", link = dir_ + "/yoxqev.lock";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_EQ(qevexec::acquireInstanceLock(link), InstanceLock::kUnavailable);
  EXPECT_EQ(errno, ELOOP);
  struct stat st;
  EXPECT_NE(lstat(target.c_str(), &st), 0);
}

}  // namespace
