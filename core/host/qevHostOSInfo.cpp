// Host inventory records: plain setters and getters.
#include "core/host/qevHostOSInfo.h"

void qevHostIPv4Addresses::setIPv4Address(const std::vector<std::string>& addresses) {
  IPv4Address = addresses;
}
// Returns a copy of the whole list, so a caller can keep iterating over it even if the record
// changes.
std::vector<std::string> qevHostIPv4Addresses::getIPv4Address() const {
  return IPv4Address;
}
// Does no rounding: the whole GiB figures result from the integer division in
// getTotalPhysicalMemory.
void qevHostMemorySummary::setTotalSystemMemGiB(double gib) {
  totalSystemMemGiB = gib;
}
double qevHostMemorySummary::getTotalSystemMemGiB() const {
  return totalSystemMemGiB;
}
void qevHostMemorySummary::setTotalFreeSystemMemGiB(double gib) {
  totalFreeSystemMemGiB = gib;
}
// Reads the field written by setTotalFreeSystemMemGiB, although the two names differ.
double qevHostMemorySummary::getTotalFreeSystemMemoryGiB() const {
  return totalFreeSystemMemGiB;
}

void qevHostOSInfo::setHostName(const std::string& v) {
  hostName = v;
}
std::string qevHostOSInfo::getHostName() const {
  return hostName;
}
void qevHostOSInfo::setOSName(const std::string& v) {
  OSName = v;
}
std::string qevHostOSInfo::getOSName() const {
  return OSName;
}
void qevHostOSInfo::setOSVersion(const std::string& v) {
  OSVersion = v;
}
std::string qevHostOSInfo::getOSVersion() const {
  return OSVersion;
}
void qevHostOSInfo::setOSDescription(const std::string& v) {
  OSDescription = v;
}
std::string qevHostOSInfo::getOSDescription() const {
  return OSDescription;
}
// populateHostInfo does not set this text and the host element has no member for it, so a record
// built there keeps it empty.
void qevHostOSInfo::setKernelCmdLine(const std::string& v) {
  kernelCmdLine = v;
}
std::string qevHostOSInfo::getKernelCmdLine() const {
  return kernelCmdLine;
}
void qevHostOSInfo::setCrashKernelCmd(const std::string& v) {
  crashKernelCmd = v;
}
std::string qevHostOSInfo::getCrashKernelCmd() const {
  return crashKernelCmd;
}
void qevHostOSInfo::setCrashkernelLoaded(const std::string& v) {
  crashkernelLoaded = v;
}
std::string qevHostOSInfo::getCrashkernelLoaded() const {
  return crashkernelLoaded;
}
void qevHostOSInfo::setKDumpSvcsEnabled(const std::string& v) {
  KDumpSvcsEnabled = v;
}
std::string qevHostOSInfo::getKDumpSvcsEnabled() const {
  return KDumpSvcsEnabled;
}
void qevHostOSInfo::setKDumpSvcsStatus(const std::string& v) {
  KDumpSvcsStatus = v;
}
std::string qevHostOSInfo::getKDumpSvcsStatus() const {
  return KDumpSvcsStatus;
}
void qevHostOSInfo::setListOfSoftwaresInstalled(const std::string& v) {
  listOfSoftwaresInstalled = v;
}
std::string qevHostOSInfo::getListOfSoftwaresInstalled() const {
  return listOfSoftwaresInstalled;
}
// Ends up one level deeper than the other texts, under "OSSoftwareSummary" in the host element.
void qevHostOSInfo::setQevSwVersion(const std::string& v) {
  qevSwVersion = v;
}
std::string qevHostOSInfo::getQevSwVersion() const {
  return qevSwVersion;
}
void qevHostOSInfo::setTelemetrySchemaVersion(const std::string& v) {
  telemetrySchemaVersion = v;
}
std::string qevHostOSInfo::getTelemetrySchemaVersion() const {
  return telemetrySchemaVersion;
}
void qevHostOSInfo::setOSType(int32_t v) {
  OSType = v;
}
int32_t qevHostOSInfo::getOSType() const {
  return OSType;
}
// Not set by populateHostInfo either, so it stays 0 in the records built there.
void qevHostOSInfo::setCrashKernelMemBytes(int64_t v) {
  crashKernelMemBytes = v;
}
int64_t qevHostOSInfo::getCrashKernelMemBytes() const {
  return crashKernelMemBytes;
}

// Total comes first, then free. Both are doubles, so the compiler does not notice swapped
// arguments.
void qevHostOSInfo::setOSMemorySummary(double total, double free) {
  memorySummary.setTotalSystemMemGiB(total);
  memorySummary.setTotalFreeSystemMemGiB(free);
}
// Points into this record: never null, valid only as long as the record lives, and changes made
// through it alter the record. Being non-const, it cannot be called on a const record.
qevHostMemorySummary* qevHostOSInfo::getOSMemorySummary() {
  return &memorySummary;
}
// Changes the embedded record in place, so a pointer obtained earlier from getIPv4Addresses sees
// the new list.
void qevHostOSInfo::setIPv4Addresses(const std::vector<std::string>& addresses) {
  ipv4Addresses.setIPv4Address(addresses);
}
// Same lifetime rule as getOSMemorySummary; a copied record has its own address list behind its
// own pointer.
qevHostIPv4Addresses* qevHostOSInfo::getIPv4Addresses() {
  return &ipv4Addresses;
}

void qevCollectionInfo::setCollectionType(const std::string& v) {
  collectionType = v;
}
std::string qevCollectionInfo::getCollectionType() const {
  return collectionType;
}
// Takes a value already fitted to 32 bits; populateCollectionInfo does the limiting before it
// calls this.
void qevCollectionInfo::setCollectionFrequencyMin(int32_t v) {
  collectionFrequencyMin = v;
}
int32_t qevCollectionInfo::getCollectionFrequencyMin() const {
  return collectionFrequencyMin;
}
// Stored as finished text and not parsed; it reaches the host element unchanged.
void qevCollectionInfo::setLastCollection(const std::string& v) {
  lastCollection = v;
}
std::string qevCollectionInfo::getLastCollection() const {
  return lastCollection;
}
