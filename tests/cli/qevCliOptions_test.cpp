// The client's options, run against a fake daemon: what is printed, the exit status and the
// requests that reach the daemon, in order.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/qevCli.h"
#include "support/cli_fixture.h"
#include "support/cli_texts.h"

namespace {

using qevclitest::record;

// The usage shown in test mode, where -l, -p and -f are refused as invalid options and so are not
// listed.
const char kShortUsage[] = "qevCli [-t|--test-event eventid] [-h]\n";
const char kLongUsage[] =
    "qevCli [-t|--test-event eventid] [-l|--physical-location physicallocation] [-p|--json-packet "
    "jsonpacket] [-f|--json-file jsonfilename] [-h]\n";
// Differs from the text printed when no arguments are given: it has two blanks before
// "physicallocation". The comparison is exact, so the two constants cannot be merged.
const char kHelpUsage[] =
    "qevCli [-t|--test-event eventid] [-l|--physical-location  physicallocation] "
    "[-p|--json-packet jsonpacket] [-f|--json-file jsonfilename] [-h]\n";
using qevtest::kFailed;
using qevtest::kSent;
const char kBadId[] = "Please provide valid EVENTID to qevCli.\n";
// Sixteen characters, the one length the client takes; the cases with 15 and 17 are refused.
const char kLocation[] = "0123456789ABCDEF";

// One request as the daemon receives it. In the cases below, code 258 carries an event id with an
// optional location, 256 a record given as an argument and 257 a record read from a file.
struct Sent {
  uint16_t code;
  std::string text;
};

// One run of the client. The output is everything printed, in the order the options take effect:
// help followed by -t 708 prints the usage and then the line for the sent event.
struct OptionCase {
  const char* name;
  const char* mode;
  std::vector<std::string> args;  // after the program name; "@FILE" is a file holding a record
  std::string output;
  // Refused options and bad ids still end with 0; the cases that expect 1 are a rejected record
  // and a second request that fails.
  int status;
  // An empty list means that nothing may reach the daemon. Two -t options give a single entry,
  // because only the last id is sent, and a location given with the earlier id is dropped: "538"
  // with a location, then "680", sends just "680".
  std::vector<Sent> sent;
};

// Shows the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.name;
}

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, PrintStatusAndRequests) {
  const OptionCase& c = GetParam();
  // Each case gets its own daemon, started before the client runs, so requests cannot carry over
  // from one case to the next.
  qevclitest::FakeDaemon daemon;
  const std::string file = daemon.dir() + "/record.json";
  // The stream is a temporary that is destroyed at the end of this statement, so the record is
  // written out and the file closed before the client opens it.
  std::ofstream(file) << record("708");
  std::vector<std::string> args = {"qevCli"};
  // The daemon's directory is known only at run time, so the table holds a placeholder that is
  // replaced by the real path here.
  for (const std::string& a : c.args) args.push_back(a == "@FILE" ? file : a);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change after this loop.
  // The strings are writable, as the arguments of a real main are.
  for (std::string& a : args) argv.push_back(&a[0]);
  // Ends the array as the C convention for argv requires. The count passed below comes from args
  // and so leaves this entry out.
  argv.push_back(nullptr);

  qevclitest::Output out;
  EXPECT_EQ(qevCliMain(static_cast<int>(args.size()), argv.data(), c.mode), c.status);
  EXPECT_EQ(out.text(), c.output);
  auto got = daemon.requests();
  // Stops the test when the counts differ, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(got.size(), c.sent.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].code, c.sent[i].code) << i;
    // For a file the daemon must receive the contents and not the path, so the placeholder stands
    // for the record here.
    EXPECT_EQ(got[i].text, c.sent[i].text == "@FILE" ? record("708") : c.sent[i].text) << i;
  }
}

// Serves as both the argument and the expected request, which shows that a packet reaches the
// daemon unchanged.
const std::string kRecord = record("708");

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Client, Options,
    ::testing::Values(
        // Usage texts.
        OptionCase{"NoArgumentsTestMode",    "test",   {}, kShortUsage, 0, {}},
        OptionCase{"NoArgumentsInjectMode",  "inject", {}, kLongUsage, 0, {}},
        OptionCase{"HelpTestMode",           "test",   {"-h"}, kShortUsage, 0, {}},
        OptionCase{"HelpInjectMode",         "inject", {"--help"}, kHelpUsage, 0, {}},
        OptionCase{"HelpGoesOn",             "test",   {"-h", "-t", "708"}, std::string(kShortUsage) + kSent, 0, {{258, "708"}}},
        // Test mode.
        OptionCase{"TestMode708",            "test",   {"-t", "708"}, kSent, 0, {{258, "708"}}},
        OptionCase{"TestModeLongForm",       "test",   {"--test-event=708"}, kSent, 0, {{258, "708"}}},
        OptionCase{"TestModeOther",          "test",   {"-t", "538"}, kBadId, 0, {}},
        OptionCase{"TestModePacket",         "test",   {"-p", kRecord}, " option p is invalid: ignored\n", 0, {}},
        OptionCase{"TestModeLongPacket",     "test",   {"--json-packet", kRecord}, " option p is invalid: ignored\n", 0, {}},
        OptionCase{"TestModeLongFile",       "test",   {"--json-file", "@FILE"}, " option f is invalid: ignored\n", 0, {}},
        OptionCase{"TestModeLongLocation",   "test",   {"-t", "708", "--physical-location", kLocation},
                   " option l is invalid: ignored\n", 0, {}},
        // "CliMode" is compared without regard to case.
        OptionCase{"UpperCaseTest",          "TEST",   {"-t", "538"}, kBadId, 0, {}},
        OptionCase{"MixedCaseInject",        "Inject", {"-t", "538"}, kSent, 0, {{258, "538"}}},
        // Inject mode.
        OptionCase{"InjectLocation",         "inject", {"-t", "538", "-l", kLocation},
                   kSent, 0, {{258, std::string("538 ") + kLocation}}},
        OptionCase{"InjectLocationLater",    "inject", {"-l", kLocation},
                   "qevCli: option '-l' should follow option '-t'.\n", 0, {}},
        OptionCase{"LastTestEventWins",      "inject", {"-t", "538", "-l", kLocation, "-t", "680"}, kSent, 0, {{258, "680"}}},
        OptionCase{"SecondLocationReplaces", "inject", {"-t", "538", "-l", kLocation, "-l", "FEDCBA9876543210"},
                   kSent, 0, {{258, "538 FEDCBA9876543210"}}},
        OptionCase{"IdWithoutType",          "inject", {"-t", "999"}, "qevCli: Please enter valid eventID.\n", 0, {}},
        OptionCase{"Location15",             "inject", {"-t", "538", "-l", "0123456789ABCDE"},
                   "qevCli: invalid Physical Location. \nqevCli: Physical Location should be 16 chars. \n", 0, {}},
        OptionCase{"Location17",             "inject", {"-t", "538", "-l", "0123456789ABCDEF0"},
                   "qevCli: invalid Physical Location. \nqevCli: Physical Location should be 16 chars. \n", 0, {}},
        OptionCase{"Packet",                 "inject", {"-p", kRecord}, kSent, 0, {{256, kRecord}}},
        OptionCase{"File",                   "inject", {"-f", "@FILE"}, kSent, 0, {{257, "@FILE"}}},
        // A record is sent when parsed; a later request of the same run cannot make its reply pipe.
        OptionCase{"PacketThenTestEvent",    "inject", {"-p", kRecord, "-t", "708"},
                   std::string(kSent) + kFailed, 1, {{256, kRecord}}},
        OptionCase{"PacketThenBadOption",    "inject", {"-p", kRecord, "-x"},
                   std::string(kSent) + " option x is invalid: ignored\n", 0, {{256, kRecord}}},
        OptionCase{"RejectedRecord",         "inject", {"-p", "{\"ID\": 708}"},
                   "qevCli: Unable to send TEST EVENT due to invalid format of json string.\nError: \n", 1, {}},
        // Argument errors.
        OptionCase{"MissingArgument",        "test",   {"-t"}, " option t requires an argument\n", 0, {}},
        OptionCase{"MissingLongArgument",    "inject", {"--json-packet"}, " option p requires an argument\n", 0, {}},
        OptionCase{"LetterVTestMode",        "test",   {"-v"}, " option v is invalid: ignored\n", 0, {}},
        OptionCase{"LetterVInjectMode",      "inject", {"-t", "708", "-v"}, " option v is invalid: ignored\n", 0, {}},
        OptionCase{"UnknownLetter",          "test",   {"-x"}, " option x is invalid: ignored\n", 0, {}},
        OptionCase{"UnknownLong",            "inject", {"--verbose"}, " option --verbose is invalid: ignored\n", 0, {}},
        OptionCase{"AmbiguousLong",          "inject", {"--json", kRecord}, " option --json is invalid: ignored\n", 0, {}}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return i.param.name; });
// clang-format on

// The -t text must be digits only and fit the request, whatever the mode: no sign, blank,
// trailing letter, overflow past 32 bits, or text too long for a location to follow.
class EventIdText : public ::testing::TestWithParam<const char*> {};

TEST_P(EventIdText, IsAnArgumentError) {
  qevclitest::FakeDaemon daemon;
  // Makes a writable copy for argv. For the empty text, &arg[0] points at the terminator, so the
  // client sees an empty argument and not a missing one.
  std::string arg = GetParam();
  char prog[] = "qevCli", t[] = "-t";
  char* argv[] = {prog, t, &arg[0], nullptr};
  qevclitest::Output out;
  // The status alone would not reveal the refusal, as it is 0 here too; the printed line and the
  // empty request list do.
  EXPECT_EQ(qevCliMain(3, argv, "inject"), 0);
  EXPECT_EQ(out.text(), kBadId);
  EXPECT_TRUE(daemon.requests().empty());
}

// Several texts would pass as 708 with a lenient conversion, among them "708x", " 708" and "0x2c4"
// (2*256 + 12*16 + 4). 2147483648 is one above the largest signed 32-bit number. The last text
// also has the value 708 and is refused for its length alone.
INSTANTIATE_TEST_SUITE_P(Client, EventIdText,
                         ::testing::Values("", "708x", "-708", "+708", " 708", "708 ", "0x2c4",
                                           "4294967004", "2147483648",
                                           "000000000000000000000000000000708"));

// Covers the accepted side of the length limit, next to the too long text refused above.
TEST(Options, LongestIdTextStillTakesALocation) {
  qevclitest::FakeDaemon daemon;
  std::string id = std::string(29, '0') + "708";  // 32 characters
  std::string loc = kLocation;
  char prog[] = "qevCli", t[] = "-t", l[] = "-l";
  char* argv[] = {prog, t, &id[0], l, &loc[0], nullptr};
  qevclitest::Output out;
  EXPECT_EQ(qevCliMain(5, argv, "inject"), 0);
  EXPECT_EQ(out.text(), kSent);
  auto got = daemon.requests();
  ASSERT_EQ(got.size(), 1u);
  // The id travels as typed, leading zeros included, and not as a number: 32 characters, one blank
  // and 16 for the location make 49.
  EXPECT_EQ(got[0].text, id + " " + loc);
}

}  // namespace
