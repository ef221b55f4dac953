// SysfsFixture: a kernel-like tree in a private temporary folder, with real directories, files
// and symbolic links, and the layout's sysRoot/devRoot pointed at its "sys" and "dev" folders
// for the fixture's life (the previous layout comes back afterwards).
//
//   qevtest::SysfsFixture fx;
//   fx.file("sys/devices/pci0000:00/0000:00:02.0/vendor", "0x8086\n");
//   fx.link("sys/bus/pci/devices/0000:00:02.0", "../../../devices/pci0000:00/0000:00:02.0");
//
// Paths are relative to the fixture's root; parents are made as needed.
#ifndef QEV_TESTS_HARDWARE_SYSFSFIXTURE_H
#define QEV_TESTS_HARDWARE_SYSFSFIXTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/qevLayout.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qevtest {

class SysfsFixture {
 public:
  SysfsFixture() {
    char tmpl[] = "/tmp/qev-sysfs-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
    std::filesystem::create_directories(root_ + "/sys");
    std::filesystem::create_directories(root_ + "/dev");
    qev::Layout l = qev::layout();
    l.sysRoot = root_ + "/sys";
    l.devRoot = root_ + "/dev";
    previous_ = replaceLayout(l);
  }
  ~SysfsFixture() {
    replaceLayout(previous_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SysfsFixture(const SysfsFixture&) = delete;
  SysfsFixture& operator=(const SysfsFixture&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void dir(const std::string& rel) { std::filesystem::create_directories(path(rel)); }
  void file(const std::string& rel, const std::string& content) {
    parent(rel);
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  void bytes(const std::string& rel, const std::vector<unsigned char>& content) {
    file(rel, std::string(content.begin(), content.end()));
  }
  void link(const std::string& rel, const std::string& target) {
    parent(rel);
    std::error_code ec;
    std::filesystem::create_symlink(target, path(rel), ec);
  }

 private:
  // setLayout keeps every replaced layout readable (never freed); not a leak of the code under
  // test.
  static qev::Layout replaceLayout(const qev::Layout& l) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler keep;
#endif
    return qev::testing::setLayout(l);
  }

  void parent(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
  }

  std::string root_;
  qev::Layout previous_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_HARDWARE_SYSFSFIXTURE_H
