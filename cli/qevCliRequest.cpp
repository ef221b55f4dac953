// One request of the client and the daemon's reply, over the named pipes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cli/qevCli.h"
#include "cli/qevCliLog.h"
#include "foundation/qevLayout.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUniqueFd.h"

char clientPipeName[kPipeNameSize];

namespace {

FILE* output = nullptr;
int replyWaitMillis = kReplyWaitSeconds * 1000;

// The request text of a JSON file: at most QEV_MAX_REQUEST_TEXT + 1 bytes are read, so a huge or
// endless file (a device) is refused without reading it all. 0 read, -1 cannot be opened or read,
// -2 too big.
int readRequestFile(const char* path, std::string& text) {
  // Not blocking in open: a FIFO without a writer must not hold the client.
  qev::UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  char buf[QEV_MAX_REQUEST_TEXT + 1];
  size_t total = 0;
  while (total < sizeof(buf)) {
    ssize_t n = read(fd.get(), buf + total, sizeof(buf) - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;  // a directory, for example
    }
  }
  if (total > QEV_MAX_REQUEST_TEXT) return -2;
  text.assign(buf, total);
  return 0;
}

long millisUntil(const timespec& deadline) {
  timespec now = qev::clock().realtime();
  return (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
}

// Reads the one reply packet from the reply pipe, open for reading (not blocking) since before the
// request was written. False on time-out or when the daemon closed without a whole packet.
bool readReply(int fd, _QEV_MESSAGE_PACKET* reply) {
  const timespec deadline = qev::addMillis(qev::clock().realtime(), replyWaitMillis);
  for (;;) {
    long left = millisUntil(deadline);
    if (left <= 0) {
      QEV_CLI_DEBUG("No reply on %s within %d ms.", clientPipeName, replyWaitMillis);
      return false;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    if (r < 0) {
      if (errno == EINTR) continue;
      QEV_CLI_DEBUG("poll on %s failed: %s.", clientPipeName, strerror(errno));
      return false;
    }
    if (r == 0) continue;  // the deadline check ends the wait
    int got = qevReadPacket(fd, reply);
    if (got == 1) return true;
    if (got == 0) continue;
    QEV_CLI_DEBUG("Incomplete reply on %s.", clientPipeName);
    return false;
  }
}

// Why the request could not be handed over, for the user.
void reportWriteFailure() {
  FILE* out = qevCliOutput();
  struct stat st;
  bool noDaemon = lstat(qev::layout().requestPipe.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode);
  if (!noDaemon) {
    qev::UniqueFd fd(
        open(qev::layout().requestPipe.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) noDaemon = errno == ENXIO;
  }
  if (noDaemon) {
    fprintf(out, "qevCli: QEV is not running (no reader on %s).\n",
            qev::layout().requestPipe.c_str());
  } else {
    fprintf(out, "qevCli: The request could not be handed to QEV on %s.\n",
            qev::layout().requestPipe.c_str());
  }
}

}  // namespace

FILE* qevCliOutput() {
  return output != nullptr ? output : stdout;
}

void qevCliRemoveReplyPipe() {
  if (clientPipeName[0] == '\0') return;
  unlink(clientPipeName);
  clientPipeName[0] = '\0';
}

int sendRequestToServer(int kind, const char* argument) {
  FILE* out = qevCliOutput();
  if (argument == nullptr) return -2;
  std::string text;
  uint16_t code;
  switch (kind) {
    case QEV_CLI_JSON_FILE: {
      int r = readRequestFile(argument, text);
      if (r == -1) {
        fprintf(out, "qevCli: Open of JSON input File %s failed.\n", argument);
        return -1;
      }
      if (r == -2) {
        fputs("qevCli: Json File is too big to process.\n", out);
        return -1;
      }
      code = MSG_JSON_FILE;
      break;
    }
    case QEV_CLI_JSON_PACKET:
      text = argument;
      if (text.size() > QEV_MAX_REQUEST_TEXT) {
        fputs("qevCli: Json Packet is too big to process.\n", out);
        return -1;
      }
      code = MSG_JSON_PACKET;
      break;
    case QEV_CLI_TEST_EVENT:
      text = argument;
      if (text.size() > QEV_MAX_REQUEST_TEXT) return -2;  // main never builds one this long
      code = MSG_TEST_EVENT_ID;
      break;
    default:
      return -2;
  }
  if (kind != QEV_CLI_TEST_EVENT && !validateJsonRequest(text)) return -2;

  // The reply pipe, and its read end, before the request: the daemon then finds a reader at once.
  const int pid = static_cast<int>(getpid());
  // A name too long for the buffer leaves it empty: nothing to remove afterwards.
  if (!qevReplyPipeName(pid, clientPipeName, sizeof(clientPipeName)) ||
      !qevCreatePipe(clientPipeName)) {
    QEV_CLI_DEBUG("%s creation failed.", qev::layout().replyPipeBase.c_str());
    return -1;
  }
  qev::UniqueFd replyFd(open(clientPipeName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (replyFd.get() < 0) {
    QEV_CLI_DEBUG("Open of %s failed: %s.", clientPipeName, strerror(errno));
    return -1;
  }

  std::unique_ptr<_QEV_MESSAGE_PACKET> request(new (std::nothrow) _QEV_MESSAGE_PACKET);
  if (!request) {
    QEV_CLI_DEBUG("malloc for msgToServer failed.");
    return -1;
  }
  qevBuildRequest(request.get(), code, text, pid);
  if (!qevWritePipe(qev::layout().requestPipe.c_str(), request.get())) {
    QEV_CLI_DEBUG("Write to %s failed.", qev::layout().requestPipe.c_str());
    reportWriteFailure();
    return -1;
  }

  std::unique_ptr<_QEV_MESSAGE_PACKET> reply(new (std::nothrow) _QEV_MESSAGE_PACKET);
  if (!reply) {
    QEV_CLI_DEBUG("malloc for respFromServer failed.");
    return -1;
  }
  memset(reply.get(), 0, sizeof(*reply));
  if (!readReply(replyFd.get(), reply.get())) {
    fprintf(out, "qevCli: No reply from QEV within %d seconds.\n", (replyWaitMillis + 999) / 1000);
    return -1;
  }
  switch (qevReplyStatus(reply.get())) {
    case 0:
      fputs("qevCli: Test Event sent to RMC. Please check logs for details.\n", out);
      break;
    case 1:
      fputs("qevCli: Test Event couldn't be sent to RMC. Please check logs for details.\n", out);
      break;
    case 2:
      fputs("qevCli: Test Event not sent to RMC due to missing json properties.\n", out);
      break;
    default:
      break;
  }
  return 0;
}

namespace qev {
namespace testing {
void setCliOutput(FILE* out) {
  output = out;
}
void setCliReplyWaitMillis(int millis) {
  replyWaitMillis = millis > 0 ? millis : kReplyWaitSeconds * 1000;
}
}  // namespace testing
}  // namespace qev
