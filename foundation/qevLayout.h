// qevLayout: every fixed path of the system in one object.
//
// The shipped programs always use the built-in constants below; no environment variable, setting
// or argument changes them. Only unit tests replace the layout, and always as a whole
// (qevtest::ScopedLayout in tests/support/layout.h, or setLayout here), so one test can point the
// configuration, the logs, the pipes, the state file, the host's files and the kernel trees
// ("/sys", "/dev", "/proc") at a private temporary folder without a setter per path.
//
// Paths are absolute and have no trailing "/". sysRoot, devRoot and procRoot stand for "/sys",
// "/dev" and "/proc": code builds kernel paths as layout().sysRoot + "/class/scsi_host",
// layout().devRoot + "/sg0" and layout().procRoot + "/uptime".
//
// Thread-safety: layout() may be called from any thread; the reference it returns stays readable
// for the life of the process (a replaced layout is kept, never freed). setLayout and resetLayout
// are for tests only, before the threads under test start and after they have been joined.
#ifndef QEV_FOUNDATION_QEVLAYOUT_H
#define QEV_FOUNDATION_QEVLAYOUT_H

#include <string>

namespace qev {

struct Layout {
  // Install directory and the prefix of the start-up files ("<prefix>QEVStartStop.txt").
  std::string installDir = "/opt/yoxqev";
  std::string startupPrefix = "/opt/yoxqev/vital/yox";
  // The configuration file read once by qevConfig.
  std::string configFile = "/opt/yoxqev/vital/qev.conf";
  // The HBA vendor library list.
  std::string hbaConf = "/opt/yoxqev/data/hba.conf";
  // The SMBIOS table device.
  std::string smbiosDevice = "/vmfs/devices/char/mem/smbios";
  // Where the logger puts its links (empty: installDir + "/tmp") and the log backup directory.
  std::string logLinkDir;
  std::string logBackupDir = "/scratch/log/yoxqev/backup_log";
  // The request pipe and the base name of the clients' reply pipes ("<base><pid>").
  std::string requestPipe = "/var/run/yoxqev";
  std::string replyPipeBase = "/var/run/yoxqevcli";
  // The daemon's single-instance lock file.
  std::string instanceLock = "/var/run/yoxqev.lock";
  // Roots of the kernel's trees.
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
  std::string procRoot = "/proc";
  // The host's summary log, whose boot and shutdown lines give the boot history.
  std::string hostSummaryLog = "/var/log/vmksummary.log";
  // The host's OS release file (the exported texts ReleaseFile and _ReleaseFile name it).
  std::string osReleaseFile = "/etc/os-release";

  // installDir + "/tmp": the working files' folder.
  std::string tmpDir() const { return installDir + "/tmp"; }
  // installDir + "/data".
  std::string dataDir() const { return installDir + "/data"; }
};

// The current layout (the built-in one unless a test replaced it).
const Layout& layout();

namespace testing {
// Replaces the whole layout and returns the previous one.
Layout setLayout(const Layout& l);
// Restores the built-in layout.
void resetLayout();
}  // namespace testing

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVLAYOUT_H
