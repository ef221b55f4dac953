// The fixed paths of the host resource manager: the memory sample file, the esxtop
// configuration and the start/stop state file with its temporary file. Built from the install
// paths on first use; unit tests replace them through qev::testing::setHostPaths.
//
// Thread-safety: read from any thread; the test setter runs while no host thread is active.
#ifndef QEV_CORE_HOST_HOSTPATHS_H
#define QEV_CORE_HOST_HOSTPATHS_H

#include <string>

namespace qev {
namespace host {
std::string memFilePath();     // <install>/tmp/qev-mem.txt
std::string esxtopConfPath();  // <install>/data/esxtopconf
std::string stateFilePath();   // <startup prefix>QEVStartStop.txt
std::string stateTmpPath();    // <startup prefix>QEVStartStoptmp.txt
}  // namespace host
}  // namespace qev

#endif  // QEV_CORE_HOST_HOSTPATHS_H
