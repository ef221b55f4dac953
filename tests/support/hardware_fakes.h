// Test doubles for the seams the hardware code uses (foundation/qevDynamicLoader.h, the host).
//
// FakeLoader: "libraries" are in-process symbol tables registered under a file name; open answers
// a handle for a registered name and null with an error text otherwise; every call is counted.
// ScopedLoader installs it and restores the real loader. HostFacts installs a FakeHostSystem with
// the given platform family, initialises SMBIOS through it and fills the geo-ID map directly; the
// location library is chosen afresh for that family, and again after it.
#ifndef QEV_TESTS_SUPPORT_HARDWARE_FAKES_H
#define QEV_TESTS_SUPPORT_HARDWARE_FAKES_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/qevDynamicLoader.h"
#include "foundation/qevUtils.h"
#include "hardware/qevPhysLocInterface.h"
#include "support/host_fakes.h"
#include "support/scoped.h"

namespace qevtest {

class FakeLoader : public qev::IDynamicLoader {
 public:
  struct Library {
    std::map<std::string, void*> symbols;
  };

  void add(const std::string& file, std::map<std::string, void*> symbols) {
    std::lock_guard<std::mutex> g(m_);
    libs_[file].symbols = std::move(symbols);
  }
  void remove(const std::string& file) {
    std::lock_guard<std::mutex> g(m_);
    libs_.erase(file);
  }
  int opens(const std::string& file) {
    std::lock_guard<std::mutex> g(m_);
    return opens_[file];
  }
  int closes() {
    std::lock_guard<std::mutex> g(m_);
    return closes_;
  }
  std::vector<std::string> openedFiles() {
    std::lock_guard<std::mutex> g(m_);
    return order_;
  }
  int lastFlags() {
    std::lock_guard<std::mutex> g(m_);
    return lastFlags_;
  }

  void* open(const char* file, int flags) override {
    std::lock_guard<std::mutex> g(m_);
    ++opens_[file];
    order_.push_back(file);
    lastFlags_ = flags;
    auto it = libs_.find(file);
    if (it == libs_.end()) {
      error_ = std::string(file) + ": cannot open shared object file: No such file or directory";
      return nullptr;
    }
    return &it->second;
  }
  void* symbol(void* handle, const char* name) override {
    std::lock_guard<std::mutex> g(m_);
    auto* lib = static_cast<Library*>(handle);
    auto it = lib->symbols.find(name);
    if (it == lib->symbols.end()) {
      error_ = std::string("undefined symbol: ") + name;
      return nullptr;
    }
    return it->second;
  }
  int close(void*) override {
    std::lock_guard<std::mutex> g(m_);
    ++closes_;
    return 0;
  }
  const char* error() override {
    std::lock_guard<std::mutex> g(m_);
    if (error_.empty()) return nullptr;
    shown_ = error_;
    error_.clear();
    return shown_.c_str();
  }

 private:
  std::mutex m_;
  std::map<std::string, Library> libs_;
  std::map<std::string, int> opens_;
  std::vector<std::string> order_;
  int closes_ = 0;
  int lastFlags_ = 0;
  std::string error_, shown_;
};

using ScopedLoader = Scoped<qev::IDynamicLoader, qev::setDynamicLoader>;

// A host of the given platform family whose geo-ID map holds the given PCI address -> geo-ID.
class HostFacts {
 public:
  HostFacts(const std::string& family, const std::map<std::string, std::string>& geoIDs,
            const std::string& manufacturer = "Yox")
      : scoped_(init(family, manufacturer)) {
    qev::testing::resetPhysLocFactory();  // the location library follows this family
    qevUtils::initializeSMBIOS();
    qevUtils::getPlatformFamily();
    qevUtils::geoIDMap = geoIDs;
  }
  ~HostFacts() { qev::testing::resetPhysLocFactory(); }
  HostFacts(const HostFacts&) = delete;
  HostFacts& operator=(const HostFacts&) = delete;
  FakeHostSystem host;

 private:
  FakeHostSystem* init(const std::string& family, const std::string& manufacturer) {
    host.systemInfo.push_back(FakeHostSystem::system(manufacturer.c_str(), family.c_str()));
    return &host;
  }
  ScopedHostSystem scoped_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_HARDWARE_FAKES_H
