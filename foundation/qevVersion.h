// qevVersion: the version texts and the module-name table.
//
// Every source file that includes this header builds its own copy of the three constants while
// the library or program loads, before any later load-time object of that file; so a file's own
// load-time code may read them, whatever order the files are initialised in. Never changed
// afterwards.
//
// MODULE_NAME numbers are the resource ids of the whole system: 0 to 3 have resource managers,
// 4 to 7 are device classes without one, 100 to 105 telemetry modules. No module has 8 to 99;
// look texts up with moduleNameMap.find(), a missing row is the caller's failure case.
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

#endif  // QEV_FOUNDATION_QEVVERSION_H
