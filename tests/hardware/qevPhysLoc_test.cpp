// Physical-location factory, fallback and the two platform implementations.
//
// The factory's choice and each platform object's Initialize are once per process; every case
// starts and ends with both undone (PhysLocTest), so the cases run in any order in one process.
// Cases named Real* load the stand-in location libraries by bare name; ctest gives them
// LD_LIBRARY_PATH.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "hardware/qevMockPhysLocInterface.h"
#include "hardware/qevPhysLocInterface.h"
#include "hardware/qevPlatformPhysLoc.h"
#include "support/hardware_fakes.h"

namespace {

using qevtest::FakeLoader;
using qevtest::HostFacts;
using qevtest::LogCapture;
using qevtest::ScopedLoader;

// Sixteen digits because a location code has 64 bits, four to a digit. The text equals the print
// of a code with all bits set, so the cases give the in-process library other codes.
const char kFF[] = "FFFFFFFFFFFFFFFF";

// In-process location library: records the last record, answers a settable code and result.
std::atomic<int> fakeInitCalls{0};
// A value other than 0 makes fakeEncode refuse with that value, so a case can follow one number
// from the library into the log line or the returned result.
std::atomic<int> fakeResult{0};
std::atomic<unsigned long long> fakeCode{31};
// Fills the record with a recognisable value, so that a place the caller does not set afterwards
// is not mistaken for a real zero. The counter is not put back by reset(), so a case that needs it
// compares two readings.
int fakeInitData(physloc_data_t* r, int) {
  ++fakeInitCalls;
  memset(r->bytes, 0xEE, sizeof r->bytes);
  return 0;
}
// The record is not looked at; the answer depends on fakeResult and fakeCode alone. On refusal the
// function returns before it writes, so *code keeps what the caller had there and the caller has
// to go by the result.
int fakeEncode(physloc_data_t*, uint64_t* code) {
  if (fakeResult != 0) return fakeResult;
  *code = fakeCode;
  return 0;
}

// Leaving a symbol out makes its lookup fail while the open still succeeds, which is how the
// missing-symbol cases get a library that loads but cannot be used. The casts are there because
// symbol lookup deals in void pointers.
void addFakeLibrary(FakeLoader& loader, const std::string& name, bool withInit = true,
                    bool withEncode = true) {
  std::map<std::string, void*> symbols;
  if (withInit) symbols["physloc_init_data"] = reinterpret_cast<void*>(&fakeInitData);
  if (withEncode) symbols["physloc_encode"] = reinterpret_cast<void*>(&fakeEncode);
  loader.add(name, symbols);
}

// The places the stand-in libraries pack into the code (see sim/physloc/qev_sim_physloc.c).
struct Record {
  // The number in a field's name is the record place it shows, as the printed form below also
  // says. The mark tells which library answered: the first family's cases expect 0x8135, the
  // second family's 0x9446.
  unsigned kind, b4, b5, b8, b11, b13, mark;
  bool operator==(const Record& o) const {
    return kind == o.kind && b4 == o.b4 && b5 == o.b5 && b8 == o.b8 && b11 == o.b11 &&
           b13 == o.b13 && mark == o.mark;
  }
};
// Lets a failed comparison show the places by number. The mark comes last because std::hex stays
// in force on the stream, and the places before it have to print in decimal.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{kind " << r.kind << ", 4:" << r.b4 << " 5:" << r.b5 << " 8:" << r.b8
            << " 11:" << r.b11 << " 13:" << r.b13 << " mark " << std::hex << r.mark << "}";
}
// Cuts the code from the top: one byte each for kind and the five places, then sixteen bits of
// mark. "0301050103EE8135" gives kind 3, places 1, 5, 1, 3, 0xEE and mark 0x8135. A "no location"
// answer is sixteen digits too, so it passes the length check and shows up as a kind of 255.
Record decode(const std::string& pl) {
  EXPECT_EQ(pl.size(), 16u) << pl;
  unsigned long long v = strtoull(pl.c_str(), nullptr, 16);
  return {unsigned(v >> 56 & 0xFF), unsigned(v >> 48 & 0xFF), unsigned(v >> 40 & 0xFF),
          unsigned(v >> 32 & 0xFF), unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF),
          unsigned(v & 0xFFFF)};
}
const unsigned U = 0xEE;  // a place the system left as the library's init wrote it

// Undoes the factory's choice, the families' loaded libraries and the in-process library's
// settings before and after each case.
class PhysLocTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs from both ends, so a case does not depend on how the one before it finished. At TearDown
  // the case's local loader and host facts are already destroyed, since they live in the test
  // body.
  static void reset() {
    qev::testing::resetPhysLocFactory();
    qev::testing::resetPhysLocFamilies();
    fakeResult = 0;
    fakeCode = 31;
  }
};
using PhysLocFactory = PhysLocTest;
using PhysLocFallback = PhysLocTest;
using PhysLocFirstFamily = PhysLocTest;
// The parameter comes in through WithParamInterface because PhysLocTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
template <typename T>
class PhysLocParamTest : public PhysLocTest, public ::testing::WithParamInterface<T> {};

// ---- Factory.

TEST_F(PhysLocFactory, FirstFamilyLoadsItsLibraryOnceAndKeepsThePointer) {
  HostFacts host("7305PID94617702", {});
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so");
  // Declared after the loader it points to, so it is destroyed first and the loader outlives its
  // use. The other cases keep the same order.
  ScopedLoader scoped(&loader);
  qevPhysLocInterface* first = qevPhysLocFactory::getPhysLocInterface();
  EXPECT_EQ(first, qevZVPhysLocInterface::getInstance());
  // The second call has to give the same pointer without another open, which the count of 1 below
  // confirms.
  EXPECT_EQ(qevPhysLocFactory::getPhysLocInterface(), first);
  EXPECT_EQ(loader.opens("libkt8135.so"), 1);
  EXPECT_EQ(loader.lastFlags(), RTLD_LAZY | RTLD_GLOBAL);
  EXPECT_EQ(first->getPhysLocLibraryName(), "libkt8135.so");
}

// The name serves two kinds of case: the parameterised one here and a plain TEST_F further down.
// The plain one runs once, without a parameter, so it must not call GetParam().
class PhysLocSecondFamily : public PhysLocParamTest<const char*> {};
TEST_P(PhysLocSecondFamily, GetsTheSecondImplementation) {
  HostFacts host(GetParam(), {});
  FakeLoader loader;
  addFakeLibrary(loader, "libkt9446.so");
  ScopedLoader scoped(&loader);
  EXPECT_EQ(qevPhysLocFactory::getPhysLocInterface(), qevRQMWPhysLocInterface::getInstance());
  EXPECT_EQ(loader.opens("libkt9446.so"), 1);
}
INSTANTIATE_TEST_SUITE_P(Families, PhysLocSecondFamily,
                         ::testing::Values("7305PID94718824", "7305PID94718813"));

// Exact, case-sensitive comparison of the whole family text; the warning shows it as read.
class PhysLocUnknownFamily : public PhysLocParamTest<const char*> {};
// Both libraries are on offer, so the fallback can come from the family text alone, and the empty
// list of opened files shows that neither was tried. The values differ from a known family by a
// trailing blank or by letter case, or are empty or unrelated.
TEST_P(PhysLocUnknownFamily, GetsTheFallbackWithTheFamilyInTheWarning) {
  LogCapture log;
  HostFacts host(GetParam(), {});
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so");
  addFakeLibrary(loader, "libkt9446.so");
  ScopedLoader scoped(&loader);
  EXPECT_EQ(qevPhysLocFactory::getPhysLocInterface(), qevMockPhysLocInterface::getInstance());
  // The brackets make odd values visible: the trailing blank shows as "[7305PID94617702 ]" and the
  // empty text as "[]".
  EXPECT_EQ(log.count(std::string("PL_FACT: Unable to determine platform type [") + GetParam() +
                      "]. Physical location will be reported by QEV as FFFFFFFFFFFFFFFF for all "
                      "FRUs."),
            1);
  EXPECT_TRUE(loader.openedFiles().empty());
}
INSTANTIATE_TEST_SUITE_P(Families, PhysLocUnknownFamily,
                         ::testing::Values("7305PID94617702 ", "7305pid94617702", "", "Other"));

TEST_F(PhysLocFactory, AbsentLibraryGivesTheFallbackForTheLifeOfTheProcess) {
  LogCapture log;
  // The address has a usable GeoID, so the "no location" answer at the end is due to the fallback
  // and not to an unknown address.
  HostFacts host("7305PID94617702", {{"0000:3b:00.0", "r001u05p1i03"}});
  FakeLoader loader;
  ScopedLoader scoped(&loader);
  qevPhysLocInterface* pl = qevPhysLocFactory::getPhysLocInterface();
  EXPECT_EQ(pl, qevMockPhysLocInterface::getInstance());
  EXPECT_EQ(log.count("ZVPL_INTF: Failed to load physical location library [libkt8135.so]: "
                      "(libkt8135.so: cannot open shared object file"),
            1);
  EXPECT_EQ(log.count("PL_FACT: Physical location will be reported by QEV as FFFFFFFFFFFFFFFF "
                      "for all FRUs."),
            1);
  addFakeLibrary(loader, "libkt8135.so");  // installed later: not tried again
  EXPECT_EQ(qevPhysLocFactory::getPhysLocInterface(), pl);
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:3b:00.0"), kFF);
  EXPECT_EQ(loader.opens("libkt8135.so"), 1);
}

// One row of the symbol cases: which function the library offers, and the name of the one it
// lacks. That name is expected in the log line and also becomes part of the test's name.
struct MissingSymbol {
  bool withInit, withEncode;
  const char* symbol;
};
class PhysLocMissingSymbol : public PhysLocParamTest<MissingSymbol> {};
TEST_P(PhysLocMissingSymbol, ClosesTheLibraryAndFallsBack) {
  LogCapture log;
  HostFacts host("7305PID94617702", {});
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so", GetParam().withInit, GetParam().withEncode);
  ScopedLoader scoped(&loader);
  EXPECT_EQ(qevPhysLocFactory::getPhysLocInterface(), qevMockPhysLocInterface::getInstance());
  EXPECT_EQ(log.count(std::string("PL_INTF: Failed to find address of symbol [") +
                      GetParam().symbol + "]: (undefined symbol: " + GetParam().symbol + ")"),
            1);
  // The open succeeded before the lookup failed, so the library has to be released again; exactly
  // one close means it is neither left open nor closed twice.
  EXPECT_EQ(loader.closes(), 1);
}
INSTANTIATE_TEST_SUITE_P(Symbols, PhysLocMissingSymbol,
                         ::testing::Values(MissingSymbol{false, true, "physloc_init_data"},
                                           MissingSymbol{true, false, "physloc_encode"}),
                         [](const ::testing::TestParamInfo<MissingSymbol>& i) {
                           // Test name suffixes may hold only letters, digits and underscores and
                           // must differ from each other; the symbol names meet both conditions.
                           return std::string(i.param.symbol);
                         });

// The facts and the loader are in place before the first thread starts. Eight threads then race
// for the first call, and a single open shows that one of them did the loading while the others
// got its result.
TEST_F(PhysLocFactory, ConcurrentFirstCallsInitialiseOnceAndAgree) {
  HostFacts host("7305PID94617702", {});
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so");
  ScopedLoader scoped(&loader);
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock. The index is captured by value because the loop goes on changing it.
  std::vector<qevPhysLocInterface*> got(8);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = qevPhysLocFactory::getPhysLocInterface(); });
  // All joins come before the results are read, as an element may still be unwritten until its
  // thread has ended.
  for (auto& t : threads) t.join();
  for (auto* p : got) EXPECT_EQ(p, qevZVPhysLocInterface::getInstance());
  EXPECT_EQ(loader.opens("libkt8135.so"), 1);
}

// ---- Fallback.

TEST_F(PhysLocFallback, AnswersNoLocationForAnyArguments) {
  LogCapture log;
  // No host facts or loader are set up here, because the fallback's expected answers depend on
  // neither.
  qevMockPhysLocInterface* m = qevMockPhysLocInterface::getInstance();
  EXPECT_EQ(m, __qevMockPhysLocInterface__getInstance());
  EXPECT_TRUE(m->Initialize());
  for (const char* a : {"0000:3b:00.0", "", "junk"}) {
    EXPECT_EQ(m->getPCIeSlotForIOSlot(a), "0");
    EXPECT_EQ(m->getPhysLocForIOSlot(a), kFF);
    EXPECT_EQ(m->getPhysLocForNetworkAdapter(a), kFF);
    EXPECT_EQ(m->getPhysLocForChassisDriveSlot(a, 1), kFF);
    EXPECT_EQ(m->getPhysLocForExternalDrive(a), kFF);
    EXPECT_EQ(m->getPhysLocForChassisStorageBackplane(a, 1), kFF);
    // The code -3 sets the fallback apart: the first family's cases below expect -1 for a
    // malformed address and -2 for an unknown one.
    EXPECT_EQ(m->checkPCIDevicesLocatedInSameChassis(a, a), -3);
    EXPECT_EQ(m->checkIfPCICardIsOnBoard(a), -4);
    // Starts with a text of its own, so the check after the call can tell an untouched output from
    // one that was cleared.
    std::string chassis = "kept";
    EXPECT_EQ(m->getChassisLocationForIOSlot(a, chassis), -4);
    EXPECT_EQ(chassis, "kept");
  }
  EXPECT_EQ(m->getPhysLocLibraryName(), "Mock-PL library");
  EXPECT_TRUE(log.lines().empty());
}

// ---- First family.

const std::map<std::string, std::string> kFirstHost = {
    {"0000:3b:00.0", "r001u05p1i03"}, {"0000:3b:00.1", "r001u05p1i00"},
    {"0000:5e:00.0", "r001u05p2i07"}, {"0000:86:00.0", "r001u06p1i03"},
    {"0000:af:00.0", "r300u05p1i03"}, {"0000:d8:00.0", "r000u05p1i03"},
    {"0000:d9:00.0", "bad"}};

// Initialises the first family directly, past the factory. With a fake, the loader is in force
// only until this function returns, which is enough because the symbols are looked up during
// Initialize. Without one, whatever loader the caller has in force is used. The pointer is the
// shared instance, so the caller must not delete it.
qevPhysLocInterface* firstFamily(FakeLoader* fake = nullptr) {
  std::unique_ptr<ScopedLoader> scoped(fake ? new ScopedLoader(fake) : nullptr);
  qevPhysLocInterface* pl = qevZVPhysLocInterface::getInstance();
  EXPECT_TRUE(pl->Initialize());
  return pl;
}

TEST_F(PhysLocFirstFamily, SlotQuestionsComeFromTheGeoID) {
  HostFacts host("7305PID94617702", kFirstHost);
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so");
  qevPhysLocInterface* pl = firstFamily(&loader);
  // For "r001u05p1i03" the slot is the text after the i, "03", and the chassis is what stands
  // before the p, "r001u05". Slot "00" counts as on board and gives 2, another slot gives 3, and
  // no slot gives -4. The chassis question tells a malformed address, -1, from one without a
  // usable GeoID, -2.
  struct Case {
    const char* address;
    const char* slot;
    int onBoard, chassisResult;
    const char* chassis;
  } cases[] = {
      {"0000:3b:00.0", "03", 3, 0, "r001u05"}, {"0000:3b:00.1", "00", 2, 0, "r001u05"},
      {"0000:3B:00.0", "0", -4, -2, "kept"},  // passes the check, but the map keys are lower case
      {"0000:d9:00.0", "0", -4, -2, "kept"},  // GeoID of another form
      {"0000:3b:00.00", "0", -4, -1, "kept"},  {"0000:3b:00", "0", -4, -1, "kept"},
      {"0000;3b:00.0", "0", -4, -1, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(pl->getPCIeSlotForIOSlot(c.address), c.slot);
    EXPECT_EQ(pl->checkIfPCICardIsOnBoard(c.address), c.onBoard);
    // A fresh text for each row, so a chassis found for an earlier row cannot make a later one
    // pass.
    std::string chassis = "kept";
    EXPECT_EQ(pl->getChassisLocationForIOSlot(c.address, chassis), c.chassisResult);
    EXPECT_EQ(chassis, c.chassis);
  }
  // The GeoIDs are r001u05p1i03 and r001u05p2i07: a different p part still means the same chassis,
  // 2. The next line has u06 in place of u05 and gives 1.
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00.0", "0000:5e:00.0"), 2);
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00.0", "0000:86:00.0"), 1);
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00.0", "0000:3b:00.0"), 2);
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00.0", "0000:01:00.0"), -2);
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00", "0000:3b:00.0"), -1);
}

TEST_F(PhysLocFirstFamily, CodeIsPrintedWithSixteenUpperCaseDigitsAndRefusalsGiveNoLocation) {
  LogCapture log;
  HostFacts host("7305PID94617702", kFirstHost);
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so");
  qevPhysLocInterface* pl = firstFamily(&loader);
  // 31 is 1F in hex, so fourteen leading zeros are expected. The next code has its top bit set and
  // checks that all 64 bits are printed as unsigned.
  fakeCode = 31;
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:3b:00.0"), "000000000000001F");
  fakeCode = 0xABCDEF0123456789ULL;
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:3b:00.0"), "ABCDEF0123456789");
  // The log shows the GeoID parts as text, "001" and "05", while the refusal line below shows them
  // as numbers, 1 and 5, after conversion. The last item stays NA for an I/O slot.
  EXPECT_EQ(log.count("ZVPL_INTF: PCI address [0000:3b:00.0]: [3] - {001, 05, 1, 03, NA} - PL: "
                      "[ABCDEF0123456789]"),
            1);
  fakeResult = 9;
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:3b:00.0"), kFF);
  EXPECT_EQ(log.count("Failed to encode physical location for PCI address [0000:3b:00.0]. (9) "
                      "[1, 5, 1, 3, NA]"),
            1);
  fakeResult = 0;
  // No GeoID: physlocEncode's own count check, with an empty list.
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:01:00.0"), kFF);
  EXPECT_EQ(log.count("Failed to determine physical location for PCI address [0000:01:00.0]. "
                      "(0, [])"),
            1);
  // Starts at a value that none of the calls below is expected to give, so a result that was not
  // written would be noticed.
  physloc_rtn_t rtn = -1;
  // physlocEncode is called through the concrete class. The cast is valid because firstFamily()
  // returns exactly this class's instance.
  auto* zv = static_cast<qevZVPhysLocInterface*>(pl);
  // Three parts are refused with result 1; a first-family GeoID such as r001u05p1i03 has four.
  // With four parts the library's own result is passed on, first 7 and then 0.
  EXPECT_EQ(zv->physlocEncode("x", {"1", "2", "3"}, 3, &rtn, "NA"), kFF);
  EXPECT_EQ(rtn, 1);
  fakeResult = 7;
  EXPECT_EQ(zv->physlocEncode("x", {"1", "2", "3", "4"}, 3, &rtn, "NA"), kFF);
  EXPECT_EQ(rtn, 7);
  fakeResult = 0;
  EXPECT_EQ(zv->physlocEncode("x", {"1", "2", "3", "4"}, 3, &rtn, "NA"), "ABCDEF0123456789");
  EXPECT_EQ(rtn, 0);
}

TEST_F(PhysLocFirstFamily, AfterUnInitializeNoCallReachesTheClosedLibrary) {
  HostFacts host("7305PID94617702", kFirstHost);
  FakeLoader loader;
  addFakeLibrary(loader, "libkt8135.so");
  ScopedLoader scoped(&loader);  // UnInitialize closes through the loader that opened
  qevPhysLocInterface* pl = firstFamily();
  fakeCode = 31;
  // Proves that the library answers before it is closed; otherwise the "no location" below could
  // have another cause.
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:3b:00.0"), "000000000000001F");
  pl->UnInitialize();
  // Read after the last permitted call. The count runs on over the whole process, so what matters
  // is that it does not grow.
  const int calls = fakeInitCalls;
  EXPECT_EQ(pl->getPhysLocForIOSlot("0000:3b:00.0"), kFF);
  EXPECT_EQ(fakeInitCalls, calls);
}

TEST_F(PhysLocFirstFamily, RealLibraryReceivesTheRecordPlaces) {
  LogCapture log;
  HostFacts host("7305PID94617702", kFirstHost);
  qevPhysLocInterface* pl = firstFamily();
  const unsigned M = 0x8135;
  // The calls run while the table is being built. Rack 300 does not fit in one byte: 300 - 256 =
  // 44 is what arrives in place 4. A drive bay puts the bay number in place 11 instead of the
  // slot, while a backplane keeps the slot there and has the box number in place 13.
  struct Case {
    const char* what;
    std::string pl;
    Record want;
  } cases[] = {
      // clang-format off
      {"I/O slot",     pl->getPhysLocForIOSlot("0000:3b:00.0"),                     {3, 1, 5, 1, 3, U, M}},
      {"rack 300",     pl->getPhysLocForIOSlot("0000:af:00.0"),                     {3, 44, 5, 1, 3, U, M}},
      {"add-in NIC",   pl->getPhysLocForNetworkAdapter("0000:3b:00.0"),             {3, 1, 5, 1, 3, U, M}},
      {"embedded NIC", pl->getPhysLocForNetworkAdapter("0000:3b:00.1"),             {59, 1, 5, 1, 0, 1, M}},
      {"bay 1",        pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 1),        {56, 1, 5, 1, 1, 3, M}},
      {"bay 10",       pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 10),       {56, 1, 5, 1, 10, 3, M}},
      {"external",     pl->getPhysLocForExternalDrive("0000:3b:00.0"),              {69, 1, 5, 1, 3, U, M}},
      {"box 2",        pl->getPhysLocForChassisStorageBackplane("0000:3b:00.0", 2), {64, 1, 5, 1, 3, 2, M}},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.pl), c.want) << c.what;

  // These calls also run as the table is built, so their log lines exist before the loop looks for
  // them. Each text must be found exactly once, so a new row must not cause a line that another
  // row already expects. The last backplane row has an unknown address and a bad box, and the
  // address is what gets reported.
  struct Refused {
    std::string pl;
    const char* line;
  } refused[] = {
      {pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 0),
       "Invalid internal drive bay # [0] for physical location encoding at PCI address "
       "[0000:3b:00.0]."},
      {pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 11), "Invalid internal drive bay # [11]"},
      {pl->getPhysLocForChassisDriveSlot("0000:01:00.0", 5),
       "Unexpected GeoID split size [0] at PCI address [0000:01:00.0] for chassis drive slot."},
      {pl->getPhysLocForChassisStorageBackplane("0000:3b:00.0", 3),
       "Invalid box number [3] for storage backplane connected to PCI address [0000:3b:00.0]."},
      {pl->getPhysLocForChassisStorageBackplane("0000:01:00.0", 3),
       "Unexpected GeoID split size [0] at PCI address [0000:01:00.0] for storage backplane."},
      {pl->getPhysLocForNetworkAdapter("0000:01:00.0"),
       "Unexpected GeoID split size [0] at PCI address [0000:01:00.0] for network adapter."},
      {pl->getPhysLocForNetworkAdapter("0000:3b:0.1"),
       "Network controller PCI address is invalid. ([0000:3b:0.1])"},
      {pl->getPhysLocForIOSlot("0000:3b:00.00"),
       "I/O controller PCI address is invalid. ([0000:3b:00.00])"},
      {pl->getPhysLocForExternalDrive("0000:3b:00"),
       "Storage controller PCI address is invalid. ([0000:3b:00])"},
      {pl->getPhysLocForIOSlot("0000:d8:00.0"),  // rack 0: the stand-in refuses with 4
       "Failed to encode physical location for PCI address [0000:d8:00.0]. (4) [0, 5, 1, 3, NA]"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(r.pl, kFF) << r.line;
    EXPECT_EQ(log.count(std::string("ZVPL_INTF: ") + r.line), 1) << r.line;
  }
  // Only the box line: with a usable GeoID the count check passes first.
  EXPECT_EQ(log.count("Unexpected GeoID split size [4]"), 0);
}

TEST_F(PhysLocFirstFamily, RealLibraryConcurrentCallsEachGetTheirOwnResult) {
  HostFacts host("7305PID94617702", kFirstHost);
  qevPhysLocInterface* pl = firstFamily();
  const std::string a = pl->getPhysLocForIOSlot("0000:3b:00.0");
  const std::string b = pl->getPhysLocForChassisDriveSlot("0000:5e:00.0", 4);
  // If the two answers were equal, a mix-up between threads could not be seen and the loop would
  // prove nothing.
  ASSERT_NE(a, b);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Odd threads ask for the I/O slot and even ones for a drive bay, so two kinds of record are
    // built at the same time. Mismatches are only counted here and checked once after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (t % 2 ? pl->getPhysLocForIOSlot("0000:3b:00.0") != a
                  : pl->getPhysLocForChassisDriveSlot("0000:5e:00.0", 4) != b)
          ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// ---- Second family.

TEST_F(PhysLocSecondFamily, RealLibraryReceivesTheRecordPlacesAndTheFamilyRules) {
  LogCapture log;
  HostFacts host("7305PID94718813", {{"0000:3b:00.0", "r001i05s03"},
                                     {"0000:3b:00.1", "r001i05s00"},
                                     {"0000:5e:00.0", "r001i06s07"},
                                     {"0000:86:00.0", "r001u05p1i03"}});
  qevPhysLocInterface* pl = qevRQMWPhysLocInterface::getInstance();
  // An ASSERT, because the checks below mean nothing if the library did not load.
  ASSERT_TRUE(pl->Initialize());
  EXPECT_EQ(pl->getPhysLocLibraryName(), "libkt9446.so");
  const unsigned M = 0x9446;
  // A GeoID of this family, such as r001i05s03, has three parts, so place 8 keeps the value the
  // library's init wrote. Bays start at 0 here, not 1. Boxes 1 and 7 give the same record, since
  // the box number does not reach it.
  struct Case {
    const char* what;
    std::string pl;
    Record want;
  } cases[] = {
      // clang-format off
      {"I/O slot",     pl->getPhysLocForIOSlot("0000:3b:00.0"),                     {3, 1, 5, U, 3, U, M}},
      {"embedded NIC", pl->getPhysLocForNetworkAdapter("0000:3b:00.1"),             {48, 1, 5, U, 0, 1, M}},
      {"bay 0",        pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 0),        {45, 1, 5, U, 0, 0, M}},
      {"bay 3",        pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 3),        {45, 1, 5, U, 3, 0, M}},
      {"external",     pl->getPhysLocForExternalDrive("0000:3b:00.0"),              {61, 1, 5, U, 3, U, M}},
      {"box 1",        pl->getPhysLocForChassisStorageBackplane("0000:3b:00.0", 1), {53, 1, 5, U, 3, U, M}},
      {"box 7",        pl->getPhysLocForChassisStorageBackplane("0000:3b:00.0", 7), {53, 1, 5, U, 3, U, M}},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.pl), c.want) << c.what;
  EXPECT_EQ(log.count("RQMWPL_INTF: PCI address [0000:3b:00.0]: [3] - {001, 05, 03, NA} - PL: ["),
            1);
  // Bays 0 to 3 are valid in this family, so 4 and -1 lie just outside on either side. In the
  // first family bay 4 is accepted and 0 is refused.
  EXPECT_EQ(pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", 4), kFF);
  EXPECT_EQ(pl->getPhysLocForChassisDriveSlot("0000:3b:00.0", -1), kFF);
  EXPECT_EQ(log.count("RQMWPL_INTF: Invalid internal drive bay # [-1]"), 1);
  EXPECT_EQ(pl->getPCIeSlotForIOSlot("0000:3b:00.0"), "03");
  EXPECT_EQ(pl->checkIfPCICardIsOnBoard("0000:3b:00.1"), 2);
  EXPECT_EQ(pl->getPCIeSlotForIOSlot("0000:86:00.0"), "0");  // a first-family GeoID
  std::string chassis;
  EXPECT_EQ(pl->getChassisLocationForIOSlot("0000:3b:00.0", chassis), 0);
  EXPECT_EQ(chassis, "r001i05");
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00.0", "0000:3b:00.1"), 2);
  EXPECT_EQ(pl->checkPCIDevicesLocatedInSameChassis("0000:3b:00.0", "0000:5e:00.0"), 1);
}

}  // namespace
