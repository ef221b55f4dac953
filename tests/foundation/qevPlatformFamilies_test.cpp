/*
 * Runs a table of family texts through the column lookup and compares each answer. A trailing
 * space or a missing last digit must give kNone, so the lookup neither trims nor accepts a prefix.
 */
#include "foundation/qevPlatformFamilies.h"

#include <gtest/gtest.h>

namespace {

using qev::family::PartNumberColumn;

// The family texts are matched whole: a near miss reports no part number.
TEST(PlatformFamilies, PartNumberColumnPerFamily) {
  const struct {
    const char* family;
    PartNumberColumn column;
  } rows[] = {
      {"7305PID94617702", PartNumberColumn::kSparePartNumber},
      {"7305PID94718813", PartNumberColumn::kPartNumber},
      {"7305PID94718824", PartNumberColumn::kPartNumber},
      {"", PartNumberColumn::kNone},
      {"7305PID94617702 ", PartNumberColumn::kNone},
      {"7305PID9461770", PartNumberColumn::kNone},
      {"7305PID94718835", PartNumberColumn::kNone},
  };
  for (const auto& row : rows) {
    // The quotes make an empty text or a trailing space visible in the failure message.
    EXPECT_EQ(qev::family::partNumberColumn(row.family), row.column) << '"' << row.family << '"';
  }
}

}  // namespace
