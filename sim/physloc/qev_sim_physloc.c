/* Stand-in location library of a platform family (built twice: libkt8135.so for the first family,
 * libkt9446.so for the second, see CMakeLists.txt).
 *
 * physloc_init_data(record, 2) fills the record's bytes 4 to 31 with 0xEE and its kind with 0, so
 * a test sees which places the caller wrote. physloc_encode packs the places the system fills
 * into the 64-bit code, one byte each, so a test decodes them:
 *
 *   bits 63..56 kind   55..48 byte 4   47..40 byte 5   39..32 byte 8
 *   bits 31..24 byte 11   23..16 byte 13   15..0 QEV_SIM_PHYSLOC_MARK (0x8135 or 0x9446)
 *
 * It refuses a record (and leaves the code alone) with 2 when init_data was not called with 2,
 * 3 when the kind is not one of the family's kinds, and 4 when the rack (byte 4) is 0. When
 * $QEV_SIM_CALLS names a file, each encode appends one line to it. Reentrant: no state of its own.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RECORD_SIZE 64

__attribute__((visibility("default"))) int physloc_init_data(void* record, int version) {
  uint8_t* r = (uint8_t*)record;
  memset(r, 0, RECORD_SIZE);
  memset(r + 4, 0xEE, 28);
  r[32] = (uint8_t)version; /* the library's own note of the version it was asked for */
  return 0;
}

static int known_kind(uint32_t kind) {
#if QEV_SIM_PHYSLOC_MARK == 0x8135
  static const uint32_t kinds[] = {3, 59, 56, 69, 64};
#else
  static const uint32_t kinds[] = {3, 48, 45, 61, 53};
#endif
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
    if (kinds[i] == kind) return 1;
  return 0;
}

__attribute__((visibility("default"))) int physloc_encode(const void* record, uint64_t* code) {
  const uint8_t* r = (const uint8_t*)record;
  uint32_t kind;
  memcpy(&kind, r, sizeof kind);
  int rc = 0;
  if (r[32] != 2)
    rc = 2;
  else if (!known_kind(kind))
    rc = 3;
  else if (r[4] == 0)
    rc = 4;
  const char* calls = getenv("QEV_SIM_CALLS");
  if (calls != NULL && *calls != '\0') {
    FILE* f = fopen(calls, "a");
    if (f != NULL) {
      fprintf(f, "physloc %x encode kind=%u rc=%d\n", QEV_SIM_PHYSLOC_MARK, kind, rc);
      fclose(f);
    }
  }
  if (rc != 0) return rc;
  *code = ((uint64_t)(kind & 0xFF) << 56) | ((uint64_t)r[4] << 48) | ((uint64_t)r[5] << 40) |
          ((uint64_t)r[8] << 32) | ((uint64_t)r[11] << 24) | ((uint64_t)r[13] << 16) |
          (uint64_t)QEV_SIM_PHYSLOC_MARK;
  return 0;
}
