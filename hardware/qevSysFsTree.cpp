/*
 * Copies a directory tree into memory and answers name, value and path queries by walking the
 * copy. synchronize() drops the old tree, makes a root whose name and path are both the given
 * path, and lets _synchronize() and _traversDir() add a node per link, regular file and directory;
 * each element reads its own data as it is constructed. A root without an element means that no
 * tree is loaded, which the path queries test first. Of the tree queries, getValue() alone goes
 * back to the disk, to see whether an element is a link now and to read a final link's target
 * afresh.
 */
#include "hardware/qevSysFsTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/qevLayout.h"
#include "foundation/qevUniqueFd.h"

namespace {

constexpr size_t kAttribMax = 4096;
constexpr size_t kLinkMax = 254;
constexpr int kMaxLinkHops = 40;

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// readlink() writes no terminator, so the text is built from the returned length. An error gives
// an empty string.
std::string readLink(const std::string& path) {
  char buf[kLinkMax + 1];
  ssize_t n = readlink(path.c_str(), buf, kLinkMax);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// The built-in layout's class/net directory; a layout a test installs later does not change it.
std::string SysFs::networkPath = qev::Layout().sysRoot + "/class/net";

// --- elements --------------------------------------------------------------------------------

SysFsElement::SysFsElement() {
  memset(&status_, 0, sizeof status_);
}
SysFsElement::SysFsElement(const std::string& name, const std::string& path)
    : name_(name), path_(path) {
  loadStatData(path);
}
SysFsElement::~SysFsElement() = default;
std::string SysFsElement::getName() const {
  return name_;
}
std::string SysFsElement::getPath() const {
  return path_;
}
std::string SysFsElement::getValueSeparator() const {
  return std::string();
}
std::string SysFsElement::getValue() const {
  return std::string();
}
struct stat SysFsElement::getStat() const {
  return status_;
}

// Uses lstat, not stat, so for a link the type and permission bits are those of the link itself.
// Zeroing on failure keeps an earlier success from lingering in status_.
bool SysFsElement::loadStatData(const std::string& path) {
  if (lstat(path.c_str(), &status_) == 0) return true;
  memset(&status_, 0, sizeof status_);
  return false;
}

// bits[] runs owner, group, others, so i % 3 picks the letter: a regular file of mode 0644 gives
// "[-rw-r--r--]". A zeroed status gives ten dashes.
std::string SysFsElement::getPermissions() const {
  mode_t m = status_.st_mode;
  std::string p = "[";
  p += S_ISDIR(m) ? 'd' : S_ISLNK(m) ? 'l' : '-';
  const mode_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                          S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
  const char letters[3] = {'r', 'w', 'x'};
  for (int i = 0; i < 9; ++i) p += (m & bits[i]) ? letters[i % 3] : '-';
  return p + "]";
}

SysFsAttrib::SysFsAttrib() = default;
SysFsAttrib::SysFsAttrib(const std::string& name, const std::string& path)
    : SysFsElement(name, path) {
  readData();
}
// The value is copied, not read again, but the base constructor runs lstat on the path once more,
// so the copy's status can be newer than its value. The link's copy constructor below works the
// same way.
SysFsAttrib::SysFsAttrib(const SysFsAttrib& other)
    : SysFsElement(other.name_, other.path_), value_(other.value_) {}
std::string SysFsAttrib::getValueSeparator() const {
  return " = ";
}
std::string SysFsAttrib::getValue() const {
  return value_;
}

// The value is cleared first, so each early return (excluded path, failed open, failed or empty
// read) leaves it empty. There is a single read() call and no loop, and buf has one byte more than
// the read limit for the terminator.
void SysFsAttrib::readData() {
  value_.clear();
  if (path_.find("/kernel/debug") != std::string::npos) return;
  qev::UniqueFd fd(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  char buf[kAttribMax + 1];
  ssize_t n = read(fd.get(), buf, kAttribMax);
  if (n <= 0) return;
  buf[n] = '\0';
  value_ = _makePretty(std::string(buf));  // up to the first NUL byte
}

// Each blank or newline is judged by the next character alone: in "a  b\n" the first blank is
// dropped because a blank follows, the second is kept, and the final newline is dropped because
// nothing follows, giving "a b".
std::string SysFsAttrib::_makePretty(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != ' ' && c != '\n') {
      out += c;
    } else if (i + 1 < raw.size() && raw[i + 1] != ' ') {
      out += ' ';
    }
  }
  return out;
}

SysFsLink::SysFsLink() = default;
SysFsLink::SysFsLink(const std::string& name, const std::string& path)
    : SysFsElement(name, path), target_(readLink(path)) {}
SysFsLink::SysFsLink(const SysFsLink& other)
    : SysFsElement(other.name_, other.path_), target_(other.target_) {}
std::string SysFsLink::getValueSeparator() const {
  return " -> ";
}
std::string SysFsLink::getValue() const {
  return target_;
}

SysFsDirectory::SysFsDirectory() = default;
SysFsDirectory::SysFsDirectory(const std::string& name, const std::string& path)
    : SysFsElement(name, path) {}
SysFsDirectory::SysFsDirectory(const SysFsDirectory& other)
    : SysFsElement(other.name_, other.path_) {}

// --- tree nodes ------------------------------------------------------------------------------

SysFsTreeElement::SysFsTreeElement() = default;
SysFsTreeElement::SysFsTreeElement(SysFsElement* element) : element_(element) {}
SysFsTreeElement::~SysFsTreeElement() {
  delete element_;
  for (SysFsTreeElement* c : children_) delete c;
}
void SysFsTreeElement::setElement(SysFsElement* element) {
  // Without this test, setting the element already held would delete it and then keep the dangling
  // pointer.
  if (element == element_) return;
  delete element_;
  element_ = element;
}
SysFsElement* SysFsTreeElement::getElement() const {
  return element_;
}
void SysFsTreeElement::addChildtoBack(SysFsTreeElement* child) {
  if (child != nullptr) children_.push_back(child);
}
const std::vector<SysFsTreeElement*>& SysFsTreeElement::getChildren() const {
  return children_;
}

// --- the tree --------------------------------------------------------------------------------

SysFs::SysFs() : root_(new SysFsTreeElement) {}
SysFs::~SysFs() {
  delete root_;
}

// A fresh empty node replaces the old root, so root_ can be followed without a null test; its null
// element is what marks the tree as unloaded.
void SysFs::deleteAll() {
  delete root_;
  root_ = new SysFsTreeElement;
}

void SysFs::synchronize(const std::string& path) {
  deleteAll();
  root_->setElement(new SysFsDirectory(path, path));
  _synchronize(path, root_);
}

// Appends nothing for a link, which is what keeps the recursion out of link cycles. Entries of
// other kinds, such as sockets and device nodes, are skipped. The new elements belong to the list
// until _synchronize() hands each one to a node.
int SysFs::_traversDir(const std::string& path, std::list<SysFsElement*>& elements) {
  if (isLink(path)) return 0;
  if (path.find("/sys/kernel/debug") != std::string::npos) return 0;
  struct dirent** list = nullptr;
  int n = scandir(path.c_str(), &list, nullptr, alphasort);
  if (n < 0) return -1;
  // Walking the sorted list backwards while pushing to the front leaves the elements in
  // alphabetical order.
  for (int i = n - 1; i >= 0; --i) {
    const char* name = list[i]->d_name;
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
      std::string full = path + "/" + name;
      struct stat st;
      SysFsElement* e = nullptr;
      if (lstat(full.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
          e = new SysFsLink(name, full);
        else if (S_ISREG(st.st_mode))
          e = new SysFsAttrib(name, full);
        else if (S_ISDIR(st.st_mode))
          e = new SysFsDirectory(name, full);
      }
      if (e != nullptr) elements.push_front(e);
    }
    free(list[i]);
  }
  free(list);
  return n;
}

// Recurses into every element, not just directories: for a regular file scandir() fails and for a
// link _traversDir() stops at once, so both end up without children. The return value is therefore
// not an error to act on here.
void SysFs::_synchronize(const std::string& path, SysFsTreeElement* node) {
  std::list<SysFsElement*> elements;
  _traversDir(path, elements);
  for (SysFsElement* e : elements) {
    SysFsTreeElement* child = new SysFsTreeElement(e);
    node->addChildtoBack(child);
    _synchronize(path + "/" + e->getName(), child);
  }
}

bool SysFs::_exists(const SysFsTreeElement* node, const std::string& name,
                    const std::string& value) {
  const SysFsElement* e = node->getElement();
  // An empty value means any value here, whereas _getPaths() uses the text "notset" for that and
  // takes an empty value literally.
  if (e != nullptr && e->getName() == name && (value.empty() || e->getValue() == value))
    return true;
  for (const SysFsTreeElement* c : node->getChildren())
    if (_exists(c, name, value)) return true;
  return false;
}

bool SysFs::exists(const std::string& name) {
  return exists(name, std::string());
}
bool SysFs::exists(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  return _exists(root_, name, value);
}

// A PCI class attribute in sysfs has six hexadecimal digits, the last two being the programming
// interface. Code 0x0200 becomes "0x020000", so only devices whose programming interface is 00
// match.
bool SysFs::existsDeviceClass(unsigned int classCode) {
  char text[10];
  snprintf(text, sizeof text, "0x%04x00", classCode);
  return exists("class", text);
}

// Empty parts are dropped, so "/sys//class/" gives "sys" and "class". _getValue() relies on this
// when it joins paths with a doubled slash.
std::vector<std::string> SysFs::_tokenizePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Commits to the first child with the wanted name, which is enough because names within one
// directory are unique. Links have no children, so a path that goes on through a link is not found
// here.
bool SysFs::_existsPath(const SysFsTreeElement* node, const std::vector<std::string>& components,
                        size_t index) {
  if (index == components.size()) return true;
  for (const SysFsTreeElement* c : node->getChildren()) {
    if (c->getElement() != nullptr && c->getElement()->getName() == components[index])
      return _existsPath(c, components, index + 1);
  }
  return false;
}

// The path must begin with the root's own components, compared whole: under a root "/sys/class",
// "/sys/classes/x" fails, while "/sys/class/net" starts the walk at index 2 with "net".
bool SysFs::existsPath(const std::string& path) {
  if (path.empty() || root_->getElement() == nullptr) return false;
  std::vector<std::string> want = _tokenizePath(path);
  std::vector<std::string> base = _tokenizePath(root_->getElement()->getPath());
  if (want.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (want[i] != base[i]) return false;
  return _existsPath(root_, want, base.size());
}

void SysFs::_getPaths(const SysFsTreeElement* node, const std::string& name,
                      const std::string& value, std::vector<std::string>& paths) {
  const SysFsElement* e = node->getElement();
  if (e != nullptr && e->getName() == name && (value == "notset" || e->getValue() == value)) {
    paths.push_back(e->getPath());
    return;
  }
  for (const SysFsTreeElement* c : node->getChildren()) _getPaths(c, name, value, paths);
}

std::vector<std::string> SysFs::getPaths(const std::string& name, const std::string& value) {
  std::vector<std::string> paths;
  _getPaths(root_, name, value, paths);
  return paths;
}

// index is the next component to look for below node; when none is left, node is the answer. hops
// counts the links followed so far in the whole query and is handed through each recursion, which
// is what ends a cycle.
std::string SysFs::_getValue(const SysFsTreeElement* node,
                             const std::vector<std::string>& components, size_t index, int hops) {
  const SysFsElement* e = node->getElement();
  if (e == nullptr) return std::string();
  if (index == components.size()) {
    if (!isLink(e->getPath())) return e->getValue();
    return SysFsLink(e->getName(), e->getPath()).getValue();  // the target as it is now
  }
  const SysFsTreeElement* child = nullptr;
  for (const SysFsTreeElement* c : node->getChildren()) {
    if (c->getElement() != nullptr && c->getElement()->getName() == components[index]) {
      child = c;
      break;
    }
  }
  if (child == nullptr) return std::string();
  const SysFsElement* ce = child->getElement();
  // A link in the last position is not followed: its target is the value asked for.
  if (index + 1 == components.size() || !isLink(ce->getPath()))
    return _getValue(child, components, index + 1, hops);

  // A link with more components after it: continue from its target, inside the tree.
  if (hops >= kMaxLinkHops) return std::string();
  // Start from the link's directory and go up one level for each leading "../". For
  // "/sys/class/net/eth0" with target "../../devices/x", base goes from "/sys/class/net/" to
  // "/sys/class/" to "/sys/", and the search restarts at "/sys//devices/x" plus the remaining
  // components. At "/" further steps up change nothing.
  std::string base = ce->getPath();
  base.erase(base.size() - ce->getName().size());
  std::string target = ce->getValue();
  for (size_t at = target.find("../"); at != std::string::npos; at = target.find("../")) {
    target.erase(0, at + 3);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    size_t cut = base.rfind('/');
    base.erase(cut == std::string::npos ? 0 : cut + 1);
  }
  std::string next = base + "/" + target;
  for (size_t i = index + 1; i < components.size(); ++i) next += "/" + components[i];
  return getValueHops(next, hops + 1);
}

// Turns a relative link target into an absolute path; a value without a leading ".." is returned
// as it is. One component of path is dropped for the link's own name and one for each "..":
// "../../devices/x" at "/sys/class/net/eth0" keeps 4 - 2 - 1 = 1 component and gives
// "/sys/devices/x".
std::string SysFs::_makeAbsolutePath(const std::string& value, const std::string& path) {
  std::vector<std::string> v = _tokenizePath(value);
  size_t ups = 0;
  while (ups < v.size() && v[ups] == "..") ++ups;
  if (ups == 0) return value;
  std::vector<std::string> p = _tokenizePath(path);
  size_t keep = p.size() > ups + 1 ? p.size() - ups - 1 : 0;
  std::string out = "/";
  for (size_t i = 0; i < keep; ++i) out += p[i] + "/";
  for (size_t i = ups; i < v.size(); ++i) {
    if (i > ups) out += "/";
    out += v[i];
  }
  return out;
}

// Each hop restarts here with the full path, so a link that leads outside the root's path gives an
// empty text. A value made absolute in an inner hop has no leading ".." left, so the outer calls
// pass it on unchanged.
std::string SysFs::getValueHops(const std::string& path, int hops) {
  if (root_->getElement() == nullptr) return std::string();
  std::vector<std::string> want = _tokenizePath(path);
  std::vector<std::string> base = _tokenizePath(root_->getElement()->getPath());
  if (want.size() < base.size()) return std::string();
  for (size_t i = 0; i < base.size(); ++i)
    if (want[i] != base[i]) return std::string();
  return _makeAbsolutePath(_getValue(root_, want, base.size(), hops), path);
}

std::string SysFs::getValue(const std::string& path) {
  return getValueHops(path, 0);
}

int SysFs::dirList(const std::string& path, std::vector<std::string>& names) {
  std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
  if (isLink(p)) return 0;
  struct dirent** list = nullptr;
  int n = scandir(p.c_str(), &list, nullptr, alphasort);
  if (n < 0) return -1;
  for (int i = n - 1; i >= 0; --i) {
    const char* name = list[i]->d_name;
    // Going backwards and inserting at the front keeps the new names alphabetical and ahead of
    // those the caller already had.
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) names.insert(names.begin(), name);
    free(list[i]);
  }
  free(list);
  return n;
}

// The root counts as depth 0, so a root with one level of children gives 1. maxDepth_ keeps the
// largest depth over all walks of this object, as deleteAll() does not reset it.
void SysFs::_toCout(const SysFsTreeElement* node, int depth) {
  if (depth > maxDepth_) maxDepth_ = depth;
  for (const SysFsTreeElement* c : node->getChildren()) _toCout(c, depth + 1);
}

void SysFs::toCout(bool, bool, int) {
  _toCout(root_, 0);
}

void SysFs::stats() {}
