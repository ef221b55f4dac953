/*
 * Pins the contents of two constant tables: the map from PCI vendor id text to vendor name, and an
 * ordered rulebook of chipset, subsystem, slot and box values. The tests only read the tables, so
 * they share no changing state and can run in any order. Spot checks catch altered entries, while
 * a full walk checks the format and order of the vendor keys.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/qevIOLoadingRules.h"
#include "foundation/qevPCIVendors.h"

namespace {

TEST(PciVendors, ExactFourDigitKeysOnly) {
  const auto& m = qevPCIVendorsMap;
  EXPECT_EQ(m.size(), 2324u);
  // begin() and rbegin() give the smallest and largest keys, so these checks rely on the map being
  // sorted by key text.
  EXPECT_EQ(m.begin()->first, "0001");
  EXPECT_EQ(m.begin()->second, "SafeNet (wrong ID)");
  EXPECT_EQ(m.rbegin()->first, "fffe");
  EXPECT_EQ(m.rbegin()->second, "VMWare Inc (temporary ID)");
  EXPECT_EQ(m.at("1000"), "Broadcom / LSI");
  EXPECT_EQ(m.at("8086"), "Intel Corporation");
  EXPECT_EQ(m.at("14e4"), "Broadcom Inc. and subsidiaries");
  EXPECT_EQ(m.count("ffff"), 0u);
  EXPECT_EQ(m.count("0000"), 0u);
  // Lookup is by exact text, so a caller has to pass four lower-case hex digits with no prefix,
  // space or newline.
  for (const char* k : {"14E4", "0x14e4", "14e4 ", " 14e4", "14e", "", "14e4\n", "g000"})
    EXPECT_EQ(m.count(k), 0u) << k;
  EXPECT_THROW(m.at("ffff"), std::out_of_range);
  // The size is checked again to show that the failed lookups added no entry.
  EXPECT_EQ(m.size(), 2324u);
}

TEST(PciVendors, NamesAreByteExact) {
  // The one name that is not plain ASCII (UTF-8 u-umlaut), quotes, and "???" that must not
  // become a trigraph.
  EXPECT_EQ(qevPCIVendorsMap.at("15cf"), "Hilscher Gesellschaft f\xc3\xbcr Systemautomation mbH");
  EXPECT_EQ(qevPCIVendorsMap.at("1c63"),
            "Science and Research Centre of Computer Technology (JSC \"NICEVT\")");
  EXPECT_EQ(qevPCIVendorsMap.at("2a15"), std::string("3D Vision(") + "???" + ")");
  std::string_view previous;
  size_t rows = 0;
  for (const auto& [id, name] : qevPCIVendorsMap) {
    ASSERT_EQ(id.size(), 4u);
    // An empty view sorts before a four-character key, so the first row passes too; the strict
    // comparison also rules out duplicates.
    EXPECT_LT(previous, id);
    EXPECT_EQ(qevPCIVendorsMap.find(id)->second, name) << id;
    previous = id;
    ++rows;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_FALSE(name.empty()) << id;
  }
  EXPECT_EQ(rows, qevPCIVendorsMap.size());
}

TEST(IoLoadingRules, RuleBookInOrder) {
  const auto& book = ZV_MEGARAID_9560_IO_LOADING_RULEBOOK;
  // Fatal on mismatch, because the loop below indexes the book by position.
  ASSERT_EQ(book.size(), 5u);
  const std::vector<std::pair<std::string, size_t>> want = {
      {"Torvik MegaRAID 9560 8SFF Low-Cost", 1},
      {"Torvik MegaRAID 9560 8SFF Half-Width", 1},
      {"Torvik MegaRAID 9560 8SFF Full-Width", 2},
      {"Torvik MegaRAID 9560 10SFF Mixed-Width", 2},
      {"Torvik MegaRAID 9560 10SFF Full-Width", 3}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(book[i].ruleName, want[i].first);
    EXPECT_EQ(book[i].subRules.size(), want[i].second) << i;
    for (const auto& s : book[i].subRules) {
      EXPECT_EQ(s.chipsetId, 0x10E21000u);
      EXPECT_EQ(s.driveBayOffset, 0);
    }
  }
  EXPECT_EQ(book[0].subRules[0].subsystemId, 0x40101000u);
  EXPECT_EQ(book[1].subRules[0].subsystemId, 0x40001000u);
  const auto& last = book[4].subRules;
  EXPECT_EQ(last[2].subsystemId, 0x40101000u);
  EXPECT_EQ(last[2].pcieSlot, "05");
  EXPECT_EQ(last[2].boxNumber, 2);
  const auto& mixed = book[3].subRules;
  EXPECT_EQ(mixed[1].pcieSlot, "08");
  EXPECT_EQ(mixed[1].subsystemId, 0x40101000u);
  EXPECT_EQ(mixed[1].boxNumber, 2);
  EXPECT_EQ(ReleaseFile, "/etc/os-release");
  EXPECT_EQ(_ReleaseFile, "/etc/os-release");
}

}  // namespace
