// qevUtils: host facts and small helpers of the foundation.
//
// A class of mostly static operations. The time texts give every event record its "EventTime"
// (getTime) and every file log line its leading time (getDateTime); they convert the current time
// into a broken-down local time of the call's own, so concurrent calls never disturb each other.
// The boot time is one class-wide value written once at start and read later without a lock.
// Operations that are not static use no object state except the refresh interval.
//
// Thread-safety: every operation may be called from any thread, except where a block below says
// otherwise.
#ifndef QEV_FOUNDATION_QEVUTILS_H
#define QEV_FOUNDATION_QEVUTILS_H

#include <time.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class qevUtils {
 public:
  // Time texts.
  // Current local time as "%F %T" (19 characters, e.g. "2026-01-05 09:03:07").
  static std::string getTime();
  // Log time text: month abbreviation, day without padding, "HH:MM:SS" ("Jan 5 09:03:07").
  static std::string getDateTime();
  // Abbreviation of the local time zone in force now. Exported; no caller.
  static std::string getTimeZone();
  // Seconds since the epoch of a host-log time stamp "YYYY-MM-DDTHH:MM:SS..." read as local
  // time; 0 (and a debug log line) for a text shorter than 20 characters. A field without digits
  // throws std::invalid_argument, which reaches the caller.
  static int64_t toEpoc(const std::string& timestamp);
  // result = end - start, borrowing one second when the nanoseconds would go negative.
  static void diffTimespec(const timespec& end, const timespec& start, timespec& result);
  // Host boot time in seconds since the epoch; 0 until set. Set once at start.
  static void setSystemCurrentBootTime(int64_t bootTime);
  static int64_t getSystemCurrentBootTime();
  // A per-object value that nothing else reads. Exported; no caller.
  void setCacheRefreshTimeInterval(int64_t interval);
  int64_t getCacheRefreshTimeInterval();  // exported; no caller

  // Host facts, PCI list look-ups and utilities.
  // Log lines of this block carry the module tag "QEV_UTILS". Host commands run through
  // qev::commands(), uname/getifaddrs/SMBIOS/install directory through qev::hostSystem().

  // System information and geo-IDs. initializeSMBIOS and initGeoIDMap run on the main thread at
  // start-up before other threads exist; geoIDMap is read without a lock afterwards. The two facts
  // are filled once (under a mutex) on the first get and answer that value for life.
  static void initializeSMBIOS();
  static void setSystemInformation();
  static std::string getPlatformFamily();
  static std::string getSystemManufacturer();
  static void initGeoIDMap();
  static std::string getGeoIDFromDesignation(std::string designation);
  static void printGeoIDMap();
  // The geo-ID stored for a PCI location ("%04x:%02x:%02x.%x"), or "NotAvailable".
  static std::string getGeoIDStr(std::string pciLocation);
  // The geo-ID's digit groups in order (4 on the first family, 3 on the second and third).
  static std::vector<std::string> getGeoIDInfo(std::string pciLocation);

  // Host identity and IPv4 addresses. Any thread; the address texts are guarded by mutex_lock,
  // the OS name and version caches by a mutex of their own.
  static std::string readHostName();                  // uname node name, " " on failure
  static std::string readHostOSName();                // cached once non-empty
  static std::string readHostOSVersion();             // cached once non-empty
  static std::string readHostOSDescription();         // five uname fields, " " on failure
  static bool getOSType(int& osType);                 // always 104
  static bool is_ipv4_address(std::string& address);  // exported; no caller
  static std::vector<std::string> getIPAddresses();   // without "lo" and "127.0.0.1"
  static bool setPrimaryIPAddress(std::vector<std::string> addresses);
  static std::string getPrimaryIPAddress();  // never empty
  static std::vector<std::string> updateAndFetchIPAddresses();

  // PCI list look-ups (install directory + "/tmp/qev_hwlist.txt") and the Fibre Channel maps.
  // The id values keep the text after the line's ':' as printed, with its leading blank and line
  // end (" 0x1a2b\n"); read them with "%x". The maps are built and read on the Fibre Channel
  // manager's thread without a lock.
  static std::pair<std::string, std::string> get_vendor_device(std::string pciAddress);
  static std::pair<std::string, std::string> get_subvendor_subdevice(std::string pciAddress);
  // Exported; no caller.
  static int getPCIString(std::string adapterName, std::string& description);
  static void initFcInfoMap();
  static void initFcNameMap();
  static bool OsNameInHardwarePciList(std::string osDeviceName);
  static std::pair<std::string, std::string> getFcGeoIDPciStr(std::string osDeviceName);
  static std::string getFcPciStr(std::string osDeviceName);
  static std::string getFcOsDevicename(std::string nodeName);
  static void printFcInfoMap();
  static void printFcNameMap();
  static std::vector<std::string> getFcGeoIDInfo(std::string osDeviceName);  // exported; no caller

  // Text, directory and host-log utilities (no lock, no object state).
  void trimLeadingTrailingSpaces(std::string input, std::string& output);
  std::string getSubStr(std::string startDelimiter, std::string endDelimiter, std::string text);
  static std::string getErrorDescription(int errnum);
  std::string getLineFromFile(const char* path, std::string search);  // exported; no caller
  // Listers: the result is the number of entries read ("." and ".." included), -1 when the
  // directory cannot be read. All four: exported; no caller.
  int dirList(const std::string& directory, std::vector<std::string>& names);
  int dirListIB(const std::string& directory, std::vector<std::string>& names);
  int dirPciList(const std::string& directory, std::vector<std::string>& names);
  int dirListNvmeNameSpaces(const std::string& directory, std::string prefix,
                            std::vector<std::string>& names);
  void synchronizePersistentStorage();
  // The boot history readers: exported; no caller.
  int fetchSystemShutdownTime(int64_t& time);
  int fetchSystemBootTime(int64_t& currentBootTime, int64_t& previousBootTime);

  // Class-wide state of the block above (empty when the library loads).
  static bool smbiosVmwareInit;
  static std::string platformFamily;
  static std::string systemManufacturer;
  static std::map<std::string, std::string> geoIDMap;
  static std::string geoIDSplitExpression;
  static std::string OSName;
  static std::string OSVersion;
  static std::string primaryIPv4Address;
  static std::string auxIPv4Address;
  static std::map<std::string, std::pair<std::string, std::string>> fcGeoIDMap;
  static std::map<std::string, std::string> fcNameMap;
  // (node name, port name) -> adapter name, from the same listing where it prints a port name
  // beside the node name (filled with fcNameMap).
  static std::map<std::pair<std::string, std::string>, std::string> fcPortNameMap;

 private:
  int64_t cacheRefreshTimeInterval_ = 0;
};

namespace qev {
namespace testing {
// Forgets every cached host fact of qevUtils (system information, geo-ID map and split pattern,
// OS name and version, both IPv4 addresses, the Fibre Channel maps), as if the library had just
// loaded. Tests only, while no other thread uses them.
void resetHostFacts();
}  // namespace testing
}  // namespace qev

#endif  // QEV_FOUNDATION_QEVUTILS_H
