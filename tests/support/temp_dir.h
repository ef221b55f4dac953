// TempDir: the one temporary-folder helper of the tests.
//
// The constructor makes a private folder /tmp/<prefix>-XXXXXX (mode 0700); the destructor
// removes it with everything in it. path() is empty when the folder could not be made, so a test
// that needs it asserts on ok() first.
//
//   qevtest::TempDir dir("qev-pci");
//   std::ofstream(dir.file("list.txt")) << "...";
//
// Thread-safety: none needed; one test owns one folder.
#ifndef QEV_TESTS_SUPPORT_TEMP_DIR_H
#define QEV_TESTS_SUPPORT_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qevtest {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qev-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Makes path() + "/" + name with its parents; returns the full path.
  std::string makeDir(const std::string& name) const {
    std::error_code ec;
    std::filesystem::create_directories(file(name), ec);
    return file(name);
  }

 private:
  std::string path_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_TEMP_DIR_H
