/*
 * Checks the 4096-byte message packet and the named pipes that carry it. Packets are built with
 * qevBuildRequest or qevBuildReply and compared byte by byte through bytesOf, so unused bytes
 * count too. The pipe tests first create a FIFO in a TempDir; where both ends are needed, the
 * writer runs in its own thread and is joined before it leaves scope. Tests that expect no partner
 * or a refused path install a FakeClock, so a wait passes in simulated time. The last test feeds
 * qevReadPacket scripted read results.
 */
#include "core/qevMessagePacket.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using qevtest::TempDir;

std::vector<uint8_t> bytesOf(const _QEV_MESSAGE_PACKET& p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
  return std::vector<uint8_t>(b, b + sizeof(p));
}

TEST(MessagePacket, RequestAndReplyLayout) {
  _QEV_MESSAGE_PACKET req;
  qevBuildRequest(&req, MSG_TEST_EVENT_ID, "708", 4711);
  std::vector<uint8_t> b = bytesOf(req);
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(b[3] | (b[4] << 8), 258);
  EXPECT_EQ(b[5] | (b[6] << 8) | (b[7] << 16) | (b[8] << 24), 3);
  // Fields are little endian at fixed offsets: 4711 is 0x1267, so bytes 9 to 12 must be 0x67,
  // 0x12, 0, 0.
  EXPECT_EQ(b[9] | (b[10] << 8) | (b[11] << 16) | (b[12] << 24), 4711);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[17]), 3), "708");
  // req was never initialised, so zeros after the text show that the builder clears the packet and
  // lets no old stack bytes out.
  for (size_t i = 20; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(qevPayloadText(&req), "708");

  _QEV_MESSAGE_PACKET reply;
  qevBuildReply(&reply, 1);
  b = bytesOf(reply);
  std::vector<uint8_t> expected(4096, 0);
  expected[0] = 9;
  expected[5] = 8;
  expected[17] = 1;
  EXPECT_EQ(b, expected);
  EXPECT_EQ(qevReplyStatus(&reply), 1u);
}

TEST(MessagePacket, LongTextIsCutAndPayloadNeverReadPastThePacket) {
  _QEV_MESSAGE_PACKET req;
  qevBuildRequest(&req, MSG_JSON_PACKET, std::string(5000, 'x'), 1);
  const uint32_t length = req.header.payloadLength;  // packed field: copy before comparing
  EXPECT_EQ(length, QEV_MAX_REQUEST_TEXT);
  EXPECT_EQ(req.payload[QEV_MAX_REQUEST_TEXT], '\0');
  // With no terminator anywhere, the text must end at QEV_PAYLOAD_SIZE; a plain string read would
  // run on past the packet.
  memset(req.payload, 'y', sizeof(req.payload));  // no NUL at all
  EXPECT_EQ(qevPayloadText(&req).size(), QEV_PAYLOAD_SIZE);
}

TEST(MessagePacket, EventOwners) {
  const struct {
    int owner;
    std::vector<int> ids;
  } table[] = {
      {1, {708}},
      {2, {356, 359, 360, 434, 435}},
      {3, {678, 680}},
      {4, {383, 384, 385, 386, 388, 390}},
      {5, {397, 398, 538, 539, 540, 681, 683, 1179, 1180, 1181, 1182, 1183}},
      {-1, {0, -708, 387, 389, 1184, 707, 709, 355, 679, 1337, 1338}},
  };
  // The -1 row pins exact ids instead of ranges: 387 and 389 lie between ids of owner 4 but belong
  // to nobody, and -708 must not match by its absolute value.
  for (const auto& row : table)
    for (int id : row.ids) EXPECT_EQ(getEventType(id), row.owner) << id;
}

TEST(MessagePacket, ReplyPipeNameOnlyForPositivePids) {
  char buf[kPipeNameSize];
  ASSERT_TRUE(qevReplyPipeName(17, buf, sizeof(buf)));
  EXPECT_STREQ(buf, "/var/run/yoxqevcli17");
  // The largest pid gives the longest name: 18 characters of prefix, 10 digits and the NUL, so
  // kPipeNameSize must be at least 29.
  ASSERT_TRUE(qevReplyPipeName(2147483647, buf, sizeof(buf)));
  EXPECT_STREQ(buf, "/var/run/yoxqevcli2147483647");
  for (int pid : {0, -1, -2147483647 - 1}) {
    EXPECT_FALSE(qevReplyPipeName(pid, buf, sizeof(buf))) << pid;
    EXPECT_STREQ(buf, "");
  }
  char small[10];
  EXPECT_FALSE(qevReplyPipeName(17, small, sizeof(small)));
}

TEST(NamedPipe, CreateMakesAnOwnerOnlyFifoWhateverTheUmask) {
  TempDir dir;
  // The mode given to mkfifo is reduced by the umask: under 0777 a requested 0600 would become 0,
  // under 0 nothing is removed. Each must still end as exactly 0600.
  for (mode_t mask : {mode_t(0), mode_t(077), mode_t(0777)}) {
    std::string p = dir.file("fifo" + std::to_string(mask));
    mode_t old = umask(mask);
    bool ok = qevCreatePipe(p.c_str());
    // Put back before the assertion, which returns from the test on failure and would leave the
    // changed mask to later tests.
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << mask;
  }
}

TEST(NamedPipe, CreateLeavesAnExistingPathAlone) {
  TempDir dir;
  std::string fifo = dir.file("fifo"), file = dir.file("file");
  ASSERT_TRUE(qevCreatePipe(fifo.c_str()));
  struct stat before, after;
  ASSERT_EQ(stat(fifo.c_str(), &before), 0);
  EXPECT_FALSE(qevCreatePipe(fifo.c_str()));
  ASSERT_EQ(stat(fifo.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  FILE* f = fopen(file.c_str(), "w");
  fputs("keep", f);
  fclose(f);
  EXPECT_FALSE(qevCreatePipe(file.c_str()));
  EXPECT_FALSE(qevCreatePipe(dir.file("missing/fifo").c_str()));
}

TEST(NamedPipe, PacketPassesWhole) {
  TempDir dir;
  std::string p = dir.file("reply");
  ASSERT_TRUE(qevCreatePipe(p.c_str()));
  _QEV_MESSAGE_PACKET sent;
  qevBuildRequest(&sent, MSG_JSON_FILE, "{\"a\":1,\"b\":2}", 99);
  // Fills the part behind the text with a changing pattern that includes zero bytes, for example
  // at i = 256, so a transfer that stopped at a NUL would be noticed.
  for (size_t i = 100; i < sizeof(sent.payload); ++i) sent.payload[i] = static_cast<char>(i);
  bool wrote = false;
  std::thread writer([&] { wrote = qevWritePipe(p.c_str(), &sent); });
  _QEV_MESSAGE_PACKET got;
  bool read = qevReadPipe(p.c_str(), &got);
  // Must come before the assertion: leaving the scope with a joinable std::thread ends the
  // program, and wrote may be read only after the thread is done.
  writer.join();
  EXPECT_TRUE(wrote);
  ASSERT_TRUE(read);
  EXPECT_EQ(bytesOf(got), bytesOf(sent));
}

TEST(NamedPipe, ShortOrEmptyReadIsAFailure) {
  TempDir dir;
  std::string p = dir.file("reply");
  ASSERT_TRUE(qevCreatePipe(p.c_str()));
  for (size_t n : {size_t(0), size_t(100), size_t(4095)}) {
    std::thread writer([&] {
      // This blocking open waits until qevReadPipe has opened the read end, so the reader sees n
      // bytes and then the end of data.
      int w = open(p.c_str(), O_WRONLY);
      std::vector<char> junk(n, 'j');
      if (n) {
        ASSERT_EQ(write(w, junk.data(), n), static_cast<ssize_t>(n));
      }
      close(w);
    });
    _QEV_MESSAGE_PACKET got;
    memset(&got, 0x55, sizeof(got));
    EXPECT_FALSE(qevReadPipe(p.c_str(), &got)) << n;
    writer.join();
    EXPECT_EQ(bytesOf(got), std::vector<uint8_t>(4096, 0)) << "a failed read leaves no stale bytes";
  }
}

TEST(NamedPipe, OnlyFifosAreOpenedAndNeverThroughLinks) {
  TempDir dir;
  std::string fifo = dir.file("fifo"), link = dir.file("link"), file = dir.file("file");
  ASSERT_TRUE(qevCreatePipe(fifo.c_str()));
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  FILE* f = fopen(file.c_str(), "w");
  fputs("keep", f);
  fclose(f);
  qevtest::FakeClock clock;
  qevtest::ScopedClock useClock(&clock);
  _QEV_MESSAGE_PACKET pkt;
  qevBuildReply(&pkt, 0);
  for (const std::string& p : {link, file, dir.file("missing")}) {
    EXPECT_FALSE(qevWritePipe(p.c_str(), &pkt)) << p;
    EXPECT_FALSE(qevReadPipe(p.c_str(), &pkt)) << p;
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4) << "a regular file at the path is never written";
}

TEST(NamedPipe, WriterGivesUpWhenNoReaderComes) {
  TempDir dir;
  std::string p = dir.file("gone");
  ASSERT_TRUE(qevCreatePipe(p.c_str()));
  qevtest::FakeClock clock;
  qevtest::ScopedClock useClock(&clock);
  _QEV_MESSAGE_PACKET pkt;
  qevBuildReply(&pkt, 1);
  time_t start = clock.now();
  EXPECT_FALSE(qevWritePipe(p.c_str(), &pkt));
  time_t waited = clock.now() - start;
  EXPECT_GE(waited, kWriterWaitMillis / 1000);
  EXPECT_LE(waited, kWriterWaitMillis / 1000 + 1);

  // A reply to a client that is gone: no wait at all.
  const timespec before = clock.realtime();
  EXPECT_FALSE(qevWritePipe(p.c_str(), &pkt, kNoReaderWait));
  const timespec after = clock.realtime();
  EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec) << "no wait";
}

// Scripted read(2) results for qevReadPacket.
struct ReadScript {
  static std::vector<long> results;  // > 0 bytes, 0 end of data, < 0 minus errno
  static size_t next;
  static long read(int, void* buf, unsigned long count) {
    if (next >= results.size()) {
      errno = EAGAIN;
      return -1;
    }
    long r = results[next++];
    if (r < 0) {
      errno = static_cast<int>(-r);
      return -1;
    }
    if (static_cast<unsigned long>(r) > count) r = static_cast<long>(count);
    memset(buf, 'x', static_cast<size_t>(r));
    return r;
  }
};
std::vector<long> ReadScript::results;
size_t ReadScript::next = 0;

TEST(PacketRead, RetriesAndFailures) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // an idle descriptor to wait on after a partial packet
  // Expected results: 1 for a whole packet, 0 for nothing to read yet, -1 for a read error, -2 for
  // end of data or a short packet. In the row 1000, -EINTR, 3096 the sizes add up to exactly 4096,
  // so a reader that joined the pieces would return 1 instead of -2.
  const struct {
    std::vector<long> script;
    int expected;
    size_t reads;
  } table[] = {
      {{4096}, 1, 1},
      {{-EINTR, 4096}, 1, 2},
      {{-EAGAIN}, 0, 1},
      {{-EIO}, -1, 1},
      {{-EBADF}, -1, 1},
      {{0}, -2, 1},
      // A short read is dropped at once: the next read, another writer's packet, is not made.
      {{1000, -EINTR, 3096}, -2, 1},
      {{100, 4096}, -2, 1},
      {{4095}, -2, 1},
  };
  for (const auto& row : table) {
    ReadScript::results = row.script;
    ReadScript::next = 0;
    _QEV_MESSAGE_PACKET pkt;
    EXPECT_EQ(qevReadPacket(fds[0], &pkt, &ReadScript::read), row.expected)
        << "script of " << row.script.size() << " starting " << row.script[0];
    EXPECT_EQ(ReadScript::next, row.reads) << "reads made, script starting " << row.script[0];
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
