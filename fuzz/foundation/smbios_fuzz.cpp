// Fuzzes the SMBIOS reader: any device content must load or fail cleanly, and every look-up must
// stay inside the bytes read.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevSmbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qev-smbios-fuzz-" + std::to_string(getpid());
  static const bool pointed = [] {  // once: the layout is replaced whole, not per input
    qev::Layout l = qev::layout();
    l.smbiosDevice = path;
    qev::testing::setLayout(l);
    return true;
  }();
  (void)pointed;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  SmBiosDeinit();
  if (SmBiosInit() == 0) {
    for (int type : {1, 9, 41, 2, 127}) {
      void* records = nullptr;
      uint32_t count = 0;
      getSmbiosRecordsByType(type, &records, &count);
      free(records);
    }
    SmBiosDeinit();
  }
  unlink(path.c_str());
  return 0;
}
