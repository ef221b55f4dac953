// The client's check of hand-written event records.
#include <gtest/gtest.h>

#include <string>

#include "cli/qevCli.h"
#include "support/cli_fixture.h"
#include "support/host_fakes.h"

namespace {

using qevclitest::record;

// Ends right after "Error: " so that a case can add the exact reason or, with prefixOnly, leave
// the parser's own wording open.
const char kInvalid[] =
    "qevCli: Unable to send TEST EVENT due to invalid format of json string.\nError: ";
const char kIncomplete[] = "qevCli: Unable to send TEST EVENT as json string is incomplete.\n";
// Expected for ids 680 and 384 when the property is absent. Only its presence counts: a
// PhysicalLocation of null is accepted for 680.
const char kNoLocation[] =
    "qevCli: Unable to send TEST EVENT as json string is incomplete.PhysicalLocation is "
    "missing.\n";

// One record and its verdict. An accepted record must print nothing, so its output is the empty
// string.
struct CheckCase {
  const char* name;
  std::string text;
  bool accepted;
  std::string output;  // exact, or a prefix when prefixOnly
  bool prefixOnly;
};

// GoogleTest finds this overload by argument type and shows the case name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RecordCheck, AcceptsOrPrintsWhy) {
  const CheckCase& c = GetParam();
  // Must exist before the call, since it collects what the check prints.
  qevclitest::Output out;
  EXPECT_EQ(validateJsonRequest(c.text), c.accepted);
  if (c.prefixOnly) {
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the expected prefix.
    EXPECT_EQ(out.text().rfind(c.output, 0), 0u) << out.text();
    // A rejection without a reason prints the prefix and one line end, as the OnlyId case expects.
    // That is exactly size() + 1 characters, so only a longer text proves that the parser's error
    // was added.
    EXPECT_GT(out.text().size(), c.output.size() + 1) << "the parser's error text is missing";
  } else {
    EXPECT_EQ(out.text(), c.output);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Client, RecordCheck,
    ::testing::Values(
        CheckCase{"TestEvent708",                record("708"), true, "", false},
        CheckCase{"HostEvent434",                record("434"), true, "", false},
        CheckCase{"StorageEvent538",             record("538"), true, "", false},
        CheckCase{"NoSource",                    record("708", "", 0, "Source"), false, kIncomplete, false},
        CheckCase{"NoEventTime",                 record("708", "", 0, "EventTime"), false, kIncomplete, false},
        CheckCase{"NoIPv4Addresses",             record("708", "", 0, "IPv4Addresses"), false, kIncomplete, false},
        CheckCase{"EthernetWithoutLocation",     record("680"), false, kNoLocation, false},
        CheckCase{"EthernetWithLocation",        record("680", ",\"PhysicalLocation\":null"), true, "", false},
        CheckCase{"FibreChannelWithoutLocation", record("384"), false, kNoLocation, false},
        CheckCase{"FibreChannelWithLocation",    record("390", ",\"PhysicalLocation\":\"x\""), true, "", false},
        // The low 32 bits are the id: 4294967976 is 680 after the cut.
        CheckCase{"IdCutTo32Bits",               record("4294967976"), false, kNoLocation, false},
        CheckCase{"IdWithoutType",               record("12345"), true, "", false},
        CheckCase{"OnlyId",                      "{\"ID\": 708}", false, std::string(kInvalid) + "\n", false},
        CheckCase{"EmptyObject",                 "{}", false, std::string(kInvalid) + "\n", false},
        CheckCase{"Number",                      "708", false, std::string(kInvalid) + "\n", false},
        CheckCase{"Empty",                       "", false, kInvalid, true},
        CheckCase{"NotJson",                     "{\"ID\": 708,", false, kInvalid, true},
        CheckCase{"TooDeep",                     std::string(5000, '[') + std::string(5000, ']'), false, kInvalid, true},
        // Values the library cannot test for members or convert to an unsigned number.
        CheckCase{"Array",                       "[1, 2, 3]", false, std::string(kInvalid) + "the record is not a JSON object\n", false},
        CheckCase{"IdText",                      record("\"708\""), false,
                  "qevCli: Unable to send TEST EVENT as the ID of the json string is not an unsigned number.\n", false},
        CheckCase{"IdNegative",                  record("-5"), false,
                  "qevCli: Unable to send TEST EVENT as the ID of the json string is not an unsigned number.\n", false},
        CheckCase{"IdObject",                    record("{\"a\":1}"), false,
                  "qevCli: Unable to send TEST EVENT as the ID of the json string is not an unsigned number.\n", false}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return i.param.name; });
// clang-format on

TEST(RecordCheckLog, IdWithoutTypeIsLoggedWhenDebugIsOn) {
  // Both records below are accepted and neither outcome shows in the return value, so the log is
  // the only place where an id without a type can be told from a known one.
  qevtest::LogCapture log;
  qevclitest::Output out;
  EXPECT_TRUE(validateJsonRequest(record("12345")));
  EXPECT_EQ(log.count("QEV_CLI: Packet/file content is not validated for eventID."), 1)
      << testing::PrintToString(log.lines());
  EXPECT_TRUE(validateJsonRequest(record("708")));
  // The count covers the whole capture. It is still 1 from id 12345, which means that 708 added no
  // such line.
  EXPECT_EQ(log.count("not validated"), 1);
}

}  // namespace
