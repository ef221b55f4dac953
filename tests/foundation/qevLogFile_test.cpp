// Opening a log file: only a regular file named by the path itself, created owner-only.
#include "foundation/qevLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Gives each test a private folder with a file of known content, so that a write which goes
// through a link shows up as a change to that file.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qev-logfile-XXXXXX";
    // mkdtemp fills in the X characters in place, which is why the template is a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    victim_ = dir_ + "/victim";
    std::ofstream(victim_) << "keep\n";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, victim_;
};

TEST_F(LogFileTest, RefusesWhatIsNotARegularFileOfItsOwn) {
  const std::string link = dir_ + "/link.log", fifo = dir_ + "/fifo.log", sub = dir_ + "/sub";
  ASSERT_EQ(symlink(victim_.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string dangling = dir_ + "/dangling.log";
  ASSERT_EQ(symlink((dir_ + "/made-through-link").c_str(), dangling.c_str()), 0);
  // A link as the last path component gives ELOOP whether or not its target exists. A FIFO without
  // a reader gives ENXIO on a non-blocking open for writing, and a directory opened for writing
  // gives EISDIR.
  const struct {
    std::string path;
    int err;
  } refused[] = {{link, ELOOP}, {dangling, ELOOP}, {fifo, ENXIO}, {sub, EISDIR}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    // Cleared so that a value left over from an earlier call can't pass for the expected one.
    errno = 0;
    qev::UniqueFd fd = qev::openLogFile(c.path);
    EXPECT_FALSE(fd);
    EXPECT_EQ(errno, c.err);
  }
  // A FIFO with a reader opens, and is then refused as no regular file.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_FALSE(qev::openLogFile(fifo));
  EXPECT_EQ(errno, EINVAL);
  close(reader);
  EXPECT_EQ(read(victim_), "keep\n");
  struct stat st;
  EXPECT_NE(lstat((dir_ + "/made-through-link").c_str(), &st), 0) << "no file made via a link";
}

TEST_F(LogFileTest, CreatesOwnerOnlyAndAppends) {
  const std::string log = dir_ + "/qev.log";
  // With no umask the mode bits come from the open call alone: a file asked for with 0666 would
  // show as 0666 here. The mask is process-wide, so it is put back at once.
  mode_t old = umask(0);
  qev::UniqueFd fd = qev::openLogFile(log);
  umask(old);
  ASSERT_TRUE(fd);
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(qev::writeAll(fd.get(), "one\n"));
  fd.reset();
  // The second open must neither truncate nor start at offset 0, or "two" would replace "one".
  qev::UniqueFd again = qev::openLogFile(log);
  ASSERT_TRUE(again);
  EXPECT_TRUE(qev::writeAll(again.get(), "two\n"));
  EXPECT_EQ(read(log), "one\ntwo\n");
}

}  // namespace
