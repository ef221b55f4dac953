/*
 * Runs the real request server on its own thread, within a directory layout of the test's own, and
 * plays the client against it over named pipes. A request goes down the request pipe with a
 * made-up pid; the server handles it, sends a record to the fake IPMI controller where the request
 * yields one, and writes a status to the reply pipe named after that pid. The tests compare that
 * status with the controller's recorded commands and the captured log. Log settings and read hooks
 * are put in place before the server starts, and it is stopped before they are taken away.
 */
#include "core/qevServer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ipmi/IPMIDevice.h"
#include "core/qevJobManager.h"
#include "core/qevJsonAggregator.h"
#include "core/qevMessagePacket.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "support/fake_ipmi.h"
#include "support/fake_managers.h"
#include "support/fakes.h"
#include "support/layout.h"
#include "support/sync.h"
#include "support/test_log.h"

namespace {

using qevtest::FakeIPMIController;
using qevtest::FakeResourceManager;

// The bound of a wait for the server's thread.
constexpr std::chrono::seconds kWait(5);

// Last status given to recordExit, or -1 while it has not been called. Atomic because the server's
// thread stores it while the test's thread polls it.
std::atomic<int> exitStatus{-1};
// Takes the place of the process exit, so a fatal read error leaves the test running. Unlike a
// real exit, it returns to its caller.
void recordExit(int status) {
  exitStatus = status;
}

// Counts calls to either fake read. SetUp puts it back to 0, so flakyRead begins each test at the
// same step.
std::atomic<int> readCalls{0};
long failingRead(int, void*, unsigned long) {
  ++readCalls;
  errno = EIO;
  return -1;
}
// Interrupted and empty reads before the real one.
long flakyRead(int fd, void* buf, unsigned long count) {
  // The value before the increment picks the step: calls 0 and 1 fail with EINTR and EAGAIN and
  // call 2 reads; calls 3 and 4 fail again and call 5 reads.
  int n = readCalls++;
  if (n % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  if (n % 3 == 1) {
    errno = EAGAIN;
    return -1;
  }
  return read(fd, buf, count);
}

// GoogleTest builds a new fixture for each test, so started_ and nextPid_ start over by
// themselves. The device, clock, command runner, read hooks, handlers and aggregator state are
// process-wide, so TearDown has to put them back.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    requestPipe_ = qev::layout().requestPipe;  // dir_ + "/yoxqev", from the test's layout
    replyBase_ = qev::layout().replyPipeBase;
    configure(R"(["All"])");
    log_.capture();
    // Each of these setters returns the object it displaces. TearDown hands them back, because the
    // fakes die with the fixture.
    prevDevice_ = ipmi::setDevice(&ipmi_);
    prevClock_ = qev::setClock(&clock_);
    prevShell_ = qev::setCommandRunner(&shell_);
    exitStatus = -1;
    readCalls = 0;
  }
  void TearDown() override {
    // The server's thread has to end first: until then it may use the hooks, handlers and fakes
    // that the next lines remove.
    stop();
    qev::testing::setServerSeams(nullptr, nullptr);
    // A test's handlers capture its local variables by reference, so they must not stay
    // registered. Owner 2 is left out because the test that replaces it restores the old handler
    // itself.
    for (int owner : {3, 4, 5}) qevRegisterTestEventHandler(owner, nullptr);
    qev::testing::resetAggregator();
    qev::setCommandRunner(prevShell_);
    qev::setClock(prevClock_);
    ipmi::setDevice(prevDevice_);
  }

  // Built on this thread, before any thread under test, as at the daemon's start.
  void configure(const std::string& resources) {
    log_.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "true", "EnableResources": )" +
                   resources + "}");
  }

  void start() {
    // The log may still hold this line from an earlier start in the same test, so a restart is
    // recognised by the count growing, not by the line being there.
    int before = countLines("fd in read=");
    server_.initializeQEVServer();
    // Set before the check below, so that TearDown stops the server even if the line never
    // appears.
    started_ = true;
    qevtest::eventually([&] { return countLines("fd in read=") > before; }, kWait);
    ASSERT_GT(countLines("fd in read="), before);
  }
  void stop() {
    // Lets TearDown call this after a test has stopped the server itself; a second stopQEVServer
    // would log another "Invalid file descriptor".
    if (!started_) return;
    server_.stopQEVServer();
    started_ = false;
  }

  bool waitForLine(const std::string& needle) {
    return qevtest::eventually([&] { return countLines(needle) > 0; }, kWait);
  }
  int countLines(const std::string& needle) { return log_.count(needle); }

  // One exchange as the client makes it; returns the reply status, or -1 without a reply. The
  // reply pipe is held open for reading before the request goes out, so the server's bounded
  // wait for a reader (which the fake clock makes short in real time) always finds one.
  int request(uint16_t code, const std::string& text) {
    // A new number for each exchange, from 100001 up, gives each its own reply pipe, so a late
    // answer to one request cannot be taken for the answer to the next.
    int pid = ++nextPid_;
    std::string reply = replyBase_ + std::to_string(pid);
    EXPECT_TRUE(qevCreatePipe(reply.c_str()));
    // O_NONBLOCK lets the open return although there is no writer yet. A blocking open would wait
    // for the server, which has no request to answer at this point.
    int reader = open(reply.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader, 0);
    _QEV_MESSAGE_PACKET pkt;
    qevBuildRequest(&pkt, code, text, pid);
    bool sent = qevWritePipe(requestPipe_.c_str(), &pkt);
    EXPECT_TRUE(sent);
    int status = sent ? awaitReply(reader) : -1;
    close(reader);
    unlink(reply.c_str());
    return status;
  }
  static int awaitReply(int reader) {
    struct pollfd p = {reader, POLLIN, 0};
    // Up to 30 s for the first bytes, then up to 1000 tries 1 ms apart for a whole packet: 1 from
    // qevReadPacket is a packet, 0 means try again, and any other result gives -1.
    if (poll(&p, 1, 30000) != 1) return -1;
    _QEV_MESSAGE_PACKET answer;
    for (int i = 0; i < 1000; ++i) {
      int r = qevReadPacket(reader, &answer);
      if (r == 1) return static_cast<int>(qevReplyStatus(&answer));
      if (r != 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  // Sends a request whose reply nobody reads.
  void requestWithoutReader(int pid, const std::string& text) {
    _QEV_MESSAGE_PACKET pkt;
    qevBuildRequest(&pkt, MSG_JSON_PACKET, text, pid);
    EXPECT_TRUE(qevWritePipe(requestPipe_.c_str(), &pkt));
  }

  std::vector<std::string> sentRecords() {
    std::vector<std::string> out;
    for (const auto& c : ipmi_.commands())
      if (c.name == "MPEventGen") out.push_back(c.text);
    return out;
  }
  Json::Value lastEvent() {
    auto all = sentRecords();
    Json::Value v;
    // With nothing sent the result is a null Value. Reading a member of it gives null, so the
    // caller's comparison fails and the test does not crash.
    if (all.empty()) return v;
    std::istringstream in(all.back());
    Json::CharReaderBuilder b;
    std::string errs;
    Json::parseFromStream(b, in, &v, &errs);
    return v;
  }

  // Must stay ahead of dir_, whose initialiser calls paths_.root(): members are built in the order
  // of their declaration.
  qevtest::ScopedLayout paths_{"qev-server"};
  qevtest::TestLog log_{"qev-server-log"};
  std::string dir_ = paths_.root(), requestPipe_, replyBase_;
  QEVServer server_;
  bool started_ = false;
  int nextPid_ = 100000;
  FakeIPMIController ipmi_;
  qevtest::FakeClock clock_;
  qevtest::FakeCommandRunner shell_;
  ipmi::IIPMIDevice* prevDevice_ = nullptr;
  qev::IClock* prevClock_ = nullptr;
  qev::ICommandRunner* prevShell_ = nullptr;
};

// An object with at least two members gets Source set to QEV-CLI, replacing a Source it already
// has. The one-member object, the array and the bare string go out as they came, each with a log
// line, hence the count of 3. Code 999 is handled like the JSON codes. Expected objects list their
// keys sorted, as JsonCpp writes them.
TEST_F(ServerTest, EventRecordsAreStampedAndSentUnchanged) {
  start();
  const struct {
    uint16_t code;
    std::string payload, sent;
  } table[] = {
      {MSG_JSON_PACKET, R"({"ID": 538, "X": "y"})", R"({"ID":538,"Source":"QEV-CLI","X":"y"})"},
      {MSG_JSON_FILE, R"({"ID":1,"Source":"me"})", R"({"ID":1,"Source":"QEV-CLI"})"},
      {MSG_JSON_PACKET, R"({"ID":1})", R"({"ID":1})"},
      {MSG_JSON_PACKET, R"([1,2,3])", R"([1,2,3])"},
      {999, R"({"a":1,"b":2})", R"({"Source":"QEV-CLI","a":1,"b":2})"},
      {MSG_JSON_PACKET, "\"text\"", "\"text\""},
  };
  for (const auto& row : table) {
    EXPECT_EQ(request(row.code, row.payload), 0) << row.payload;
    auto sent = sentRecords();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), row.sent);
  }
  EXPECT_EQ(countLines("Json packets are invalid"), 3);
}

// Covers a truncated object, empty text and two deep nestings. The 4000 and 3000 open brackets
// exceed JsonCpp's default nesting limit of 1000, which its reader reports by throwing. Each input
// must still produce one record and status 0.
TEST_F(ServerTest, MalformedRecordsAreForwardedWithoutHarm) {
  start();
  for (const std::string& bad : {std::string("{\"a\":"), std::string(""), std::string(4000, '['),
                                 std::string("{\"a\":1,\"b\":[") + std::string(3000, '[')}) {
    size_t before = sentRecords().size();
    EXPECT_EQ(request(MSG_JSON_PACKET, bad), 0);
    EXPECT_EQ(sentRecords().size(), before + 1);
  }
}

// Each reply reports its own request: a record's send, or the delivery of the test event that
// the request raised, never what an earlier request left behind.
TEST_F(ServerTest, ReplyStatusIsTheOutcomeOfThisRequest) {
  start();
  // The server runs in this process, so its output lands in the capture. The message is complete
  // when it is read, because the reply has already arrived.
  testing::internal::CaptureStdout();
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "999"), 1) << "no event raised: nothing delivered";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid eventId.\n");
  ipmi_.script({FakeIPMIController::Step::transferStatus(3)});
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":1,"A":2})"), 1);
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "435"), 0) << "its own record was delivered";
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":1,"A":2})"), 0);
  // A controller that does not take the test event's record: 1, after a delivered record.
  ipmi_.script({FakeIPMIController::Step::silent()});
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "435"), 1);
  // The request's first command succeeds and the next one fails. The early success must not turn
  // the answer into 0; with the script used up, the same event then succeeds.
  ipmi_.script({FakeIPMIController::Step::ok(), FakeIPMIController::Step::transferStatus(4)});
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "356"), 1);
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "356"), 0);
}

TEST_F(ServerTest, TestEventsGoToTheirOwners) {
  qev::testing::markInventorySent();
  std::vector<std::pair<int, std::string>> calls;
  std::mutex m;
  auto recorder = [&](int owner) {
    // owner is captured by value because the outer lambda's parameter is gone when the handler
    // runs; calls and m are the test's own and are shared by both recorders.
    return [&, owner](int id, const std::string& loc) {
      std::lock_guard<std::mutex> g(m);
      // Folds owner and event into one number: event 385 at owner 4 becomes 40385, and 680 at
      // owner 3 becomes 30680.
      calls.push_back({owner * 10000 + id, loc});
    };
  };
  qevRegisterTestEventHandler(3, recorder(3));
  qevRegisterTestEventHandler(4, recorder(4));
  start();
  // The recording handlers raise no event: nothing was delivered.
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "385 0123456789ABCDEF"), 1);
  // Without a location in the request, the handler receives sixteen F characters, as the expected
  // list below shows.
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "385"), 1);
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "680 0000111122223333"), 1);
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "538"), 1) << "no storage handler: still answered";
  EXPECT_EQ(countLines("Test event 538 is not available"), 1);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(calls, (std::vector<std::pair<int, std::string>>{{40385, "0123456789ABCDEF"},
                                                               {40385, "FFFFFFFFFFFFFFFF"},
                                                               {30680, "0000111122223333"}}));
  }
  EXPECT_TRUE(sentRecords().empty());

  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "359 0123456789ABCDEF"), 0);
  Json::Value ev = lastEvent();
  EXPECT_EQ(ev["ID"], 359);
  EXPECT_EQ(ev["Source"], "QEV-CLI");
  EXPECT_FALSE(ev.isMember("PhysicalLocation")) << "the host ignores the location";

  // The whole text must be a valid number: a leading space already spoils it. 4294968004 is 2^32 +
  // 708, so a parser that cut it to 32 bits would take it for event 708.
  for (const char* invalid : {" 708", "4294968004", "-708", "abc", ""}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(request(MSG_TEST_EVENT_ID, invalid), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid eventId.\n") << invalid;
  }
  EXPECT_EQ(sentRecords().size(), 1u);
}

// The host's test events reach the host manager through the handler its registration left, as
// every other owner's do.
TEST_F(ServerTest, HostTestEventsGoThroughTheRegisteredHandler) {
  std::vector<std::pair<int, std::string>> calls;
  std::mutex m;
  // Registering returns the handler it replaces, which is kept here so that it can be put back
  // below.
  qevTestEventHandler host = qevRegisterTestEventHandler(2, [&](int id, const std::string& loc) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back({id, loc});
  });
  ASSERT_TRUE(static_cast<bool>(host)) << "the host manager registered no handler";
  start();
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "356 0123456789ABCDEF"), 1) << "the recorder raises none";
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "435"), 1);
  qevRegisterTestEventHandler(2, std::move(host));
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "435"), 0) << "the host manager's own handler again";
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(calls, (std::vector<std::pair<int, std::string>>{{356, "0123456789ABCDEF"},
                                                             {435, "FFFFFFFFFFFFFFFF"}}));
}

TEST_F(ServerTest, TestEvent708ListsEnabledAndRunningResources) {
  qev::testing::markInventorySent();
  FakeResourceManager fc, host, sas, nic;
  for (FakeResourceManager* rm : {&fc, &host, &sas, &nic}) rm->elements({Json::Value(1)});
  // This manager has an entry but is not ready, so EthernetDevices is expected among the enabled
  // types and not among the operational ones.
  nic.ready(false);  // not running
  qevtest::BindManager b0(0, &fc), b1(1, &host), b2(2, &sas), b3(3, &nic);
  start();
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "708 0123456789ABCDEF"), 0);
  Json::Value ev = lastEvent();
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  EXPECT_EQ(ev["ID"], 708);
  EXPECT_EQ(ev["Source"], "QEV-CLI");
  EXPECT_FALSE(ev.isMember("PhysicalLocation"));
  EXPECT_EQ(Json::writeString(w, ev["VariableData"]),
            R"({"EnabledResourceType":["HostOSInfo","StorageControllers","EthernetDevices",)"
            R"("FibreChannelDevices"],"EventInfo":"QEV Test Event","OperationalResourceType":)"
            R"(["HostOSInfo","StorageControllers","FibreChannelDevices"],"Type":"Test Event"})");
  // The settings are replaced while no server thread is running, hence the stop before configure
  // and the new start after it.
  stop();

  configure(R"(["HostOSInfo", "EthernetDevices", "FibreChannelDevices"])");
  start();
  // Changed after the start and still seen in the reply: readiness is judged when the event is
  // raised. StorageControllers is now missing from both lists although its manager is still ready,
  // because it is no longer enabled.
  nic.ready(true);
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "708"), 0);
  ev = lastEvent();
  EXPECT_EQ(Json::writeString(w, ev["VariableData"]["EnabledResourceType"]),
            R"(["HostOSInfo","EthernetDevices","FibreChannelDevices"])");
  EXPECT_EQ(Json::writeString(w, ev["VariableData"]["OperationalResourceType"]),
            R"(["HostOSInfo","EthernetDevices","FibreChannelDevices"])");
}

TEST_F(ServerTest, TestEventsWaitForTheFirstPush) {
  start();
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "708"), 1) << "held back by the gate: not delivered";
  EXPECT_EQ(request(MSG_TEST_EVENT_ID, "434"), 0);
  auto sent = sentRecords();
  ASSERT_EQ(sent.size(), 1u) << "708 is dropped before the first push, 434 passes";
  EXPECT_EQ(lastEvent()["ID"], 434);
}

TEST_F(ServerTest, ClientsThatCannotBeAnsweredNeverBlockTheServer) {
  start();
  std::string gone = replyBase_ + "4242";
  ASSERT_TRUE(qevCreatePipe(gone.c_str()));
  requestWithoutReader(4242, R"({"ID":1,"A":2})");  // reply pipe without a reader
  requestWithoutReader(0, R"({"ID":2,"A":2})");     // no usable pid
  requestWithoutReader(-7, R"({"ID":3,"A":2})");
  // Requests are taken from the pipe in order, so an answer to this one shows that the three
  // before it have been dealt with. Their records count too, which makes 4.
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":4,"A":2})"), 0);
  EXPECT_EQ(sentRecords().size(), 4u);
  // A reply pipe without a reader: the client is gone, and the server does not wait for it.
  EXPECT_EQ(countLines("No reader opened " + gone + " within 0 ms."), 1);
}

TEST_F(ServerTest, StopComesAfterARequestAlreadyWaiting) {
  start();
  std::string reply = replyBase_ + "555";
  ASSERT_TRUE(qevCreatePipe(reply.c_str()));
  int reader = open(reply.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int status = -1;
  std::thread client([&] { status = awaitReply(reader); });
  _QEV_MESSAGE_PACKET pkt;
  qevBuildRequest(&pkt, MSG_JSON_PACKET, R"({"ID":9,"A":2})", 555);
  ASSERT_TRUE(qevWritePipe(requestPipe_.c_str(), &pkt));
  // Called straight after the write, so the request may still be unread in the pipe. It must be
  // answered and its record sent before the thread ends.
  stop();
  client.join();
  close(reader);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sentRecords().size(), 1u);
  struct stat st;
  EXPECT_NE(lstat(requestPipe_.c_str(), &st), 0) << "request pipe removed at stop";
}

TEST_F(ServerTest, RequestPipeReplacesWhatIsNotOurFifo) {
  std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  // Kind 0 is a plain file, 1 a symbolic link to target, and 2 a FIFO created with mode 0666 less
  // the umask, for example 0644 under 022.
  for (int kind = 0; kind < 3; ++kind) {
    unlink(requestPipe_.c_str());
    if (kind == 0) std::ofstream(requestPipe_) << "file";
    if (kind == 1) {
      ASSERT_EQ(symlink(target.c_str(), requestPipe_.c_str()), 0);
    }
    if (kind == 2) {
      ASSERT_EQ(mkfifo(requestPipe_.c_str(), 0666), 0);
    }
    // With no umask in force, mode 0600 has to come from the server itself. The mask belongs to
    // the whole process, so it is restored as soon as the server is up.
    mode_t old = umask(0);
    start();
    umask(old);
    struct stat st;
    ASSERT_EQ(lstat(requestPipe_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << kind;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << kind;
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":1,"A":2})"), 0);
    stop();
  }
  // Unchanged content shows that the server replaced the link and did not open or write through
  // it.
  std::ifstream in(target);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(ServerTest, InterruptedAndEmptyReadsAreRetried) {
  // Installed before the start, so that the server's first read already goes through it.
  qev::testing::setServerSeams(&flakyRead, &recordExit);
  start();
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":1,"A":2})"), 0);
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":2,"A":2})"), 0);
  EXPECT_EQ(exitStatus.load(), -1);
  EXPECT_EQ(sentRecords().size(), 2u);
}

TEST_F(ServerTest, ReadErrorEndsTheProcessWithStatusOne) {
  qev::testing::setServerSeams(&failingRead, &recordExit);
  start();
  requestWithoutReader(77, R"({"ID":1,"A":2})");
  qevtest::eventually([] { return exitStatus.load() != -1; }, kWait);
  EXPECT_EQ(exitStatus.load(), 1);
  // recordExit returns, so a loop that carried on reading after the error would log this line
  // again.
  EXPECT_EQ(countLines("recv failed"), 1);
  EXPECT_TRUE(sentRecords().empty());
}

TEST_F(ServerTest, StopWithoutStartAndStopAfterStop) {
  // Calls the server directly, because the fixture's stop() does nothing while started_ is false.
  server_.stopQEVServer();
  EXPECT_EQ(countLines("Invalid file descriptor"), 1);
  start();
  stop();
  server_.stopQEVServer();
  EXPECT_EQ(countLines("Invalid file descriptor"), 2);
}

// EAGAIN is the code with which pthread_create reports that no thread can be created.
int refuseThread() {
  return EAGAIN;
}

TEST_F(ServerTest, AThreadThatCannotStartLeavesNoSelfPipeAndALaterStartServes) {
  auto prev = qev::testing::setThreadStartFault(&refuseThread);
  // The fixture's start() would not do here: it waits for a log line from a thread that never
  // runs.
  server_.initializeQEVServer();
  qev::testing::setThreadStartFault(prev);
  EXPECT_EQ(countLines("Unable to spawn a thread to handle event."), 1);
  server_.stopQEVServer();  // returns at once: no self-pipe, no thread
  EXPECT_EQ(countLines("Invalid file descriptor"), 1);

  start();
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":1,"A":2})"), 0);
}

// The server under test belongs to the job manager, not to the fixture. started_ stays false and
// TearDown will not stop it, so the test has to.
TEST_F(ServerTest, JobManagerStartsAndStopsTheServer) {
  EXPECT_TRUE(qevJobManager::getInstance()->startQEVServer());
  ASSERT_TRUE(waitForLine("fd in read="));
  EXPECT_EQ(request(MSG_JSON_PACKET, R"({"ID":1,"A":2})"), 0);
  qevJobManager::getInstance()->stopQEVServer();
  EXPECT_EQ(countLines("Signalled for stop"), 1);
}

// The same rule as for stamping records: an object with two members passes, while one member, an
// array, broken text and empty text do not.
TEST(ServerExports, JsonValidate) {
  const struct {
    const char* text;
    bool valid;
  } table[] = {{R"({"a":1,"b":2})", true},
               {R"({"a":1})", false},
               {"[1,2]", false},
               {"{", false},
               {"", false}};
  for (const auto& row : table) {
    std::string copy = row.text;
    EXPECT_EQ(jsonValidate(&copy[0]), row.valid) << row.text;
  }
}

}  // namespace
