/*
 * Builds a tree of the PCI functions found under a sysfs directory and answers lookups on it.
 * pci_node_scan fills one node per directory entry through fill_pci_node, which reads the ids, the
 * config image and the VPD, and descends where a directory holds further functions. The nodes
 * point into four global lists of vendors, devices, subsystems and classes, which grow as nodes
 * are filled. scanHwIds only names entries already in those lists, so the tree must be scanned
 * before scan_hw_ids runs. Nothing here locks the globals, so calls that change them must not
 * overlap.
 */
#include "hardware/qevPciTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevSysfs.h"
#include "foundation/qevUniqueFd.h"

namespace {

// bufprep clears this many bytes whatever it is given, so each buffer passed to it must be at
// least this large.
constexpr size_t kAttrPath = 256;
constexpr size_t kConfigSize = 256;
constexpr size_t kVpdMax = 4096;
// Bounds the walk when next pointers form a loop; 48 four-byte entries fill the 192 bytes after
// the 64-byte header.
constexpr int kMaxCapabilities = 48;
const char* kBuiltInIds[] = {"/usr/share/hwdata/pci.ids", "/usr/share/pci.ids",
                             "/usr/share/misc/pci.ids", nullptr};

// Indexed by link width minus one: x8 reads entry 7 and gives 9. Widths without a code of their
// own hold 2, the same value pci_get_lnkwidth starts from.
const uint8_t kWidthCodes[32] = {6, 7, 2, 8, 2, 2, 2, 9, 2, 2, 2, 10, 2, 2, 2, 11,
                                 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  2, 2, 2, 12};

template <typename T>
T* zeroed() {
  return static_cast<T*>(calloc(1, sizeof(T)));
}

// Reads up to n bytes (several reads when the file gives less at a time); the count, -1 when
// the file cannot be opened.
ssize_t readUpTo(const char* path, uint8_t* buf, size_t n) {
  qev::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd.get(), buf + got, n - got);
    // An error ends the loop just as end of file does, so a file that opens but cannot be read
    // gives 0, not -1.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The path of one attribute of a function directory; false when it would be cut.
bool attrPath(char (&buf)[kAttrPath], const char* dir, const char* name) {
  bufprep(buf, dir);
  size_t have = strlen(buf);
  size_t add = strlen(name);
  // bufprep has already cut dir to 255 characters, so its full length is tested too. No separator
  // is added, so dir must end in a slash: 249 characters plus "vendor" just fit, 250 do not.
  if (strlen(dir) >= kAttrPath || have + add >= kAttrPath) return false;
  memcpy(buf + have, name, add + 1);
  return true;
}

// The capability at the end of the walk for which stop(id) is true, or the last; -1 for none.
// Visits every capability (at most kMaxCapabilities), calling each(id).
template <typename Each>
void walkCaps(const uint8_t* config, Each each) {
  // Bit 4 of the status register announces a capability list, and offset 0x34 points to its first
  // entry. The callback gets the entry's offset in the image, reads the id there itself, and
  // returns false to end the walk.
  if (config == nullptr || (config[6] & 0x10) == 0) return;
  unsigned ptr = config[0x34];
  for (int hops = 0; ptr != 0 && hops < kMaxCapabilities; ++hops) {
    if (ptr + 1 >= kConfigSize) return;  // id and next pointer must lie inside the image
    if (!each(ptr)) return;
    ptr = config[ptr + 1];
  }
}

// Copies n raw bytes into a heap string; the extra zeroed byte terminates it, as VPD text carries
// no terminator. The owner releases it with free.
char* ownText(const uint8_t* src, size_t n) {
  char* t = static_cast<char*>(calloc(n + 1, 1));
  if (t != nullptr && n > 0) memcpy(t, src, n);
  return t;
}

// Walks the keywords of one VPD section [from, end) and appends them after *current; the first
// node made starts the list in *first when it is still empty.
void walkKeywords(const uint8_t* vpd, size_t length, size_t from, size_t end, bool backLinks,
                  vpd_node** first, vpd_node** current) {
  size_t k = from;
  while (k < end && k + 3 <= length) {
    size_t kl = vpd[k + 2];
    if (k + 3 + kl > length) break;  // a keyword longer than what was read
    // Empty keywords get no node, but k still moves past their three header bytes.
    if (kl > 0) {
      if (*current == nullptr) {
        *current = zeroed<vpd_node>();
        if (*current == nullptr) return;
        if (*first == nullptr) *first = *current;
      }
      vpd_node* node = *current;
      node->key[0] = static_cast<char>(vpd[k]);
      node->key[1] = static_cast<char>(vpd[k + 1]);
      node->value = ownText(vpd + k + 3, kl);
      // An empty node is always kept ready after the last value, so three keywords give four
      // nodes. Readers of the list must therefore skip nodes whose value is null.
      vpd_node* next = zeroed<vpd_node>();
      if (next == nullptr) return;
      node->next = next;
      if (backLinks) next->prev = node;
      *current = next;
    }
    k += 3 + kl;
  }
}

// Text from a byte column to the end of the line, at most max bytes; a line that ends before the
// column gives an empty string instead of a read past its end.
std::string columnText(const char* line, size_t col, size_t max = ~size_t{0}) {
  size_t n = strlen(line);
  if (col >= n) return std::string();
  std::string t(line + col);
  if (t.size() > max) t.resize(max);
  return t;
}

// Upper case is left out so that the capital C opening a class line cannot pass for a hex digit.
bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The field is copied out first so that strtoul stops at its width and does not run into digits
// that follow. A line too short for the field gives 0.
unsigned hexField(const char* line, size_t col, size_t width) {
  if (strlen(line) < col + width) return 0;
  std::string f(line + col, width);
  return static_cast<unsigned>(strtoul(f.c_str(), nullptr, 16));
}

// Keeps the first name found, so a repeated scan leaves existing names and pointers handed out by
// get_vname untouched.
void setOnce(char*& name, const std::string& text) {
  if (name == nullptr) name = strdup(text.c_str());
}
// Copies before freeing, so a failed allocation leaves the old name in place. Pointers to the old
// text become invalid on success.
void replace(char*& name, const std::string& text) {
  char* t = strdup(text.c_str());
  if (t == nullptr) return;
  free(name);
  name = t;
}

void freeListing(struct dirent** list, int n) {
  for (int i = 0; i < n; ++i) free(list[i]);
  free(list);
}

}  // namespace

extern "C" {

pci_node* pci_root = nullptr;
// Ends with a null pointer and is tried in order by scan_hw_ids; setting it to null turns that
// scan off.
const char** pci_ids = kBuiltInIds;
pci_slot** slots = nullptr;
// The -1 keeps slotOf's loop from running until a slot table has been set.
int slotcount = -1;
// Heads of the lists shared by all nodes. Several nodes can point to one entry, which is why
// pci_node_destroy leaves the entries alone.
vendor_entry* vendor_root = nullptr;
device_entry* device_root = nullptr;
subsystem_entry* subsystem_root = nullptr;
class_entry* class_root = nullptr;

// The zeroed memory matters: fill_pci_node frees the old config, name and tags of the node it is
// given, so these must start as null.
pci_node* pci_node_create(void) {
  return zeroed<pci_node>();
}

void bufprep(char* buf, const char* text) {
  memset(buf, 0, kAttrPath);
  if (text != nullptr) strncpy(buf, text, kAttrPath - 1);
}

// Fills the given node with the first entry of dir and chains a new node for each further one.
// Returns the number of entries directly in dir, without descendants; when scandir finds none or
// fails, its result is returned and the node stays untouched.
int pci_node_scan(pci_node* node, const char* dir) {
  if (node == nullptr || dir == nullptr) return 0;
  struct dirent** list = nullptr;
  int n = scandir(dir, &list, pci_dev_filter, alphasort);
  if (n <= 0) {
    free(list);
    return n;
  }
  pci_node* cur = node;
  for (int i = 0; i < n; ++i) {
    const char* entry = list[i]->d_name;
    memset(cur->name, 0, sizeof cur->name);
    size_t keep = strnlen(entry, sizeof cur->name - 1);
    memcpy(cur->name, entry, keep);
    // "0000:3b:00.1" gives segment 0, bus 0x3b, device 0 and function 1.
    sscanf(cur->name, "%4hx:%2hhx:%2hhx.%1hhx", &cur->segment, &cur->bus, &cur->device,
           &cur->function);
    std::string path = std::string(dir) + "/" + entry + "/";
    fill_pci_node(cur, path.c_str());

    struct dirent** sub = nullptr;
    // This listing only tells whether there is anything below. Without the test, each function
    // with nothing behind it would get an empty child node.
    int m = scandir(path.c_str(), &sub, pci_dev_filter, alphasort);
    if (m > 0) {
      pci_node* child = pci_node_create();
      if (child != nullptr) {
        cur->child = child;
        // Only the first child gets a parent pointer; its later siblings keep null.
        // pci_node_destroy relies on this to recognise the node its parent points to.
        child->parent = cur;
        pci_node_scan(child, path.c_str());
      }
      freeListing(sub, m);
    } else {
      free(sub);
    }
    if (i + 1 < n) {
      pci_node* next = pci_node_create();
      if (next == nullptr) break;  // never overwrite the node just filled
      cur->next = next;
      next->prev = cur;
      cur = next;
    }
  }
  freeListing(list, n);
  return n;
}

// Reads the attributes of one function into its node. path must end in a slash, as attrPath
// appends names directly. An id whose path would be too long becomes 0xFFFF.
void fill_pci_node(pci_node* node, const char* path) {
  if (node == nullptr || path == nullptr) return;
  char buf[kAttrPath];
  node->vendor_id = attrPath(buf, path, "vendor") ? get_sysfs_shex(buf) : 0xFFFF;
  node->device_id = attrPath(buf, path, "device") ? get_sysfs_shex(buf) : 0xFFFF;
  node->subvendor_id = attrPath(buf, path, "subsystem_vendor") ? get_sysfs_shex(buf) : 0xFFFF;
  node->subdevice_id = attrPath(buf, path, "subsystem_device") ? get_sysfs_shex(buf) : 0xFFFF;
  node->irq = static_cast<uint32_t>(attrPath(buf, path, "irq") ? get_sysfs_int(buf) : -1) & 0xFFFF;
  node->class_code = attrPath(buf, path, "class") ? get_sysfs_ihex(buf) : 0xFFFFFFFFu;

  free(node->config);
  node->config = nullptr;
  if (attrPath(buf, path, "config")) {
    uint8_t* image = static_cast<uint8_t*>(calloc(kConfigSize, 1));
    // Only a full 256-byte image is kept, since the capability walk may read anywhere in it. With
    // a shorter read config stays null, and caps, revision and link width keep the values they
    // had.
    if (image != nullptr &&
        readUpTo(buf, image, kConfigSize) == static_cast<ssize_t>(kConfigSize)) {
      node->config = image;
      node->caps = pci_get_caps(image);
      node->revision = pci_get_revision(image);
      node->lnkwidth = pci_get_lnkwidth(image);
    } else {
      free(image);
    }
  }

  if (attrPath(buf, path, "vpd")) {
    uint8_t* vpd = static_cast<uint8_t*>(calloc(kVpdMax, 1));
    if (vpd != nullptr) {
      ssize_t got = readUpTo(buf, vpd, kVpdMax);
      // The old name and tags are released only once new data has arrived, so a failed read keeps
      // them.
      if (got > 0) {
        free(node->vpd_name);
        pci_free_vpdtags(node->vpd_tags);
        node->vpd_name = pci_get_vpdname(vpd, static_cast<size_t>(got));
        node->vpd_tags = pci_get_vpdtags(vpd, static_cast<size_t>(got));
      }
      free(vpd);
    }
  }
  node->vpd = nullptr;

  // Given an empty list, the search functions return a new entry linked to nothing. It has to be
  // stored as the root here, or the next node would start another list.
  node->vendor = vendor_search(vendor_root, node->vendor_id);
  if (vendor_root == nullptr) vendor_root = node->vendor;
  node->dev = device_search(device_root, node->vendor_id, node->device_id);
  if (device_root == nullptr) device_root = node->dev;
  node->subsys = subsystem_search(subsystem_root, node->vendor_id, node->device_id,
                                  node->subvendor_id, node->subdevice_id);
  if (subsystem_root == nullptr) subsystem_root = node->subsys;
  node->cls = class_search(class_root, node->class_code);
  if (class_root == nullptr) class_root = node->cls;
}

// Frees one node but not its subtree. If B in the chain A, B, C has children X and Y, the chain
// becomes A, X, Y, C. Calling this on pci_root until it is null therefore frees the whole tree.
void pci_node_destroy(pci_node* node) {
  if (node == nullptr) return;
  // The node's children take its place among its siblings, the first of them becoming the
  // parent's first child when the node was.
  pci_node* first = node->child;
  pci_node* last = first;
  while (last != nullptr && last->next != nullptr) last = last->next;
  pci_node* before = node->prev;
  pci_node* after = node->next;
  if (first != nullptr) {
    first->prev = before;
    first->parent = nullptr;
    last->next = after;
    if (before != nullptr) before->next = first;
    if (after != nullptr) after->prev = last;
  } else {
    if (before != nullptr) before->next = after;
    if (after != nullptr) after->prev = before;
  }
  // A set parent means the node was the first child, so the parent must be pointed to the heir,
  // which takes over the parent link.
  if (node->parent != nullptr) {
    pci_node* heir = first != nullptr ? first : after;
    node->parent->child = heir;
    if (heir != nullptr) heir->parent = node->parent;
  }
  if (pci_root == node) pci_root = first != nullptr ? first : after;
  free(node->config);
  free(node->vpd);
  free(node->vpd_name);
  vpd_node_destroy(node->vpd_tags);
  free(node);
}

void vpd_node_destroy(vpd_node* list) {
  while (list != nullptr) {
    vpd_node* next = list->next;
    free(list->value);
    free(list);
    list = next;
  }
}

void pci_free_vpdtags(vpd_node* list) {
  vpd_node_destroy(list);
}

// Finds the vendor or appends an entry for it, still without a name. Returns null only when memory
// runs out.
vendor_entry* vendor_search(vendor_entry* list, uint16_t vendor) {
  vendor_entry* last = nullptr;
  for (vendor_entry* e = list; e != nullptr; e = e->next) {
    if (e->vendor_id == vendor) return e;
    last = e;
  }
  vendor_entry* e = zeroed<vendor_entry>();
  if (e == nullptr) return nullptr;
  e->vendor_id = vendor;
  if (last != nullptr) last->next = e;
  return e;
}

// Keyed by both ids, because a device id is unique only within its vendor.
device_entry* device_search(device_entry* list, uint16_t vendor, uint16_t device) {
  device_entry* last = nullptr;
  for (device_entry* e = list; e != nullptr; e = e->next) {
    if (e->vendor_id == vendor && e->device_id == device) return e;
    last = e;
  }
  device_entry* e = zeroed<device_entry>();
  if (e == nullptr) return nullptr;
  e->vendor_id = vendor;
  e->device_id = device;
  if (last != nullptr) last->next = e;
  return e;
}

subsystem_entry* subsystem_search(subsystem_entry* list, uint16_t vendor, uint16_t device,
                                  uint16_t subvendor, uint16_t subdevice) {
  // Two zero ids mean the function names no subsystem, so the node gets null and no entry is made.
  if (subvendor == 0 && subdevice == 0) return nullptr;
  subsystem_entry* last = nullptr;
  for (subsystem_entry* e = list; e != nullptr; e = e->next) {
    if (e->vendor_id == vendor && e->device_id == device && e->subvendor_id == subvendor &&
        e->subdevice_id == subdevice)
      return e;
    last = e;
  }
  subsystem_entry* e = zeroed<subsystem_entry>();
  if (e == nullptr) return nullptr;
  e->vendor_id = vendor;
  e->device_id = device;
  e->subvendor_id = subvendor;
  e->subdevice_id = subdevice;
  if (last != nullptr) last->next = e;
  return e;
}

// Compares the whole code including the programming interface, so functions differing only in that
// byte get separate entries.
class_entry* class_search(class_entry* list, uint32_t class_code) {
  class_entry* last = nullptr;
  for (class_entry* e = list; e != nullptr; e = e->next) {
    if (e->class_code == class_code) return e;
    last = e;
  }
  class_entry* e = zeroed<class_entry>();
  if (e == nullptr) return nullptr;
  e->class_code = class_code;
  if (last != nullptr) last->next = e;
  return e;
}

// Unlike vendor_search this never adds, so reading the id database creates no entries for hardware
// that is not present.
vendor_entry* vendor_find(vendor_entry* list, uint16_t vendor) {
  for (vendor_entry* e = list; e != nullptr; e = e->next)
    if (e->vendor_id == vendor) return e;
  return nullptr;
}

device_entry* device_find(device_entry* list, uint16_t vendor, uint16_t device) {
  for (device_entry* e = list; e != nullptr; e = e->next)
    if (e->vendor_id == vendor && e->device_id == device) return e;
  return nullptr;
}

subsystem_entry* subsystem_find(subsystem_entry* list, uint16_t vendor, uint16_t device,
                                uint16_t subvendor, uint16_t subdevice) {
  for (subsystem_entry* e = list; e != nullptr; e = e->next)
    if (e->vendor_id == vendor && e->device_id == device && e->subvendor_id == subvendor &&
        e->subdevice_id == subdevice)
      return e;
  return nullptr;
}

uint32_t pci_get_caps(const uint8_t* config) {
  uint32_t caps = 0;
  walkCaps(config, [&](unsigned ptr) {
    // Id n sets bit n - 1: id 0x10 gives (16 + 31) % 32 = 15, the bit get_pci_type tests. Ids
    // above 32 wrap round, and id 0 lands on bit 31.
    caps |= 1u << ((config[ptr] + 31u) % 32u);
    return true;
  });
  return caps;
}

uint8_t pci_get_revision(const uint8_t* config) {
  return config != nullptr ? config[8] : 0;
}

uint8_t pci_get_lnkwidth(const uint8_t* config) {
  uint8_t code = 2;
  walkCaps(config, [&](unsigned ptr) {
    if (config[ptr] != 0x10) return true;
    if (ptr + 0x13 < kConfigSize) {
      // Link status lies at offset 0x12 of the PCI Express capability, low byte first, with the
      // negotiated width in bits 4 to 9. Status 0x1083 gives width 8 and so code 9.
      unsigned status = config[ptr + 0x12] | config[ptr + 0x13] << 8;
      unsigned width = (status >> 4) & 0x3F;
      if (width >= 1 && width <= 32) code = kWidthCodes[width - 1];
    }
    return false;
  });
  return code;
}

// The identifier string opens with tag 0x82 and its text starts at offset 3. The caller owns the
// returned copy.
char* pci_get_vpdname(const uint8_t* vpd, size_t length) {
  if (vpd == nullptr || length < 3 || vpd[0] != 0x82) return nullptr;
  size_t n = vpd[1];
  if (3 + n > length) n = length - 3;  // only what was read
  return ownText(vpd + 3, n);
}

// Collects the keywords of the read-only section (0x90) and then the writable one (0x91) in one
// list, which the caller frees with vpd_node_destroy. Null when neither section is found.
vpd_node* pci_get_vpdtags(const uint8_t* vpd, size_t length) {
  if (vpd == nullptr || length < 2 || vpd[0] != 0x82) return nullptr;
  size_t p = static_cast<size_t>(vpd[1]) + 3;
  vpd_node* first = nullptr;
  vpd_node* current = nullptr;
  size_t next = p;  // without a read-only section the next tag follows the identifier string
  if (p + 2 < length && vpd[p] == 0x90) {
    size_t ro = vpd[p + 1] | static_cast<size_t>(vpd[p + 2]) << 8;
    current = first = zeroed<vpd_node>();
    if (first == nullptr) return nullptr;
    // The end passed is three bytes before the section's real end, as a keyword starting there has
    // room for its header only. With p = 20 and ro = 40 the data fills 23 to 62, the end is 60 and
    // the next tag is at 63.
    walkKeywords(vpd, length, p + 3, p + ro, true, &first, &current);
    next = p + ro + 3;
  }
  if (next + 2 < length && vpd[next] == 0x91) {
    size_t rw = vpd[next + 1] | static_cast<size_t>(vpd[next + 2]) << 8;
    if (first == nullptr) {
      current = first = zeroed<vpd_node>();
      if (first == nullptr) return nullptr;
    }
    walkKeywords(vpd, length, next + 3, next + rw, false, &first, &current);
  }
  return first;
}

// Searches depth first, a node's children before the node itself. The segment is not compared, so
// the first match in any segment is returned.
pci_node* pci_node_find(pci_node* chain, uint8_t bus, uint8_t device, uint8_t function) {
  for (pci_node* n = chain; n != nullptr; n = n->next) {
    if (n->child != nullptr) {
      pci_node* hit = pci_node_find(n->child, bus, device, function);
      if (hit != nullptr) return hit;
    }
    if (n->bus == bus && n->device == device && n->function == function) return n;
  }
  return nullptr;
}

// Looks only along the top-level chain; functions below a bridge need pci_node_find.
pci_node* PciGetnode(uint8_t bus, uint8_t device, uint8_t function) {
  for (pci_node* n = pci_root; n != nullptr; n = n->next)
    if (n->bus == bus && n->device == device && n->function == function) return n;
  return nullptr;
}

pci_node* PciGetnode_str(const char* address) {
  if (address == nullptr) return nullptr;
  uint16_t segment = 0;
  uint8_t bus = 0, device = 0, function = 0;
  // The segment is parsed only to get past it; the lookup uses bus, device and function.
  sscanf(address, "%4hx:%2hhx:%2hhx.%1hhx", &segment, &bus, &device, &function);
  return PciGetnode(bus, device, function);
}

// Null both for a vendor no node has and for one not yet named. The text belongs to the list entry
// and must not be freed.
const char* get_vname(uint16_t vendor) {
  vendor_entry* e = vendor_find(vendor_root, vendor);
  return e != nullptr ? e->name : nullptr;
}

// Takes the base class byte: 0x020000 gives 2.
uint32_t get_pci_class(uint32_t class_code) {
  return (class_code >> 16) & 0xFF;
}

int get_pci_type(const pci_node* node) {
  return node != nullptr && (node->caps & (1u << 15)) != 0 ? 6 : 2;
}

namespace {
// The function number is not compared, so all functions of a card find the same slot.
const pci_slot* slotOf(const pci_node* node) {
  if (node == nullptr || slots == nullptr) return nullptr;
  for (int i = 0; i < slotcount; ++i) {
    const pci_slot* s = slots[i];
    if (s != nullptr && s->segment == node->segment && s->bus == node->bus &&
        s->device == node->device)
      return s;
  }
  return nullptr;
}
}  // namespace

int get_pci_width(const pci_node* node) {
  const pci_slot* s = slotOf(node);
  return s != nullptr ? s->width - 2 : 2;
}
int get_pci_slot(const pci_node* node) {
  const pci_slot* s = slotOf(node);
  return s != nullptr ? s->slot : 0;
}
int get_pci_extended_info(const pci_node* node) {
  const pci_slot* s = slotOf(node);
  return s != nullptr && s->type > 164 ? 2 : 0;
}

// The text stays the node's own and is valid until the node is refilled or destroyed.
const char* PciGetVPDProductName(const pci_node* node) {
  return node != nullptr ? node->vpd_name : nullptr;
}

// Tests the start of the values, not the keywords, and returns the first that fits.
const char* PciGetVPDataProductName(const pci_node* node) {
  if (node == nullptr) return nullptr;
  for (const vpd_node* v = node->vpd_tags; v != nullptr; v = v->next)
    if (v->value != nullptr && strncmp(v->value, "YX", 2) == 0) return v->value;
  return nullptr;
}

// Compares only as many characters as key has, so a one-letter key finds the first keyword
// starting with that letter that has a value.
const char* PciGetVPDtag(const pci_node* node, const char* key) {
  if (node == nullptr || key == nullptr) return nullptr;
  size_t n = strlen(key);
  for (const vpd_node* v = node->vpd_tags; v != nullptr; v = v->next)
    if (v->value != nullptr && strncmp(v->key, key, n) == 0) return v->value;
  return nullptr;
}

bool is_YX(uint16_t vendor) {
  return vendor == 0x7305 || vendor == 0x7306 || vendor == 0x7307;
}

char* getPCISlotString(const char* path) {
  if (path == nullptr) return nullptr;
  char target[254];
  // readlink adds no terminator, so one byte of the buffer is left for it.
  ssize_t n = readlink(path, target, 253);
  if (n <= 0) {
    std::string device = std::string(path) + "/device";
    n = readlink(device.c_str(), target, 253);
    if (n <= 0) return nullptr;
  }
  target[n] = '\0';
  // Drops path components from the end until one starts with a digit: ".../0000:3b:00.0/net/eth0"
  // loses eth0 and net and gives "0000:3b:00.0". Both this result and the fallback text are heap
  // copies the caller frees.
  while (char* cut = strrchr(target, '/')) {
    *cut = '\0';
    if (cut[1] >= '0' && cut[1] <= '9') return strdup(cut + 1);
  }
  return strdup("NotAvailable");
}

// Returns the 1-based position of the matching directory in the sorted listing, not its name; 0
// means no match, and the last of several matches wins. The slot's address is compared as a
// prefix, so "0000:3b:00" matches "0000:3b:00.1".
int get_pcislot(const char* address) {
  if (address == nullptr) return 0;
  std::string dir = qev::layout().sysRoot + "/bus/pci/slots/";
  struct dirent** list = nullptr;
  int n = scandir(dir.c_str(), &list, file_select, alphasort);
  if (n <= 0) {
    free(list);
    return 0;
  }
  int found = 0;
  for (int i = 0; i < n; ++i) {
    std::string file = dir + list[i]->d_name + "/address";
    uint8_t text[80] = {0};
    ssize_t got = readUpTo(file.c_str(), text, 79);
    // The address without its newline; a file of one byte or less names no address.
    if (got > 1 &&
        strncmp(reinterpret_cast<const char*>(text), address, static_cast<size_t>(got - 1)) == 0)
      found = i + 1;
  }
  freeListing(list, n);
  return found;
}

// Uses the first file that opens and ignores the rest, even if that file names nothing.
void scan_hw_ids(void) {
  if (pci_ids == nullptr) return;
  for (const char** p = pci_ids; *p != nullptr; ++p) {
    FILE* f = fopen(*p, "re");
    if (f == nullptr) continue;
    qev::scanHwIds(f);
    fclose(f);
    return;
  }
}

}  // extern "C"

namespace qev {

// Reads the pci.ids layout line by line, with the indentation giving the level. The vendor, device
// or class last seen is remembered, because an indented line has meaning only under its parent.
void scanHwIds(FILE* file) {
  if (file == nullptr) return;
  char line[256];
  vendor_entry* vendor = nullptr;
  device_entry* device = nullptr;
  bool classMode = false;
  uint32_t classCode = 0;
  std::string className;
  while (fgets(line, sizeof line, file) != nullptr) {
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    if (line[0] == 'C') {
      classCode = hexField(line, 2, 2) << 16;
      className = columnText(line, 6, 79);
      // Never cleared again, so every indented line from here on is read as a class line. This
      // relies on the classes following all vendors in the file.
      classMode = true;
    } else if (isLowerHex(line[0])) {
      vendor = vendor_find(vendor_root, static_cast<uint16_t>(hexField(line, 0, 4)));
      // Keeps subsystem lines from being matched to a device of the previous vendor.
      device = nullptr;
      if (vendor != nullptr && len > 6) setOnce(vendor->name, columnText(line, 6));
    } else if (line[0] == '\t' && isLowerHex(line[1])) {
      if (classMode) {
        classCode = (classCode & 0xFF0000u) | hexField(line, 1, 2) << 8;
        for (class_entry* e = class_root; e != nullptr; e = e->next) {
          // The programming interface is masked out, so each entry of this subclass gets both
          // names: class 0x02 with subclass 0x80 gives 0x028000, which also fits 0x028001.
          if ((e->class_code & 0xFFFF00u) != classCode) continue;
          replace(e->class_name, className);
          replace(e->subclass_name, columnText(line, 5));
        }
      } else if (vendor != nullptr) {
        // Null for a device no node has, which makes the subsystem lines below it be skipped.
        device = device_find(device_root, vendor->vendor_id,
                             static_cast<uint16_t>(hexField(line, 1, 4)));
        if (device != nullptr && len > 7) setOnce(device->name, columnText(line, 7));
      }
    } else if (line[0] == '\t' && line[1] == '\t' && isLowerHex(line[2])) {
      if (classMode) {
        classCode = (classCode & 0xFFFF00u) | hexField(line, 2, 2);
        for (class_entry* e = class_root; e != nullptr; e = e->next)
          if (e->class_code == classCode) replace(e->progif_name, columnText(line, 6));
      } else if (device != nullptr) {
        // After two tabs the subvendor is at column 2, the subdevice at column 7 and the name at
        // column 13.
        subsystem_entry* s = subsystem_find(subsystem_root, device->vendor_id, device->device_id,
                                            static_cast<uint16_t>(hexField(line, 2, 4)),
                                            static_cast<uint16_t>(hexField(line, 7, 4)));
        if (s != nullptr && len > 13) setOnce(s->name, columnText(line, 13));
      }
    }
  }
}

}  // namespace qev
