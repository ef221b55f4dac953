// qevSysFsTree: a directory tree (sysfs, or any directory) read into memory and searched. The
// whole facility: exported; no caller in this system.
//
// SysFs::synchronize(path) reads path recursively: each regular file becomes a SysFsAttrib
// holding its contents (read once, at most 4096 bytes, runs of blanks and newlines made single
// blanks), each symbolic link a SysFsLink holding its target, each directory a SysFsDirectory;
// links are never descended into while reading. The queries then answer from that snapshot:
// exists (by name, and value), existsPath, getPaths (by name and value), getValue (following
// links that lie inside the tree, at most 40 of them for one query; a longer chain, such as a
// cycle, gives an empty value). Failures never throw: an unreadable file gives an empty value, an
// unreadable link an empty target, an unreadable directory no children, and an unresolvable
// query false, an empty text or an empty list.
//
// Ownership: a SysFs owns its root SysFsTreeElement, which owns its element and its children.
//
// Thread-safety: none; one SysFs is used by one thread at a time. Distinct objects are
// independent.
#ifndef QEV_HARDWARE_QEVSYSFSTREE_H
#define QEV_HARDWARE_QEVSYSFSTREE_H

#include <sys/stat.h>

#include <list>
#include <string>
#include <vector>

class SysFsElement {
 public:
  SysFsElement();
  SysFsElement(const std::string& name, const std::string& path);
  virtual ~SysFsElement();
  virtual std::string getName() const;
  virtual std::string getPath() const;
  virtual std::string getValueSeparator() const;
  virtual std::string getValue() const;

  // The lstat(2) status taken at construction (all zero when lstat failed).
  struct stat getStat() const;
  // lstat of path into the stored status (zeroed on failure); whether lstat succeeded.
  bool loadStatData(const std::string& path);
  // "[" + type ("d", "l" or "-") + rwx letters for owner, group and others + "]".
  std::string getPermissions() const;

 protected:
  std::string name_;
  std::string path_;
  struct stat status_;
};

class SysFsAttrib : public SysFsElement {
 public:
  SysFsAttrib();
  SysFsAttrib(const std::string& name, const std::string& path);
  SysFsAttrib(const SysFsAttrib& other);
  std::string getValueSeparator() const override;  // " = "
  std::string getValue() const override;

  // Reads the file once (nothing below "/kernel/debug") into the value.
  void readData();
  // Every blank or newline becomes one blank when a next character exists and is not a blank,
  // and is dropped otherwise.
  static std::string _makePretty(const std::string& raw);

 private:
  std::string value_;
};

class SysFsLink : public SysFsElement {
 public:
  SysFsLink();
  SysFsLink(const std::string& name, const std::string& path);
  SysFsLink(const SysFsLink& other);
  std::string getValueSeparator() const override;  // " -> "
  std::string getValue() const override;           // the target, at most 254 characters

 private:
  std::string target_;
};

class SysFsDirectory : public SysFsElement {
 public:
  SysFsDirectory();
  SysFsDirectory(const std::string& name, const std::string& path);
  SysFsDirectory(const SysFsDirectory& other);
};

class SysFsTreeElement {
 public:
  SysFsTreeElement();
  explicit SysFsTreeElement(SysFsElement* element);  // takes ownership
  ~SysFsTreeElement();
  SysFsTreeElement(const SysFsTreeElement&) = delete;
  SysFsTreeElement& operator=(const SysFsTreeElement&) = delete;

  void setElement(SysFsElement* element);  // takes ownership, releases the previous one
  SysFsElement* getElement() const;
  void addChildtoBack(SysFsTreeElement* child);  // takes ownership
  const std::vector<SysFsTreeElement*>& getChildren() const;

 private:
  SysFsElement* element_ = nullptr;
  std::vector<SysFsTreeElement*> children_;
};

class SysFs {
 public:
  SysFs();
  ~SysFs();
  SysFs(const SysFs&) = delete;
  SysFs& operator=(const SysFs&) = delete;

  static std::string networkPath;  // "/sys/class/net" at load; exported; no caller

  void synchronize(const std::string& path);
  bool exists(const std::string& name);
  bool exists(const std::string& name, const std::string& value);
  // Whether an element named "class" has the value "0x%04x00" of classCode.
  bool existsDeviceClass(unsigned int classCode);
  bool existsPath(const std::string& path);
  // Paths of the elements with that name and value ("notset": any value); nothing below a match.
  std::vector<std::string> getPaths(const std::string& name, const std::string& value);
  std::string getValue(const std::string& path);
  // A flat listing, alphabetical, put in front of names; the entries read ("." and ".."
  // included), 0 for a link, -1 when the directory cannot be read. Does not touch the tree.
  int dirList(const std::string& path, std::vector<std::string>& names);
  void deleteAll();
  void toCout(bool values, bool permissions, int depth);
  void stats();

  const SysFsTreeElement* root() const { return root_; }
  int maxDepth() const { return maxDepth_; }

 private:
  int _traversDir(const std::string& path, std::list<SysFsElement*>& elements);
  void _synchronize(const std::string& path, SysFsTreeElement* node);
  bool _exists(const SysFsTreeElement* node, const std::string& name, const std::string& value);
  bool _existsPath(const SysFsTreeElement* node, const std::vector<std::string>& components,
                   size_t index);
  void _getPaths(const SysFsTreeElement* node, const std::string& name, const std::string& value,
                 std::vector<std::string>& paths);
  std::string _getValue(const SysFsTreeElement* node, const std::vector<std::string>& components,
                        size_t index, int hops);
  std::string getValueHops(const std::string& path, int hops);
  static std::vector<std::string> _tokenizePath(const std::string& path);
  static std::string _makeAbsolutePath(const std::string& value, const std::string& path);
  void _toCout(const SysFsTreeElement* node, int depth);

  SysFsTreeElement* root_;
  int maxDepth_ = 0;
};

#endif  // QEV_HARDWARE_QEVSYSFSTREE_H
