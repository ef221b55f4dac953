// qevConfig: the configuration store.
//
// A process-wide singleton that is never destroyed (docs/adding-a-subsystem.md, "Singletons"):
// _qevConfig, null at load, set by new in the first getInstance(). That first call reads
// "vital/qev.conf" under the install directory (qev::layout().configFile) once, checks every value
// and keeps a default in place of each missing or invalid one; afterwards the object only answers
// getters. Member names in the file match exactly (case included); values compare without regard to
// case and choices are kept as written. A file that cannot be opened or parsed, whose top level is
// not an object or that has fewer than two members gives the built-in defaults
// (isDefaultSettingsApplied() then answers true). Reading never throws and never logs (the logger's
// constructor is the first caller).
//
// Thread-safety: getInstance() takes no lock; its first call must come before other threads can
// call it. After construction every operation only reads, from any thread.
#ifndef QEV_FOUNDATION_QEVCONFIG_H
#define QEV_FOUNDATION_QEVCONFIG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qev {
namespace testing {
// For unit tests only, while no other thread uses the configuration: deletes the singleton (and
// clears the defaults flag), so the next getInstance() reads qev::layout().configFile afresh.
void resetConfig();
}  // namespace testing
}  // namespace qev

class qevConfig {
 public:
  static qevConfig* getInstance();

  // Reads the file (see above). Public so that a caller may build a private copy; the system
  // itself only uses the singleton.
  qevConfig();
  ~qevConfig();

  // Byte-wise equality after tolower, same length.
  static bool isEquals(const std::string& a, const std::string& b);
  // "LoggingLevel": "Info"/"Error"/"Warning" as written, else "Warning". "CliMode": "test"/
  // "inject" as written, else "test". Other keys: "".
  std::string validateString(std::string value, std::string key);
  // True only for a switch name and the value "true" (any case).
  bool validateBool(std::string value, std::string key);
  // strtol-style base-10 number above 0 that fits 64 bits, else the key's default.
  int64_t validateNumerical(std::string value, std::string key);

  bool getDebugLogSettings();                       // "EnableDebugLog"
  std::string getTestEventSettings();               // "CliMode", as written
  bool getSendTestEventSettings(std::string name);  // always false; exported; no caller
  int64_t getInventoryPushIntervalSettings();       // "PushInventoryFrequencyInMinutes"
  bool checkForResourceString(std::string name);    // "EnableResources" holds name or "All"
  bool isResourceEnabled(int id);                   // kManagedResourceIds only
  std::string getQEVDebugLogFileLocation();         // "DebugLogLocation": a path or "syslog"
  std::string getQEVLogFileLocation();              // "QEVLogLocation": a path or "syslog"
  std::string getQEVLoggingLevel();                 // "LoggingLevel", as written
  bool isDefaultSettingsApplied();
  int64_t getDoorBellSleepInterval();              // "IPMIDoorBellMonitorInterval", minutes
  bool isUnhandledExceptionStackCaptureEnabled();  // "CaptureUnhandledExceptionStack"
  int64_t getUnhandledExceptionToSimulate();       // "SimulateUnhandledException"
  bool isForwardAllMegaRAIDCriticalOrHigherEventsEnabled();
  bool isForwardAllSmartRAIDDegradedOrHigherEventsEnabled();  // exported; no caller
  bool isMegaRAID9560LoadingInspectionDisabled();  // "DisableMegaRAID9560LoadingInspection"
  int64_t getInventoryQueryInterval();             // "InventoryQueryIntervalInSeconds"
  bool isRMStatisticsLoggingEnabled();             // "LogResourceManagerStatistics"
  int64_t getMicrochipEventQueueIndex();           // exported; no caller
  int64_t getHealthMonitorFlags();                 // exported; no caller
  // Seconds for one of the seven device classes (exact name); 0 for any other name. The settings
  // of "NVMeControllers", "HostOSInfo", "GPUDevices" and "InfiniBandDevices" are kept; no caller.
  int64_t getrefreshInterval(std::string name);

 private:
  friend void qev::testing::resetConfig();

  void initConfigSettings();
  void setDefaultValues();
  void setCommonCacheRefreshInterval(std::string value);

  bool enableDebugLog_ = false;
  std::string cliMode_;
  std::vector<std::string> enableResources_;
  std::string debugLogLocation_;
  std::string qevLogLocation_;
  std::string loggingLevel_;
  std::map<std::string, int64_t> cacheRefreshInterval_;
  bool captureUnhandledExceptionStack_ = false;
  int64_t simulateUnhandledException_ = 0;
  bool forwardAllMegaRAIDCriticalOrHigherEvents_ = false;
  bool forwardAllSmartRAIDDegradedOrHigherEvents_ = false;
  bool disableMegaRAID9560LoadingInspection_ = false;
  bool logResourceManagerStatistics_ = false;
  int64_t doorBellSleepInterval_ = 0;
  int64_t inventoryPushInterval_ = 0;
  int64_t inventoryQueryInterval_ = 0;
  int64_t microchipEventQueueIndex_ = 0;
  int64_t healthMonitorFlags_ = 0;

  static qevConfig* _qevConfig;
  static bool defaultSettingsApplied;
};

#endif  // QEV_FOUNDATION_QEVCONFIG_H
