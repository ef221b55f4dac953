// The HBA library file reader: one table of lines, then the splitting of a whole file.
#include "hardware/qevHbaConf.h"

#include <gtest/gtest.h>

namespace {

using qev::HbaConfEntry;

TEST(HbaConf, Lines) {
  struct Case {
    std::string line;
    bool taken;
    const char* name;
    const char* path;
  } cases[] = {
      {"emu\t/usr/lib/libemu.so", true, "emu", "/usr/lib/libemu.so"},
      {"emu /usr/lib/libemu.so", true, "emu", "/usr/lib/libemu.so"},
      {"name with blanks\t  /lib/x.so\r", true, "name with blanks", "/lib/x.so"},
      {"name\t\t \t/lib/x.so  # trailing", true, "name", "/lib/x.so"},
      {"a /opt/with blank.so", true, "a", "/opt/with"},
      {"a\t/opt/a-b_c.9/d.so", true, "a", "/opt/a-b_c.9/d.so"},
      {"a /lib/x.so;rm -rf /", true, "a", "/lib/x.so"},
      {"# emu\t/usr/lib/libemu.so", false, "", ""},
      {"", false, "", ""},
      {"noseparator", false, "", ""},
      {"\t/lib/x.so", false, "", ""},  // empty name
      {" /lib/x.so", false, "", ""},   // empty name
      {"name\t", false, "", ""},       // empty path
      {"name   ", false, "", ""},
      {"name\t;/lib/x.so", false, "", ""},  // the path is cut to nothing
      {"name\tlib/x.so", false, "", ""},    // not absolute: never loaded
      {"name ../lib/x.so", false, "", ""},
      {"name\t/" + std::string(254, 'p'), true, "name", nullptr},
      {"name\t/" + std::string(255, 'p'), false, "", ""},  // would not fit: never cut short
      {std::string(70, 'n') + " /lib/x.so", true, nullptr, "/lib/x.so"},
      {std::string("na\0me /lib/x.so", 15), false, "", ""},  // the line ends at the NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HbaConfEntry e;
    ASSERT_EQ(qev::parseHbaConfLine(c.line, e), c.taken);
    if (!c.taken) continue;
    if (c.name)
      EXPECT_EQ(e.name, c.name);
    else
      EXPECT_EQ(e.name, std::string(63, 'n'));
    if (c.path)
      EXPECT_EQ(e.path, c.path);
    else
      EXPECT_EQ(e.path.size(), 255u);
  }
}

TEST(HbaConf, FileSkipsOverlongLinesWhole) {
  // 512 characters: too long; its tail, which reads like a line of its own, is not taken.
  std::string overlong = std::string(512 - 12, 'x') + " /lib/tail.so";
  std::string longest = std::string(511 - 10, 'n') + " /lib/a.so";  // 511 characters
  ASSERT_EQ(longest.size(), 511u);
  std::vector<HbaConfEntry> got =
      qev::parseHbaConf("# header\n" + overlong + "\n" + longest + "\nlast\t/lib/last.so");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/lib/a.so");
  EXPECT_EQ(got[1].path, "/lib/last.so");
  EXPECT_TRUE(qev::parseHbaConf("").empty());
  EXPECT_TRUE(qev::parseHbaConf("\n\n\n").empty());
}

// Lines refused for their path still take a row of the library table, unlike skipped lines.
TEST(HbaConf, RefusedLinesKeepTheirRow) {
  const struct {
    std::string line;
    qev::HbaConfLine kind;
  } cases[] = {
      {"emu\t/usr/lib/libemu.so", qev::HbaConfLine::kLibrary},
      {"name\tlib/x.so", qev::HbaConfLine::kRefused},
      {"name ../lib/x.so", qev::HbaConfLine::kRefused},
      {"name\t/" + std::string(255, 'p'), qev::HbaConfLine::kRefused},
      {"# emu\t/usr/lib/libemu.so", qev::HbaConfLine::kSkipped},
      {"name\t;/lib/x.so", qev::HbaConfLine::kSkipped},
      {"noseparator", qev::HbaConfLine::kSkipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HbaConfEntry e;
    EXPECT_EQ(qev::classifyHbaConfLine(c.line, e), c.kind);
    if (c.kind == qev::HbaConfLine::kRefused) {
      EXPECT_EQ(e.name, "name");
      EXPECT_TRUE(e.path.empty());
      EXPECT_TRUE(e.refused);
    }
  }
  std::vector<HbaConfEntry> rows = qev::hbaConfRows("a /lib/a.so\n# note\nrel lib/r.so\nlong /" +
                                                    std::string(300, 'p') + "\nb\t/lib/b.so\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].path, "/lib/a.so");
  EXPECT_TRUE(rows[1].refused);
  EXPECT_EQ(rows[1].name, "rel");
  EXPECT_TRUE(rows[2].refused);
  EXPECT_EQ(rows[3].path, "/lib/b.so");
  EXPECT_FALSE(rows[3].refused);
}

}  // namespace
