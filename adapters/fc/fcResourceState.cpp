/*
 * Turns state and health codes into text by using each code as an index into a fixed table. A code
 * beyond the end of its table yields the first text, "Unknown", so callers always get a valid
 * string that they must not free.
 */
#include "adapters/fc/fcResourceState.h"

namespace qev {
namespace fc {
namespace {

// Position is the code: "Unknown" is 0, "Online" 15 and "Unconfigured bad" 24. Inserting or
// reordering a text shifts the meaning of the codes after it.
const char* const kStates[] = {"Unknown",
                               "Bypassed",
                               "Cancel",
                               "Cancel/Recovery",
                               "Created",
                               "Degraded",
                               "Deleted",
                               "Deleted/Recovery",
                               "Diagnostic mode",
                               "Down",
                               "Error",
                               "Failed",
                               "Linkdown",
                               "Loopback",
                               "Offline",
                               "Online",
                               "Optimal",
                               "Other",
                               "Partially degraded",
                               "Predictive failure",
                               "Rebuild",
                               "Recovering",
                               "Recovery",
                               "Running",
                               "Unconfigured bad"};
const char* const kHealths[] = {"Unknown", "Critical", "OK", "Warning"};

}  // namespace

const char* stateText(QEV_RESOURCE_STATE state) {
  // The bound follows the table's size, so 24 is the last code with its own text and 25 gives
  // "Unknown".
  return state < sizeof kStates / sizeof kStates[0] ? kStates[state] : kStates[0];
}

const char* healthText(QEV_RESOURCE_HEALTH health) {
  return health < sizeof kHealths / sizeof kHealths[0] ? kHealths[health] : kHealths[0];
}

}  // namespace fc
}  // namespace qev
