// The Ethernet manager's interface listing, its adapter list and the link-state poll.
#include <unistd.h>

#include <fstream>

#include "nic_fixture.h"

namespace {

using qevtest::NicFixture;

class NicListTest : public NicFixture {
 protected:
  // Filled by getInterfaceDetails, one inner vector per interface and one string per column: 0 is
  // the name, 1 the PCI address, 4 the link state, 9 the description.
  std::vector<std::vector<std::string>> rows_;
};

TEST_F(NicListTest, ListingCommandAndRows) {
  // A file that an interrupted run left behind does not join the listing.
  std::ofstream(listFile()) << listingOf({row("stale0", "Up")});
  listing(listingOf({row("vmnic0", "Up"), row("vmnic1", "Down", "0000:18:00.1")}));
  EXPECT_EQ(rm_.getInterfaceDetails(rows_), 0);
  ASSERT_EQ(rows_.size(), 2u);
  EXPECT_EQ(rows_[0][0], "vmnic0");
  EXPECT_EQ(rows_[1][1], "0000:18:00.1");
  EXPECT_EQ(rows_[1][4], "Down");
  EXPECT_EQ(rows_[1][9], "Sample Adapter Description");
  EXPECT_EQ(countCommands(listCommand()), 1);
  // A shell started directly, not system(3), which would drop the daemon's stop handlers.
  std::vector<std::string> argv = {"/bin/sh", "-c", "localcli network nic list >> " + listFile()};
  // The command appends with >>, so the stale0 row written above would stay in the file unless it
  // is removed first; the row count of 2 shows that it is.
  EXPECT_EQ(shell_.argLists().front(), argv);
  EXPECT_FALSE(exists(listFile()));
}

TEST_F(NicListTest, ListingFailuresLeaveNoAdapterAndNoFile) {
  const struct {
    const char* name;
    std::string output;
    int status;
    const char* line;
  } table[] = {
      {"command fails", listingOf({row("vmnic0", "Up")}), 256,
       "Error occurred in gathering network interface information."},
      {"no Name in the first line", "Interfaces\n--\n" + row("vmnic0", "Up") + "\n", 0,
       "Unable to find NIC information."},
      {"a short row after a good one", listingOf({row("vmnic0", "Up"), "vmnic1 0000:18:00.1 x"}), 0,
       "An error occurred while trying to fetch NIC information"},
      {"a trailing empty line", listingOf({row("vmnic0", "Up"), ""}), 0,
       "An error occurred while trying to fetch NIC information"},
  };
  // In the last two cases a good vmnic0 row comes before the bad line, so an empty rows_ shows
  // that a listing is taken whole or dropped whole.
  for (const auto& c : table) {
    log_.clear();
    listing(c.output, c.status);
    EXPECT_EQ(rm_.getInterfaceDetails(rows_), -1) << c.name;
    EXPECT_TRUE(rows_.empty()) << c.name;
    EXPECT_EQ(log_.count(c.line), 1) << c.name;
    EXPECT_FALSE(exists(listFile())) << c.name;
    // getInventory returns 0 even when the listing fails; the failure shows as an empty adapter
    // list, not as a return value.
    EXPECT_EQ(rm_.getInventory(), 0) << c.name;
    EXPECT_TRUE(qev::testing::nicAdapters(false).empty()) << c.name;
  }
  // A listing without rows is not a failure: it has a log line of its own and leaves the list
  // empty.
  listing(listingOf({}));
  rm_.getInventory();
  EXPECT_TRUE(log_.logged("No NIC found!"));
  EXPECT_TRUE(qev::testing::nicAdapters(false).empty());
}

TEST_F(NicListTest, LinkStatePoll) {
  listing(listingOf({row("vmnic0", "Up"), row("vmnic1", "Down", "0000:18:00.1")}));
  rm_.getInventory();
  ASSERT_EQ(qev::testing::nicAdapters(false).size(), 2u);
  // The poll skips two header lines. The header case below leaves them out, so its interface lines
  // stand in their place, and although both contradict the stored states no change is reported.
  const std::string head = "Name Status\n------- ------\n";
  const struct {
    const char* name;
    std::string output;
    int status;
    bool changed;
  } table[] = {
      {"same states", head + "vmnic0 Up\nvmnic1 Down\n", 0, false},
      {"a link went down", head + "vmnic0 Down\nvmnic1 Down\n", 0, true},
      {"letter case counts", head + "vmnic1 down\n", 0, true},
      {"unknown interfaces are ignored", head + "vmnic7 Down\n", 0, false},
      {"one or three words are ignored", head + "vmnic0\nvmnic0 Down now\n", 0, false},
      {"header lines are never compared", "vmnic0 Down\nvmnic1 Up\n", 0, false},
      {"command fails", head + "vmnic0 Down\n", 256, false},
  };
  // The stored states, vmnic0 Up and vmnic1 Down, come from the one inventory above. The log is
  // not cleared between cases, so the lines checked after the loop can come from an earlier case.
  for (const auto& c : table) {
    linkStates(c.output, c.status);
    EXPECT_EQ(rm_.checkLinkState(), c.changed) << c.name;
    EXPECT_FALSE(exists(listFile())) << c.name;
  }
  EXPECT_TRUE(log_.logged("Error occurred in checking link state information : "));
  EXPECT_TRUE(log_.logged("Found a status change"));

  qev::testing::setNICAdapters({}, {});
  linkStates(head + "vmnic0 Down\n");
  EXPECT_FALSE(rm_.checkLinkState()) << "nothing to compare";
}

TEST_F(NicListTest, StateAndHealthByName) {
  // The by-name functions are static and take no object, so the test works on the process-wide
  // instance and resets it at both ends, which keeps its two adapters out of other tests.
  NICResourceManager* global = NICResourceManager::getInstance();
  qev::testing::resetNICResourceManager(global);
  PhyAdapterInventory a, b;
  a.setIntfName("vmnic0");
  a.setDeviceName("vmnic0");
  a.setState("Running");
  a.setHealth("OK");
  // b keeps the interface name of a, so a lookup for vmnic0 has two candidates and the first in
  // the list must win.
  b = a;
  b.setState("Down");
  qev::testing::setNICAdapters({a, b}, {});
  std::vector<std::string> first = {"Running", "OK"};
  EXPECT_EQ(NICResourceManager::getHealthOfIntf("vmnic0"), first);
  EXPECT_TRUE(NICResourceManager::getHealthOfIntf("vmnic9").empty());

  NICResourceManager::updateStateAndHealth("vmnic0", "Failed", "Critical");
  std::vector<std::string> updated = {"Failed", "Critical"};
  EXPECT_EQ(NICResourceManager::getHealthOfIntf("vmnic0"), updated);
  std::vector<Json::Value> entries;
  EXPECT_EQ(global->getInventoryJsonObject(entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["Status"]["Health"].asString(), "Critical");
  EXPECT_EQ(entries[1]["Status"]["State"].asString(), "Down") << "only the first one";
  qev::testing::resetNICResourceManager(global);
}

}  // namespace
