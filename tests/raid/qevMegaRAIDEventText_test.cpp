// Event texts of MegaRAID events and the hexadecimal code inside them.
#include <gtest/gtest.h>

#include "raid/qevMegaRAIDController.h"

namespace {

// Checks the text that goes with a raised MegaRAID event: the event code in hexadecimal, the
// library's description, an optional sentence or detail, and a fixed closing. One event record is
// reused throughout, so each expectation builds on the code and description set last.
const std::string kClosing = ". Please refer to MegaRAID Software User Guide for further details.";

TEST(MegaRAIDEventText, HexCodeHasAtLeastFourLowerCaseDigits) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "0x0000"},    {91, "0x005b"},     {114, "0x0072"},    {4096, "0x1000"},
      {4660, "0x1234"}, {65536, "0x10000"}, {-1, "0xffffffff"}, {0xABCDEF, "0xabcdef"}};
  // Four digits is a minimum, not a width: 91 is padded to 0x005b while 65536 keeps five digits. A
  // negative int prints as its 32-bit pattern.
  for (const auto& c : cases) EXPECT_EQ(int_to_hex<int>(c.first), c.second) << c.first;
}

TEST(MegaRAIDEventText, ThreeVariantsAroundTheDescription) {
  qevMegaRAIDController* c = new qevMegaRAIDController();
  QEV_SAS_EVENT_DETAIL e;
  e.code = 114;
  e.description = "State change on PD 03(e0xfc/s3) from ONLINE(18) to FAILED(11)";
  const std::string head = "[Msg # 0x0072] " + e.description;
  EXPECT_EQ(c->getAddEventInfo(&e), head + kClosing);

  std::string sentence = "Drive is in Failed state";
  EXPECT_EQ(c->getAddEventInfo(&e, sentence), head + ". Drive is in Failed state" + kClosing);

  std::string detail;
  EXPECT_EQ(c->getAddEventInfoWithOptionalDetail(&e, detail), c->getAddEventInfo(&e));
  detail = "Consistency check detected uncorrectable multiple medium errors";
  EXPECT_EQ(c->getAddEventInfoWithOptionalDetail(&e, detail),
            head + ", (" + detail + ")" + kClosing);

  // An empty description keeps the blank after the bracket; a trailing period is kept as it is.
  e.description = "";
  EXPECT_EQ(c->getAddEventInfo(&e), "[Msg # 0x0072] " + kClosing);
  e.description = "Battery removed.";
  // The closing brings its own period, so a description that ends in one yields two; substr(1)
  // drops the period already written in the literal.
  EXPECT_EQ(c->getAddEventInfo(&e), "[Msg # 0x0072] Battery removed.." + kClosing.substr(1));
  EXPECT_EQ(kClosing.size(), 67u);
  c->release();
}

}  // namespace
