// The foundation's owning types and service loop: descriptors and library handles closed exactly
// once, a service thread started once and stopped out of a long wait, the layout replaced whole.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLayout.h"
#include "foundation/qevServiceThread.h"
#include "foundation/qevUniqueFd.h"
#include "support/fakes.h"

namespace {

// F_GETFD only asks about the descriptor and fails once it is closed, so the probe changes
// nothing. It tests the number, so a later open that reuses it would also read as open.
bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceOnDestructionMoveAndReset) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    qev::UniqueFd a(fds[0]);
    qev::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), fds[0]);
    // Reset closes the descriptor held so far, the read end, before b goes on with the write end.
    b.reset(fds[1]);
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_TRUE(isOpen(fds[1]));
    qev::UniqueFd c;
    c = std::move(b);
    // After release c holds nothing, so the end of the block must leave the write end open.
    int raw = c.release();
    EXPECT_EQ(raw, fds[1]);
  }
  EXPECT_TRUE(isOpen(fds[1]));  // released: the caller owns it now
  close(fds[1]);
}

class CountingLoader : public qev::IDynamicLoader {
 public:
  // The address of token serves as the handle, which lets the test recognise it later in closed.
  void* open(const char*, int) override { return refuse ? nullptr : &token; }
  void* symbol(void* h, const char*) override { return h == &token ? &token : nullptr; }
  int close(void* h) override {
    closed.push_back(h);
    return 0;
  }
  const char* error() override { return nullptr; }
  int token = 0;
  bool refuse = false;
  std::vector<void*> closed;
};

TEST(DlHandle, ClosesThroughTheSeamExactlyOnce) {
  CountingLoader fake;
  qev::setDynamicLoader(&fake);
  {
    qev::DlHandle h;
    ASSERT_TRUE(h.open("libx.so", 0));
    EXPECT_NE(h.symbol("f"), nullptr);
    qev::DlHandle moved(std::move(h));
    EXPECT_EQ(h.symbol("f"), nullptr);
    fake.refuse = true;
    qev::DlHandle refused;
    EXPECT_FALSE(refused.open("liby.so", 0));
  }
  // Three handles were destroyed but one close is recorded: h was emptied by the move, and the
  // refused open left nothing to close.
  EXPECT_EQ(fake.closed, std::vector<void*>{&fake.token});
  // The fake lives on this stack frame, so the seam must let go of it before the test returns.
  qev::setDynamicLoader(nullptr);
}

TEST(ServiceThread, StartsOnceAndStopEndsALongWait) {
  qevtest::FakeClock clock;
  qevtest::ScopedClock scoped(&clock);
  qev::ServiceThread t;
  std::atomic<int> rounds{0};
  std::atomic<bool> entered{false};
  ASSERT_TRUE(t.start([&] {
    entered = true;
    while (!t.waiter().waitFor(3600)) ++rounds;
  }));
  EXPECT_FALSE(t.start([] {}));  // already running
  while (!entered) std::this_thread::yield();
  // The loop ends only when waitFor returns true, which means a stop. Timeouts merely count
  // rounds.
  t.stop();
  EXPECT_FALSE(t.running());
  // Started again after a join, with the stop flag cleared.
  ASSERT_TRUE(t.start([&] { t.waiter().waitFor(1); }));
  t.join();
}

TEST(StopWaiter, StopBeforeTheWaitReturnsAtOnceAndTimeoutIsNoStop) {
  qevtest::FakeClock clock;
  qevtest::ScopedClock scoped(&clock);
  qev::StopWaiter w;
  time_t before = clock.now();
  EXPECT_FALSE(w.waitFor(60));  // times out through the fake clock
  // The minute passes on the fake clock, not in real time.
  EXPECT_GE(clock.now(), before + 60);
  w.requestStop();
  EXPECT_TRUE(w.waitFor(60));
  // The condition stays true for good, so only the stop requested earlier can end this wait.
  EXPECT_TRUE(w.waitWhile([] { return true; }));
}

TEST(Layout, ReplacedAsAWholeAndRestored) {
  qev::Layout l = qev::layout();
  EXPECT_EQ(l.sysRoot, "/sys");
  EXPECT_EQ(l.tmpDir(), "/opt/yoxqev/tmp");
  l.sysRoot = "/tmp/fixture/sys";
  // Changing l alone has no effect on the active layout; setLayout puts the changed copy in force.
  qev::testing::setLayout(l);
  EXPECT_EQ(qev::layout().sysRoot, "/tmp/fixture/sys");
  qev::testing::resetLayout();
  EXPECT_EQ(qev::layout().sysRoot, "/sys");
}

}  // namespace
