// qevCli: the administrator's command-line client of the daemon.
//
// It raises a test event by id (-t, with an optional 16-character physical location -l) or
// injects a hand-written event record, given as JSON text (-p) or as a JSON file (-f). Each
// request is one packet on the daemon's request pipe "/var/run/yoxqev"; the daemon answers with
// one packet on the client's reply pipe "/var/run/yoxqevcli<pid>" (both from qev::layout()) and
// the client prints its
// verdict. The configuration key "CliMode" (letter case ignored) decides what may be used: in
// "test" mode only test event 708, in "inject" mode every option.
//
// Waits are bounded on both pipes: the request is handed over within kWriterWaitMillis (no
// reader means no daemon), and the reply is awaited at most kReplyWaitSeconds. The reply pipe is
// a FIFO of mode 0600 created before the request is written and removed on every way out of the
// program (qevCliRemoveReplyPipe: at the end of main, at exit() and from its signal handlers).
//
// Everything the client prints goes to qevCliOutput() (standard output); it logs debug lines only,
// with the module tag "QEV_CLI". The client is built with its own copy of the foundation and of
// the pipe packet layer (cli/CMakeLists.txt).
//
// Thread-safety: the client runs on one thread; none of these functions may run concurrently.
#ifndef QEV_CLI_QEVCLI_H
#define QEV_CLI_QEVCLI_H

#include <stdio.h>

#include <string>

#include "core/qevMessagePacket.h"

// Request kinds of sendRequestToServer.
enum QEV_CLI_REQUEST_KIND {
  QEV_CLI_JSON_FILE = 0,    // argument: path of a JSON file (-f)
  QEV_CLI_JSON_PACKET = 1,  // argument: JSON text (-p)
  QEV_CLI_TEST_EVENT = 2,   // argument: "<id>[ <location>]" (-t, -l)
};

// How long the client waits for the daemon's reply once its request is written. The daemon
// answers after raising or sending the event, which may wait on the management controller.
constexpr int kReplyWaitSeconds = 120;

// The path of the reply pipe of this process; empty until a request names it.
extern char clientPipeName[kPipeNameSize];

// The program: the mode, the options in command-line order, the requests; returns the exit
// status (1 when a request failed or a record was rejected, 0 otherwise). mode is the "CliMode"
// text as the configuration answers it. The caller removes the reply pipe afterwards.
int qevCliMain(int argc, char* argv[], const std::string& mode);

// True when text is an event record that may be sent: a JSON object of more than one member with
// "EventTime", "HostName", "ID", "IPv4Addresses", "OSType", "OSVersion" and "Source", and, for
// the Ethernet and Fibre Channel event ids, "PhysicalLocation". Prints why it rejects.
bool validateJsonRequest(std::string text);

// One request and its reply. 0 when the exchange completed (whatever status the daemon gave), -1
// when it could not be prepared, handed over or answered, -2 when the record check rejected it
// or kind is unknown.
int sendRequestToServer(int kind, const char* argument);

// Removes the reply pipe when one was named, and forgets the name (async-signal-safe).
void qevCliRemoveReplyPipe();

// Where the client prints (stdout unless a test replaced it).
FILE* qevCliOutput();

namespace qev {
namespace testing {
// For unit tests only: the output stream (nullptr: stdout) and the reply wait in milliseconds (0
// restores kReplyWaitSeconds). The pipes are those of qev::layout().
void setCliOutput(FILE* out);
void setCliReplyWaitMillis(int millis);
}  // namespace testing
}  // namespace qev

#endif  // QEV_CLI_QEVCLI_H
