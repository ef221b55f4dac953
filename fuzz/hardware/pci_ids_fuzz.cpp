// Fuzz harness of the PCI ID file reader: the input is the file's text. Entries for a few IDs
// exist beforehand (names go only to existing entries); every name given must be a terminated
// text of fewer than 256 characters.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hardware/qevPciTree.h"

namespace {

bool prepared = [] {
  vendor_root = vendor_search(nullptr, 0x8086);
  vendor_search(vendor_root, 0x1af4);
  device_root = device_search(nullptr, 0x8086, 0x1237);
  device_search(device_root, 0x1af4, 0x1042);
  subsystem_root = subsystem_search(nullptr, 0x8086, 0x1237, 0x1af4, 0x1100);
  class_root = class_search(nullptr, 0x010601);
  class_search(class_root, 0x060000);
  return true;
}();

void check(const char* name) {
  if (name != nullptr && strlen(name) > 255) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)prepared;
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (f == nullptr) return 0;
  qev::scanHwIds(f);
  fclose(f);
  for (vendor_entry* v = vendor_root; v; v = v->next) check(v->name);
  for (device_entry* d = device_root; d; d = d->next) check(d->name);
  for (subsystem_entry* s = subsystem_root; s; s = s->next) check(s->name);
  for (class_entry* c = class_root; c; c = c->next) {
    check(c->class_name);
    check(c->subclass_name);
    check(c->progif_name);
  }
  return 0;
}
