/*
 * Feeds the configuration object one JSON text at a time and reads the result back through its
 * getters. Each load writes the text to the configuration file of a scoped layout, drops the
 * current instance and asks for a new one, so the file has to be in place before getInstance runs
 * after a reset. A file that can't be used as a whole and a usable file with members left out lead
 * to different defaults, and the cases keep the two apart.
 */
#include "foundation/qevConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/qevSyslog.h"
#include "support/layout.h"

namespace {

// The order here isn't the order of resource ids: in the EnableResources cases HostOSInfo switches
// id 1 and StorageControllers id 2.
const char* const kClasses[] = {"FibreChannelDevices", "StorageControllers", "NVMeControllers",
                                "HostOSInfo",          "EthernetDevices",    "GPUDevices",
                                "InfiniBandDevices"};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(paths_.root().size() > 0);
    path_ = paths_.paths().configFile;
  }
  // Drops the instance so that the next test can't read settings that came from this test's file.
  void TearDown() override { qev::testing::resetConfig(); }
  qevConfig* load(const std::string& text) {
    {
      // The inner block closes the stream, which flushes the text to disk before the new instance
      // reads it.
      std::ofstream out(path_, std::ios::trunc);
      out << text;
    }
    qev::testing::resetConfig();
    return qevConfig::getInstance();
  }
  // GPUDevices has a default of its own, so it gets a separate expected value; the other six
  // classes share one.
  void expectIntervals(qevConfig* c, int64_t six, int64_t gpu) {
    for (const char* cls : kClasses) {
      SCOPED_TRACE(cls);
      EXPECT_EQ(c->getrefreshInterval(cls), std::string(cls) == "GPUDevices" ? gpu : six);
    }
  }
  qevtest::ScopedLayout paths_;
  std::string path_;
};

TEST_F(ConfigTest, UnusableFilesGiveTheBuiltInDefaults) {
  // Valid JSON isn't enough: the second text is a proper object with one member and still gives
  // the defaults, its "Info" ignored. Many later cases therefore put a CliMode or similar member
  // beside the one they test.
  const char* const files[] = {
      nullptr,  // missing
      "{\"LoggingLevel\": \"Info\"}",
      "[1, 2, 3]",
      "{\"LoggingLevel\": \"Info\", ",
      "",
      "\"text\"",
  };
  for (const char* f : files) {
    SCOPED_TRACE(f ? f : "(missing)");
    qevConfig* c;
    if (f == nullptr) {
      unlink(path_.c_str());
      qev::testing::resetConfig();
      c = qevConfig::getInstance();
    } else {
      c = load(f);
    }
    EXPECT_TRUE(c->isDefaultSettingsApplied());
    EXPECT_EQ(c->getQEVLoggingLevel(), "Warning");
    EXPECT_EQ(c->getTestEventSettings(), "test");
    // 0 belongs to the unusable file; a usable file without this member gives -1.
    EXPECT_EQ(c->getUnhandledExceptionToSimulate(), 0);
    EXPECT_EQ(c->getInventoryPushIntervalSettings(), 1440);
    EXPECT_EQ(c->getDoorBellSleepInterval(), 10);
    EXPECT_EQ(c->getInventoryQueryInterval(), 10);
    EXPECT_EQ(c->getQEVLogFileLocation(), "syslog");
    EXPECT_EQ(c->getQEVDebugLogFileLocation(), "syslog");
    EXPECT_FALSE(c->getDebugLogSettings());
    EXPECT_TRUE(c->isResourceEnabled(0));
    EXPECT_TRUE(c->isResourceEnabled(3));
    // These intervals also differ from those of a usable file, which gives 3600 for all seven
    // classes when the refresh member is absent.
    expectIntervals(c, 30, 43200);
  }
}

TEST_F(ConfigTest, UsableFileKeepsChoicesAsWrittenAndDefaultsTheRest) {
  qevConfig* c = load(R"({"LoggingLevel": "info", "CliMode": "INJECT"})");
  EXPECT_FALSE(c->isDefaultSettingsApplied());
  // Level texts are compared without regard to case but stored as written, so callers must not
  // expect "Info" here.
  EXPECT_EQ(c->getQEVLoggingLevel(), "info");
  EXPECT_EQ(c->getTestEventSettings(), "INJECT");
  EXPECT_EQ(c->getUnhandledExceptionToSimulate(), -1);
  EXPECT_EQ(c->getInventoryPushIntervalSettings(), 1440);
  EXPECT_EQ(c->getDoorBellSleepInterval(), 10);
  EXPECT_EQ(c->getMicrochipEventQueueIndex(), 0);
  EXPECT_EQ(c->getHealthMonitorFlags(), 0);
  EXPECT_TRUE(c->checkForResourceString("HostOSInfo"));
  expectIntervals(c, 3600, 3600);
  EXPECT_EQ(c->getrefreshInterval("hostosinfo"), 0);  // exact names only
  EXPECT_EQ(c->getrefreshInterval("Other"), 0);
  EXPECT_FALSE(c->getSendTestEventSettings("x"));

  // Names are matched exactly; other values fall back.
  c = load(R"({"logginglevel": "Error", "CliMode": "debug", "QEVLogLocation": "",
               "DebugLogLocation": "/var/log/qev/debug.log"})");
  EXPECT_EQ(c->getQEVLoggingLevel(), "Warning");
  EXPECT_EQ(c->getTestEventSettings(), "test");
  EXPECT_EQ(c->getQEVLogFileLocation(), "syslog");
  EXPECT_EQ(c->getQEVDebugLogFileLocation(), "/var/log/qev/debug.log");
}

// Text is read in base 10 up to the first character that doesn't fit, and a result of zero or less
// gives way to the default. So "0x10" stops at the x, reads as 0 and becomes 1440, while "1e3"
// stops at the e and gives 1. The largest 64-bit value is kept, but a number beyond it falls back
// to 1440 instead of being clamped.
TEST_F(ConfigTest, NumbersReadLikeStrtolAndMustBePositive) {
  struct Case {
    const char* json;
    int64_t push;
  };
  const Case cases[] = {
      {"\"60abc\"", 60},
      {"\"  +42\"", 42},
      {"60", 60},
      {"60.9", 60},
      {"\"0\"", 1440},
      {"\"-5\"", 1440},
      {"\"abc\"", 1440},
      {"\"\"", 1440},
      {"\"0x10\"", 1440},
      {"\"1e3\"", 1},
      {"true", 1440},
      {"[60]", 1440},
      {"{\"a\": 1}", 1440},
      {"null", 1440},
      {"\"99999999999999999999\"", 1440},
      {"\"9223372036854775807\"", 9223372036854775807LL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    // The case text goes in unquoted, so a case that stands for a JSON string has to bring its own
    // quotes.
    qevConfig* c =
        load(std::string("{\"CliMode\": \"test\", \"PushInventoryFrequencyInMinutes\": ") + k.json +
             "}");
    EXPECT_EQ(c->getInventoryPushIntervalSettings(), k.push);
  }
  qevConfig* c = load(R"({"IPMIDoorBellMonitorInterval": "7", "InventoryQueryIntervalInSeconds": 3,
      "SimulateUnhandledException": "2", "MicrochipEventQueueIndex": 4, "HealthMonitorFlags": "x"})");
  EXPECT_EQ(c->getDoorBellSleepInterval(), 7);
  EXPECT_EQ(c->getInventoryQueryInterval(), 3);
  EXPECT_EQ(c->getUnhandledExceptionToSimulate(), 2);
  EXPECT_EQ(c->getMicrochipEventQueueIndex(), 4);
  EXPECT_EQ(c->getHealthMonitorFlags(), 0);
}

TEST_F(ConfigTest, SwitchesAreTrueOnlyForTrue) {
  struct Case {
    const char* json;
    bool on;
  };
  // Only the JSON value true or the word "true" in any case turns a switch on; the number 1 and
  // words such as "yes" leave it off.
  const Case cases[] = {{"\"TRUE\"", true}, {"true", true},   {"\"yes\"", false}, {"1", false},
                        {"\"on\"", false},  {"false", false}, {"{}", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    std::string v = k.json;
    // The same value goes to six switches at once, which shows that they share one parsing rule.
    qevConfig* c = load("{\"EnableDebugLog\": " + v + ", \"CaptureUnhandledExceptionStack\": " + v +
                        ", \"ForwardAllMegaRAIDCriticalOrHigherEvents\": " + v +
                        ", \"ForwardAllSmartRAIDDegradedOrHigherEvents\": " + v +
                        ", \"DisableMegaRAID9560LoadingInspection\": " + v +
                        ", \"LogResourceManagerStatistics\": " + v + "}");
    EXPECT_EQ(c->getDebugLogSettings(), k.on);
    EXPECT_EQ(c->isUnhandledExceptionStackCaptureEnabled(), k.on);
    EXPECT_EQ(c->isForwardAllMegaRAIDCriticalOrHigherEventsEnabled(), k.on);
    EXPECT_EQ(c->isForwardAllSmartRAIDDegradedOrHigherEventsEnabled(), k.on);
    EXPECT_EQ(c->isMegaRAID9560LoadingInspectionDisabled(), k.on);
    EXPECT_EQ(c->isRMStatisticsLoggingEnabled(), k.on);
  }
}

TEST_F(ConfigTest, EnableResources) {
  struct Case {
    const char* json;
    bool enabled[4];  // ids 0 to 3
  };
  // Names match in any case, and unknown names or numbers inside the list are skipped. A value
  // that isn't an array enables everything, as do an array with no entries and one that starts
  // with a nested array. In the first case StorageControllers is listed last, yet id 2 stays off,
  // so not every listed name takes effect.
  const Case cases[] = {
      {R"(["HostOSInfo", "", "StorageControllers"])", {false, true, false, false}},
      {R"(["all"])", {true, true, true, true}},
      {R"(["HostOSInfo", "ALL"])", {true, true, true, true}},
      {R"([])", {true, true, true, true}},
      {R"(["storagecontrollers", "Nothing", 5])", {false, false, true, false}},
      {R"("HostOSInfo")", {true, true, true, true}},
      {R"({"0": "HostOSInfo"})", {true, true, true, true}},
      {R"([["HostOSInfo"], "EthernetDevices"])", {true, true, true, true}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    qevConfig* c =
        load(std::string("{\"CliMode\": \"test\", \"EnableResources\": ") + k.json + "}");
    for (int id = 0; id < 4; ++id) EXPECT_EQ(c->isResourceEnabled(id), k.enabled[id]) << id;
    // Ids outside 0 to 3 stay off even when the list says "all".
    for (int id : {-1, 4, 5, 6, 7, 100}) EXPECT_FALSE(c->isResourceEnabled(id)) << id;
  }
  qevConfig* c = load(R"({"CliMode": "test"})");  // member missing
  EXPECT_TRUE(c->isResourceEnabled(2));
}

TEST_F(ConfigTest, CacheRefreshInSeconds) {
  qevConfig* c = load(R"({"CliMode": "test",
      "CacheRefreshInSeconds": {"Global": 120, "StorageControllers": 600}})");
  // A usable Global wins over a class's own number: StorageControllers asks for 600 and gets 120.
  // GPUDevices isn't covered by Global and keeps 43200.
  expectIntervals(c, 120, 43200);
  c = load(R"({"CliMode": "test", "CacheRefreshInSeconds": {"Global": "none"}})");
  expectIntervals(c, 3600, 43200);
  c = load(R"({"CliMode": "test",
      "CacheRefreshInSeconds": {"Global": "", "EthernetDevices": 300, "GPUDevices": "50"}})");
  // Without a usable Global, each class takes its own number, and a class without one falls back
  // to 3600.
  EXPECT_EQ(c->getrefreshInterval("EthernetDevices"), 300);
  EXPECT_EQ(c->getrefreshInterval("GPUDevices"), 50);
  EXPECT_EQ(c->getrefreshInterval("StorageControllers"), 3600);
  c = load(R"({"CliMode": "test", "CacheRefreshInSeconds": 120})");
  // A value that isn't an object counts as a missing member, so GPUDevices drops to 3600 too,
  // instead of the 43200 it has when an object is present.
  expectIntervals(c, 3600, 3600);
  c = load(R"({"CliMode": "test", "CacheRefreshInSeconds": [120]})");
  expectIntervals(c, 3600, 3600);
}

TEST_F(ConfigTest, Checks) {
  EXPECT_TRUE(qevConfig::isEquals("Syslog", "sYSLOG"));
  EXPECT_FALSE(qevConfig::isEquals("syslog", "syslog "));
  qevConfig* c = load(R"({"CliMode": "test", "LoggingLevel": "Error"})");
  // The value passed in comes back as written, not the "Error" held from the file. The member name
  // matches here in lower case, unlike names inside the file.
  EXPECT_EQ(c->validateString("ERROR", "logginglevel"), "ERROR");
  EXPECT_EQ(c->validateString("x", "Other"), "");
  EXPECT_TRUE(c->validateBool("true", "EnableTelemetryDoorBell"));
  EXPECT_FALSE(c->validateBool("true", "NotASwitch"));
  // -1 marks a name that isn't a known number, even though the text "5" would parse.
  EXPECT_EQ(c->validateNumerical("5", "NotANumber"), -1);
  EXPECT_EQ(c->validateNumerical("", "TelemetrySchemaOption"), -1);
}

}  // namespace
