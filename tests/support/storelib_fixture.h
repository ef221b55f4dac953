// The RAID library tests' common ground: the library stand-in ("libstorelib.so" from the build's
// sim/lib, found by bare name through LD_LIBRARY_PATH) answering from a fixture of the test's own.
//
// StoreLibLoader sits in the loader seam: it opens the real stand-in, can refuse the library or
// its entry point, and hands out a recording entry point that keeps a copy of every command
// (with its pass-through header and firmware block) before the stand-in answers it. The entry
// point can also hold a command until the test releases it (a slow rebuild).
//
// StoreLibTest: a private configuration with debug lines captured, a fake clock (the cache
// lock's two-second retries cost nothing), the loader installed, the binding and the stand-in
// reset before and after each test. fixture(json) writes the test's fixture and points the
// stand-in at it.
//
// Thread-safety: the recording and the hold are guarded by the loader's mutex; the rest is for
// the test's own thread.
#ifndef QEV_TESTS_SUPPORT_STORELIB_FIXTURE_H
#define QEV_TESTS_SUPPORT_STORELIB_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/qevDynamicLoader.h"
#include "raid/qevStoreLibInterface.h"
#include "raid/qevStoreLibTestSeams.h"
#include "sim/storelib/qev_sim_storelib.h"
#include "support/fakes.h"
#include "support/test_log.h"

// Reads and presets the binding's cache members.
struct qevStoreLibTestPeer {
  using L = qevStoreLibInterface;
  static L::CtrlMap& ctrlMap(L& l) { return l.ctrlMap; }
  static int& index(L& l) { return l.currentCtrlIndex; }
  static L::PdMap& pd(L& l) { return l.pdInfoMap; }
  static L::PdMap& prevPd(L& l) { return l.prevPdInfoMap; }
  static L::LdMap& ld(L& l) { return l.ldInfoMap; }
  static L::LdMap& prevLd(L& l) { return l.prevLdInfoMap; }
  static std::vector<L::CTRL_INFO>& ctrl(L& l) { return l.ctrlInfoList; }
  static std::vector<L::CTRL_INFO>& prevCtrl(L& l) { return l.prevCtrlInfoList; }
  static int registered(L& l) { return l.registeredFlag; }
};

namespace qevtest {

// The stand-in's own functions, from the library the binding loads.
struct StoreLibStandIn {
  qevProcessLibCommandFn entry = nullptr;
  qevSimStorelibUseFixtureFn useFixture = nullptr;
  qevSimStorelibResetFn reset = nullptr;
  qevSimStorelibCommandCountFn count = nullptr;
  qevSimStorelibRaiseEventFn raise = nullptr;
  qevSimStorelibDrainFn drain = nullptr;

  static StoreLibStandIn& get() {
    static StoreLibStandIn* s = [] {
      auto* r = new StoreLibStandIn;
      void* h = dlopen("libstorelib.so", RTLD_LAZY);  // stays loaded for the process
      if (h == nullptr) return r;
      r->entry = reinterpret_cast<qevProcessLibCommandFn>(dlsym(h, "ProcessLibCommand"));
      r->useFixture =
          reinterpret_cast<qevSimStorelibUseFixtureFn>(dlsym(h, "qevSimStorelibUseFixture"));
      r->reset = reinterpret_cast<qevSimStorelibResetFn>(dlsym(h, "qevSimStorelibReset"));
      r->count =
          reinterpret_cast<qevSimStorelibCommandCountFn>(dlsym(h, "qevSimStorelibCommandCount"));
      r->raise = reinterpret_cast<qevSimStorelibRaiseEventFn>(dlsym(h, "qevSimStorelibRaiseEvent"));
      r->drain = reinterpret_cast<qevSimStorelibDrainFn>(dlsym(h, "qevSimStorelibDrain"));
      return r;
    }();
    return *s;
  }
  bool ok() const { return entry && useFixture && reset && count && raise && drain; }
};

// One command as the library saw it.
struct Seen {
  _SL_LIB_CMD_PARAM_T cmd;
  qevStoreLibPassThru passThru;  // type 6 code 0: the header as sent
  qevStoreLibFwCmd fw;           // type 6 code 3: the block as sent
};

class StoreLibLoader : public qev::IDynamicLoader {
 public:
  enum Mode { kReal, kMissing, kNoSymbol };

  static StoreLibLoader*& current() {
    static StoreLibLoader* l = nullptr;
    return l;
  }

  void setMode(Mode m) {
    std::lock_guard<std::mutex> g(m_);
    mode_ = m;
  }
  int opens() {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }
  void clearSeen() {
    std::lock_guard<std::mutex> g(m_);
    seen_.clear();
  }
  // Commands of (type, code) seen since the last clear.
  std::vector<Seen> seen(uint8_t type, uint8_t code) {
    std::vector<Seen> out;
    for (const Seen& s : seen())
      if (s.cmd.cmdType == type && s.cmd.cmd == code) out.push_back(s);
    return out;
  }
  // Holds every command of (type, code) until release(); entered() tells whether one waits.
  void hold(uint8_t type, uint8_t code) {
    std::lock_guard<std::mutex> g(m_);
    holdKey_ = type << 8 | code;
    held_ = false;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m_);
    holdKey_ = -1;
    cv_.notify_all();
  }

  void* open(const char* file, int flags) override {
    std::lock_guard<std::mutex> g(m_);
    ++opens_;
    if (mode_ == kMissing) {
      error_ = std::string(file) + ": cannot open shared object file: No such file or directory";
      return nullptr;
    }
    return dlopen(file, flags);
  }
  void* symbol(void* handle, const char* name) override {
    std::lock_guard<std::mutex> g(m_);
    (void)handle;
    if (mode_ == kNoSymbol || strcmp(name, "ProcessLibCommand") != 0) return nullptr;
    return reinterpret_cast<void*>(&StoreLibLoader::entry);
  }
  int close(void*) override { return 0; }  // the stand-in stays mapped
  const char* error() override {
    std::lock_guard<std::mutex> g(m_);
    if (error_.empty()) return dlerror();
    shown_ = error_;
    error_.clear();
    return shown_.c_str();
  }

 private:
  static int entry(_SL_LIB_CMD_PARAM_T* cmd) {
    StoreLibLoader* self = current();
    if (self != nullptr) self->record(cmd);
    return StoreLibStandIn::get().entry(cmd);
  }
  void record(const _SL_LIB_CMD_PARAM_T* cmd) {
    std::unique_lock<std::mutex> lk(m_);
    Seen s;
    memset(&s, 0, sizeof s);
    s.cmd = *cmd;
    if (cmd->cmdType == 6 && cmd->cmd == 0 && cmd->pData && cmd->dataSize >= sizeof s.passThru)
      memcpy(&s.passThru, cmd->pData, sizeof s.passThru);
    if (cmd->cmdType == 6 && cmd->cmd == 3 && cmd->pData && cmd->dataSize >= sizeof s.fw)
      memcpy(&s.fw, cmd->pData, sizeof s.fw);
    seen_.push_back(s);
    if (holdKey_ == (cmd->cmdType << 8 | cmd->cmd)) {
      held_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return holdKey_ == -1; });
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  Mode mode_ = kReal;
  int opens_ = 0;
  std::vector<Seen> seen_;
  int holdKey_ = -1;
  bool held_ = false;
  std::string error_, shown_;
};

class StoreLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StoreLibStandIn::get().ok()) << "libstorelib.so not found on LD_LIBRARY_PATH";
    log_.configure(TestLog::debugConfig());
    log_.capture();
    prevClock_ = qev::setClock(&clock_);
    StoreLibLoader::current() = &loader_;
    prevLoader_ = qev::setDynamicLoader(&loader_);
    qev::testing::resetStoreLib();
    StoreLibStandIn::get().reset();
    fixturePath_ = log_.dir() + "/raid.json";
  }
  void TearDown() override {
    qev::testing::resetStoreLib();
    if (StoreLibStandIn::get().ok()) {
      StoreLibStandIn::get().reset();
      StoreLibStandIn::get().useFixture(nullptr);
    }
    qev::setDynamicLoader(prevLoader_);
    StoreLibLoader::current() = nullptr;
    qev::setClock(prevClock_);
  }

  // Writes the fixture (JSON text) and makes the stand-in answer from it.
  void fixture(const std::string& json) {
    std::string tmp = fixturePath_ + ".tmp";
    std::ofstream(tmp) << json;
    rename(tmp.c_str(), fixturePath_.c_str());
    StoreLibStandIn::get().useFixture(fixturePath_.c_str());
  }
  static qevStoreLibInterface& lib() { return *qevStoreLibInterface::getInstance(); }
  unsigned count(unsigned type, unsigned code) { return StoreLibStandIn::get().count(type, code); }

  TestLog log_{"qev-raid"};
  FakeClock clock_;
  qev::IClock* prevClock_ = nullptr;
  StoreLibLoader loader_;
  qev::IDynamicLoader* prevLoader_ = nullptr;
  std::string fixturePath_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_STORELIB_FIXTURE_H
