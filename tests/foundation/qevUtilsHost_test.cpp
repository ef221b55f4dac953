/*
 * Checks how qevUtils learns about its host: SMBIOS family and manufacturer, the map from PCI
 * address to slot location, uname text, the localcli version and the interface addresses. A test
 * fills the fake host's fields, calls the static functions, then compares results, call counts and
 * captured log lines. SMBIOS must be initialized before the location map is built, because the
 * family decides how a designation is read and how a location is split. Facts stay cached in
 * static state, so tests that go through several families call resetHostFacts before loading the
 * next one.
 */
#include <gtest/gtest.h>
#include <regex.h>

#include <thread>

#include "foundation/qevUtils.h"
#include "support/fakes.h"
#include "support/host_fakes.h"

namespace {

using qevtest::FakeHostSystem;

// The family string selects two rules at once: kFirst goes with locations like r001u02p1i03, which
// split into four parts, while kSecond and kThird go with locations like r001i01s03, which split
// into three.
const char kFirst[] = "7305PID94617702";
const char kSecond[] = "7305PID94718813";
const char kThird[] = "7305PID94718824";

// Member order matters: scoped holds the address of host, so host is declared first and is
// destroyed after it.
class HostFactsTest : public ::testing::Test {
 protected:
  FakeHostSystem host;
  qevtest::ScopedHostSystem scoped{&host};
  qevtest::LogCapture log;

  // Replaces the system records and initializes SMBIOS, but clears nothing already cached, so a
  // second family within one test needs resetHostFacts first.
  void loadWithFamily(const char* family) {
    host.systemInfo = {FakeHostSystem::system("Maker Inc.", family)};
    qevUtils::initializeSMBIOS();
  }
};

TEST_F(HostFactsTest, FactsAreReadOnceAndCachedEvenWhenEmpty) {
  // Two system records are offered; the expectations below hold just for the first, so the second
  // must not replace its values.
  host.systemInfo = {FakeHostSystem::system("Maker Inc.", kFirst),
                     FakeHostSystem::system("Other", kSecond)};
  qevUtils::initializeSMBIOS();
  EXPECT_EQ(log.count("SMBIOS table initiated"), 1);
  EXPECT_EQ(qevUtils::getPlatformFamily(), kFirst);
  EXPECT_EQ(qevUtils::getSystemManufacturer(), "Maker Inc.");
  EXPECT_EQ(qevUtils::getPlatformFamily(), kFirst);
  // Three getter calls share a single fetch of the record, and the family is logged once.
  EXPECT_EQ(host.recordCalls[1], 1);
  EXPECT_EQ(log.count("platformFamily is [7305PID94617702]"), 1);
}

// A failed initialization is final: the getters answer empty, and so does the location map, even
// after the host recovers.
TEST_F(HostFactsTest, WithoutSmbiosEverythingIsEmptyForLife) {
  host.smbiosInitResult = -1;
  qevUtils::initializeSMBIOS();
  EXPECT_EQ(log.count("QEV_UTILS: Error starting SMBIOS table, Error : 2 , Reason : No such file"),
            1);
  EXPECT_EQ(qevUtils::getPlatformFamily(), "");
  // The host now works and has a record, yet the earlier empty answer stands and the record count
  // stays 0.
  host.smbiosInitResult = 0;
  host.systemInfo = {FakeHostSystem::system("Late", kFirst)};
  EXPECT_EQ(qevUtils::getPlatformFamily(), "");
  EXPECT_EQ(host.recordCalls[1], 0);
  EXPECT_EQ(log.count("SMBIOS module could not be initialized."), 1);

  qevUtils::initGeoIDMap();
  EXPECT_EQ(log.count("Unable to fetch SMBIOS record, so could not populate GeoID values"), 1);
  // Nothing was opened, so nothing may be released; after a successful start the map building
  // releases the table once.
  EXPECT_EQ(host.smbiosDeinitCalls, 0);
  EXPECT_EQ(log.count("-----Printing GEoID PCIe location map-----"), 1);
  EXPECT_TRUE(qevUtils::geoIDMap.empty());
  // An address missing from the map reads "NotAvailable", which callers can tell apart from the
  // empty string stored for a device whose designation holds no location.
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:3b:00.0"), "NotAvailable");
  EXPECT_TRUE(qevUtils::getGeoIDInfo("0000:3b:00.0").empty());
}

TEST_F(HostFactsTest, NoSystemRecord) {
  qevUtils::initializeSMBIOS();
  EXPECT_EQ(qevUtils::getSystemManufacturer(), "");
  EXPECT_EQ(log.count("Could not retrieve system information from SMBIOS table."), 1);
}

// Builds the whole map for the first family: the key comes from segment, bus and the
// device/function byte, the value from the word in the designation that has the location form.
TEST_F(HostFactsTest, FirstFamilyMapFromDesignations) {
  loadWithFamily(kFirst);
  // The last byte holds the device in its upper five bits and the function in the lower three:
  // 0xff becomes 1f.7 and 0x01 becomes 00.1. Both empty slots therefore share the key
  // ffff:ff:1f.7.
  host.slots = {
      FakeHostSystem::slot("PCIe Slot 3 r001u02p1i03", 0, 0x3b, 0x00),
      FakeHostSystem::slot("Xr001u02p1i03", 0, 0x5e, 0x00),  // no word boundary before r
      FakeHostSystem::slot("Empty A r001u02p1i04", 0xffff, 0xff, 0xff),
      FakeHostSystem::slot("Empty B r001u02p1i05", 0xffff, 0xff, 0xff),
      FakeHostSystem::slot("Slot 6 r001u02p1i06", 0, 0x86, 0x00),
  };
  // The NIC has the same bus and function as Slot 6, so both produce the key 0000:86:00.0 and one
  // value has to give way.
  host.onboard = {FakeHostSystem::device("NIC r001u02p1i09 embedded", 0, 0x86, 0x00),
                  FakeHostSystem::device("LOM", 0, 0x18, 0x01)};
  qevUtils::initGeoIDMap();
  EXPECT_EQ(host.smbiosDeinitCalls, 1);
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:3b:00.0"), "r001u02p1i03");
  // The device is in the map with an empty value, since its designation did not match; it is not
  // treated as missing.
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:5e:00.0"), "");
  EXPECT_EQ(qevUtils::getGeoIDStr("ffff:ff:1f.7"), "r001u02p1i05");  // last empty slot wins
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:86:00.0"), "r001u02p1i09");  // on-board device wins
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:18:00.1"), "");
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:af:00.0"), "NotAvailable");
  EXPECT_GE(log.count("Error detecting GeoId : "), 2);
  EXPECT_EQ(log.count("designation: PCIe Slot 3 r001u02p1i03, segmentGroupNum: 0x0, busNum: "
                      "0x3b, evFuncNum: 0x0"),
            1);
  EXPECT_EQ(log.count("designation: LOM, segmentGroupNum: 0x0, busNum: 0x18, evFuncNum: 0x1"), 1);
  EXPECT_EQ(log.count("0000:3b:00.0       r001u02p1i03"), 1);

  // The parts stay text, so leading zeros survive: r001u02p1i03 gives 001, 02, 1 and 03.
  EXPECT_EQ(qevUtils::getGeoIDInfo("0000:3b:00.0"),
            (std::vector<std::string>{"001", "02", "1", "03"}));
  EXPECT_TRUE(qevUtils::getGeoIDInfo("0000:5e:00.0").empty());
  // An empty stored location goes on to the split and is reported with code 1, no match; an
  // address that is not in the map stops earlier with its own message.
  EXPECT_EQ(log.count("Error decoding GeoID []: [1] - ["), 1);
  EXPECT_TRUE(qevUtils::getGeoIDInfo("0000:af:00.0").empty());
  EXPECT_EQ(log.count("GeoID not available for PCI address [0000:af:00.0]."), 1);
  EXPECT_EQ(qevUtils::geoIDSplitExpression, "^r([0-9]{3})u([0-9]{2})p([0-9])i([0-9]{2})$");
}

// These families use no pattern to find the location: the word between the first and second blank
// is taken as it is, so "NIC r001i02s01 port one" gives r001i02s01.
TEST_F(HostFactsTest, SecondAndThirdFamilyTakeTextAfterFirstBlank) {
  for (const char* family : {kSecond, kThird}) {
    // Without the reset the second pass would still see the family cached by the first.
    qev::testing::resetHostFacts();
    loadWithFamily(family);
    host.slots = {FakeHostSystem::slot("Slot r001i01s03", 0, 0x3b, 0x00),
                  FakeHostSystem::slot("nodesignationblank", 0, 0x5e, 0x00)};
    host.onboard = {FakeHostSystem::device("NIC r001i02s01 port one", 0, 0x18, 0x00)};
    qevUtils::initGeoIDMap();
    EXPECT_EQ(qevUtils::getGeoIDStr("0000:3b:00.0"), "r001i01s03");
    // With no blank in the designation the whole text is stored, and the split further down then
    // yields nothing.
    EXPECT_EQ(qevUtils::getGeoIDStr("0000:5e:00.0"), "nodesignationblank");
    EXPECT_EQ(qevUtils::getGeoIDStr("0000:18:00.0"), "r001i02s01");
    EXPECT_EQ(qevUtils::getGeoIDInfo("0000:3b:00.0"),
              (std::vector<std::string>{"001", "01", "03"}));
    EXPECT_TRUE(qevUtils::getGeoIDInfo("0000:5e:00.0").empty());
  }
}

// The split of getGeoIDInfo answers as the compiled pattern would, on either form: the groups of
// a match, nothing otherwise (with the pattern's own no-match text in the debug line).
TEST_F(HostFactsTest, GeoIDSplitAgreesWithThePattern) {
  // The pattern as the C library matches it: on the text up to its first NUL.
  auto byPattern = [](const std::string& pattern, const std::string& text) {
    // The reference answer comes from the real regex library, so the split is compared with the
    // pattern itself and not with a hand-written list.
    regex_t re;
    EXPECT_EQ(regcomp(&re, pattern.c_str(), REG_EXTENDED), 0);
    // Slot 0 is the whole match, leaving four for groups. The three-group form leaves the last at
    // -1, where the loop stops.
    regmatch_t m[5];
    std::vector<std::string> groups;
    if (regexec(&re, text.c_str(), 5, m, 0) == 0) {
      for (int i = 1; i < 5 && m[i].rm_so != -1; ++i)
        groups.push_back(text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
    }
    regfree(&re);
    return groups;
  };
  // Near misses around both forms. '/' and ':' are the characters just below '0' and just above
  // '9', which a digit test off by one would accept. The explicit lengths keep embedded NULs in
  // the string; "\0003" is a NUL followed by '3', so that text ends one digit short.
  const std::string texts[] = {
      // clang-format off
      "r001u02p1i03", "r999u99p9i99", "r000i00s00", "r123i45s67",  // the two forms
      "", "r", "r001u02p1i0", "r001u02p1i033", "r01i02s03", "r0011i02s03",  // lengths
      "R001u02p1i03", "r001U02p1i03", "r001i02S03", "s001i02r03",  // letters
      "r00/u02p1i03", "r00:u02p1i03", "r001u0ap1i03",
      "r001i02s0 ", " r001i02s03", "r001u02p1i03\n", "r001i02s03\n", "r001u02p1i03 ", "xr001u02p1i03",
      std::string("r001u02p1i03\0x", 14), std::string("r001i02s03\0", 11), std::string("r001u02p1i0\0003", 13),  // a NUL ends it
      "r00\xd9\xa0u02p1i03", "r001i02s0\xef\xbc\x93",
      "r001u02p1i03r001u02p1i03", "r001i02s03r001i02s03",
      // clang-format on
  };
  // Counts non-empty answers, since two empty lists also compare equal and a split that never
  // matched could otherwise agree on most texts.
  int matched = 0;
  for (const char* family : {kFirst, kSecond}) {
    qev::testing::resetHostFacts();
    loadWithFamily(family);
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(family) + " [" + text.c_str() + "]");
      // Writing to the map directly bypasses the designation rules, so texts that no slot could
      // deliver reach the split too.
      qevUtils::geoIDMap["0000:3b:00.0"] = text;
      const std::vector<std::string> got = qevUtils::getGeoIDInfo("0000:3b:00.0");
      EXPECT_EQ(got, byPattern(qevUtils::geoIDSplitExpression, text));
      if (!got.empty()) ++matched;
    }
  }
  EXPECT_EQ(matched, 6);  // three of each form, one of them cut at a NUL
  EXPECT_GE(log.count("] - [No match]"), 1);
}

// An unknown family still gets its location found by the word pattern, but the split is refused,
// and the warning is repeated per call instead of being remembered.
TEST_F(HostFactsTest, UnknownFamilyWarnsOnEveryCall) {
  loadWithFamily("SOMETHING-ELSE");
  host.slots = {FakeHostSystem::slot("PCIe Slot 3 r001u02p1i03", 0, 0x3b, 0x00)};
  qevUtils::initGeoIDMap();
  ASSERT_EQ(qevUtils::getGeoIDStr("0000:3b:00.0"), "r001u02p1i03");
  EXPECT_TRUE(qevUtils::getGeoIDInfo("0000:3b:00.0").empty());
  EXPECT_TRUE(qevUtils::getGeoIDInfo("0000:3b:00.0").empty());
  EXPECT_EQ(
      log.count("Failed to decode GeoID [r001u02p1i03]: Unknown or unsupported platform type."), 2);
}

// Runs without loading a family, as the result depends on the text alone. Letters, digits and '_'
// continue a word and spoil the match, while a parenthesis or blank ends it.
TEST(GeoIdFromDesignation, WordBoundaries) {
  qevtest::FakeHostSystem host;
  qevtest::ScopedHostSystem scoped(&host);
  struct Case {
    const char* designation;
    const char* want;
  } cases[] = {
      {"PCIe Slot 3 r001u02p1i03", "r001u02p1i03"},
      {"r001u02p1i03", "r001u02p1i03"},
      {"(r123u45p6i78)", "r123u45p6i78"},
      {"Xr001u02p1i03", ""},
      {"r001u02p1i03X", ""},
      {"r001u02p1i03_", ""},
      {"r01u02p1i03", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qevUtils::getGeoIDFromDesignation(c.designation), c.want);
}

// The description joins the uname fields with blanks. Neither text is cached: once uname fails,
// both readers drop their earlier good answer.
TEST_F(HostFactsTest, HostNameAndDescription) {
  EXPECT_EQ(qevUtils::readHostName(), "host1");
  EXPECT_EQ(qevUtils::readHostOSDescription(),
            "VMkernel host1 7.0.3 #1 SMP Release build-1 x86_64");
  int type = 0;
  EXPECT_TRUE(qevUtils::getOSType(type));
  EXPECT_EQ(type, 104);
  host.unameFails = true;
  // Failure is a single blank, not an empty string, so a check with empty() would miss it.
  EXPECT_EQ(qevUtils::readHostName(), " ");
  EXPECT_EQ(qevUtils::readHostOSDescription(), " ");
  EXPECT_EQ(log.count("uname failed with error = 14"), 2);
}

// The version is kept once it is non-empty; an empty answer is not kept and the next call asks
// again.
TEST_F(HostFactsTest, OsVersionAndNameFromLocalcli) {
  qevtest::FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  const std::string versionCmd = "localcli system version get | grep -i Version:";
  const std::string productCmd = "localcli system version get | grep -i Product";
  shell.on(versionCmd, {0, "", nullptr});
  EXPECT_EQ(qevUtils::readHostOSVersion(), "");
  shell.on(versionCmd, {0, "   Version: 1.2.3\n", nullptr});
  EXPECT_EQ(qevUtils::readHostOSVersion(), "1.2.3");
  EXPECT_EQ(qevUtils::readHostOSVersion(), "1.2.3");
  shell.on(productCmd, {0, "   Product: Hyper Visor Server\n", nullptr});
  // Blanks inside the product name are removed as well as those around it.
  EXPECT_EQ(qevUtils::readHostOSName(), "HyperVisorServer");
  // Three version reads ran two commands: the empty one and the one that filled the cache.
  EXPECT_EQ(shell.commands(), (std::vector<std::string>{versionCmd, versionCmd, productCmd}));
}

// Status -1 means the command could not be started. It is logged on both version calls, because a
// failure leaves nothing cached.
TEST_F(HostFactsTest, OsVersionStartFailureLogsAndRetries) {
  qevtest::FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  shell.setDefaultStatus(-1);
  EXPECT_EQ(qevUtils::readHostOSVersion(), "");
  EXPECT_EQ(qevUtils::readHostOSVersion(), "");
  EXPECT_EQ(shell.commands().size(), 2u);
  EXPECT_EQ(qevUtils::readHostOSName(), "");
  EXPECT_EQ(log.count("Error occurred in identifying OS version."), 2);
  EXPECT_EQ(log.count("Error occurred in identifying OS Name."), 1);
}

TEST_F(HostFactsTest, OsVersionFirstFillIsSafeAcrossThreads) {
  qevtest::FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  shell.on("localcli system version get | grep -i Version:", {0, "Version: 7.0.3\n", nullptr});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock and no
  // reallocation can occur.
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = qevUtils::readHostOSVersion(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "7.0.3");
  // Eight concurrent readers lead to one command, so the first fill and its check must be one
  // guarded step.
  EXPECT_EQ(shell.commands().size(), 1u);
}

TEST_F(HostFactsTest, AddressScanSkipsLoopbackOnly) {
  host.interfaces = {{"lo", "127.0.0.1"},  {"nic0", "10.0.0.5"}, {"nic0", ""},
                     {"nic1", "10.0.0.6"}, {"nic1", "10.0.0.7"}, {"nic2", "127.0.0.2"}};
  EXPECT_EQ(qevUtils::updateAndFetchIPAddresses(),
            (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "10.0.0.7", "127.0.0.2"}));
  EXPECT_EQ(qevUtils::primaryIPv4Address, "10.0.0.5");
  EXPECT_EQ(qevUtils::getPrimaryIPAddress(), "10.0.0.5");
  EXPECT_EQ(log.count("nic0 IP Address 10.0.0.5\n"), 1);
}

// With no usable address the list is empty while the primary and auxiliary addresses fall back to
// 127.0.0.1. A failed scan ends the same way even though nic0 is configured.
TEST_F(HostFactsTest, OnlyLoopbackOrScanFailureGivesLoopbackAddress) {
  host.interfaces = {{"lo", "127.0.0.1"}};
  EXPECT_TRUE(qevUtils::updateAndFetchIPAddresses().empty());
  EXPECT_EQ(qevUtils::primaryIPv4Address, "127.0.0.1");
  EXPECT_EQ(qevUtils::auxIPv4Address, "127.0.0.1");
  host.ifaddrsFails = true;
  host.interfaces = {{"nic0", "10.0.0.5"}};
  EXPECT_TRUE(qevUtils::getIPAddresses().empty());
  EXPECT_EQ(qevUtils::auxIPv4Address, "127.0.0.1");
}

TEST_F(HostFactsTest, AuxiliaryAddressStaysWhilePresent) {
  host.interfaces = {{"nic0", "10.0.0.5"}};
  qevUtils::getIPAddresses();
  host.interfaces = {{"nic1", "10.0.0.9"}, {"nic0", "10.0.0.5"}};
  qevUtils::getIPAddresses();
  EXPECT_EQ(qevUtils::auxIPv4Address, "10.0.0.5");
  host.interfaces = {{"nic1", "10.0.0.9"}};
  qevUtils::getIPAddresses();
  EXPECT_EQ(qevUtils::auxIPv4Address, "10.0.0.9");
}

TEST_F(HostFactsTest, PrimaryBeforeAnyScanScansOnceThenSticks) {
  host.interfaces = {{"nic0", "10.0.0.5"}};
  EXPECT_EQ(qevUtils::getPrimaryIPAddress(), "10.0.0.5");
  EXPECT_EQ(qevUtils::auxIPv4Address, "10.0.0.5");
  EXPECT_EQ(log.count("Get aux IPv4 address populated"), 1);
  host.interfaces = {{"nic1", "10.0.0.9"}};
  EXPECT_EQ(qevUtils::getPrimaryIPAddress(), "10.0.0.5");
  EXPECT_EQ(log.count("Get aux IPv4 address populated"), 1);
  qevUtils::updateAndFetchIPAddresses();
  EXPECT_EQ(qevUtils::getPrimaryIPAddress(), "10.0.0.9");
  // An empty list is accepted and resets the primary address to loopback.
  EXPECT_TRUE(qevUtils::setPrimaryIPAddress({}));
  EXPECT_EQ(qevUtils::getPrimaryIPAddress(), "127.0.0.1");
}

TEST(Ipv4Check, Cases) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"0.0.0.0", false},   {"10.1.2.3", true},  {"10.1.2", false},  {"", false},
               {"256.1.1.1", false}, {"1.2.3.4 ", false}, {"127.0.0.1", true}};
  for (auto& c : cases) EXPECT_EQ(qevUtils::is_ipv4_address(c.text), c.valid) << c.text;
}

}  // namespace
