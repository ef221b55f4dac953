// qevVersion: the version texts and the module-name table.
//
// Every source file that includes this header builds its own copy of the three constants while
// the library or program loads, before any later load-time object of that file; so a file's own
// load-time code may read them, whatever order the files are initialised in. Never changed
// afterwards.
//
// The version text here is the one source of the version: the top-level CMakeLists.txt reads it
// from this file for project(VERSION); keep it on one line of the form shown.
//
// MODULE_NAME numbers are the resource ids of the whole system: 0 to 3 have resource managers
// (kManagedResourceIds), 4 to 7 are device classes without one, 100 to 105 telemetry modules. No
// module has 8 to 99; look texts up with moduleNameMap.find(), a missing row is the caller's
// failure case. A name here is the module's name (log lines, the configuration's
// "EnableResources", the request server's test event 708); where a resource's elements go in the
// inventory document is core's table of managed resources (core/qevManagedResources.h).
//
// Thread-safety: read-only after load; any thread reads without a lock.
#ifndef QEV_FOUNDATION_QEVVERSION_H
#define QEV_FOUNDATION_QEVVERSION_H

#include <map>
#include <string>

enum MODULE_NAME {
  MODULE_FIBRE_CHANNEL_DEVICES = 0,
  MODULE_HOST_OS_INFO = 1,
  MODULE_STORAGE_CONTROLLERS = 2,
  MODULE_ETHERNET_DEVICES = 3,
  MODULE_NVME_CONTROLLERS = 4,
  MODULE_GPU_DEVICES = 5,
  MODULE_INFINIBAND_DEVICES = 6,
  MODULE_TRUSTED_PLATFORM_MODULE = 7,
  MODULE_PROCESSOR_TELEMETRY = 100,
  MODULE_MEMORY_TELEMETRY = 101,
  MODULE_NETWORK_TELEMETRY = 102,
  MODULE_STORAGE_TELEMETRY = 103,
  MODULE_FILE_SERVICE_TELEMETRY = 104,
  MODULE_NUMASTAT_TELEMETRY = 105,
};

// Per-file copies (internal linkage), built in this order.
static const std::string qevVersion = "3.2.3.1";
static const std::string qevVersionString = "Version-" + qevVersion;
static const std::map<MODULE_NAME, std::string> moduleNameMap = {
    {MODULE_FIBRE_CHANNEL_DEVICES, "FibreChannelDevices"},
    {MODULE_HOST_OS_INFO, "HostOSInfo"},
    {MODULE_STORAGE_CONTROLLERS, "StorageControllers"},
    {MODULE_ETHERNET_DEVICES, "EthernetDevices"},
    {MODULE_NVME_CONTROLLERS, "NVMeControllers"},
    {MODULE_GPU_DEVICES, "GPUDevices"},
    {MODULE_INFINIBAND_DEVICES, "InfiniBandDevices"},
    {MODULE_TRUSTED_PLATFORM_MODULE, "TrustedPlatformModule"},
    {MODULE_PROCESSOR_TELEMETRY, "ProcessorTelemetry"},
    {MODULE_MEMORY_TELEMETRY, "MemoryTelemetry"},
    {MODULE_NETWORK_TELEMETRY, "NetworkTelemetry"},
    {MODULE_STORAGE_TELEMETRY, "StorageTelemetry"},
    {MODULE_FILE_SERVICE_TELEMETRY, "FileServiceTelemetry"},
    {MODULE_NUMASTAT_TELEMETRY, "NumastatTelemetry"},
};

// The resource ids that have a resource manager, in id order: what the foundation must know of
// them (the configuration's isResourceEnabled). Core's table of managed resources has one row for
// each of these ids and no other (checked where that table is compiled); a new manager adds its
// id here and its row there.
inline constexpr MODULE_NAME kManagedResourceIds[] = {
    MODULE_FIBRE_CHANNEL_DEVICES,
    MODULE_HOST_OS_INFO,
    MODULE_STORAGE_CONTROLLERS,
    MODULE_ETHERNET_DEVICES,
};

// True when id is one of kManagedResourceIds.
constexpr bool isManagedResourceId(int id) {
  for (MODULE_NAME m : kManagedResourceIds)
    if (m == id) return true;
  return false;
}

#endif  // QEV_FOUNDATION_QEVVERSION_H
