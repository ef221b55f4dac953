// qevResourceStatus: the state and health vocabulary every inventory record and event of the
// storage, RAID, Fibre Channel and Ethernet code shares, without the rest of the storage tables.
//
//  - QEV_RESOURCE_STATE (0..24) and QEV_RESOURCE_HEALTH (0..3), one byte each, index the texts of
//    qevResourceStateMap and qevResourceHealthMap. The numbers are fixed: records store them, the
//    drive and controller rules compare them and every JSON writer indexes the tables with them.
//    Writers store only values within the two ranges; the tables are defined for nothing else.
//  - The two text tables are defined with the other storage tables (storage/qevStorageTables.cpp).
//
// Thread-safety: the tables are fixed when the library loads and never change; read them from
// any thread.
#ifndef QEV_STORAGE_QEVRESOURCESTATUS_H
#define QEV_STORAGE_QEVRESOURCESTATUS_H

#include <cstddef>
#include <cstdint>

enum QEV_RESOURCE_STATE : uint8_t {
  QEV_STATE_UNKNOWN = 0,
  QEV_STATE_BYPASSED = 1,
  QEV_STATE_CANCEL = 2,
  QEV_STATE_CANCEL_RECOVERY = 3,
  QEV_STATE_CREATED = 4,
  QEV_STATE_DEGRADED = 5,
  QEV_STATE_DELETED = 6,
  QEV_STATE_DELETED_RECOVERY = 7,
  QEV_STATE_DIAGNOSTIC_MODE = 8,
  QEV_STATE_DOWN = 9,
  QEV_STATE_ERROR = 10,
  QEV_STATE_FAILED = 11,
  QEV_STATE_LINKDOWN = 12,
  QEV_STATE_LOOPBACK = 13,
  QEV_STATE_OFFLINE = 14,
  QEV_STATE_ONLINE = 15,
  QEV_STATE_OPTIMAL = 16,
  QEV_STATE_OTHER = 17,
  QEV_STATE_PARTIALLY_DEGRADED = 18,
  QEV_STATE_PREDICTIVE_FAILURE = 19,
  QEV_STATE_REBUILD = 20,
  QEV_STATE_RECOVERING = 21,
  QEV_STATE_RECOVERY = 22,
  QEV_STATE_RUNNING = 23,
  QEV_STATE_UNCONFIGURED_BAD = 24,
};

enum QEV_RESOURCE_HEALTH : uint8_t {
  QEV_HEALTH_UNKNOWN = 0,
  QEV_HEALTH_CRITICAL = 1,
  QEV_HEALTH_OK = 2,
  QEV_HEALTH_WARNING = 3,
};

constexpr size_t QEV_RESOURCE_STATE_COUNT = 25;
constexpr size_t QEV_RESOURCE_HEALTH_COUNT = 4;

// "Unknown", "Bypassed", ... "Unconfigured bad", indexed by QEV_RESOURCE_STATE.
extern const char* const qevResourceStateMap[QEV_RESOURCE_STATE_COUNT];
// "Unknown", "Critical", "OK", "Warning", indexed by QEV_RESOURCE_HEALTH.
extern const char* const qevResourceHealthMap[QEV_RESOURCE_HEALTH_COUNT];

#endif  // QEV_STORAGE_QEVRESOURCESTATUS_H
