// The standard's own header (Debian's libhbaapi-dev) against the layouts this system declares in
// hardware/qevHbaTypes.h, which pins the same numbers: the record offsets the Fibre Channel
// inventory reads, the record sizes a vendor writes and the order of the version 1 entry points.
// The two headers declare the same names, so this file includes only the standard's.
#include <gtest/gtest.h>
#include <stddef.h>
#include <time.h>

#if __has_include(<hbaapi.h>) && __has_include(<vendorhbaapi.h>)
#include <hbaapi.h>
#include <vendorhbaapi.h>

static_assert(offsetof(HBA_ADAPTERATTRIBUTES, SerialNumber) == 64, "standard layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, ModelDescription) == 384, "standard layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN) == 640, "standard layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, OptionROMVersion) == 1416, "standard layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, FirmwareVersion) == 1672, "standard layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NumberOfPorts) == 1932, "standard layout");
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192, "standard layout");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortWWN) == 8, "standard layout");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortState) == 24, "standard layout");
static_assert(sizeof(HBA_PORTATTRIBUTES) == 632, "standard layout");
static_assert(sizeof(HBA_PORTSTATISTICS) == 120, "standard layout");
static_assert(sizeof(HBA_MGMTINFO) == 44, "standard layout");
static_assert(sizeof(HBA_EVENTINFO) == 20, "standard layout");
static_assert(sizeof(HBA_FCPTARGETMAPPING) == 312, "standard layout");
static_assert(sizeof(HBA_FCPBINDING) == 320, "standard layout");
static_assert(sizeof(HBA_ENTRYPOINTS) == 24 * sizeof(void*), "standard layout");
static_assert(offsetof(HBA_ENTRYPOINTS, GetAdapterAttributesHandler) == 7 * sizeof(void*),
              "standard layout");
static_assert(offsetof(HBA_ENTRYPOINTS, ReadCapacityHandler) == 23 * sizeof(void*),
              "standard layout");

TEST(HbaLayout, StandardHeaderMatchesTheDeclaredLayouts) {
  SUCCEED();
}
#else
TEST(HbaLayout, StandardHeaderMatchesTheDeclaredLayouts) {
  GTEST_SKIP() << "hbaapi.h is not installed (libhbaapi-dev)";
}
#endif
