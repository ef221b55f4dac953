// Host inventory records: one snapshot of the host's own facts.
//
//   qevHostOSInfo         the host record (names, OS texts, versions) with two embedded records:
//   qevHostMemorySummary  total and free machine memory in whole GiB (held as doubles)
//   qevHostIPv4Addresses  the host's dotted IPv4 address texts, in the order they were given
//   qevCollectionInfo     how and how often the host data is collected, and when it last was
//
// Plain values: a new record holds empty texts, an empty list and zero numbers; copies are
// independent of their source. Setters store a copy of their argument without checking or
// converting it; getters return copies, except getOSMemorySummary and getIPv4Addresses, which give
// access to the record embedded in its owner.
//
// Thread-safety: none of their own; the owner (the host resource manager) serialises access.
#ifndef QEV_CORE_HOST_QEVHOSTOSINFO_H
#define QEV_CORE_HOST_QEVHOSTOSINFO_H

#include <cstdint>
#include <string>
#include <vector>

class qevHostIPv4Addresses {
 public:
  void setIPv4Address(const std::vector<std::string>& addresses);
  std::vector<std::string> getIPv4Address() const;

 private:
  std::vector<std::string> IPv4Address;
};

class qevHostMemorySummary {
 public:
  void setTotalSystemMemGiB(double gib);
  double getTotalSystemMemGiB() const;
  void setTotalFreeSystemMemGiB(double gib);
  double getTotalFreeSystemMemoryGiB() const;

 private:
  double totalSystemMemGiB = 0;
  double totalFreeSystemMemGiB = 0;
};

class qevHostOSInfo {
 public:
  void setHostName(const std::string& v);
  std::string getHostName() const;
  void setOSName(const std::string& v);
  std::string getOSName() const;
  void setOSVersion(const std::string& v);
  std::string getOSVersion() const;
  void setOSDescription(const std::string& v);
  std::string getOSDescription() const;
  void setOSType(int32_t v);
  int32_t getOSType() const;
  void setCrashKernelMemBytes(int64_t v);                  // exported; no caller
  int64_t getCrashKernelMemBytes() const;                  // exported; no caller
  void setKernelCmdLine(const std::string& v);             // exported; no caller
  std::string getKernelCmdLine() const;                    // exported; no caller
  void setCrashKernelCmd(const std::string& v);            // exported; no caller
  std::string getCrashKernelCmd() const;                   // exported; no caller
  void setCrashkernelLoaded(const std::string& v);         // exported; no caller
  std::string getCrashkernelLoaded() const;                // exported; no caller
  void setKDumpSvcsEnabled(const std::string& v);          // exported; no caller
  std::string getKDumpSvcsEnabled() const;                 // exported; no caller
  void setKDumpSvcsStatus(const std::string& v);           // exported; no caller
  std::string getKDumpSvcsStatus() const;                  // exported; no caller
  void setListOfSoftwaresInstalled(const std::string& v);  // exported; no caller
  std::string getListOfSoftwaresInstalled() const;         // exported; no caller
  void setQevSwVersion(const std::string& v);
  std::string getQevSwVersion() const;
  void setTelemetrySchemaVersion(const std::string& v);  // exported; no caller
  std::string getTelemetrySchemaVersion() const;         // exported; no caller

  // Sets both memory figures.
  void setOSMemorySummary(double total, double free);
  // The embedded memory record of this host record.
  qevHostMemorySummary* getOSMemorySummary();
  // Replaces the address list by a copy of addresses.
  void setIPv4Addresses(const std::vector<std::string>& addresses);
  // The embedded address record of this host record.
  qevHostIPv4Addresses* getIPv4Addresses();

 private:
  std::string hostName;
  std::string OSName;
  std::string OSVersion;
  std::string OSDescription;
  int32_t OSType = 0;
  int64_t crashKernelMemBytes = 0;
  std::string kernelCmdLine;
  std::string crashKernelCmd;
  std::string crashkernelLoaded;
  std::string KDumpSvcsEnabled;
  std::string KDumpSvcsStatus;
  std::string listOfSoftwaresInstalled;
  std::string qevSwVersion;
  std::string telemetrySchemaVersion;
  qevHostMemorySummary memorySummary;
  qevHostIPv4Addresses ipv4Addresses;
};

class qevCollectionInfo {
 public:
  void setCollectionType(const std::string& v);
  std::string getCollectionType() const;
  void setCollectionFrequencyMin(int32_t v);
  int32_t getCollectionFrequencyMin() const;
  void setLastCollection(const std::string& v);
  std::string getLastCollection() const;

 private:
  std::string collectionType;
  int32_t collectionFrequencyMin = 0;
  std::string lastCollection;
};

#endif  // QEV_CORE_HOST_QEVHOSTOSINFO_H
