// qevPciTree: a tree of the PCI functions found under a sysfs directory, with their identifiers,
// configuration space and Vital Product Data, names from the PCI ID file (pci.ids), and look-ups
// on the result. The whole facility: exported; no caller in this system. A user builds the tree
// itself:
//
//   pci_root = pci_node_create();
//   pci_node_scan(pci_root, "/sys/devices/pci0000:00");  // functions and, below them, children
//   scan_hw_ids();                                         // names for the entries made by scans
//
// Ownership: nodes are created with pci_node_create() and released one at a time with
// pci_node_destroy() (which keeps the tree linked: the node's children take its place). A node
// owns its configuration image, VPD product name and keyword list. The four name lists
// (vendor_root, device_root, subsystem_root, class_root) are process-wide, shared by all nodes,
// and never emptied. Texts returned by getPCISlotString() are the caller's to free(); every other
// returned text belongs to the tree or the lists. Nothing is logged; unreadable attributes leave
// their sentinel values (FFFFh, FFFFFFFFh, no image, no VPD).
//
// Lengths from the device are never trusted: the VPD walkers read only the bytes read from the
// file, capability pointers must stay inside the 256-byte image, and the capability walk ends
// after 48 capabilities.
//
// Thread-safety: none. The tree, the name lists, pci_root and the slot table are unprotected
// process-wide data; one thread builds and reads them.
#ifndef QEV_HARDWARE_QEVPCITREE_H
#define QEV_HARDWARE_QEVPCITREE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vendor_entry {
  uint16_t vendor_id;
  char* name;
  struct vendor_entry* next;
} vendor_entry;

typedef struct device_entry {
  uint16_t vendor_id;
  uint16_t device_id;
  char* name;
  struct device_entry* next;
} device_entry;

typedef struct subsystem_entry {
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subvendor_id;
  uint16_t subdevice_id;
  char* name;
  struct subsystem_entry* next;
} subsystem_entry;

typedef struct class_entry {
  uint32_t class_code;
  char* progif_name;
  char* subclass_name;
  char* class_name;
  struct class_entry* next;
} class_entry;

// One VPD keyword; a list ends with one empty node (no key, no value).
typedef struct vpd_node {
  char key[8];
  char* value;
  struct vpd_node* next;
  struct vpd_node* prev;
} vpd_node;

typedef struct pci_node {
  char name[16];  // directory name, such as 0000:00:1f.2
  uint16_t segment;
  uint8_t bus;
  uint8_t device;
  uint8_t function;
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subvendor_id;
  uint16_t subdevice_id;
  uint32_t class_code;  // base class << 16 | subclass << 8 | programming interface
  uint32_t caps;        // bit (id - 1) % 32 per capability id
  uint8_t revision;
  uint8_t lnkwidth;  // link width code, see pci_get_lnkwidth
  uint8_t* config;   // 256-byte configuration image, or null
  vendor_entry* vendor;
  device_entry* dev;
  subsystem_entry* subsys;
  class_entry* cls;
  uint8_t* vpd;  // always null after a scan
  char* vpd_name;
  vpd_node* vpd_tags;
  uint32_t irq;  // low 16 bits of the sysfs value, FFFFh when unreadable
  struct pci_node* next;
  struct pci_node* prev;
  struct pci_node* child;
  struct pci_node* parent;  // set on first children only
} pci_node;

typedef struct pci_slot {
  int segment;
  int bus;
  int device;
  unsigned int type;
  int width;
  int reserved1;
  int reserved2;
  int slot;
} pci_slot;

extern pci_node* pci_root;
// Null-terminated list of ID files, the first readable one is used: "/usr/share/hwdata/pci.ids",
// "/usr/share/pci.ids", "/usr/share/misc/pci.ids".
extern const char** pci_ids;
extern pci_slot** slots;
extern int slotcount;  // -1: no slot table
extern vendor_entry* vendor_root;
extern device_entry* device_root;
extern subsystem_entry* subsystem_root;
extern class_entry* class_root;

pci_node* pci_node_create(void);
// Fills node and new siblings with the PCI functions listed in dir (children below each);
// the number of functions listed at this level, 0 or less when none or unreadable.
int pci_node_scan(pci_node* node, const char* dir);
// Reads one function (path ending with "/") into node.
void fill_pci_node(pci_node* node, const char* path);
// Zeroes the 256-byte buf and copies at most 255 characters of text into it.
void bufprep(char* buf, const char* text);
// Names the list entries from the first readable file of pci_ids.
void scan_hw_ids(void);
void pci_node_destroy(pci_node* node);
void vpd_node_destroy(vpd_node* list);
void pci_free_vpdtags(vpd_node* list);

// Find, else append a zeroed entry with the key (a null list gives a new single entry); null
// without memory. subsystem_search makes nothing for subsystem IDs 0:0.
vendor_entry* vendor_search(vendor_entry* list, uint16_t vendor);
device_entry* device_search(device_entry* list, uint16_t vendor, uint16_t device);
subsystem_entry* subsystem_search(subsystem_entry* list, uint16_t vendor, uint16_t device,
                                  uint16_t subvendor, uint16_t subdevice);
class_entry* class_search(class_entry* list, uint32_t class_code);
vendor_entry* vendor_find(vendor_entry* list, uint16_t vendor);
device_entry* device_find(device_entry* list, uint16_t vendor, uint16_t device);
subsystem_entry* subsystem_find(subsystem_entry* list, uint16_t vendor, uint16_t device,
                                uint16_t subvendor, uint16_t subdevice);

// Decoders of a 256-byte configuration image.
uint32_t pci_get_caps(const uint8_t* config);
uint8_t pci_get_revision(const uint8_t* config);
// Negotiated link width as a code: 2 none, 6 x1, 7 x2, 8 x4, 9 x8, 10 x12, 11 x16, 12 x32.
uint8_t pci_get_lnkwidth(const uint8_t* config);
// Decoders of a VPD image of length bytes (the bytes read): the identifier string as an owned
// text, and the keyword list (read-only, then read-write section), or null.
char* pci_get_vpdname(const uint8_t* vpd, size_t length);
vpd_node* pci_get_vpdtags(const uint8_t* vpd, size_t length);

pci_node* PciGetnode(uint8_t bus, uint8_t device, uint8_t function);
pci_node* PciGetnode_str(const char* address);
pci_node* pci_node_find(pci_node* chain, uint8_t bus, uint8_t device, uint8_t function);
const char* get_vname(uint16_t vendor);
uint32_t get_pci_class(uint32_t class_code);
int get_pci_type(const pci_node* node);
int get_pci_width(const pci_node* node);
int get_pci_slot(const pci_node* node);
int get_pci_extended_info(const pci_node* node);
const char* PciGetVPDProductName(const pci_node* node);
const char* PciGetVPDataProductName(const pci_node* node);
const char* PciGetVPDtag(const pci_node* node, const char* key);
bool is_YX(uint16_t vendor);
// The PCI address in the target of the link path (or of path + "/device"), "NotAvailable" when
// the target has no component beginning with a digit, null when neither is a readable link.
char* getPCISlotString(const char* path);
// 1-based position, in the sorted listing of <sys>/bus/pci/slots, of the last slot whose address
// file matches the start of address; 0 when none.
int get_pcislot(const char* address);

#ifdef __cplusplus
}

namespace qev {
// The reader behind scan_hw_ids, on any open ID-file stream.
void scanHwIds(FILE* file);
}  // namespace qev
#endif

#endif  // QEV_HARDWARE_QEVPCITREE_H
