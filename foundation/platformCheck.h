// platformCheck: the install paths and the server's system manufacturer.
//
// The install directory "/opt/yoxqev" and the start-up file prefix "/opt/yoxqev/vital/yox" (a
// file name is appended to it with no separator) are those of qev::layout(), built-in constants
// that only tests replace. The manufacturer is the
// manufacturer text of the first SMBIOS type-1 record; while it is empty, every
// getCardManufacturer reads SMBIOS again (and writes its syslog failure line again).
//
// The command-line client's copy (cli/qevCliSmbios.cpp) of setDirectoryPath sets the two paths
// only and never touches SMBIOS.
//
// Thread-safety: each getter holds platformCheckLock for its whole call, recomputation included.
// setDirectoryPath takes no lock; call it directly only before other threads exist.
#ifndef QEV_FOUNDATION_PLATFORMCHECK_H
#define QEV_FOUNDATION_PLATFORMCHECK_H

#include <mutex>
#include <string>

extern std::mutex platformCheckLock;

namespace qev {
namespace testing {
// For unit tests only: forgets both paths and the manufacturer, so that the next getter reads
// SMBIOS again. Takes platformCheckLock.
void resetPlatformCheck();
}  // namespace testing
}  // namespace qev

class platformCheck {
 public:
  platformCheck() = delete;

  // Loads SMBIOS (kept loaded), takes the manufacturer, sets both paths.
  static void setDirectoryPath();
  // "/opt/yoxqev", without a trailing "/".
  static std::string getDirectoryPath();
  // "/opt/yoxqev/vital/yox".
  static std::string getStartupFilePath();
  // The SMBIOS system manufacturer; empty when none could be read.
  static std::string getCardManufacturer();

 private:
  friend void qev::testing::resetPlatformCheck();
  static std::string& payloadPath();
  static std::string& qevStartupFile();
  static std::string& cardManufacturer();
};

#endif  // QEV_FOUNDATION_PLATFORMCHECK_H
