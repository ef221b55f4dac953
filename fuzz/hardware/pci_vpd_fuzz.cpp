// Fuzz harness of the PCI VPD walker and the capability walks: the input is a VPD image of that
// many bytes, and (zero-padded or cut to 256 bytes) a configuration image. Besides not crashing
// or reading past the image, a keyword list must end with its one empty node.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hardware/qevPciTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* image = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (image == nullptr) return 0;
  if (size > 0) memcpy(image, data, size);  // exactly the bytes read: nothing past them
  free(pci_get_vpdname(image, size));
  vpd_node* tags = pci_get_vpdtags(image, size);
  const vpd_node* last = nullptr;
  for (const vpd_node* n = tags; n != nullptr; n = n->next) {
    if (n->value != nullptr && strlen(n->value) > size) abort();
    last = n;
  }
  if (tags != nullptr && (last->value != nullptr || last->key[0] != '\0')) abort();
  pci_free_vpdtags(tags);
  free(image);

  uint8_t config[256] = {0};
  memcpy(config, data, size < sizeof config ? size : sizeof config);
  pci_get_caps(config);
  uint8_t w = pci_get_lnkwidth(config);
  if (w != 2 && (w < 6 || w > 12)) abort();
  return 0;
}
