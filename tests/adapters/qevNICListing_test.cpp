/*
 * Pins how plain-text listings of network interfaces become rows, link states, detail lines,
 * status codes and numbers. The tests pass literal text to free functions in qev::nic and compare
 * the results, mostly from tables whose failing entry is named in the message. A status number
 * from adapterStatus is what stateForStatus and healthForStatus turn into words. Outputs are
 * filled with a marker before many calls because failure is handled differently: a failed listing
 * empties the rows and a failed speed becomes 0, while the firmware and cable texts keep their old
 * value. The tests share only a constant header, so none relies on another having run.
 */
#include "adapters/nic/qevNICListing.h"

#include <gtest/gtest.h>

namespace {

using qev::nic::ListingResult;
using qev::nic::Row;

// Supplies the two lines that come before the data: the first must contain "Name", and the second
// is skipped unread, so its dashes need not match the columns.
const std::string kHeader =
    "Name    PCI Device    Driver  Admin Status  Link Status  Speed  Duplex  MAC Address  MTU  "
    "Description\n-------- ----\n";

TEST(NicListing, InterfaceListingTable) {
  // A row is ten texts in column order. The speed stays text here; turning it into a number is a
  // separate step, tested under Numbers.
  const Row ten = {"vmnic0", "0000:18:00.0",      "ixgben", "Up",  "Up", "10000",
                   "Full",   "3c:ec:ef:12:34:50", "1500",   "Desc"};
  const struct {
    const char* name;
    std::string text;
    ListingResult result;
    std::vector<Row> rows;
  } table[] = {
      {"empty output", "", ListingResult::kOk, {}},
      {"header only", kHeader, ListingResult::kOk, {}},
      {"no Name in line 1",
       "Nme PCI\n---\n" + std::string("a b c d e f g h i j\n"),
       ListingResult::kNoHeader,
       {}},
      {"Name anywhere in line 1",
       "  IfName\n--\nvmnic0 0000:18:00.0 ixgben Up Up 10000 Full "
       "3c:ec:ef:12:34:50 1500 Desc\n",
       ListingResult::kOk,
       {ten}},
      {"line 2 is skipped whatever it holds",
       "Name\nshort\n" + std::string("a b c d e f g h i j"),
       ListingResult::kOk,
       {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}}},
      {"tenth field keeps later words with one blank",
       kHeader + "vmnic0  0000:18:00.0\tixgben Up Up 10000 Full 3c:ec:ef:12:34:50 1500 "
                 "Sample   10G\tAdapter  \n",
       ListingResult::kOk,
       {{"vmnic0", "0000:18:00.0", "ixgben", "Up", "Up", "10000", "Full", "3c:ec:ef:12:34:50",
         "1500", "Sample 10G Adapter"}}},
      {"nine words fail the whole listing",
       kHeader + "vmnic0 0000:18:00.0 ixgben Up Up 10000 Full 3c:ec:ef:12:34:50 1500 Desc\n"
                 "vmnic1 0000:18:00.1 ixgben Up Up 10000 Full 3c:ec:ef:12:34:51 1500\n",
       ListingResult::kShortRow,
       {}},
      {"an empty line fails it too",
       kHeader + "vmnic0 0000:18:00.0 ixgben Up Up 10000 Full 3c:ec:ef:12:34:50 1500 Desc\n\n",
       ListingResult::kShortRow,
       {}},
      {"a last line without line end counts",
       kHeader + "vmnic0 0000:18:00.0 ixgben Up Up 10000 Full 3c:ec:ef:12:34:50 1500 Desc",
       ListingResult::kOk,
       {ten}},
  };
  for (const auto& c : table) {
    // The stale row proves that the output is replaced and not appended to. It must also vanish on
    // failure: in the nine-word case the first data line is good, yet the expected rows are empty.
    std::vector<Row> rows = {{"stale"}};
    EXPECT_EQ(qev::nic::parseInterfaceListing(c.text, rows), c.result) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST(NicListing, LinkStatesSkipHeaderAndCountOnlyTwoWordLines) {
  // After the two header lines, "vmnic1" has one word, "vmnic2 Down x" has three and the next line
  // is empty, so those three are dropped without failing the rest. The last line is kept despite
  // its leading blank, tab and trailing blank.
  const std::string text =
      "Name Status\n-------\nvmnic0 Up\nvmnic1\nvmnic2 Down x\n\n vmnic3\tdown \n";
  // The state keeps the case it had in the text, "Up" and "down"; ignoring case is left to
  // adapterStatus.
  std::vector<std::pair<std::string, std::string>> expected = {{"vmnic0", "Up"},
                                                               {"vmnic3", "down"}};
  EXPECT_EQ(qev::nic::parseLinkStates(text), expected);
  EXPECT_TRUE(qev::nic::parseLinkStates("a b\nc d\n").empty()) << "the two header lines";
}

TEST(NicListing, DetailLines) {
  const std::string details =
      "   Cable Type: DA\n   Driver Info:\n         Firmware Version: 16.31.1014\n"
      "   Link Status: Up\n";
  // The whole line comes back, indentation and line end included, not just the part that matched.
  EXPECT_EQ(qev::nic::linesContaining(details, "Firmware Version"),
            "         Firmware Version: 16.31.1014\n");
  // Matches are joined in their order, and the last one gains a line end that the input did not
  // have.
  EXPECT_EQ(qev::nic::linesContaining("a Cable x: 1\nb\nCable y: 2", "Cable "),
            "a Cable x: 1\nCable y: 2\n");
  EXPECT_EQ(qev::nic::linesContaining(details, "Nothing"), "");

  // The version is what follows the label on the first matching line, up to the line end, so later
  // colons belong to it: "a:b" stays whole. A label with nothing after it succeeds with an empty
  // text; a label without its colon fails.
  const struct {
    std::string out;
    bool ok;
    std::string version;
  } fw[] = {
      {"  Firmware Version: 3.60 0x8\n", true, "3.60 0x8"},
      {"Firmware Version: a:b\nFirmware Version: c\n", true, "a:b"},
      {"Firmware Version: x", true, "x"},
      {"Firmware Version:", true, ""},
      {"Firmware Version 3.60\n", false, "kept"},
  };
  for (const auto& c : fw) {
    // The marker tells an empty version that was found apart from a failure, which must leave the
    // caller's text alone.
    std::string v = "kept";
    EXPECT_EQ(qev::nic::firmwareVersionFrom(c.out, v), c.ok) << c.out;
    EXPECT_EQ(v, c.version) << c.out;
  }
  std::string cable = "kept";
  EXPECT_TRUE(qev::nic::cableTypeFrom("   Cable Type: Twisted Pair\n", cable));
  // Unlike the firmware version, the cable type runs past the line end, which is why the status
  // table below uses cable texts such as "DA\n".
  EXPECT_EQ(cable, "Twisted Pair\n") << "to the end, line end included";
  EXPECT_TRUE(qev::nic::cableTypeFrom("Cable Type:", cable));
  EXPECT_EQ(cable, "");
  cable = "kept";
  EXPECT_FALSE(qev::nic::cableTypeFrom("Cable Type DA\n", cable));
  EXPECT_EQ(cable, "kept");
}

TEST(NicListing, AdapterStatusStateAndHealth) {
  const struct {
    const char* cable;
    const char* link;
    int status;
  } table[] = {
      {"", "up", 1},       {"", "UP", 1},      {"", "Up", 1},          {"", "down", 3},
      {"DA\n", "Down", 3}, {"", "unknown", 2}, {"DA\n", "UNKNOWN", 2}, {"DA\n", "odd", 1},
      {"DA\n", "", 1},     {"", "odd", 4},     {" \n \n", "odd", 4},   {" \n", "up", 1},
  };
  for (const auto& c : table) {
    EXPECT_EQ(qev::nic::adapterStatus(c.cable, c.link), c.status)
        << "cable '" << c.cable << "' link '" << c.link << "'";
  }
  const struct {
    int status;
    const char* state;
    // Numbers outside 1 to 3 share one fallback, so 0 and 9 read like 4.
    const char* health;
  } texts[] = {{1, "Running", "OK"},    {2, "Failed", "Critical"}, {3, "Down", "Unknown"},
               {4, "Other", "Unknown"}, {0, "Other", "Unknown"},   {9, "Other", "Unknown"}};
  for (const auto& t : texts) {
    EXPECT_EQ(qev::nic::stateForStatus(t.status), t.state) << t.status;
    EXPECT_EQ(qev::nic::healthForStatus(t.status), t.health) << t.status;
  }
}

TEST(NicListing, Numbers) {
  const struct {
    const char* column;
    bool ok;
    int32_t speed;
  } speeds[] = {{"10000", true, 10000},   {"  25000Mbps", true, 25000},
                {"+100", true, 100},      {"-10", true, 0},
                {"0", true, 0},           {"Mbps", false, 0},
                {"", false, 0},           {"2147483647", true, 2147483647},
                {"2147483648", false, 0}, {"99999999999999999999", false, 0}};
  for (const auto& s : speeds) {
    // Starting from 7 shows that a failed parse writes 0 and does not leave the old value.
    int32_t v = 7;
    EXPECT_EQ(qev::nic::parseSpeed(s.column, v), s.ok) << s.column;
    EXPECT_EQ(v, s.speed) << s.column;
  }
  const struct {
    const char* text;
    int32_t value;
  } ids[] = {{" 0x15b3\n", 0x15b3}, {"15b3", 0x15b3},     {"0X15B3", 0x15b3}, {"0", 0}, {"", -1},
             {"xyz", -1},           {" 0x1017zz", 0x1017}};
  for (const auto& i : ids) EXPECT_EQ(qev::nic::parseHexId(i.text), i.value) << i.text;
}

}  // namespace
