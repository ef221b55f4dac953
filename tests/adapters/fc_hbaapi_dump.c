/* Prints what the common HBA API library (Debian's libHBAAPI, which reads /etc/hba.conf) reports
 * of every adapter of the vendor libraries it loads, one line per adapter:
 *   name|serial|model description|node WWN|option ROM|firmware|ports|port WWN:state,...
 * The cross-check test prints the same lines through the system's own HBA layer. */
/* hbaapi.h uses struct tm without including <time.h> itself. */
/* clang-format off */
#include <time.h>
#include <hbaapi.h>
/* clang-format on */
#include <stdio.h>
#include <string.h>

static void wwn(const HBA_WWN* w, char* out) {
  sprintf(out, "%02x%02x%02x%02x%02x%02x%02x%02x", w->wwn[0], w->wwn[1], w->wwn[2], w->wwn[3],
          w->wwn[4], w->wwn[5], w->wwn[6], w->wwn[7]);
}

int main(void) {
  if (HBA_LoadLibrary() != HBA_STATUS_OK) return 2;
  HBA_UINT32 n = HBA_GetNumberOfAdapters();
  for (HBA_UINT32 i = 0; i < n; ++i) {
    char name[256];
    memset(name, 0, sizeof name);
    if (HBA_GetAdapterName(i, name) != HBA_STATUS_OK) continue;
    HBA_HANDLE h = HBA_OpenAdapter(name);
    if (h == 0) {
      printf("%s|not opened\n", name);
      continue;
    }
    HBA_ADAPTERATTRIBUTES a;
    memset(&a, 0, sizeof a);
    char node[17];
    if (HBA_GetAdapterAttributes(h, &a) != HBA_STATUS_OK) {
      printf("%s|no attributes\n", name);
      HBA_CloseAdapter(h);
      continue;
    }
    wwn(&a.NodeWWN, node);
    printf("%s|%.64s|%.256s|%s|%.256s|%.256s|%u|", name, a.SerialNumber, a.ModelDescription, node,
           a.OptionROMVersion, a.FirmwareVersion, a.NumberOfPorts);
    for (HBA_UINT32 p = 0; p < a.NumberOfPorts; ++p) {
      HBA_PORTATTRIBUTES pa;
      memset(&pa, 0, sizeof pa);
      char port[17];
      if (HBA_GetAdapterPortAttributes(h, p, &pa) != HBA_STATUS_OK) {
        printf("-,");
        continue;
      }
      wwn(&pa.PortWWN, port);
      printf("%s:%u,", port, pa.PortState);
    }
    printf("\n");
    HBA_CloseAdapter(h);
  }
  HBA_FreeLibrary();
  return 0;
}
