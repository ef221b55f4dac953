// Host facts of qevUtils: system information and geo-IDs from SMBIOS, host identity from uname
// and localcli, IPv4 addresses from the interface list.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/qevHostSeams.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevSeams.h"
#include "foundation/qevSmbios.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsLog.h"
#include "foundation/qevUtilsParse.h"

namespace {

// Finds a geo-ID anywhere inside a longer text, as long as it stands as a word of its own: "PCIe
// r001u02p3i04" matches, "xr001u02p3i04" does not. The letters must be lower case.
const char kDesignationPattern[] = "\\b(r[0-9]{3}u[0-9]{2}p[0-9]i[0-9]{2})\\b";
const char kFourGroupPattern[] = "^r([0-9]{3})u([0-9]{2})p([0-9])i([0-9]{2})$";
const char kThreeGroupPattern[] = "^r([0-9]{3})i([0-9]{2})s([0-9]{2})$";
// The same forms for the plain matcher (qev::parse::geoIDGroups), which accepts exactly what the
// anchored pattern accepts. Matching with the compiled pattern made the regex engine build and
// keep its state tables (about 25 KiB of heap for the daemon's life) for a fixed-width form.
const char kFourGroupShape[] = "r###u##p#i##";
const char kThreeGroupShape[] = "r###i##s##";
const char kNotAvailable[] = "NotAvailable";
constexpr int kOSType = 104;

// One-time fill of the system facts.
std::atomic<bool> systemInformationCached{false};
std::mutex systemInformationMutex;

// One-time choice and compilation of the geo-ID split pattern.
regex_t geoIDSplitExp;
const char* geoIDSplitShape = nullptr;  // the chosen pattern's form; published by the flag
std::atomic<bool> geoIDSplitRegexCompiled{false};
std::mutex geoIDSplitMutex;

// Guards the OS name and version caches, which event threads and the host manager fill.
std::mutex osInfoMutex;

// Guards primaryIPv4Address and auxIPv4Address.
std::mutex mutex_lock;

// regerror cuts a long message to fit and still terminates it, so the buffer is always a valid
// text.
std::string regexErrorText(int code, const regex_t* re) {
  char buf[257];
  regerror(code, re, buf, sizeof buf);
  return buf;
}

// Returns the cached text or runs the command to fill it. The lock is held while the command runs,
// so threads asking together start it once; name and version share the lock and wait for each
// other. A failed or empty run leaves the cache empty, and the next call tries again.
std::string osField(const char* command, const char* startError, std::string& cache) {
  std::lock_guard<std::mutex> guard(osInfoMutex);
  if (!cache.empty()) return cache;
  std::string out;
  int status = qev::commands().capture(command, out);
  // A status of -1 counts as failure only when nothing was captured; output that did arrive is
  // still parsed.
  if (status == -1 && out.empty()) {
    QEV_UTILS_ERROR("%s", startError);
    return cache;
  }
  if (!out.empty()) cache = qev::parse::osField(out);
  return cache;
}

}  // namespace

// ---- System information, platform family and geo-ID map. The reads of SMBIOS itself
// (initializeSMBIOS, setSystemInformation, initGeoIDMap) are in qevUtilsSmbios.cpp, which the
// command-line client replaces with variants that read nothing (cli/qevCliSmbios.cpp).

std::string qevUtils::getPlatformFamily() {
  // Once the flag reads true, the acquire load makes the filled texts visible, and they can be
  // read without the mutex.
  if (!systemInformationCached.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(systemInformationMutex);
    // Another thread may have done the fill while this one waited for the mutex.
    if (!systemInformationCached.load(std::memory_order_relaxed)) {
      // Runs with the mutex held, so it must not call getPlatformFamily or getSystemManufacturer,
      // which would lock it again. The flag is set after any normal return, so a fill that found
      // nothing is not repeated.
      setSystemInformation();
      systemInformationCached.store(true, std::memory_order_release);
    }
  }
  return platformFamily;
}

std::string qevUtils::getSystemManufacturer() {
  getPlatformFamily();  // the same one-time fill
  return systemManufacturer;
}

// Returns the first geo-ID in the text, or an empty text when there is none or the pattern does
// not compile. The pattern is compiled and freed within the call, so no state is shared between
// threads.
std::string qevUtils::getGeoIDFromDesignation(std::string designation) {
  regex_t re;
  int rc = regcomp(&re, kDesignationPattern, REG_EXTENDED);
  if (rc != 0) {
    QEV_UTILS_WARNING("Error Compiling Regex, Return Value: %d, Error Info: %s", rc,
                      regexErrorText(rc, &re).c_str());
    return "";
  }
  std::string result;
  regmatch_t m[2];
  rc = regexec(&re, designation.c_str(), 2, m, 0);
  if (rc != 0) {
    QEV_UTILS_DEBUG("Error detecting GeoId : %s", regexErrorText(rc, &re).c_str());
  } else {
    // The offsets are byte positions, the end exclusive: in "PCIe r001u02p3i04" they are 5 and 17,
    // giving the 12 characters of the geo-ID.
    result = designation.substr(m[0].rm_so, m[0].rm_eo - m[0].rm_so);
  }
  regfree(&re);
  return result;
}

void qevUtils::printGeoIDMap() {
  QEV_UTILS_DEBUG("-----Printing GEoID PCIe location map-----");
  for (const auto& [key, geoID] : geoIDMap)
    QEV_UTILS_DEBUG("%s       %s", key.c_str(), geoID.c_str());
}

std::string qevUtils::getGeoIDStr(std::string pciLocation) {
  // find, unlike operator[], adds no entry for an unknown location, so look-ups leave the map
  // unchanged and can run side by side without a lock.
  auto it = geoIDMap.find(pciLocation);
  return it == geoIDMap.end() ? kNotAvailable : it->second;
}

// Looks up the geo-ID and splits it by the form that belongs to the platform family, which is
// chosen on the first call that finds a geo-ID. With the four-group form, "r001u02p3i04" gives
// "001", "02", "3" and "04".
std::vector<std::string> qevUtils::getGeoIDInfo(std::string pciLocation) {
  std::vector<std::string> groups;
  std::string geoID = getGeoIDStr(pciLocation);
  if (geoID == kNotAvailable) {
    QEV_UTILS_DEBUG("GeoID not available for PCI address [%s].", pciLocation.c_str());
    return groups;
  }
  if (!geoIDSplitRegexCompiled.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(geoIDSplitMutex);
    if (!geoIDSplitRegexCompiled.load(std::memory_order_relaxed)) {
      // This takes systemInformationMutex while geoIDSplitMutex is held. Code that needs both must
      // keep this order, or two threads can block each other.
      std::string family = getPlatformFamily();
      const char* pattern = nullptr;
      const char* shape = nullptr;
      if (family == qev::family::kFirst) {
        pattern = kFourGroupPattern;
        shape = kFourGroupShape;
      } else if (qev::family::sharesThreeGroupForm(family)) {
        pattern = kThreeGroupPattern;
        shape = kThreeGroupShape;
      }
      // The flag stays false here, so each later call for a known location chooses again and logs
      // this warning again.
      if (pattern == nullptr) {
        QEV_UTILS_WARNING("Failed to decode GeoID [%s]: Unknown or unsupported platform type.",
                          geoID.c_str());
        return groups;
      }
      geoIDSplitExpression = pattern;
      int rc = regcomp(&geoIDSplitExp, pattern, REG_EXTENDED);
      if (rc != 0) {
        QEV_UTILS_WARNING("Error compiling regex [%s]: [%d] - [%s]", pattern, rc,
                          regexErrorText(rc, &geoIDSplitExp).c_str());
        return groups;
      }
      // Must be stored before the flag: threads that see the flag set read the shape without the
      // mutex.
      geoIDSplitShape = shape;
      geoIDSplitRegexCompiled.store(true, std::memory_order_release);
    }
  }
  // The shape does the matching; the compiled pattern only serves the error text below. The plain
  // matcher yields no regex code, so REG_NOMATCH is supplied by hand.
  if (!qev::parse::geoIDGroups(geoID.c_str(), geoIDSplitShape, groups)) {
    QEV_UTILS_DEBUG("Error decoding GeoID [%s]: [%d] - [%s]", geoID.c_str(), REG_NOMATCH,
                    regexErrorText(REG_NOMATCH, &geoIDSplitExp).c_str());
  }
  return groups;
}

// ---- Host identity and IPv4 addresses.

std::string qevUtils::readHostName() {
  struct utsname u;
  if (qev::hostSystem().uname(&u) != 0) {
    QEV_UTILS_ERROR("uname failed with error = %d", errno);
    return " ";
  }
  return u.nodename;
}

std::string qevUtils::readHostOSDescription() {
  struct utsname u;
  if (qev::hostSystem().uname(&u) != 0) {
    QEV_UTILS_ERROR("uname failed with error = %d", errno);
    return " ";
  }
  return std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " +
         u.machine;
}

std::string qevUtils::readHostOSName() {
  return osField("localcli system version get | grep -i Product",
                 "Error occurred in identifying OS Name.", OSName);
}

std::string qevUtils::readHostOSVersion() {
  // The colon limits the match to lines where the word is directly followed by one.
  return osField("localcli system version get | grep -i Version:",
                 "Error occurred in identifying OS version.", OSVersion);
}

bool qevUtils::getOSType(int& osType) {
  osType = kOSType;
  return true;
}

bool qevUtils::is_ipv4_address(std::string& address) {
  in_addr a;
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && address != "0.0.0.0";
}

// Besides returning the list, each call refreshes auxIPv4Address, which getPrimaryIPAddress falls
// back on.
std::vector<std::string> qevUtils::getIPAddresses() {
  std::vector<std::string> list;
  struct ifaddrs* head = nullptr;
  if (qev::hostSystem().getifaddrs(&head) == 0) {
    for (struct ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
      // getifaddrs may list an interface without an address, so the pointer is tested before the
      // family is read.
      if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = "";
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
      const char* name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
      QEV_UTILS_DEBUG("%s IP Address %s\n", name, text);
      if (strcmp(name, "lo") == 0 || strcmp(text, "127.0.0.1") == 0) continue;
      list.push_back(text);
    }
    // The list holds copies of the texts, so it outlives the interface entries freed here.
    qev::hostSystem().freeifaddrs(head);
  }
  std::lock_guard<std::mutex> guard(mutex_lock);
  bool stillThere = false;
  for (const auto& a : list) stillThere = stillThere || (a == auxIPv4Address);
  if (auxIPv4Address.empty() || !stillThere)
    auxIPv4Address = list.empty() ? "127.0.0.1" : list.front();
  return list;
}

bool qevUtils::setPrimaryIPAddress(std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> guard(mutex_lock);
  // Takes the first address even if the old primary is still listed, unlike the auxiliary address.
  primaryIPv4Address = addresses.empty() ? "127.0.0.1" : addresses.front();
  return true;
}

std::string qevUtils::getPrimaryIPAddress() {
  std::string result;
  std::unique_lock<std::mutex> lock(mutex_lock);
  if (!primaryIPv4Address.empty()) {
    result = primaryIPv4Address;
  } else if (!auxIPv4Address.empty()) {
    // Storing the copy fixes the primary address: later changes of the auxiliary one do not reach
    // it.
    primaryIPv4Address = auxIPv4Address;
    result = primaryIPv4Address;
  } else {
    // getIPAddresses locks the same non-recursive mutex, so it must be released first. That call
    // leaves auxIPv4Address non-empty, which keeps the result below from being empty.
    lock.unlock();
    QEV_UTILS_DEBUG("Get aux IPv4 address populated");
    getIPAddresses();
    lock.lock();
    primaryIPv4Address = auxIPv4Address;
    result = primaryIPv4Address;
  }
  // Copies taken under the lock let the log line be written after it is released.
  std::string primary = primaryIPv4Address, aux = auxIPv4Address;
  lock.unlock();
  QEV_UTILS_DEBUG("primaryIPv4Address= %s auxIPv4Address=%s tempIP=%s", primary.c_str(),
                  aux.c_str(), result.c_str());
  return result;
}

std::vector<std::string> qevUtils::updateAndFetchIPAddresses() {
  std::vector<std::string> list = getIPAddresses();
  setPrimaryIPAddress(list);
  return list;
}

// Takes the mutexes one after another, never two at once, so it adds no lock order of its own.
void qev::testing::resetHostFacts() {
  {
    std::lock_guard<std::mutex> guard(systemInformationMutex);
    systemInformationCached.store(false);
    qevUtils::platformFamily.clear();
    qevUtils::systemManufacturer.clear();
    qevUtils::smbiosVmwareInit = false;
  }
  {
    std::lock_guard<std::mutex> guard(geoIDSplitMutex);
    // exchange tells whether a compiled pattern exists, so regfree runs once per successful
    // compilation and a repeated reset frees nothing.
    if (geoIDSplitRegexCompiled.exchange(false)) regfree(&geoIDSplitExp);
    geoIDSplitShape = nullptr;
    qevUtils::geoIDSplitExpression.clear();
    qevUtils::geoIDMap.clear();
  }
  {
    std::lock_guard<std::mutex> guard(osInfoMutex);
    qevUtils::OSName.clear();
    qevUtils::OSVersion.clear();
  }
  {
    std::lock_guard<std::mutex> guard(mutex_lock);
    qevUtils::primaryIPv4Address.clear();
    qevUtils::auxIPv4Address.clear();
  }
  qevUtils::fcGeoIDMap.clear();
  qevUtils::fcNameMap.clear();
  qevUtils::fcPortNameMap.clear();
}
