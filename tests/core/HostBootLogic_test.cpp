/*
 * Runs the host's boot logic against a small state file and checks which events follow. A test
 * writes current_start, last_start and last_stop, sets the boot time where it matters and calls
 * genOSBootLogic, then looks at the events, the log and the file left behind. The logic compares
 * the last two values with each other and with the boot time, and copies a non-zero current_start
 * into last_start.
 */
#include <sys/stat.h>

#include <iterator>

#include "core/host/HostResourceManager.h"
#include "foundation/qevUtils.h"
#include "support/host_fixture.h"

namespace {

using qevtest::HostFixture;

class BootLogicTest : public HostFixture {
 protected:
  void writeState(const std::string& content) { std::ofstream(stateFile()) << content; }
  // A missing file reads as an empty string, just like an empty one, so a test for absence has to
  // use stat.
  std::string readState() {
    std::ifstream in(stateFile());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<int> eventIds() {
    std::vector<int> ids;
    for (const auto& e : events()) ids.push_back(e["ID"].asInt());
    return ids;
  }
};

TEST_F(BootLogicTest, DecisionTable) {
  const int64_t C = 1700000000;
  const struct {
    const char* name;
    // S is last_start, T is last_stop and B the boot time. With S 1000 and T 2000 the stop came
    // last: a boot at 2001 gives 359 and 356, a boot at 2000 gives nothing, so the comparison is
    // strict. With S 2000 and T 1000 the boot time is held against S instead, and 360 comes first.
    // A zero S, or S equal to T, raises nothing.
    int64_t S, T, B;
    std::vector<int> events;
    const char* line;  // debug line expected, or nullptr for none of the four
  } table[] = {
      // clang-format off
      {"first run",                            0,    0,    1500, {},         nullptr},
      {"no start recorded, stop recorded",     0,    900,  1500, {},         nullptr},
      {"orderly stop, same boot",              1000, 2000, 2000, {},         "do nothing in point 2"},
      {"orderly stop, then host reboot",       1000, 2000, 2001, {359, 356}, "Last shutdown was graceful."},
      {"start equals stop",                    2000, 2000, 5000, {},         nullptr},
      {"crash, same boot",                     2000, 1000, 2000, {},         "do nothing in point 3"},
      {"crash, then host reboot",              2000, 1000, 2001, {360, 356}, "Last shutdown was not-graceful."},
      {"start but no stop recorded, rebooted", 2000, 0,    2500, {360, 356}, "Last shutdown was not-graceful."},
      {"negative stop",                        5,    -10,  6,    {360, 356}, "Last shutdown was not-graceful."},
      // clang-format on
  };
  const char* lines[] = {"do nothing in point 2", "Last shutdown was graceful.",
                         "do nothing in point 3", "Last shutdown was not-graceful."};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Events pile up over the rows, so each row compares just the ids added after this count.
    const size_t base = events().size();
    log_.clear();
    writeState("current_start " + std::to_string(C) + "\nlast_start " + std::to_string(row.S) +
               "\nlast_stop " + std::to_string(row.T) + "\n");
    qevUtils::setSystemCurrentBootTime(row.B);
    time_t start = clock_.now();
    rm_.genOSBootLogic();
    // The wait of at least 20 seconds on the test clock applies to rows without events too.
    EXPECT_GE(clock_.now() - start, 20);
    std::vector<int> ids = eventIds();
    EXPECT_EQ(std::vector<int>(ids.begin() + base, ids.end()), row.events);
    for (const char* l : lines) EXPECT_EQ(countLines(l), row.line && !strcmp(l, row.line) ? 1 : 0);
    EXPECT_EQ(readState(), "current_start " + std::to_string(C) + "\nlast_start " +
                               std::to_string(C) + "\nlast_stop " + std::to_string(row.T) + "\n");
  }
}

TEST_F(BootLogicTest, BootEventsCarryTheirOwnTimeAndSource) {
  writeState("current_start 3000\nlast_start 1000\nlast_stop 2000\n");
  qevUtils::setSystemCurrentBootTime(2500);
  rm_.genOSBootLogic();
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& e : ev) {
    EXPECT_EQ(e["Source"], "QEV");
    EXPECT_FALSE(e.isMember("PhysicalLocation"));
    EXPECT_FALSE(e.isMember("VariableData"));
    EXPECT_EQ(e["EventTime"].asString().size(), 19u);
  }
}

TEST_F(BootLogicTest, StateFileUpdate) {
  const struct {
    const char* name;
    // The key is searched anywhere in a line and the whole line is replaced, so "xlast_starty 5"
    // becomes "last_start 77". The rewritten line always ends in a newline, even where the old one
    // had none.
    std::string before, after;
  } table[] = {
      {"current_start 0 keeps the line", "current_start 0\nlast_start 5\nlast_stop 9\n",
       "current_start 0\nlast_start 5\nlast_stop 9\n"},
      {"no current_start keeps the line", "last_start 5\nlast_stop 9\n",
       "last_start 5\nlast_stop 9\n"},
      {"any line containing the key", "current_start 77\nxlast_starty 5\nlast_stop 9\n",
       "current_start 77\nlast_start 77\nlast_stop 9\n"},
      {"order kept, no line added", "last_stop 9\nlast_start 5\ncurrent_start 77\n",
       "last_stop 9\nlast_start 77\ncurrent_start 77\n"},
      {"last line without newline", "current_start 77\nlast_stop 9\nlast_start 5",
       "current_start 77\nlast_stop 9\nlast_start 77\n"},
      {"empty file", "", ""},
  };
  for (const auto& row : table) {
    writeState(row.before);
    rm_.genOSBootLogic();
    EXPECT_EQ(readState(), row.after) << row.name;
  }
  struct stat st;
  EXPECT_NE(stat((dir_ + "/vital/yoxQEVStartStoptmp.txt").c_str(), &st), 0) << "no temp file left";
}

// Reading is stricter than the rewrite: the key must be a whole word, so last_start_x is passed
// over. The number ends at the first character that cannot belong to it, so -42abc gives -42.
TEST_F(BootLogicTest, ReadStartupValueMatchesWholeWords) {
  writeState("last_start_x 11\nlast_start  -42abc\ncurrent_start\n");
  EXPECT_EQ(rm_.readStartupValue("last_start"), -42);
  EXPECT_EQ(rm_.readStartupValue("last_stop"), 0);
  EXPECT_EQ(rm_.readStartupValue("current_start"), 0) << "key without a value";
  writeState("last_stop zz\n");
  // 0 stands for a missing line, a missing value and an unreadable value alike.
  EXPECT_EQ(rm_.readStartupValue("last_stop"), 0);
}

TEST_F(BootLogicTest, MissingStateFileRaisesNothingButStillSyncs) {
  qevUtils::setSystemCurrentBootTime(5000);
  rm_.genOSBootLogic();
  EXPECT_TRUE(eventIds().empty());
  EXPECT_EQ(countLines("Error occurred in opening qev startup file"), 2);
  struct stat st;
  EXPECT_NE(stat(stateFile().c_str(), &st), 0) << "no state file is made";
  EXPECT_EQ(countCommands("/bin/vim-cmd hostsvc/firmware/sync_config"), 1);
}

TEST_F(BootLogicTest, UnwritableTemporaryFileLeavesTheStateFileAlone) {
  const std::string content = "current_start 77\nlast_start 5\nlast_stop 9\n";
  writeState(content);
  // A directory under the temporary file's name makes opening it for writing fail, even for root.
  // Had the rewrite gone through, last_start would now be 77.
  ASSERT_EQ(mkdir((dir_ + "/vital/yoxQEVStartStoptmp.txt").c_str(), 0700), 0);
  rm_.genOSBootLogic();
  EXPECT_EQ(readState(), content);
  EXPECT_EQ(countCommands("/bin/vim-cmd hostsvc/firmware/sync_config"), 1);
}

}  // namespace
