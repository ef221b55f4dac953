// The MegaRAID 9560 I/O loading rules: every rule of the book, the cards that break a rule, the
// table that only grows, and the hosts on which the rules do not apply.
#include <gtest/gtest.h>

#include "raid_fixture.h"

namespace {

using qevtest::controller;

// Checks the loading table from outside: each test builds a host with a map of PCI address to
// geo-ID, fills the library cache with hand-made controller records, calls
// updateServerIOLoadingTable and then asks for the verdict by PCI address. The cache has to be set
// before the refresh, since the refresh takes its cards from there. Within one test the table
// carries over from refresh to refresh, and two of the tests depend on that. Log text shows which
// rules were tried or applied where the verdict alone would not tell.
const uint32_t k9560 = 0x10E21000, k8i = 0x40101000, k16i = 0x40001000;
const uint32_t k3108 = 0x005D1000, k9361 = 0x93631000;  // another chipset's card

// One controller to put in the cache, followed by the answers expected for it after the refresh.
// An empty geoId means the host knows no slot for the address. A card that is not compliant
// expects box -1.
struct Card {
  uint32_t chipset, board;
  const char* pci;
  const char* geoId;
  bool compliant;
  int box;
};

struct Case {
  const char* name;
  std::vector<Card> cards;
  const char* rule;  // the rule applied, null for none
};

// The two digits in a case name are the last two of the geo-ID, and the part before them tells the
// chassis apart: r001u05p1i03 and r001u05p1i08 share one, r001u07p1i03 is in another. The verdict
// depends on the whole set of cards: a 16i in 05 alone fails, while an 8i there passes with box 2
// once 03 and 08 both hold a 16i.
TEST(IOLoadingRules, EveryRuleOfTheBook) {
  // clang-format off
  const std::vector<Case> cases = {
      {"8i in 03",                      {{k9560, k8i,   "0000:3b:00.0", "r001u05p1i03", true,  1}}, "Torvik MegaRAID 9560 8SFF Low-Cost"},
      {"16i in 03",                     {{k9560, k16i,  "0000:3b:00.0", "r001u05p1i03", true,  1}}, "Torvik MegaRAID 9560 8SFF Half-Width"},
      {"16i in 03 and 08",              {{k9560, k16i,  "0000:3b:00.0", "r001u05p1i03", true,  1},
                                         {k9560, k16i,  "0000:af:00.0", "r001u05p1i08", true,  1}}, "Torvik MegaRAID 9560 8SFF Full-Width"},
      {"16i in 03, 8i in 08",           {{k9560, k16i,  "0000:3b:00.0", "r001u05p1i03", true,  1},
                                         {k9560, k8i,   "0000:af:00.0", "r001u05p1i08", true,  2}}, "Torvik MegaRAID 9560 10SFF Mixed-Width"},
      {"16i in 03 and 08, 8i in 05",    {{k9560, k16i,  "0000:3b:00.0", "r001u05p1i03", true,  1},
                                         {k9560, k16i,  "0000:af:00.0", "r001u05p1i08", true,  1},
                                         {k9560, k8i,   "0000:5e:00.0", "r001u05p1i05", true,  2}}, "Torvik MegaRAID 9560 10SFF Full-Width"},
      {"16i in 05 alone",               {{k9560, k16i,  "0000:5e:00.0", "r001u05p1i05", false, -1}}, nullptr},
      {"8i in 03 and another 8i in 08", {{k9560, k8i,   "0000:3b:00.0", "r001u05p1i03", false, -1},
                                         {k9560, k8i,   "0000:af:00.0", "r001u05p1i08", false, -1}}, nullptr},
      // Another chipset is passed over: it neither follows a rule nor breaks one.
      {"8i in 03 beside a 3108 card",   {{k9560, k8i,   "0000:3b:00.0", "r001u05p1i03", true,  1},
                                         {k3108, k9361, "0000:af:00.0", "r001u05p1i08", false, -1}}, "Torvik MegaRAID 9560 8SFF Low-Cost"},
      // Two chassis, one rule each.
      {"two chassis",                   {{k9560, k16i,  "0000:3b:00.0", "r001u05p1i03", true,  1},
                                         {k9560, k8i,   "0000:d8:00.0", "r001u07p1i03", true,  1}}, "Torvik MegaRAID 9560 8SFF Low-Cost"},
      // A card whose slot cannot be determined stays out of the table.
      {"no geo-ID",                     {{k9560, k8i,   "0000:3b:00.0", "",             false, -1}}, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The cases reuse the same addresses for different cards, so the expectations hold only if
    // nothing is left over from the case before.
    std::map<std::string, std::string> geo;
    std::vector<CTRL_INFO> controllers;
    uint32_t id = 0;
    for (const Card& k : c.cards) {
      // Without a geo-ID the address gets no entry at all, rather than an entry with empty text.
      if (*k.geoId) geo[k.pci] = k.geoId;
      controllers.push_back(controller(id, "SN" + std::to_string(id), k.chipset, k.board, k.pci));
      ++id;
    }
    qevtest::RaidHost host("7305PID94617702", "YOX", geo);
    qevtest::StoreLibCache cache;
    cache.set(controllers);
    qevIOLoadingHelper::updateServerIOLoadingTable();
    for (const Card& k : c.cards) {
      // No case expects 7, so a match below proves that the call wrote both outputs, even where it
      // returns false.
      int box = 7, offset = 7;
      EXPECT_EQ(qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant(k.pci), k.compliant)
          << c.name << " " << k.pci;
      EXPECT_EQ(
          qevIOLoadingHelper::getZVStorageEnclosureBoxNumberAndDriveBayOffset(k.pci, box, offset),
          k.compliant)
          << c.name;
      EXPECT_EQ(box, k.box) << c.name << " " << k.pci;
      EXPECT_EQ(offset, 0) << c.name;
    }
    // Only one rule is named per case. For "two chassis" it is the rule of the 8i in u07; the 16i
    // in u05 is covered by its verdict and box number.
    if (c.rule != nullptr) {
      EXPECT_TRUE(
          host.log().logged(std::string("Successfully applied I/O loading rule [") + c.rule))
          << c.name;
    } else {
      // Searched without a rule name, so that any applied rule fails the case.
      EXPECT_FALSE(host.log().logged("Successfully applied I/O loading rule")) << c.name;
    }
  }
}

// Two properties of repeated refreshes: a chassis without a rule is examined each time, and a card
// once entered still counts after the library stops listing it.
TEST(IOLoadingRules, TheTableOnlyGrowsAndCompliantChassisAreNotExaminedAgain) {
  const std::map<std::string, std::string> geo = {{"0000:3b:00.0", "r001u05p1i03"},
                                                  {"0000:af:00.0", "r001u05p1i08"},
                                                  {"0000:5e:00.0", "r001u05p1i05"}};
  qevtest::RaidHost host("7305PID94617702", "YOX", geo);
  qevtest::StoreLibCache cache;
  // A lone 16i in 05 follows no rule; tried again on every refresh.
  cache.set({controller(0, "A", k9560, k16i, "0000:5e:00.0")});
  qevIOLoadingHelper::updateServerIOLoadingTable();
  qevIOLoadingHelper::updateServerIOLoadingTable();
  // One check of this rule per refresh, hence two. A count of 1 would mean the failed chassis had
  // been skipped the second time.
  EXPECT_EQ(host.log().count("Checking for I/O loading rule [Torvik MegaRAID 9560 8SFF Low-Cost]"),
            2);
  EXPECT_FALSE(qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant("0000:5e:00.0"));

  // Gone from the library but kept in the table: with an 8i in 03 rule 1 fails on the old card.
  cache.set({controller(1, "B", k9560, k8i, "0000:3b:00.0")});
  qevIOLoadingHelper::updateServerIOLoadingTable();
  // The same 8i in 03 is compliant when alone in its chassis, as the first test shows; here the
  // remembered 16i in 05 spoils it.
  EXPECT_FALSE(qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant("0000:3b:00.0"));
  // The card reported is the old one: 0x40001000 is the 16i board and 0000:5e:00.0 its address,
  // though the cache now holds only the 8i.
  EXPECT_TRUE(host.log().logged(
      "Found additional MegaRAID 9560 card [0x10E21000 0x40001000] @ [0000:5e:00.0]"));
  // Both geo-IDs begin with r001u05p1, so the table has one chassis entry, and that entry holds
  // the two cards.
  EXPECT_EQ(qev::testing::ioLoadingTable().size(), 1u);
  EXPECT_EQ(qev::testing::ioLoadingTable().begin()->second.ioEntries.size(), 2u);
}

// Order matters here: a 16i in 03 and one in 08 found by the same refresh both comply, as the
// first test shows. Found one after the other, the chassis already has its rule from the first
// card and the second card gets none.
TEST(IOLoadingRules, ACardJoiningACompliantChassisStaysWithoutRule) {
  const std::map<std::string, std::string> geo = {{"0000:3b:00.0", "r001u05p1i03"},
                                                  {"0000:af:00.0", "r001u05p1i08"}};
  qevtest::RaidHost host("7305PID94617702", "YOX", geo);
  qevtest::StoreLibCache cache;
  cache.set({controller(0, "A", k9560, k16i, "0000:3b:00.0")});
  qevIOLoadingHelper::updateServerIOLoadingTable();
  cache.set({controller(0, "A", k9560, k16i, "0000:3b:00.0"),
             controller(1, "B", k9560, k16i, "0000:af:00.0")});
  // The first refresh examined the chassis and logged it, so the log must be emptied before the
  // absence of a check can be tested.
  host.log().clear();
  qevIOLoadingHelper::updateServerIOLoadingTable();
  EXPECT_FALSE(host.log().logged("Checking for I/O loading rule"));
  EXPECT_TRUE(qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant("0000:3b:00.0"));
  EXPECT_FALSE(qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant("0000:af:00.0"));
  // Start values differ from the expected -1 and 0, which shows that a refused card still has both
  // outputs reset.
  int box = 0, offset = 5;
  EXPECT_FALSE(qevIOLoadingHelper::getZVStorageEnclosureBoxNumberAndDriveBayOffset("0000:af:00.0",
                                                                                   box, offset));
  EXPECT_EQ(box, -1);
  EXPECT_EQ(offset, 0);
}

// Each host gets a card and slot that would satisfy a rule on a suitable host, so an empty table
// can only come from the host's family, maker or configuration.
TEST(IOLoadingRules, NotForOtherMakersOrPlatformsOrWhenDisabled) {
  struct Host {
    const char* family;
    const char* maker;
    const char* config;
    int disabledWarnings;  // over two refreshes
  };
  // "Yox" differs from "YOX" only in case and must not match. The third host warns once over two
  // refreshes, not twice. The last one is disabled too but stays silent, because the rules do not
  // concern its maker in the first place.
  const std::vector<Host> hosts = {
      {"7305PID94617702", "Yox", "{}", 0},
      {"7305PID94718824", "YOX", "{}", 0},
      {"7305PID94617702", "YOX", R"({"DisableMegaRAID9560LoadingInspection": "true"})", 1},
      {"7305PID94617702", "Other", R"({"DisableMegaRAID9560LoadingInspection": "true"})", 0},
  };
  for (const Host& h : hosts) {
    qevtest::RaidHost host(h.family, h.maker, {{"0000:3b:00.0", "r001u05p1i03"}}, h.config);
    qevtest::StoreLibCache cache;
    cache.set({controller(0, "A", k9560, k8i, "0000:3b:00.0")});
    qevIOLoadingHelper::updateServerIOLoadingTable();
    qevIOLoadingHelper::updateServerIOLoadingTable();
    EXPECT_TRUE(qev::testing::ioLoadingTable().empty()) << h.family << " " << h.maker;
    EXPECT_FALSE(qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant("0000:3b:00.0"));
    EXPECT_EQ(host.log().count("I/O loading rules compliance inspection for MegaRAID 9560 "
                               "controllers has been disabled"),
              h.disabledWarnings)
        << h.family << " " << h.maker;
  }
}

}  // namespace
