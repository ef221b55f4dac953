#include "foundation/platformCheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevLayout.h"
#include "foundation/qevSmbios.h"
#include "foundation/qevSyslog.h"
#include "qevSmbiosGen.h"
#include "support/temp_dir.h"

namespace {

class PlatformCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    qev::testing::resetPlatformCheck();
    path_ = dir_.file("smbios");
    // The built-in paths, with the SMBIOS device in the test's folder.
    qev::Layout l;
    l.smbiosDevice = path_;
    prev_ = qev::testing::setLayout(l);
    qev::testing::setSyslogSink(
        [this](int priority, const std::string& text) { lines_.emplace_back(priority, text); });
  }
  void TearDown() override {
    SmBiosDeinit();
    qev::testing::resetPlatformCheck();
    qev::testing::setSyslogSink(nullptr);
    qev::testing::setLayout(prev_);
  }
  void writeTable(const std::string& description) {
    SmBiosDeinit();
    std::vector<uint8_t> bytes = qevsim::buildSmbiosTableFromText(description);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  qevtest::TempDir dir_{"qev-platform"};
  qev::Layout prev_;
  std::string path_;
  std::vector<std::pair<int, std::string>> lines_;
};

// Each test starts with the paths and the manufacturer forgotten (resetPlatformCheck).
TEST_F(PlatformCheckTest, PathsWithoutSmbiosAndTheManufacturerIsRetried) {
  EXPECT_EQ(platformCheck::getDirectoryPath(), "/opt/yoxqev");  // computed on the spot
  EXPECT_EQ(platformCheck::getStartupFilePath() + "QEVStartStop.txt",
            "/opt/yoxqev/vital/yoxQEVStartStop.txt");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].first, LOG_INFO);
  EXPECT_EQ(lines_[0].second.rfind("Error starting SMBIOS table, Error : 2 , Reason : ", 0), 0u)
      << lines_[0].second;
  EXPECT_EQ(platformCheck::getCardManufacturer(), "");
  EXPECT_EQ(platformCheck::getCardManufacturer(), "");
  EXPECT_EQ(lines_.size(), 3u);  // every call read SMBIOS again

  // A table without a type-1 record: the paths stay, the fetch failure is logged.
  writeTable(R"({"structures": [{"type": 9, "designation": "S"}]})");
  lines_.clear();
  EXPECT_EQ(platformCheck::getCardManufacturer(), "");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            std::make_pair(LOG_WARNING, std::string("Unable to fetch smbios type 1 record")));

  // A type-1 record of 7 bytes gives no manufacturer, so the reads go on.
  writeTable(R"({"structures": [{"type": 1, "length": 7, "manufacturer": "M"}]})");
  EXPECT_EQ(platformCheck::getCardManufacturer(), "");
}

TEST_F(PlatformCheckTest, FirstRecordsManufacturerCountsUndefinedIncluded) {
  writeTable(
      R"({"structures": [{"type": 1, "manufacturer": 0}, {"type": 1, "manufacturer": "B"}]})");
  EXPECT_EQ(platformCheck::getCardManufacturer(), "Undefined");
  lines_.clear();
  SmBiosDeinit();
  EXPECT_EQ(platformCheck::getCardManufacturer(), "Undefined");  // no re-read
  EXPECT_TRUE(lines_.empty());

  writeTable(
      R"({"structures": [{"type": 1, "manufacturer": "Yox"}, {"type": 1, "manufacturer": "B"}]})");
  platformCheck::setDirectoryPath();  // the explicit start-up call reads again
  EXPECT_EQ(platformCheck::getCardManufacturer(), "Yox");
  EXPECT_EQ(platformCheck::getDirectoryPath(), "/opt/yoxqev");
}

}  // namespace
