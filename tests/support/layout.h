// ScopedLayout: every fixed path of the system (qev::layout()) under one private temporary
// folder, for the life of the object.
//
// The folder gets "tmp", "data" and "vital" like an install directory; the paths are
//   installDir <root>            startupPrefix <root>/vital/yox    configFile <root>/vital/qev.conf
//   hbaConf <root>/data/hba.conf smbiosDevice <root>/smbios        logLinkDir "" (<root>/tmp)
//   logBackupDir <root>/backup_log                                 instanceLock <root>/yoxqev.lock
//   requestPipe <root>/yoxqev    replyPipeBase <root>/yoxqevcli    sysRoot <root>/sys
//   devRoot <root>/dev           procRoot <root>/proc              osReleaseFile <root>/os-release
//   hostSummaryLog <root>/vmksummary.log
// Nothing but the three folders is made. change() edits a copy and installs it whole; the
// destructor restores the layout that was current before and removes the folder.
//
//   qevtest::ScopedLayout paths("qev-logger");
//   paths.change([&](qev::Layout& l) { l.logBackupDir = paths.root() + "/none"; });
//
// Thread-safety: construct, change and destroy while no thread of the system runs.
#ifndef QEV_TESTS_SUPPORT_LAYOUT_H
#define QEV_TESTS_SUPPORT_LAYOUT_H

#include <functional>
#include <string>

#include "foundation/qevLayout.h"
#include "support/temp_dir.h"

namespace qevtest {

class ScopedLayout {
 public:
  explicit ScopedLayout(const std::string& prefix = "qev-layout") : dir_(prefix) {
    for (const char* d : {"tmp", "data", "vital"}) dir_.makeDir(d);
    prev_ = qev::testing::setLayout(under(dir_.path()));
  }
  ~ScopedLayout() { qev::testing::setLayout(prev_); }
  ScopedLayout(const ScopedLayout&) = delete;
  ScopedLayout& operator=(const ScopedLayout&) = delete;

  // Every path under root, as listed above.
  static qev::Layout under(const std::string& root) {
    qev::Layout l;
    l.installDir = root;
    l.startupPrefix = root + "/vital/yox";
    l.configFile = root + "/vital/qev.conf";
    l.hbaConf = root + "/data/hba.conf";
    l.smbiosDevice = root + "/smbios";
    l.logLinkDir = "";
    l.logBackupDir = root + "/backup_log";
    l.requestPipe = root + "/yoxqev";
    l.replyPipeBase = root + "/yoxqevcli";
    l.instanceLock = root + "/yoxqev.lock";
    l.sysRoot = root + "/sys";
    l.devRoot = root + "/dev";
    l.procRoot = root + "/proc";
    l.hostSummaryLog = root + "/vmksummary.log";
    l.osReleaseFile = root + "/os-release";
    return l;
  }

  const std::string& root() const { return dir_.path(); }
  // root() + "/" + name.
  std::string file(const std::string& name) const { return dir_.file(name); }
  const qev::Layout& paths() const { return qev::layout(); }
  // Installs an edited copy of the current layout.
  void change(const std::function<void(qev::Layout&)>& edit) {
    qev::Layout l = qev::layout();
    edit(l);
    qev::testing::setLayout(l);
  }

 private:
  TempDir dir_;
  qev::Layout prev_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_LAYOUT_H
