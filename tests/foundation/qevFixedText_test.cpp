/*
 * Checks that text taken from a fixed-size character field ends at the first NUL or at the field's
 * end, whichever comes first.
 */
#include "foundation/qevFixedText.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(FixedText, StaysWithinItsField) {
  char full[8];
  memset(full, 'A', sizeof full);  // no NUL anywhere in the field
  EXPECT_EQ(qev::fixedText(full), "AAAAAAAA");
  const char cut[8] = {'a', 'b', 0, 'c', 'd', 0, 0, 0};
  EXPECT_EQ(qev::fixedText(cut), "ab");
  EXPECT_EQ(qev::fixedText(cut, 1), "a");
  EXPECT_EQ(qev::fixedText(cut + 2, 6), "");
}

}  // namespace
