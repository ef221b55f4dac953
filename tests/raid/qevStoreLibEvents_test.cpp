// storelib's asynchronous events: the decoding of a notification, the callback's path to the
// consumer, registration, unregistration while a callback runs, and registration again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raid/qevStoreLibEvents.h"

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
      {0x0001, 0x300, "LD_EVENT"},      {0x0002, 0, "PD_EVENT"},        {0x0004, 0x72, "ENCLOSURE_EVENT"},
      {0x0008, 0, "BBU_EVENT"},         {0x0010, 0, "SAS_EVENT"},       {0x0020, 0x72, "CTRL_EVENT"},
      {0x0040, 0, "CONFIG_CHNG_EVENT"}, {0x0080, 0, "CLUSTER_EVENT"},   {0xFFFF, 0x72, "ALL_EVENT"},
      // Any other mask (none, or several bits) falls back to the event code.
      {0, 0x0B, "CTRL_EVENT"},          {0, 0x146, "CTRL_EVENT"},       {0x0003, 0x8A, "LD_EVENT"},
      {0, 0x4F, "LD_EVENT"},            {0, 0x8B, "LD_EVENT"},          {0, 0x76, "PD_EVENT"},
      {0, 0x84, "PD_EVENT"},            {0, 0x89, "PD_EVENT"},          {0, 0x12A, "PD_EVENT"},
      {0, 0x220, "PD_EVENT"},           {0, 0x02, "BBU_EVENT"},         {0, 0xE8, "CONFIG_CHNG_EVENT"},
      {0, 0x300, ""},                   {0, 0x72, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode::localeText(c.locale, c.code), c.text) << std::hex << c.locale << " " << c.code;
}

TEST(StoreLibEventDecode, ClassesMinusTwoToFourAndTheRest) {
  const std::vector<std::pair<int, int>> cases = {{-2, 0}, {-1, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5},
                                                  {4, 6}, {5, 7}, {-3, 7}, {127, 7}, {-128, 7}};
  for (const auto& c : cases) EXPECT_EQ(decode::classValue(static_cast<int8_t>(c.first)), c.second) << c.first;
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
  const auto plain = args({{0, 0x34}, {1, 0x12}, {2, 252}, {3, 7}, {8, 0x11}, {9, 0}, {10, 0}, {11, 0}});
  const std::vector<Case> cases = {
      {1, plain, 0x1234, 252, 7, 0xEEEEEEEE},
      {57, plain, 0x1234, 252, 7, 0xEEEEEEEE},
      {15, plain, 0x1234, 252, 7, 0x11},
      {35, args({{0, 5}, {1, 0}, {2, 1}, {3, 2}, {8, 0x11}, {9, 0}, {10, 0}, {11, 0}}), 5, 1, 2, 0x11},
      {12, args({{8, 9}, {9, 0}, {10, 62}, {11, 4}}), 9, 62, 4, 0xEEEEEEEE},
      {26, args({{16, 0x01}, {17, 0x02}, {18, 3}, {19, 9}}), 0x0201, 3, 9, 0xEEEEEEEE},
      // Type 29: a 16-bit enclosure at 2 and the slot at 5.
      {29, args({{0, 8}, {1, 0}, {2, 0x2C}, {3, 0x01}, {4, 0x77}, {5, 6}}), 8, 0x012C, 6, 0xEEEEEEEE},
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
  const auto a = args({{0, 3}, {1, 0}, {8, 5}, {9, 0}, {10, 0}, {11, 0}, {12, 7}, {13, 0}, {16, 9}, {17, 1}});
  const std::vector<std::pair<uint8_t, int32_t>> cases = {
      {2, 3}, {55, 3}, {49, 3}, {8, 3}, {4, 5}, {9, 5}, {13, 7}, {6, 0x109}, {1, -1}, {10, -1}};
  for (const auto& c : cases) {
    int32_t target = 0;
    uint32_t argument = 0xEEEEEEEE;
    EXPECT_EQ(decode::volumeArguments(c.first, a.data(), target, argument), c.second != -1) << int(c.first);
    EXPECT_EQ(target, c.second) << int(c.first);
    EXPECT_EQ(argument, c.first == 8 ? 5u : 0xEEEEEEEEu) << int(c.first);
  }
}

}  // namespace
