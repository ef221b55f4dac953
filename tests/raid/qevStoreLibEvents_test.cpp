// storelib's asynchronous events: the decoding of a notification, the callback's path to the
// consumer, registration, unregistration while a callback runs, and registration again.
#include "raid/qevStoreLibEvents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace decode = qevStoreLibEventDecode;

// ---- Decoding tables.

TEST(StoreLibEventDecode, LocaleByMaskThenByCode) {
  struct Case {
    uint16_t locale;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0x0001, 0x300, "LD_EVENT"},
      {0x0002, 0, "PD_EVENT"},
      {0x0004, 0x72, "ENCLOSURE_EVENT"},
      {0x0008, 0, "BBU_EVENT"},
      {0x0010, 0, "SAS_EVENT"},
      {0x0020, 0x72, "CTRL_EVENT"},
      {0x0040, 0, "CONFIG_CHNG_EVENT"},
      {0x0080, 0, "CLUSTER_EVENT"},
      {0xFFFF, 0x72, "ALL_EVENT"},
      // Any other mask (none, or several bits) falls back to the event code.
      {0, 0x0B, "CTRL_EVENT"},
      {0, 0x146, "CTRL_EVENT"},
      {0x0003, 0x8A, "LD_EVENT"},
      {0, 0x4F, "LD_EVENT"},
      {0, 0x8B, "LD_EVENT"},
      {0, 0x76, "PD_EVENT"},
      {0, 0x84, "PD_EVENT"},
      {0, 0x89, "PD_EVENT"},
      {0, 0x12A, "PD_EVENT"},
      {0, 0x220, "PD_EVENT"},
      {0, 0x02, "BBU_EVENT"},
      {0, 0xE8, "CONFIG_CHNG_EVENT"},
      {0, 0x300, ""},
      {0, 0x72, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode::localeText(c.locale, c.code), c.text)
        << std::hex << c.locale << " " << c.code;
}

TEST(StoreLibEventDecode, ClassesMinusTwoToFourAndTheRest) {
  const std::vector<std::pair<int, int>> cases = {{-2, 0}, {-1, 1},  {0, 2},   {1, 3},
                                                  {2, 4},  {3, 5},   {4, 6},   {5, 7},
                                                  {-3, 7}, {127, 7}, {-128, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(decode::classValue(static_cast<int8_t>(c.first)), c.second) << c.first;
}

// 96 argument bytes with the given bytes at the given offsets.
std::vector<uint8_t> args(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  std::vector<uint8_t> a(96, 0xEE);
  for (const auto& b : bytes) a[b.first] = b.second;
  return a;
}

TEST(StoreLibEventDecode, DriveArgumentsByType) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> bytes;
    int32_t device, enclosure, slot;
    uint32_t argument;  // 0xEEEEEEEE: untouched
  };
  const auto plain =
      args({{0, 0x34}, {1, 0x12}, {2, 252}, {3, 7}, {8, 0x11}, {9, 0}, {10, 0}, {11, 0}});
  const std::vector<Case> cases = {
      {1, plain, 0x1234, 252, 7, 0xEEEEEEEE},
      {57, plain, 0x1234, 252, 7, 0xEEEEEEEE},
      {15, plain, 0x1234, 252, 7, 0x11},
      {35, args({{0, 5}, {1, 0}, {2, 1}, {3, 2}, {8, 0x11}, {9, 0}, {10, 0}, {11, 0}}), 5, 1, 2,
       0x11},
      {12, args({{8, 9}, {9, 0}, {10, 62}, {11, 4}}), 9, 62, 4, 0xEEEEEEEE},
      {26, args({{16, 0x01}, {17, 0x02}, {18, 3}, {19, 9}}), 0x0201, 3, 9, 0xEEEEEEEE},
      // Type 29: a 16-bit enclosure at 2 and the slot at 5.
      {29, args({{0, 8}, {1, 0}, {2, 0x2C}, {3, 0x01}, {4, 0x77}, {5, 6}}), 8, 0x012C, 6,
       0xEEEEEEEE},
      {2, plain, -1, -1, -1, 0xEEEEEEEE},
  };
  for (const Case& c : cases) {
    int32_t dev = 0, encl = 0, slot = 0;
    uint32_t argument = 0xEEEEEEEE;
    bool known = decode::driveArguments(c.type, c.bytes.data(), dev, encl, slot, argument);
    EXPECT_EQ(known, c.device != -1) << int(c.type);
    EXPECT_EQ(dev, c.device) << int(c.type);
    EXPECT_EQ(encl, c.enclosure) << int(c.type);
    EXPECT_EQ(slot, c.slot) << int(c.type);
    EXPECT_EQ(argument, c.argument) << int(c.type);
  }
}

TEST(StoreLibEventDecode, VolumeTargetByType) {
  const auto a =
      args({{0, 3}, {1, 0}, {8, 5}, {9, 0}, {10, 0}, {11, 0}, {12, 7}, {13, 0}, {16, 9}, {17, 1}});
  const std::vector<std::pair<uint8_t, int32_t>> cases = {
      {2, 3}, {55, 3}, {49, 3}, {8, 3}, {4, 5}, {9, 5}, {13, 7}, {6, 0x109}, {1, -1}, {10, -1}};
  for (const auto& c : cases) {
    int32_t target = 0;
    uint32_t argument = 0xEEEEEEEE;
    EXPECT_EQ(decode::volumeArguments(c.first, a.data(), target, argument), c.second != -1)
        << int(c.first);
    EXPECT_EQ(target, c.second) << int(c.first);
    EXPECT_EQ(argument, c.first == 8 ? 5u : 0xEEEEEEEEu) << int(c.first);
  }
}

}  // namespace

// ---- The callback and the registration, against the stand-in library.

#include "raid_fixture.h"
#include "support/sync.h"

namespace {

using qevtest::notification;

// The consumer: records what it was handed; can be held until the test lets it go.
struct Consumer {
  static Consumer& get() {
    static Consumer c;
    return c;
  }
  static void consume(QEV_SAS_EVENT_DETAIL* e) {
    Consumer& c = get();
    std::unique_lock<std::mutex> lk(c.m);
    c.got.push_back(*e);
    c.entered = true;
    c.cv.notify_all();
    c.cv.wait(lk, [&] { return !c.holding; });
  }
  void hold() {
    std::lock_guard<std::mutex> g(m);
    holding = true;
    entered = false;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered; });
  }
  void letGo() {
    std::lock_guard<std::mutex> g(m);
    holding = false;
    cv.notify_all();
  }
  std::vector<QEV_SAS_EVENT_DETAIL> events() {
    std::lock_guard<std::mutex> g(m);
    return got;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<QEV_SAS_EVENT_DETAIL> got;
  bool holding = false, entered = false;
};

const char kTwoControllers[] = R"({"controllers": [
  {"id": 0, "vendorId": "0x1000", "deviceId": "0x005d", "subVendorId": "0x1000", "subDeviceId": "0x9363",
   "pci": "0000:af:00.0", "serialNumber": "SV-0", "eventSequence": 700,
   "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "interface": "SAS", "media": "HDD", "state": "Online",
               "vendor": "SAMPLE", "product": "SAMPLEDRV1TB", "revision": "YS04", "serialNumber": "WBN0A1B2",
               "sizeBlocks": 1953525168, "blockSize": 512}],
   "volumes": [{"targetId": 0, "primary": 1, "spanDepth": 1, "state": "Optimal", "sizeBlocks": 1951170560,
                "identifier": "600062b2064a1d802c3e54f81a2b3c4d", "members": [8]}]},
  {"id": 1, "vendorId": "0x1000", "deviceId": "0x005d", "subVendorId": "0x1000", "subDeviceId": "0x9363",
   "pci": "0000:d8:00.0", "serialNumber": "SV-1", "eventSequence": 900, "drives": [], "volumes": []}]})";

class StoreLibEvents : public qevtest::StoreLibTest {
 protected:
  void SetUp() override {
    qevtest::StoreLibTest::SetUp();
    qev::testing::resetStoreLibEvents();
    Consumer::get().got.clear();
  }
  void TearDown() override {
    Consumer::get().letGo();
    qevSASLSIEvent::getInstance()->UnregisterForAEN();
    qev::testing::resetStoreLibEvents();
    qevtest::StoreLibTest::TearDown();
  }
  void loaded(const std::string& json = kTwoControllers) {
    fixture(json);
    ASSERT_EQ(lib().qevStoreInit(), 1);
    lib().cacheBuild("All");
  }
  int raise(const _SL_EVENT_DETAIL_T& n) { return qevtest::StoreLibStandIn::get().raise(&n, 1); }
  // A controller event of controller ctrl with the description as its name.
  int raiseNamed(uint32_t ctrl, const char* name) {
    return raise(notification(ctrl, 0x0020, 2, 0x0C, 0, {}, name));
  }
  static std::vector<std::string> descriptions() {
    std::vector<std::string> got;
    for (const QEV_SAS_EVENT_DETAIL& e : Consumer::get().events()) got.push_back(e.description);
    return got;
  }
  // kTwoControllers parsed, and written back as the stand-in's fixture.
  static Json::Value twoControllers() { return qevtest::parse(kTwoControllers); }
  // Controller 1's record under another id and serial number.
  static Json::Value another(const Json::Value& f, int id) {
    Json::Value c = f["controllers"][1];
    c["id"] = id;
    c["serialNumber"] = "SV-" + std::to_string(id);
    return c;
  }
  void use(const Json::Value& f) { fixture(Json::writeString(Json::StreamWriterBuilder(), f)); }
  // The registration of these controllers (as a caller holding objects for them names them).
  static int registerFor(const std::vector<uint32_t>& ids) {
    return qevSASLSIEvent::getInstance()->RegisterForAEN(&Consumer::consume, ids);
  }
  // registerFor(ids) on a thread of its own, held at its first command (type, code); during() runs
  // while it is held. Its answer, or -2 when it never sent that command.
  int renewHolding(const std::vector<uint32_t>& ids, uint8_t type, uint8_t code,
                   const std::function<void()>& during) {
    int answer = -2;
    loader_.hold(type, code);
    std::thread renewal([&] { answer = registerFor(ids); });
    const bool entered = loader_.waitEntered();
    if (entered) during();
    loader_.release();
    renewal.join();
    return entered ? answer : -2;
  }
  // A fresh library state for the next case of a table.
  void again() {
    Consumer::get().letGo();
    qevSASLSIEvent::getInstance()->UnregisterForAEN();
    qev::testing::resetStoreLibEvents();
    qev::testing::resetStoreLib();
    qevtest::StoreLibStandIn::get().reset();
    Consumer::get().got.clear();
    loader_.clearSeen();
    log_.clear();
  }
};

TEST_F(StoreLibEvents, ANotificationIsDecodedRebuildsItsPartAndReachesTheConsumer) {
  loaded();
  ASSERT_EQ(registerFor({0, 1}), 1);
  EXPECT_TRUE(log_.logged("AEN Registration successful for [2] LSI MR controllers."));

  const unsigned driveLists = count(1, 4), volumeLists = count(1, 13);
  ASSERT_EQ(raise(notification(0, 0x0002, 0, 0x72, 1, {8, 0, 252, 1}, "State change on PD 08")), 0);
  ASSERT_EQ(Consumer::get().events().size(), 1u);
  QEV_SAS_EVENT_DETAIL e = Consumer::get().events()[0];
  EXPECT_EQ(e.eventLocale, "PD_EVENT");
  EXPECT_EQ(e.eventClass, 2);
  EXPECT_EQ(e.code, 0x72u);
  EXPECT_EQ(e.controllerSerial, "SV-0");
  EXPECT_EQ(e.driveSerial, "WBN0A1B2");
  EXPECT_EQ(e.enclosure, 252);
  EXPECT_EQ(e.slot, 1);
  EXPECT_EQ(e.description, "State change on PD 08");
  EXPECT_EQ(count(1, 4), driveLists + 2);  // the drives of both controllers rebuilt
  EXPECT_EQ(count(1, 13), volumeLists);    // the volumes not
  EXPECT_TRUE(log_.logged("[Msg # 0x0072] State change on PD 08"));

  // An unknown device keeps "NotAvailable"; a battery event rebuilds nothing and names no drive.
  raise(notification(1, 0x0002, 3, 0x60, 1, {99, 0, 252, 4}, "Unexpected sense"));
  raise(notification(1, 0x0008, 0, 0x92, 0, {}, "Battery needs replacement"));
  raise(notification(0, 0, 0, 0x0B, 0, {}, "Controller event by code"));
  std::vector<QEV_SAS_EVENT_DETAIL> got = Consumer::get().events();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].driveSerial, "NotAvailable");
  EXPECT_EQ(got[1].controllerSerial, "SV-1");
  EXPECT_EQ(got[2].eventLocale, "BBU_EVENT");
  EXPECT_EQ(got[2].driveSerial, "");
  EXPECT_EQ(got[3].eventLocale, "CTRL_EVENT");
  EXPECT_EQ(got[3].driveSerial, "NotAvailable");
  EXPECT_EQ(count(1, 4), driveLists + 4);

  // A failed notification, a locale the system does not follow and an unknown controller.
  _SL_EVENT_DETAIL_T failed = notification(0, 0x0002, 0, 0x72, 1, {8, 0, 252, 1}, "x");
  failed.status = 3;
  EXPECT_EQ(raise(failed), 3);
  raise(notification(0, 0x0004, 0, 0x72, 0, {}, "Enclosure"));
  raise(notification(0, 0, 0, 0x300, 0, {}, "Unknown code"));
  // (The library calls only for registered controllers; a notification naming another one, given
  // to the callback directly, still reaches the consumer.)
  _SL_EVENT_DETAIL_T other = notification(5, 0x0020, 2, 0x0C, 0, {}, "Other controller");
  EXPECT_EQ(AENCallBack(&other), 0);
  got = Consumer::get().events();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4].controllerSerial, "NotAvailable");
  EXPECT_FALSE(log_.logged("[Msg # 0x0072] Enclosure"));
}

// A controller whose sequence number cannot be read is left out, and the next call tries it
// again: registered once its query answers (the renewal needs no query for the other one), while
// a query that keeps failing costs that query alone.
TEST_F(StoreLibEvents, AControllerWithoutEventLogIsLeftOutOfTheRegistrationUntilItAnswers) {
  for (const bool answersLater : {true, false}) {
    SCOPED_TRACE(answersLater ? "fails once" : "fails always");
    again();
    std::string json = kTwoControllers;
    json.insert(
        json.rfind('}'),
        std::string(R"(, "failures": [{"command": "7/0", "controller": 0, "status": "0x800A")") +
            (answersLater ? R"(, "times": 1}])" : "}]"));
    loaded(json);
    ASSERT_EQ(registerFor({0, 1}), 1);
    EXPECT_TRUE(
        log_.logged("Skipping AEN registration for this controller. (ID: [0]; rval = [0x800a])"));
    EXPECT_TRUE(log_.logged("AEN Registration successful for [1] LSI MR controllers."));
    raiseNamed(0, "not registered");
    raiseNamed(1, "registered");
    ASSERT_EQ(descriptions(), std::vector<std::string>({"registered"}));

    loader_.clearSeen();
    ASSERT_EQ(registerFor({0, 1}), 1);
    EXPECT_EQ(loader_.seen(7, 0).size(), 1u) << "only the left-out controller is asked";
    EXPECT_EQ(loader_.seen(0, 1).size(), answersLater ? 1u : 0u);
    EXPECT_EQ(loader_.seen(0, 2).size(), answersLater ? 1u : 0u);
    EXPECT_EQ(log_.logged("AEN Registration successful for [2] LSI MR controllers."), answersLater);
    raiseNamed(0, "later");
    raiseNamed(1, "still");
    const std::vector<std::string> after = {"registered", "later", "still"};
    const std::vector<std::string> without = {"registered", "still"};
    EXPECT_EQ(descriptions(), answersLater ? after : without);
  }
}

TEST_F(StoreLibEvents, UnregistrationWaitsForARunningCallbackAndARegistrationAgainGetsEvents) {
  loaded();
  ASSERT_EQ(registerFor({0, 1}), 1);
  Consumer::get().hold();
  ASSERT_EQ(qevtest::StoreLibStandIn::get().raise(
                [] {
                  static _SL_EVENT_DETAIL_T n = notification(0, 0x0020, 2, 0x0C, 0, {}, "held");
                  return &n;
                }(),
                0),
            0);
  ASSERT_TRUE(Consumer::get().waitEntered());
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    EXPECT_EQ(qevSASLSIEvent::getInstance()->UnregisterForAEN(), 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());  // waits for the running callback
  Consumer::get().letGo();
  stopper.join();
  EXPECT_TRUE(done.load());
  qevtest::StoreLibStandIn::get().drain();
  EXPECT_EQ(Consumer::get().events().size(), 1u);

  // Registered again (a controller found anew): its events are processed.
  ASSERT_EQ(registerFor({0, 1}), 1);
  EXPECT_EQ(raise(notification(1, 0x0020, 2, 0x0C, 0, {}, "after")), 0);
  ASSERT_EQ(Consumer::get().events().size(), 2u);
  EXPECT_EQ(Consumer::get().events()[1].description, "after");
}

// The registration follows the controllers it is given: one added later, or back after it
// vanished, gets its events; the same set (in another order, an id repeated) keeps the
// registration; no event comes twice.
TEST_F(StoreLibEvents, TheRegistrationFollowsTheControllersItIsGiven) {
  loaded();
  ASSERT_EQ(registerFor({0, 1}), 1);
  const unsigned registrations = count(0, 1);
  EXPECT_EQ(registerFor({0, 1}), 1);
  EXPECT_EQ(count(0, 1), registrations) << "unchanged set: the registration is kept";
  EXPECT_EQ(registerFor({1, 0, 1}), 1);
  EXPECT_EQ(count(0, 1), registrations) << "the same controllers in another order";
  EXPECT_EQ(count(0, 2), 0u);
  EXPECT_EQ(count(0, 3), 1u) << "no list query of the registration's own";

  Json::Value f = twoControllers();
  const Json::Value second = f["controllers"][1];
  f["controllers"][1] = another(f, 4);  // 1 vanished, 4 appeared
  use(f);
  ASSERT_EQ(registerFor({0, 4}), 1);
  EXPECT_EQ(raise(notification(4, 0x0020, 2, 0x0C, 0, {}, "added")), 0);
  EXPECT_EQ(raise(notification(1, 0x0020, 2, 0x0C, 0, {}, "vanished")), -1);
  f["controllers"].append(second);  // 1 is back
  use(f);
  ASSERT_EQ(registerFor({0, 4, 1}), 1);
  EXPECT_EQ(raise(notification(1, 0x0020, 2, 0x0C, 0, {}, "back")), 0);
  EXPECT_EQ(raise(notification(0, 0x0020, 2, 0x0C, 0, {}, "first")), 0);
  EXPECT_EQ(descriptions(), (std::vector<std::string>{"added", "back", "first"}));
  EXPECT_EQ(count(0, 2), 2u) << "each replaced registration unregistered";
}

// Every storage build calls the registration (most often for the same controllers, now and then
// renewing it) while the library's thread may be delivering: what the registration and the
// renewal's unregistration set is read safely beside the callback and its commands (the
// thread-sanitizer build holds this), and the controller that stays listed loses no event and
// gets none twice.
TEST_F(StoreLibEvents, BuildsRegisteringWhileEventsAreDeliveredLoseAndRepeatNone) {
  loaded();
  ASSERT_EQ(registerFor({0, 1}), 1);
  constexpr size_t kEvents = 60;
  std::thread raising([&] {
    for (size_t i = 0; i < kEvents; ++i) raise(notification(0, 0x0020, 2, 0x0C, 0, {}, "burst"));
  });
  // clang-format off
  const std::vector<std::vector<uint32_t>> builds = {{0, 1}, {0}, {0}, {0, 1}, {0, 1}, {0}, {0, 1},
                                                     {0, 1}, {0, 1}, {0}};
  // clang-format on
  for (size_t b = 0; b < builds.size(); ++b) {
    EXPECT_EQ(registerFor(builds[b]), 1) << b;
    // A few events between two builds.
    EXPECT_TRUE(qevtest::eventually([&] { return descriptions().size() >= 5 * (b + 1); },
                                    std::chrono::seconds(20), std::chrono::milliseconds(1)));
  }
  raising.join();
  qevtest::StoreLibStandIn::get().drain();
  EXPECT_EQ(descriptions().size(), kEvents);
}

// A library may call an old registration's callback after its unregistration returned, having
// chosen the event's registrations just before: the new registration's delivery of that event is
// a repeat, also when the next build renews again. Once the repeat window has passed, a build
// closes it: the same number is handled again, as outside a renewal.
TEST_F(StoreLibEvents, AnOldRegistrationsLateCallbackIsNotRepeatedByTheNewOne) {
  for (const bool renewAgain : {false, true}) {
    SCOPED_TRACE(renewAgain ? "the next build renews again" : "the next build keeps it");
    again();
    qev::testing::setRepeatWindow(std::chrono::seconds(2));
    Json::Value f = twoControllers();
    f["callbackDelayMs"] = 300;
    use(f);
    ASSERT_EQ(lib().qevStoreInit(), 1);
    lib().cacheBuild("All");
    ASSERT_EQ(registerFor({0, 1}), 1);
    f["controllers"].append(another(f, 4));
    use(f);
    // Raised while the old registration is being dropped: both are chosen for it, and the old one
    // is called after its unregistration returned.
    ASSERT_EQ(renewHolding({0, 1, 4}, 0, 2,
                           [&] {
                             _SL_EVENT_DETAIL_T n = notification(0, 0x0020, 2, 0x0C, 0, {}, "late");
                             n.evt.seqNum = 801;
                             EXPECT_EQ(qevtest::StoreLibStandIn::get().raise(&n, 0), 0);
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           }),
              1);
    const std::vector<uint32_t> next =
        renewAgain ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0, 1, 4};
    EXPECT_EQ(registerFor(next), 1);
    qevtest::StoreLibStandIn::get().drain();
    EXPECT_EQ(descriptions(), std::vector<std::string>({"late"}));

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(registerFor(next), 1);
    _SL_EVENT_DETAIL_T alike = notification(0, 0x0020, 2, 0x0C, 0, {}, "numbered alike");
    alike.evt.seqNum = 801;
    EXPECT_EQ(AENCallBack(&alike), 0);
    EXPECT_EQ(descriptions(), std::vector<std::string>({"late", "numbered alike"}));
  }
}

// After three failed unregistrations the registration is still with the library and its events
// are stopped: a later registration unregisters it first and then works, or says it failed.
TEST_F(StoreLibEvents, ARegistrationAfterFailedUnregistrationsWorksOrSaysItFailed) {
  struct Case {
    const char* times;  // failures of the unregister command
    int registered;
    bool delivered;
  };
  for (const Case& c : {Case{"3", 1, true}, Case{"-1", 0, false}}) {
    SCOPED_TRACE(c.times);
    std::string json = kTwoControllers;
    std::string failures = R"(, "failures": [{"command": "0/2", "status": 1)";
    if (std::string(c.times) != "-1") failures += std::string(R"(, "times": )") + c.times;
    json.insert(json.rfind('}'), failures + "}]");
    qev::testing::resetStoreLibEvents();
    Consumer::get().got.clear();
    loaded(json);
    qevSASLSIEvent* events = qevSASLSIEvent::getInstance();
    ASSERT_EQ(registerFor({0, 1}), 1);
    EXPECT_NE(events->UnregisterForAEN(), 0);
    EXPECT_EQ(registerFor({0, 1}), c.registered);
    EXPECT_TRUE(events->isRegistered());
    raise(notification(0, 0x0020, 2, 0x0C, 0, {}, "after"));
    EXPECT_EQ(Consumer::get().events().size(), c.delivered ? 1u : 0u);
    if (!c.delivered) continue;
    // The old registration is gone from the library: only the new one delivers.
    qevtest::StoreLibStandIn::get().drain();
    EXPECT_EQ(Consumer::get().events().size(), 1u);
    EXPECT_EQ(events->UnregisterForAEN(), 0);
    EXPECT_EQ(raise(notification(0, 0x0020, 2, 0x0C, 0, {}, "none")), -1);
  }
}

// A renewal for a changed set of controllers: an event of a controller that stays listed reaches
// the consumer once, whether it comes while the new registration is being made (the old one
// still delivers) or while both are with the library (both deliver it), and whether or not the
// library replays from the start sequence numbers.
TEST_F(StoreLibEvents, ARenewalLosesNoEventOfAStayingControllerAndRepeatsNone) {
  for (const bool replays : {false, true}) {
    SCOPED_TRACE(replays ? "replaying library" : "live library");
    again();
    Json::Value f = twoControllers();
    f["replayEvents"] = replays;
    use(f);
    ASSERT_EQ(lib().qevStoreInit(), 1);
    lib().cacheBuild("All");
    ASSERT_EQ(registerFor({0, 1}), 1);
    ASSERT_EQ(raiseNamed(0, "before"), 0);

    // Controller 4 is added: the event comes while the new registration's command runs.
    f["controllers"].append(another(f, 4));
    use(f);
    ASSERT_EQ(renewHolding({0, 1, 4}, 0, 1,
                           [&] { EXPECT_EQ(raiseNamed(1, "during the registration"), 0); }),
              1);

    // Controller 4 goes again: the event comes while the old registration is being dropped.
    f["controllers"].removeIndex(2, nullptr);
    use(f);
    ASSERT_EQ(
        renewHolding({0, 1}, 0, 2, [&] { EXPECT_EQ(raiseNamed(0, "while both deliver"), 0); }), 1);
    EXPECT_EQ(raiseNamed(1, "after"), 0);
    qevtest::StoreLibStandIn::get().drain();
    // Notifications numbered apart from the library's (here: none) are never taken for repeats.
    _SL_EVENT_DETAIL_T unnumbered = notification(0, 0x0020, 2, 0x0C, 0, {}, "unnumbered");
    EXPECT_EQ(AENCallBack(&unnumbered), 0);
    EXPECT_EQ(AENCallBack(&unnumbered), 0);
    EXPECT_EQ(descriptions(),
              std::vector<std::string>({"before", "during the registration", "while both deliver",
                                        "after", "unnumbered", "unnumbered"}));
    EXPECT_EQ(count(0, 2), 2u) << "each old registration dropped";
  }
}

// The storage manager's stop during a renewal: once the command in flight has returned, the
// renewal sends nothing more (whichever command it was in), and the shutdown's unregistration
// keeps its three attempts.
TEST_F(StoreLibEvents, AStopDuringARenewalSendsNoFurtherCommand) {
  struct Case {
    uint8_t type, code;
    const char* what;
  };
  // clang-format off
  const Case cases[] = {{7, 0, "the added controller's sequence number"}, {0, 1, "the new registration"}, {0, 2, "the old registration's unregistration"}};
  // clang-format on
  qevtest::FakeStorageManager manager;  // the storage manager, as the binding sees it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    again();
    manager.setStopping(false);
    Json::Value f = twoControllers();
    f["failures"][0]["command"] = "0/2";  // every unregistration fails
    f["failures"][0]["status"] = 1;
    use(f);
    ASSERT_EQ(lib().qevStoreInit(), 1);
    lib().cacheBuild("All");
    qevSASLSIEvent* events = qevSASLSIEvent::getInstance();
    ASSERT_EQ(registerFor({0, 1}), 1);
    f["controllers"].append(another(f, 4));
    use(f);

    qevStoreLibInterface::setStopToken(qevStorageStopToken(&manager));
    const int renewed = renewHolding({0, 1, 4}, c.type, c.code, [&] {
      manager.setStopping(true);
      loader_.clearSeen();
    });
    manager.setStopping(true);
    EXPECT_NE(renewed, -2) << "the renewal sent no such command";
    EXPECT_TRUE(loader_.seen().empty()) << loader_.seen().size() << " further commands";

    EXPECT_NE(events->UnregisterForAEN(), 0);
    EXPECT_EQ(loader_.seen(0, 2).size(), 3u) << "the shutdown's own attempts";
    EXPECT_EQ(loader_.seen().size(), 3u);
    qevStoreLibInterface::setStopToken(qevStorageStopToken());
  }
}

// ---- The registration a storage build makes: the controllers the factory holds objects for.

class StoreLibEventsOfABuild : public StoreLibEvents {
 protected:
  void SetUp() override {
    StoreLibEvents::SetUp();
    qev::testing::resetMegaRAIDControllerClass();
    qev::testing::resetMegaRAIDControllerFactory();
  }
  void TearDown() override {
    qevSASLSIEvent::getInstance()->UnregisterForAEN();
    qevMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    qev::testing::resetMegaRAIDControllerFactory();
    StoreLibEvents::TearDown();
  }
  // A fresh factory, controller class and library state for the next case of a table.
  void fresh() {
    qevSASLSIEvent::getInstance()->UnregisterForAEN();
    qevMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    qev::testing::resetMegaRAIDControllerClass();
    qev::testing::resetMegaRAIDControllerFactory();
    again();
  }
  // The MegaRAID part of one storage build: the factory's discovery (its cache refresh, then its
  // controllers matched to that answer), between(), then each controller's record and its
  // registration.
  void build(const std::function<void()>& between = [] {}) {
    std::vector<IqevStorageController*> out;
    ASSERT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(out), 0);
    between();
    for (IqevStorageController* c : out) {
      qevStorageControllerInfo info;
      c->discoverInventory(info);
      c->enableEvents();
      c->release();
    }
  }
  // A battery event that the controller object of ctrl only notes, in a debug line naming it; the
  // library's answer (-1: no registration covers ctrl).
  int battery(uint32_t ctrl, const std::string& name) {
    return raise(notification(ctrl, 0x0008, 0, 0x60, 0, {}, name.c_str()));
  }
  // The battery event was analysed by the controller object with that serial number.
  bool analysed(const std::string& name, const std::string& serial) {
    return log_.logged("Ignoring BBU event (96: " + name + ") class [2] received for controller [" +
                       serial + "].");
  }
};

// The library's list changes between the factory's refresh and the registration of one build: a
// controller is added, or controller 0 is reset under the id 5. The new id is registered only at
// the build that gives a controller object that id: until then the library keeps its events
// (none is taken and dropped), while every controller with an object keeps its events, each
// analysed by that controller. A build that changes nothing sends the library no command for the
// registration.
TEST_F(StoreLibEventsOfABuild, TheRegistrationCoversTheControllersWithAnObject) {
  struct Case {
    const char* what;
    uint32_t id;         // the id the library lists anew
    const char* serial;  // of the controller listed under it
  };
  // clang-format off
  const Case cases[] = {{"a controller added", 4, "SV-4"}, {"controller 0 reset under another id", 5, "SV-0"}};
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    Json::Value f = twoControllers();
    use(f);
    build();
    ASSERT_TRUE(log_.logged("AEN Registration successful for [2] LSI MR controllers."));
    const unsigned lists = count(0, 3), registration = count(7, 0) + count(0, 1) + count(0, 2);
    build();
    EXPECT_EQ(count(0, 3) - lists, 1u) << "the factory's refresh only";
    EXPECT_EQ(count(7, 0) + count(0, 1) + count(0, 2), registration);

    Json::Value changed = f;
    if (c.id == 4)
      changed["controllers"].append(another(f, 4));
    else
      changed["controllers"][0]["id"] = c.id;
    log_.clear();
    build([&] { use(changed); });
    EXPECT_FALSE(log_.logged("AEN Registration successful"));
    EXPECT_EQ(battery(c.id, "before its object"), -1) << "registered before any object has its id";
    EXPECT_EQ(battery(1, "meanwhile"), 0);
    EXPECT_TRUE(analysed("meanwhile", "SV-1"));

    build();
    EXPECT_EQ(battery(c.id, "with its object"), 0);
    EXPECT_TRUE(analysed("with its object", c.serial));
    EXPECT_EQ(battery(1, "still"), 0);
    EXPECT_TRUE(analysed("still", "SV-1"));
  }
}

// The factory's refresh cannot read the controller list: it keeps its controllers, so the
// registration stays as it is and controller 4, added after initialisation, keeps its events.
TEST_F(StoreLibEventsOfABuild, AFailedListQueryKeepsTheRegistration) {
  Json::Value f = twoControllers();
  use(f);
  build();
  f["controllers"].append(another(f, 4));
  use(f);
  build();
  EXPECT_TRUE(log_.logged("AEN Registration successful for [3] LSI MR controllers."));
  const unsigned registrations = count(0, 1), unregistrations = count(0, 2);

  Json::Value failing = f;
  failing["failures"][0]["command"] = "0/3";
  failing["failures"][0]["status"] = "0x8009";
  failing["failures"][0]["times"] = 1;
  use(failing);
  build();
  EXPECT_TRUE(log_.logged("The controller list query failed"));
  EXPECT_EQ(count(0, 1), registrations);
  EXPECT_EQ(count(0, 2), unregistrations);
  EXPECT_EQ(battery(4, "added"), 0);
  EXPECT_TRUE(analysed("added", "SV-4"));
}

}  // namespace
