// fcResourceState: the state and health numbers of a Fibre Channel port and their texts, as the
// inventory document and the event records write them.
//
// The numbers are the system's shared resource vocabulary (25 states, 4 healths); the Fibre
// Channel records store them as one byte each and write their texts. Values outside the ranges
// are never stored; a text look-up of one answers "Unknown".
//
// Thread-safety: constant tables, read without a lock.
#ifndef QEV_ADAPTERS_FC_FCRESOURCESTATE_H
#define QEV_ADAPTERS_FC_FCRESOURCESTATE_H

#include <cstdint>

typedef uint8_t QEV_RESOURCE_STATE;
typedef uint8_t QEV_RESOURCE_HEALTH;

namespace qev {
namespace fc {

// States used by the Fibre Channel manager.
constexpr QEV_RESOURCE_STATE kStateUnknown = 0;
constexpr QEV_RESOURCE_STATE kStateBypassed = 1;
constexpr QEV_RESOURCE_STATE kStateDiagnosticMode = 8;
constexpr QEV_RESOURCE_STATE kStateError = 10;
constexpr QEV_RESOURCE_STATE kStateLinkdown = 12;
constexpr QEV_RESOURCE_STATE kStateLoopback = 13;
constexpr QEV_RESOURCE_STATE kStateOffline = 14;
constexpr QEV_RESOURCE_STATE kStateOnline = 15;

constexpr QEV_RESOURCE_HEALTH kHealthUnknown = 0;
constexpr QEV_RESOURCE_HEALTH kHealthCritical = 1;
constexpr QEV_RESOURCE_HEALTH kHealthOK = 2;
constexpr QEV_RESOURCE_HEALTH kHealthWarning = 3;

// "Unknown", "Bypassed", ... "Unconfigured bad" (25 texts) and "Unknown", "Critical", "OK",
// "Warning".
const char* stateText(QEV_RESOURCE_STATE state);
const char* healthText(QEV_RESOURCE_HEALTH health);

}  // namespace fc
}  // namespace qev

#endif  // QEV_ADAPTERS_FC_FCRESOURCESTATE_H
