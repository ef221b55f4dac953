// TestLog: a private configuration for one test and a capture of the log lines it produces.
//
// The constructor makes a temporary directory (/tmp/<prefix>-XXXXXX, a TempDir) that the test may
// also use for its own files, and points the configuration file of the current layout at
// dir() + "/qev.conf"; every other path stays as it is (a test that needs private paths makes a
// ScopedLayout first, support/layout.h). The destructor stops the capture, resets the
// configuration and the logger, restores the previous layout and removes the directory with
// everything in it.
//
//   qevtest::TestLog log("qev-events");
//   log.configure(R"({"LoggingLevel": "Info", "EnableDebugLog": "true"})");  // write, reset, build
//   log.capture();                                                           // collect lines
//   EXPECT_EQ(log.count("Signaled for stop."), 1);
//
// configure() builds the configuration and the logger on the calling thread, as the daemon does
// at start-up, so threads under test never race to create them; pass build = false to leave
// that to the first use. configure(), configureDefaults(), capture() and the destructor must run
// while no other thread uses the foundation. The line readers (lines, count, logged, size, clear)
// are safe from any thread: the sink and they share one mutex.
#ifndef QEV_TESTS_SUPPORT_TEST_LOG_H
#define QEV_TESTS_SUPPORT_TEST_LOG_H

#include <json/json.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/qevConfig.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "support/temp_dir.h"

namespace qevtest {

class TestLog {
 public:
  explicit TestLog(const std::string& prefix = "qev-test")
      : dir_(prefix), configPath_(dir_.file("qev.conf")), prev_(pointConfigAt(configPath_)) {}
  ~TestLog() {
    qev::testing::setSyslogSink(nullptr);
    qev::testing::resetConfig();
    qev::testing::resetLogger();
    qev::testing::setLayout(prev_);
  }
  TestLog(const TestLog&) = delete;
  TestLog& operator=(const TestLog&) = delete;

  // The private directory and the configuration file in it.
  const std::string& dir() const { return dir_.path(); }
  const std::string& configPath() const { return configPath_; }

  // Writes `text` as the configuration file, points the store at it and resets the
  // configuration and the logger; with `build` creates both at once on this thread.
  void configure(const std::string& text, bool build = true) {
    std::ofstream(configPath()) << text;
    use(configPath(), build);
  }
  // The same with no configuration file: every setting keeps its built-in value.
  void configureDefaults(bool build = true) { use(dir() + "/no-such-dir/qev.conf", build); }

  // `extra` with debug lines on at level Info (any own "LoggingLevel"/"EnableDebugLog" give way).
  static std::string debugConfig(Json::Value extra = Json::Value(Json::objectValue)) {
    extra["LoggingLevel"] = "Info";
    extra["EnableDebugLog"] = "true";
    return extra.toStyledString();
  }

  // From now on every syslog line of the foundation is collected here instead of syslog(3).
  void capture() {
    qev::testing::setSyslogSink([this](int, const std::string& text) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(text);
    });
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }
  // Lines containing `part`.
  int count(const std::string& part) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  bool logged(const std::string& part) { return count(part) > 0; }
  size_t size() {
    std::lock_guard<std::mutex> g(m_);
    return lines_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    lines_.clear();
  }

 private:
  void use(const std::string& path, bool build) {
    pointConfigAt(path);
    qev::testing::resetConfig();
    qev::testing::resetLogger();
    if (build) {
      qevConfig::getInstance();
      CPlusPlusLogging::Logger::getInstance();
    }
  }

  // Installs the current layout with its configuration file replaced; returns the one before.
  static qev::Layout pointConfigAt(const std::string& path) {
    qev::Layout l = qev::layout();
    l.configFile = path;
    return qev::testing::setLayout(l);
  }

  TempDir dir_;
  const std::string configPath_;
  const qev::Layout prev_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_TEST_LOG_H
