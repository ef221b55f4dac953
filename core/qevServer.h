// QEVServer: the daemon's request server on the named pipe "/var/run/yoxqev".
//
// One server thread (a qev::ServiceThread) waits (select) on the request pipe and on a self-pipe,
// and handles one
// request packet at a time:
//   - code 258: a test-event request "<id>[ <location>]"; 708 is the server's own test event
//     (which resources are enabled and running, in the table's 708 order), and the ids of every
//     other owner (getEventType 2 host, 3 Ethernet, 4 Fibre Channel, 5 storage: the rows of
//     core/qevManagedResources.h) go to the handler that the owning manager registered with its
//     qevManagerRegistration (core/qevFactory.h). Raised events pass
//     qevEventHandler::generateEvent and its first-push gate.
//   - any other code: a hand-written event record, stamped "Source": "QEV-CLI" when it parses
//     into an object of more than one member, and sent unchanged with
//     qevEventHandler::sendEventToRMC; the result (0 taken, 1 not) becomes the reply status.
// Every request is answered with one reply packet carrying the outcome of that request (the
// record's send, or the delivery of the test event it raised: 1 when none was delivered), on the
// client's reply pipe "/var/run/yoxqevcli<pid>" (qevReplyPipeName, only for a positive pid; a
// client that went away never blocks the server).
//
// The request pipe is a FIFO of mode 0600 owned by the daemon's user; anything else at its path
// is replaced. The self-pipe that wakes the thread at stop is made before the thread starts.
//
// Thread-safety: initializeQEVServer and stopQEVServer run on the daemon's main thread (start-up
// and shutdown). Handlers are registered while libqev loads or before the server starts.
#ifndef QEV_CORE_QEVSERVER_H
#define QEV_CORE_QEVSERVER_H

#include <functional>
#include <string>

#include "foundation/qevServiceThread.h"

class QEVServer {
 public:
  // Creates the self-pipe and starts the server thread.
  void initializeQEVServer();
  // Wakes the server thread through the self-pipe (after the request being handled) and joins it.
  void stopQEVServer();

  // The server thread. Its body watches the self-pipe, not the helper's stop flag, so the helper
  // is only started and joined here. Never destroyed: a server still running when the process
  // exits (an exit after a read error runs on the server thread itself) is not joined at exit.
  static qev::ServiceThread& thread;
};

// The server thread's body; the argument is ignored.
void* startTestEventServer(void* unused);
// Raises the test event named by a request text "<id>[ <location>]".
void sendTestEventWithEventId(char* text);
// The server's own test event (id 708): enabled and operational resources.
void generateTestEvent(int id);
// Writes one reply packet with status to the reply pipe of pid.
void sendResponseToClient(int pid, int status);
// True when text parses as JSON with more than one member. Exported; no caller.
bool jsonValidate(char* text);
// Sends text as "MPEventGen" directly through the IPMI transport: 0 delivered, 1 not.
// Exported; no caller.
int sendToRMC(char* text);

// Handles one event record text as the server does (stamp, write, send) and returns the send's
// result, 0 delivered, 1 not. Also the entry point for fuzzing the record path.
int qevHandleEventRecord(const std::string& payload);

// Test-event handlers of the managers that own test events (the owner numbers of the table of
// managed resources, as getEventType answers); a manager's qevManagerRegistration registers its
// handler, tests may replace one. A handler raises the event id with the location text
// ("FFFFFFFFFFFFFFFF" when the request named none), through qevEventHandler::generateEvent on
// the calling thread, so that the reply carries that event's delivery. A request for an owner
// without a handler is logged and raises nothing (its reply: 1). Registering again replaces the
// handler; an empty one removes it. Returns the handler it replaced (empty when there was none).
using qevTestEventHandler = std::function<void(int id, const std::string& location)>;
qevTestEventHandler qevRegisterTestEventHandler(int owner, qevTestEventHandler handler);

namespace qev {
namespace testing {
// For unit tests only: replaces read(2) on the request pipe and exit(3) after a read error
// (nullptr restores them). When the exit replacement returns, the server thread ends.
using ServerReadFn = long (*)(int fd, void* buf, unsigned long count);
using ServerExitFn = void (*)(int status);
void setServerSeams(ServerReadFn readFn, ServerExitFn exitFn);
}  // namespace testing
}  // namespace qev

#endif  // QEV_CORE_QEVSERVER_H
