// One request exchange of the client with a fake daemon: the packet, the text limits, the reply
// statuses, the reply pipe and the bounded waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "cli/qevCli.h"
#include "support/cli_fixture.h"
#include "support/cli_texts.h"
#include "support/fakes.h"

namespace {

using qevclitest::FakeDaemon;
using qevclitest::Output;
using qevclitest::record;

TEST(Request, TestEventPacket) {
  FakeDaemon daemon;
  Output out;
  EXPECT_EQ(sendRequestToServer(QEV_CLI_TEST_EVENT, "708"), 0);
  auto got = daemon.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, MSG_TEST_EVENT_ID);
  EXPECT_EQ(got[0].payloadLength, 3u);
  EXPECT_EQ(got[0].text, "708");
  EXPECT_EQ(got[0].pid, getpid());
  EXPECT_EQ(got[0].replyPipeMode, 0600u);  // made before the request, whatever the umask
  EXPECT_EQ(std::string(clientPipeName), daemon.replyPipe());
  // The pipe stays until the program removes it.
  struct stat st;
  EXPECT_EQ(lstat(daemon.replyPipe().c_str(), &st), 0);
  qevCliRemoveReplyPipe();
  EXPECT_NE(lstat(daemon.replyPipe().c_str(), &st), 0);
}

// 4078 characters are sent with the NUL after them; 4079 are refused before anything is sent.
struct LimitCase {
  const char* name;
  int kind;
  size_t length;
  int result;
  const char* output;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class TextLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TextLimit, SendsOrRefuses) {
  const LimitCase& c = GetParam();
  FakeDaemon daemon;
  const std::string text = record("708", "", c.length);
  ASSERT_EQ(text.size(), c.length);
  std::string argument = text;
  if (c.kind == QEV_CLI_JSON_FILE) {
    argument = daemon.dir() + "/big.json";
    std::ofstream(argument) << text;
  }
  Output out;
  EXPECT_EQ(sendRequestToServer(c.kind, argument.c_str()), c.result);
  EXPECT_EQ(out.text(), c.output);
  auto got = daemon.requests();
  if (c.result != 0) {
    EXPECT_TRUE(got.empty());
    return;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, c.kind == QEV_CLI_JSON_FILE ? MSG_JSON_FILE : MSG_JSON_PACKET);
  EXPECT_EQ(got[0].payloadLength, c.length);
  EXPECT_TRUE(got[0].nulAfterText);
  EXPECT_EQ(got[0].text, text);
}

using qevtest::kSent;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Client, TextLimit,
    ::testing::Values(
        LimitCase{"Packet4078", QEV_CLI_JSON_PACKET, 4078,   0,  kSent},
        LimitCase{"Packet4079", QEV_CLI_JSON_PACKET, 4079,   -1, "qevCli: Json Packet is too big to process.\n"},
        LimitCase{"File4078",   QEV_CLI_JSON_FILE,   4078,   0,  kSent},
        LimitCase{"File4079",   QEV_CLI_JSON_FILE,   4079,   -1, "qevCli: Json File is too big to process.\n"},
        LimitCase{"File100000", QEV_CLI_JSON_FILE,   100000, -1, "qevCli: Json File is too big to process.\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return i.param.name; });
// clang-format on

// Files that cannot be sent: nothing reaches the daemon.
TEST(Request, FilesThatAreNotSent) {
  FakeDaemon daemon;
  const std::string empty = daemon.dir() + "/empty.json";
  const std::string notJson = daemon.dir() + "/text.json";
  std::ofstream(empty).flush();
  std::ofstream(notJson) << "ID=708\n";
  const std::string missing = daemon.dir() + "/missing.json";
  struct {
    std::string path;
    int result;
    std::string output;  // a prefix
  } cases[] = {
      {missing, -1, "qevCli: Open of JSON input File " + missing + " failed.\n"},
      {daemon.dir(), -1, "qevCli: Open of JSON input File " + daemon.dir() + " failed.\n"},
      {"/dev/zero", -1, "qevCli: Json File is too big to process.\n"},
      {empty, -2, "qevCli: Unable to send TEST EVENT due to invalid format of json string."},
      {notJson, -2, "qevCli: Unable to send TEST EVENT due to invalid format of json string."},
  };
  for (auto& c : cases) {
    Output out;
    EXPECT_EQ(sendRequestToServer(QEV_CLI_JSON_FILE, c.path.c_str()), c.result) << c.path;
    EXPECT_EQ(out.text().rfind(c.output, 0), 0u) << out.text();
  }
  EXPECT_TRUE(daemon.requests().empty());
  Output out;
  EXPECT_EQ(sendRequestToServer(7, "708"), -2);
  EXPECT_EQ(out.text(), "");
}

// Every status has its line (or none); the exchange itself succeeded in each case.
TEST(Request, ReplyStatusLines) {
  const struct {
    int status;
    const char* line;
  } cases[] = {
      {0, kSent},
      {1, "qevCli: Test Event couldn't be sent to RMC. Please check logs for details.\n"},
      {2, "qevCli: Test Event not sent to RMC due to missing json properties.\n"},
      {5, ""},
  };
  for (auto& c : cases) {
    FakeDaemon daemon;
    daemon.status = c.status;
    Output out;
    EXPECT_EQ(sendRequestToServer(QEV_CLI_JSON_PACKET, record("708").c_str()), 0) << c.status;
    EXPECT_EQ(out.text(), c.line);
  }
}

TEST(Request, LeftoverReplyPipeFailsBeforeSending) {
  FakeDaemon daemon;
  ASSERT_EQ(mkfifo(daemon.replyPipe().c_str(), 0600), 0);
  Output out;
  EXPECT_EQ(sendRequestToServer(QEV_CLI_TEST_EVENT, "708"), -1);
  EXPECT_TRUE(daemon.requests().empty());
  // The program's removal clears it for the next run with this process id.
  qevCliRemoveReplyPipe();
  struct stat st;
  EXPECT_NE(lstat(daemon.replyPipe().c_str(), &st), 0);
}

// No daemon: the client says so and fails at once (no pipe) or after the bounded wait for a
// reader (a pipe that nobody reads; the fake clock lets the wait pass at once).
TEST(Request, NoDaemon) {
  const std::string line = "qevCli: QEV is not running (no reader on ";
  {
    FakeDaemon daemon;
    unlink(daemon.requestPipe().c_str());
    Output out;
    EXPECT_EQ(sendRequestToServer(QEV_CLI_TEST_EVENT, "708"), -1);
    EXPECT_EQ(out.text(), line + daemon.requestPipe() + ").\n");
  }
  {
    FakeDaemon daemon(false);
    qevtest::FakeClock clock;
    qevtest::ScopedClock scoped(&clock);
    Output out;
    EXPECT_EQ(sendRequestToServer(QEV_CLI_TEST_EVENT, "708"), -1);
    EXPECT_EQ(out.text(), line + daemon.requestPipe() + ").\n");
  }
}

TEST(Request, DaemonThatNeverAnswersIsGivenUpOn) {
  FakeDaemon daemon;
  daemon.answer = false;
  qev::testing::setCliReplyWaitMillis(300);
  Output out;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendRequestToServer(QEV_CLI_TEST_EVENT, "708"), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(out.text(), "qevCli: No reply from QEV within 1 seconds.\n");
  EXPECT_EQ(daemon.requests().size(), 1u);  // the request may have been carried out
}

}  // namespace
