/*
 * Reads the JSON configuration once, in the constructor, into plain fields that the getters then
 * return. Each member passes through the same chain: member() or element() finds it, textOf()
 * turns it into text, and a validate function checks that text under a key and supplies the
 * fallback. Absent members therefore need no special handling, as they travel down the chain as
 * null and then as empty text. A file that is unusable as a whole skips the chain and gets
 * setDefaultValues(), whose values differ in places from the fallbacks for single members.
 */
#include "foundation/qevConfig.h"

#include <json/json.h>
#include <string.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

#include "foundation/qevLayout.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevVersion.h"

namespace {

const std::string kDefaultLogLocation = "syslog";
const std::string kDefaultDebugLogLocation = "syslog";

// validateBool answers false for a key that is not listed here, so a new switch needs an entry as
// well as a read in initConfigSettings.
const char* const kSwitchNames[] = {
    "EnableDebugLog",
    "CaptureUnhandledExceptionStack",
    "ForwardAllMegaRAIDCriticalOrHigherEvents",
    "ForwardAllSmartRAIDDegradedOrHigherEvents",
    "DisableMegaRAID9560LoadingInspection",
    "EnableTelemetryLogging",
    "EnableTelemetryDataCollection",
    "LogResourceManagerStatistics",
    "EnableTelemetryDoorBell",
};

// The name is the key given to validateNumerical, which is not always the member name in the file:
// "PushInventoryFrequencyInMinutes" is checked under "RMCCacheSendInterval". The fallback replaces
// anything that is not a number above 0.
struct NumberName {
  const char* name;
  int64_t fallback;
};

const NumberName kNumberNames[] = {
    {"CacheRefreshInterval", 3600},
    {"RMCCacheSendInterval", 1440},
    {"IPMIDBSleepInterval", 10},
    {"SimulateUnhandledException", -1},
    {"InventoryQueryIntervalInSeconds", 10},
    {"ProcessorSamplingRateInSeconds", -1},
    {"MemorySamplingRateInSeconds", -1},
    {"NetworkSamplingRateInSeconds", -1},
    {"StorageSamplingRateInSeconds", -1},
    {"NumastatSamplingRateInSeconds", -1},
    {"TelemetrySendIntervalInSeconds", -1},
    {"TelemetrySchemaOption", -1},
    {"TelemetryDBIntervalInSeconds", -1},
    {"MicrochipEventQueueIndex", 0},
    {"HealthMonitorFlags", 0},
    {"FileServiceSendIntervalInSeconds", -1},
};

// Order in which the per-class members of "CacheRefreshInSeconds" are read.
const char* const kDeviceClasses[] = {
    "FibreChannelDevices", "StorageControllers", "NVMeControllers",   "HostOSInfo",
    "EthernetDevices",     "GPUDevices",         "InfiniBandDevices",
};

// The text form of one setting: strings as written, numbers in decimal, booleans as
// "true"/"false"; null, objects and arrays as the empty text. Never throws.
std::string textOf(const Json::Value& v) {
  // Going through text lets a setting be written either way in the file: 30 and "30", or true and
  // "true", give the same result.
  try {
    switch (v.type()) {
      case Json::stringValue:
      case Json::intValue:
      case Json::uintValue:
      case Json::realValue:
      case Json::booleanValue:
        return v.asString();
      default:
        return std::string();
    }
  } catch (const std::exception&) {
    return std::string();
  }
}

// One shared null with static lifetime, so that member() and element() can return a reference that
// outlives the call.
const Json::Value& nullValue() {
  static const Json::Value v;
  return v;
}

// Member of an object; null for anything else.
const Json::Value& member(const Json::Value& v, const char* name) {
  if (!v.isObject()) return nullValue();
  // The const find takes the name as a begin and end pointer and returns null when it is absent,
  // so a lookup never adds a member.
  const Json::Value* m = v.find(name, name + strlen(name));
  return m ? *m : nullValue();
}

// Element of an array; null past its end and for anything else.
const Json::Value& element(const Json::Value& v, Json::ArrayIndex i) {
  if (!v.isArray() || i >= v.size()) return nullValue();
  return v[i];
}

}  // namespace

qevConfig* qevConfig::_qevConfig = nullptr;
bool qevConfig::defaultSettingsApplied = false;

qevConfig* qevConfig::getInstance() {
  if (_qevConfig == nullptr) _qevConfig = new qevConfig();
  return _qevConfig;
}

qevConfig::qevConfig() {
  initConfigSettings();
}

qevConfig::~qevConfig() = default;

bool qevConfig::isEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 0x7F may have.
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string qevConfig::validateString(std::string value, std::string key) {
  if (isEquals(key, "LoggingLevel")) {
    for (const char* v : {"Info", "Error", "Warning"}) {
      // Returns the caller's spelling, not the table's: "error" stays "error", so users of the
      // result must compare without regard to case.
      if (isEquals(value, v)) return value;
    }
    return "Warning";
  }
  if (isEquals(key, "CliMode")) {
    for (const char* v : {"test", "inject"}) {
      if (isEquals(value, v)) return value;
    }
    return "test";
  }
  return std::string();
}

bool qevConfig::validateBool(std::string value, std::string key) {
  if (value.empty()) return false;
  for (const char* name : kSwitchNames) {
    // Only the text "true" switches on. "1" or "yes" gives false, just as a missing value does.
    if (isEquals(key, name)) return isEquals(value, "true");
  }
  return false;
}

int64_t qevConfig::validateNumerical(std::string value, std::string key) {
  const NumberName* known = nullptr;
  for (const NumberName& n : kNumberNames) {
    if (isEquals(key, n.name)) {
      known = &n;
      break;
    }
  }
  // An unknown key gives -1 whatever the value is, even a valid number.
  if (known == nullptr) return -1;
  if (!value.empty()) {
    const char* start = value.c_str();
    char* end = nullptr;
    // strtoll does not clear errno on success, so an ERANGE left from earlier would make a good
    // number look overflowed.
    errno = 0;
    long long n = strtoll(start, &end, 10);
    // Text after the digits is ignored, so "15 min" gives 15 and "3.5" gives 3. "abc" leaves end
    // at start, and it, "0", "-5" and an overflowing number all take the fallback.
    if (end != start && errno != ERANGE && n > 0) return static_cast<int64_t>(n);
  }
  return known->fallback;
}

void qevConfig::initConfigSettings() {
  std::ifstream in(qev::layout().configFile);
  if (!in.is_open()) {
    setDefaultValues();
    return;
  }
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    // Syntax errors come back as false, but the parser can also throw, for example on excessive
    // nesting. Both end in the defaults.
    parsed = Json::parseFromStream(builder, in, &root, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !root.isObject() || root.size() < 2) {
    setDefaultValues();
    return;
  }

  const Json::Value& resources = member(root, "EnableResources");
  // The first element decides. A missing member, a non-array, an empty array or an empty first
  // text all count as "All".
  std::string first = textOf(element(resources, 0));
  if (first.empty() || isEquals(first, "All")) {
    enableResources_.push_back("All");
  } else {
    for (Json::ArrayIndex i = 0;; ++i) {
      std::string item = textOf(element(resources, i));
      // Reading past the end yields null and so empty text, which is what ends the loop. An empty
      // or null entry in the middle ends it too: ["A", "", "B"] enables only A.
      if (item.empty()) break;
      enableResources_.push_back(item);
    }
  }

  loggingLevel_ = validateString(textOf(member(root, "LoggingLevel")), "LoggingLevel");
  enableDebugLog_ = validateBool(textOf(member(root, "EnableDebugLog")), "EnableDebugLog");
  cliMode_ = validateString(textOf(member(root, "CliMode")), "CliMode");

  const Json::Value& refresh = member(root, "CacheRefreshInSeconds");
  std::string global = textOf(member(refresh, "Global"));
  // Any non-empty "Global" wins and the per-class members are not read. Even an invalid text such
  // as "abc" does so, giving the fallback of 3600 to the classes that share the value.
  if (!global.empty()) {
    setCommonCacheRefreshInterval(global);
  } else {
    for (const char* cls : kDeviceClasses) {
      cacheRefreshInterval_[cls] =
          validateNumerical(textOf(member(refresh, cls)), "CacheRefreshInterval");
    }
  }

  inventoryPushInterval_ = validateNumerical(
      textOf(member(root, "PushInventoryFrequencyInMinutes")), "RMCCacheSendInterval");
  std::string loc = textOf(member(root, "QEVLogLocation"));
  qevLogLocation_ = loc.empty() ? kDefaultLogLocation : loc;
  loc = textOf(member(root, "DebugLogLocation"));
  debugLogLocation_ = loc.empty() ? kDefaultDebugLogLocation : loc;
  doorBellSleepInterval_ =
      validateNumerical(textOf(member(root, "IPMIDoorBellMonitorInterval")), "IPMIDBSleepInterval");
  inventoryQueryInterval_ = validateNumerical(
      textOf(member(root, "InventoryQueryIntervalInSeconds")), "InventoryQueryIntervalInSeconds");
  captureUnhandledExceptionStack_ = validateBool(
      textOf(member(root, "CaptureUnhandledExceptionStack")), "CaptureUnhandledExceptionStack");
  // A missing value or one not above 0 becomes -1 here, whereas setDefaultValues stores 0.
  simulateUnhandledException_ = validateNumerical(
      textOf(member(root, "SimulateUnhandledException")), "SimulateUnhandledException");
  forwardAllMegaRAIDCriticalOrHigherEvents_ =
      validateBool(textOf(member(root, "ForwardAllMegaRAIDCriticalOrHigherEvents")),
                   "ForwardAllMegaRAIDCriticalOrHigherEvents");
  forwardAllSmartRAIDDegradedOrHigherEvents_ =
      validateBool(textOf(member(root, "ForwardAllSmartRAIDDegradedOrHigherEvents")),
                   "ForwardAllSmartRAIDDegradedOrHigherEvents");
  disableMegaRAID9560LoadingInspection_ =
      validateBool(textOf(member(root, "DisableMegaRAID9560LoadingInspection")),
                   "DisableMegaRAID9560LoadingInspection");
  logResourceManagerStatistics_ = validateBool(textOf(member(root, "LogResourceManagerStatistics")),
                                               "LogResourceManagerStatistics");
  microchipEventQueueIndex_ = validateNumerical(textOf(member(root, "MicrochipEventQueueIndex")),
                                                "MicrochipEventQueueIndex");
  healthMonitorFlags_ =
      validateNumerical(textOf(member(root, "HealthMonitorFlags")), "HealthMonitorFlags");
}

// Runs only from the early exits of initConfigSettings, before any field is filled, so the
// push_back below yields a list holding just "All".
void qevConfig::setDefaultValues() {
  enableDebugLog_ = false;
  inventoryPushInterval_ = 1440;
  // 30 is a valid number and is taken as it stands. The fallback of 3600 applies only when a
  // readable file lacks a usable value.
  setCommonCacheRefreshInterval("30");
  loggingLevel_ = "Warning";
  qevLogLocation_ = kDefaultLogLocation;
  debugLogLocation_ = kDefaultDebugLogLocation;
  enableResources_.push_back("All");
  doorBellSleepInterval_ = 10;
  captureUnhandledExceptionStack_ = false;
  simulateUnhandledException_ = 0;
  forwardAllMegaRAIDCriticalOrHigherEvents_ = false;
  forwardAllSmartRAIDDegradedOrHigherEvents_ = false;
  disableMegaRAID9560LoadingInspection_ = false;
  logResourceManagerStatistics_ = false;
  microchipEventQueueIndex_ = 0;
  healthMonitorFlags_ = 0;
  // The flag is static, so defaults applied by a private copy show through every instance, and
  // only resetConfig clears it.
  defaultSettingsApplied = true;
  cliMode_ = "test";
  inventoryQueryInterval_ = 10;
}

void qevConfig::setCommonCacheRefreshInterval(std::string value) {
  int64_t v = validateNumerical(value, "CacheRefreshInterval");
  for (const char* cls : {"StorageControllers", "NVMeControllers", "HostOSInfo",
                          "FibreChannelDevices", "EthernetDevices", "InfiniBandDevices"}) {
    cacheRefreshInterval_[cls] = v;
  }
  // GPU devices do not follow the common value: they stay at 43200 seconds (12 hours) whatever
  // "Global" says. Another interval for them needs a per-class member and no "Global".
  cacheRefreshInterval_["GPUDevices"] = 43200;
}

bool qevConfig::getDebugLogSettings() {
  return enableDebugLog_;
}
std::string qevConfig::getTestEventSettings() {
  return cliMode_;
}
bool qevConfig::getSendTestEventSettings(std::string) {
  return false;
}
int64_t qevConfig::getInventoryPushIntervalSettings() {
  return inventoryPushInterval_;
}

bool qevConfig::checkForResourceString(std::string name) {
  for (const std::string& item : enableResources_) {
    // "All" counts at any position, so a list such as ["A", "All"] enables every name.
    if (isEquals(item, name) || isEquals(item, "All")) return true;
  }
  return false;
}

bool qevConfig::isResourceEnabled(int id) {
  // The id is checked before it is cast to the enumeration. An id that passes but has no entry in
  // the name map is still reported as disabled.
  if (!isManagedResourceId(id)) return false;
  auto it = moduleNameMap.find(static_cast<MODULE_NAME>(id));
  return it != moduleNameMap.end() && checkForResourceString(it->second);
}

std::string qevConfig::getQEVDebugLogFileLocation() {
  return debugLogLocation_;
}
std::string qevConfig::getQEVLogFileLocation() {
  return qevLogLocation_;
}
std::string qevConfig::getQEVLoggingLevel() {
  return loggingLevel_;
}
bool qevConfig::isDefaultSettingsApplied() {
  return defaultSettingsApplied;
}
int64_t qevConfig::getDoorBellSleepInterval() {
  return doorBellSleepInterval_;
}
bool qevConfig::isUnhandledExceptionStackCaptureEnabled() {
  return captureUnhandledExceptionStack_;
}
int64_t qevConfig::getUnhandledExceptionToSimulate() {
  return simulateUnhandledException_;
}
bool qevConfig::isForwardAllMegaRAIDCriticalOrHigherEventsEnabled() {
  return forwardAllMegaRAIDCriticalOrHigherEvents_;
}
bool qevConfig::isForwardAllSmartRAIDDegradedOrHigherEventsEnabled() {
  return forwardAllSmartRAIDDegradedOrHigherEvents_;
}
bool qevConfig::isMegaRAID9560LoadingInspectionDisabled() {
  return disableMegaRAID9560LoadingInspection_;
}
int64_t qevConfig::getInventoryQueryInterval() {
  return inventoryQueryInterval_;
}
bool qevConfig::isRMStatisticsLoggingEnabled() {
  return logResourceManagerStatistics_;
}
int64_t qevConfig::getMicrochipEventQueueIndex() {
  return microchipEventQueueIndex_;
}
int64_t qevConfig::getHealthMonitorFlags() {
  return healthMonitorFlags_;
}

int64_t qevConfig::getrefreshInterval(std::string name) {
  // find leaves the map unchanged for an unknown name. operator[] would insert an entry, which
  // would break concurrent reading without a lock.
  auto it = cacheRefreshInterval_.find(name);
  return it == cacheRefreshInterval_.end() ? 0 : it->second;
}

namespace qev {
namespace testing {

void resetConfig() {
  // Pointers obtained from getInstance() earlier dangle after this. Deleting null is harmless, so
  // a reset before first use works, and the flag is cleared because loading a good file does not
  // do it.
  delete qevConfig::_qevConfig;
  qevConfig::_qevConfig = nullptr;
  qevConfig::defaultSettingsApplied = false;
}

}  // namespace testing
}  // namespace qev
