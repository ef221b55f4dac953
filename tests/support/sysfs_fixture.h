// SysfsFixture: a kernel-like tree in a private temporary folder, with real directories, files
// and symbolic links, and the layout's sysRoot/devRoot pointed at its "sys" and "dev" folders
// for the fixture's life (the previous layout comes back afterwards).
//
//   qevtest::SysfsFixture fx;
//   fx.file("sys/devices/pci0000:00/0000:00:02.0/vendor", "0x8086\n");
//   fx.link("sys/bus/pci/devices/0000:00:02.0", "../../../devices/pci0000:00/0000:00:02.0");
//
// Paths are relative to the fixture's root; parents are made as needed.
#ifndef QEV_TESTS_SUPPORT_SYSFS_FIXTURE_H
#define QEV_TESTS_SUPPORT_SYSFS_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/qevLayout.h"
#include "support/temp_dir.h"

namespace qevtest {

class SysfsFixture {
 public:
  SysfsFixture() {
    qev::Layout l = qev::layout();
    l.sysRoot = tmp_.makeDir("sys");
    l.devRoot = tmp_.makeDir("dev");
    previous_ = qev::testing::setLayout(l);
  }
  ~SysfsFixture() { qev::testing::setLayout(previous_); }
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
  void parent(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
  }

  TempDir tmp_{"qev-sysfs"};
  const std::string& root_ = tmp_.path();
  qev::Layout previous_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_SYSFS_FIXTURE_H
