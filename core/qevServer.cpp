// The request server: test-event requests and injected event records from the client.
#include "core/qevServer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "core/ipmi/IPMIUtils.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevEventIds.h"
#include "core/qevFactory.h"
#include "core/qevJobManager.h"
#include "core/qevManagedResources.h"
#include "core/qevMessagePacket.h"
#include "foundation/qevConfig.h"
#include "foundation/qevJsonText.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUniqueFd.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"

qev::ServiceThread& QEVServer::thread = *new qev::ServiceThread();

namespace {

const char* const kTag = "QEV_SERVER";
const char* const kNoLocation = "FFFFFFFFFFFFFFFF";

// The open request pipe (server thread only) and the self-pipe that wakes the server at stop.
// The self-pipe is made before the thread starts and closed after it has been joined.
qev::UniqueFd fd;
qev::UniqueFd serStopPipeFd[2];

qev::testing::ServerReadFn readFn = nullptr;
qev::testing::ServerExitFn exitFn = nullptr;

std::string requestPath() {
  return qev::layout().requestPipe;
}

std::mutex& handlersLock() {
  static std::mutex m;
  return m;
}
std::map<int, qevTestEventHandler>& handlers() {
  static std::map<int, qevTestEventHandler> table;
  return table;
}

bool isOwnFifo(const struct stat& st) {
  return S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

// Opens the request pipe for reading and writing without blocking: a FIFO of mode 0600 owned by
// this process's user. Anything else at the path is removed and the FIFO made afresh. The path is
// never followed through a symbolic link. An empty owner when no such FIFO can be had.
qev::UniqueFd openRequestPipe(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !isOwnFifo(st)) {
      if (unlink(path.c_str()) != 0) return qev::UniqueFd();
    }
    qevCreatePipe(path.c_str());  // false when an earlier run's FIFO is still there
    qev::UniqueFd d(open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!d) continue;
    if (fstat(d.get(), &st) == 0 && isOwnFifo(st) && fchmod(d.get(), 0600) == 0) return d;
  }
  return qev::UniqueFd();
}

void endServing(const std::string& path) {
  fd.reset();
  unlink(path.c_str());
}

}  // namespace

void QEVServer::initializeQEVServer() {
  if (thread.running()) return;  // one server at a time
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    QEV_LOG_ERROR(kTag, "Unable to open a pipe for serStopPipeFd file descriptor");
    return;
  }
  serStopPipeFd[0].reset(ends[0]);
  serStopPipeFd[1].reset(ends[1]);
  if (!thread.start([] { startTestEventServer(nullptr); })) {
    QEV_LOG_DEBUG(kTag, "Unable to spawn a thread to handle event.");
    serStopPipeFd[0].reset();
    serStopPipeFd[1].reset();
  }
}

void QEVServer::stopQEVServer() {
  QEV_LOG_INFO(kTag, "Stopping QEV Server.");
  bool written = false;
  for (int attempt = 0; attempt < 3 && !written; ++attempt) {
    if (!serStopPipeFd[1]) {
      QEV_LOG_ERROR(kTag, "Invalid file descriptor");
      break;
    }
    ssize_t r = write(serStopPipeFd[1].get(), "S", 1);
    if (r == 1) {
      written = true;
    } else {
      QEV_LOG_ERROR(kTag, "Unable to write to pipe fd, result: %d, Error: %s", static_cast<int>(r),
                    strerror(errno));
    }
  }
  if (!written && serStopPipeFd[1]) {
    QEV_LOG_ERROR(kTag, "Unable to write to pipe fd");
    return;
  }
  QEV_LOG_DEBUG(kTag, "For QEV Server to stop, write on serStopPipeFd.");
  thread.join();  // nothing to join when no thread was started
  for (qev::UniqueFd& d : serStopPipeFd) d.reset();
  QEV_LOG_INFO(kTag, "Signalled for stop");
}

bool qevJobManager::startQEVServer() {
  QEVServer server;
  server.initializeQEVServer();
  return true;
}

void qevJobManager::stopQEVServer() {
  QEVServer server;
  server.stopQEVServer();
}

void* startTestEventServer(void* unused) {
  (void)unused;
  QEV_LOG_DEBUG(kTag, "QEV Server Thread started.");
  const std::string path = requestPath();
  qev::UniqueFd d = openRequestPipe(path);
  if (!d) {
    // Without the request pipe nothing can be served; the stop still finds the self-pipe.
    QEV_LOG_DEBUG(kTag, "Open of pipe %s failed.", path.c_str());
    QEV_LOG_ERROR(kTag, "No request pipe at %s: the request server does not serve.", path.c_str());
    return nullptr;
  }
  fd = std::move(d);
  QEV_LOG_DEBUG(kTag, "fd in read= %d .\n", fd.get());

  const int stopFd = serStopPipeFd[0].get();
  const int requestFd = fd.get();
  for (;;) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(requestFd, &readSet);
    FD_SET(stopFd, &readSet);
    int n =
        select((requestFd > stopFd ? requestFd : stopFd) + 1, &readSet, nullptr, nullptr, nullptr);
    QEV_LOG_DEBUG(kTag, "value of n = %d", n);
    if (n == -1) {
      QEV_LOG_DEBUG(kTag, "select returned -1.");
      // A signal just retries; any other failure waits a little so it cannot spin the processor.
      if (errno != EINTR) qev::clock().sleepFor(std::chrono::milliseconds(100));
      continue;
    }
    if (FD_ISSET(requestFd, &readSet)) {
      QEV_LOG_DEBUG(kTag, "Descriptor %d is ready.\n", requestFd);
      _QEV_MESSAGE_PACKET packet;
      memset(&packet, 0, sizeof(packet));
      int r = qevReadPacket(requestFd, &packet, readFn);
      if (r == 0) {  // nothing there after all
        sched_yield();
        continue;
      }
      if (r == -1) {
        QEV_LOG_ERROR(kTag, "recv failed");
        if (exitFn == nullptr) exit(1);
        exitFn(1);
        endServing(path);
        return nullptr;
      }
      if (r == -2) {
        QEV_LOG_ERROR(kTag, "Incomplete request packet dropped.");
        sched_yield();
        continue;
      }
      const std::string text = qevPayloadText(&packet);
      QEV_LOG_DEBUG(kTag, "done reading (%zu bytes)\n", sizeof(packet));
      QEV_LOG_DEBUG(kTag, "msgFromClient->header.messageCode = %d", packet.header.messageCode);
      QEV_LOG_DEBUG(kTag, "msgFromClient->payload = %s", text.c_str());
      QEV_LOG_DEBUG(kTag, "msgFromClient->clientPID = %d", packet.clientPID);
      int status;
      if (packet.header.messageCode == MSG_TEST_EVENT_ID) {
        // The reply reports this request's own event: 0 only when its record was delivered.
        qevEventOutcome outcome;
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        sendTestEventWithEventId(copy.data());
        status = outcome.delivered() ? 0 : 1;
      } else {
        status = qevHandleEventRecord(text);
      }
      sendResponseToClient(packet.clientPID, status);
    } else if (FD_ISSET(stopFd, &readSet)) {
      break;
    }
    sched_yield();
  }
  endServing(path);
  return nullptr;
}

void sendTestEventWithEventId(char* text) {
  std::string request = text ? text : "";
  std::string idText = request, location = kNoLocation;
  size_t space = request.find(' ');
  if (space != std::string::npos) {
    idText = request.substr(0, space);
    location = request.substr(space + 1);
  }
  errno = 0;
  long value = strtol(idText.c_str(), nullptr, 10);
  // A number beyond int must not wrap around into a valid id.
  int id = (errno == ERANGE || value > INT_MAX || value < INT_MIN) ? 0 : static_cast<int>(value);

  const int owner = getEventType(id);
  if (owner == qev::event::kOwnerServer) {
    generateTestEvent(id);
  } else if (owner != qev::event::kNotATestEvent) {
    qevTestEventHandler handler;
    {
      std::lock_guard<std::mutex> g(handlersLock());
      auto it = handlers().find(owner);
      if (it != handlers().end()) handler = it->second;
    }
    if (handler) {
      handler(id, location);
    } else {
      QEV_LOG_WARNING(kTag,
                      "Test event %d is not available: its resource manager is not part "
                      "of this build.",
                      id);
    }
  } else {
    fputs("Invalid eventId.\n", stdout);
    fflush(stdout);
  }
}

void generateTestEvent(int id) {
  // The resource ids in the order of the event's lists.
  static constexpr qev::resources::IdOrder kOrder =
      qev::resources::order(&qev::resources::ManagedResource::reportRank);
  qevConfig* config = qevConfig::getInstance();
  qevFactory* factory = new qevFactory();
  Json::Value data(Json::objectValue);
  data["EnabledResourceType"] = Json::Value(Json::arrayValue);
  data["OperationalResourceType"] = Json::Value(Json::arrayValue);
  for (int rid : kOrder) {
    if (!config->isResourceEnabled(rid)) continue;
    auto it = moduleNameMap.find(static_cast<MODULE_NAME>(rid));
    const std::string name = it != moduleNameMap.end() ? it->second : std::to_string(rid);
    data["EnabledResourceType"].append(name);
    qevResourceManager* rm = factory->createInstance(rid);
    if (rm != nullptr && rm->isRunning()) data["OperationalResourceType"].append(name);
  }
  data["EventInfo"] = "QEV Test Event";
  data["Type"] = "Test Event";
  qevEvent event(id, "TESTEVENT", false, qevUtils::getTime(), data, "QEV-CLI");
  qevEventHandler handler;
  handler.generateEvent(event);
  delete factory;
}

void sendResponseToClient(int pid, int status) {
  if (pid <= 0) {
    QEV_LOG_DEBUG(kTag, "No reply for client process id %d.", pid);
    return;
  }
  const std::string name = qevReplyPipeName(pid);
  QEV_LOG_DEBUG(kTag, "Writing to the response named pipe.");
  _QEV_MESSAGE_PACKET reply;
  qevBuildReply(&reply, static_cast<uint64_t>(static_cast<uint32_t>(status)));
  // The client opened its reply pipe for reading before it wrote: no reader, no client.
  qevWritePipe(name.c_str(), &reply, kNoReaderWait);
}

namespace {
// Parses text as the client's record; never throws (a nesting deeper than the reader allows is a
// failed parse).
bool parseRecord(const std::string& text, Json::Value& value, std::string& errors) {
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  try {
    return Json::parseFromStream(builder, in, &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    return false;
  }
}
}  // namespace

int qevHandleEventRecord(const std::string& payload) {
  QEV_LOG_INFO(kTag, "%s", payload.c_str());
  Json::Value value;
  std::string errors;
  bool ok = parseRecord(payload, value, errors);
  if (ok && value.isObject() && value.size() > 1) {
    value["Source"] = "QEV-CLI";
  } else {
    QEV_LOG_DEBUG(kTag, "Json packets are invalid");
    QEV_LOG_DEBUG(kTag, "Error: %s", errors.c_str());
  }
  const std::string written = qev::writeCompact(value);
  QEV_LOG_INFO(kTag, "%s", written.c_str());
  qevEventHandler handler;
  return handler.sendEventToRMC(written);
}

bool jsonValidate(char* text) {
  Json::Value value;
  std::string errors;
  bool ok = parseRecord(text ? text : "", value, errors);
  if (ok && value.isObject() && value.size() > 1) return true;
  QEV_LOG_DEBUG(kTag, "qevServer:Json packets are invalid");
  QEV_LOG_DEBUG(kTag, "Error: %s", errors.c_str());
  return false;
}

int sendToRMC(char* text) {
  int result = ipmi::sendTextCommand("MPEventGen", text ? text : "");
  if (result == 1) {
    QEV_LOG_DEBUG(kTag, "FAILURE in logging event to RMC");
  } else {
    QEV_LOG_DEBUG(kTag, "SUCCESS in delivering event to RMC");
  }
  return result;
}

qevTestEventHandler qevRegisterTestEventHandler(int owner, qevTestEventHandler handler) {
  std::lock_guard<std::mutex> g(handlersLock());
  qevTestEventHandler previous;
  auto it = handlers().find(owner);
  if (it != handlers().end()) {
    previous = std::move(it->second);
    handlers().erase(it);
  }
  if (handler) handlers()[owner] = std::move(handler);
  return previous;
}

namespace qev {
namespace testing {
void setServerSeams(ServerReadFn r, ServerExitFn e) {
  readFn = r;
  exitFn = e;
}
}  // namespace testing
}  // namespace qev
