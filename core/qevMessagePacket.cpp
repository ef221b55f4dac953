// Packet format and named-pipe functions shared by the request server and the client.
#include "core/qevMessagePacket.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/qevEventIds.h"
#include "core/qevManagedResources.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUniqueFd.h"

namespace {

const char* const kTag = "QEV_MSGINFRA";

#define QEV_DEBUG(...) QEV_LOG_DEBUG(kTag, __VA_ARGS__)

bool isFifo(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool fdIsFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Writes to a pipe whose reader may already be gone: SIGPIPE is held back on this thread (the
// daemon treats SIGPIPE as a stop request) and a pending one raised by this write is consumed.
ssize_t writeNoSigpipe(int fd, const void* buf, size_t len) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = write(fd, buf, len);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

long defaultRead(int fd, void* buf, unsigned long count) {
  return read(fd, buf, count);
}

}  // namespace

bool qevCreatePipe(const char* path) {
  if (path == nullptr || mkfifo(path, 0600) != 0) {
    QEV_DEBUG("Creation of Pipe %s failed.", path ? path : "(null)");
    return false;
  }
  // mkfifo's mode passes through the umask; set it explicitly on the FIFO just made.
  qev::UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  bool ok = fd && fdIsFifo(fd.get()) && fchmod(fd.get(), 0600) == 0;
  fd.reset();
  if (!ok) {
    unlink(path);
    QEV_DEBUG("Creation of Pipe %s failed.", path);
    return false;
  }
  QEV_DEBUG("Creation of Pipe %s is successfull.", path);
  return true;
}

bool qevReadPipe(const char* path, _QEV_MESSAGE_PACKET* packet) {
  memset(packet, 0, sizeof(*packet));
  qev::UniqueFd fd;
  if (path != nullptr && isFifo(path)) {
    do {
      fd.reset(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    } while (!fd && errno == EINTR);
  }
  QEV_DEBUG("readFd = %d.\n", fd.get());
  if (!fd || !fdIsFifo(fd.get())) {
    QEV_DEBUG("qevReadPipe:Open of %s failed while reading.", path ? path : "(null)");
    return false;
  }
  // Blocking descriptor: the packet arrives whole, or the read is a failure.
  if (qevReadPacket(fd.get(), packet) != 1) {
    memset(packet, 0, sizeof(*packet));
    return false;
  }
  return true;
}

bool qevWritePipe(const char* path, const _QEV_MESSAGE_PACKET* packet, int readerWaitMillis) {
  qev::UniqueFd fd;
  bool noReader = false;
  if (path != nullptr && isFifo(path)) {
    timespec deadline = qev::addMillis(qev::clock().realtime(), readerWaitMillis);
    for (;;) {
      fd.reset(open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      if (fd) break;
      if (errno == EINTR) continue;
      if (errno != ENXIO) break;  // ENXIO: nobody holds the FIFO open for reading
      timespec now = qev::clock().realtime();
      if (readerWaitMillis <= 0 || now.tv_sec > deadline.tv_sec ||
          (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
        noReader = true;
        break;
      }
      qev::clock().sleepFor(std::chrono::milliseconds(10));
    }
  }
  QEV_DEBUG("writeFd = %d.\n", fd.get());
  if (!fd || !fdIsFifo(fd.get())) {
    if (noReader) QEV_DEBUG("No reader opened %s within %d ms.", path, readerWaitMillis);
    QEV_DEBUG("qevWritePipe: Open of %s failed while writing.", path ? path : "(null)");
    return false;
  }
  // One write of 4096 bytes into a pipe is atomic: all of it or, when full, nothing (EAGAIN).
  ssize_t n;
  int attempts = 0;
  for (;;) {
    n = writeNoSigpipe(fd.get(), packet, sizeof(*packet));
    if (n >= 0 || errno == EINTR) {
      if (n >= 0) break;
      continue;
    }
    if (errno != EAGAIN || ++attempts > kWriterWaitMillis / 10) break;
    qev::clock().sleepFor(std::chrono::milliseconds(10));
  }
  QEV_DEBUG("%d bytes written on pipe =%s", static_cast<int>(n), path);
  return n == static_cast<ssize_t>(sizeof(*packet));
}

int getEventType(int eventId) {
  if (eventId == qev::event::kResourcesTestEvent) return qev::event::kOwnerServer;
  const qev::resources::ManagedResource* row = qev::resources::testEventRow(eventId);
  return row != nullptr ? row->testEventOwner : qev::event::kNotATestEvent;
}

std::string qevReplyPipeName(int pid) {
  if (pid <= 0) return std::string();
  return qev::layout().replyPipeBase + std::to_string(pid);
}

bool qevReplyPipeName(int pid, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return false;
  buf[0] = '\0';
  const std::string name = qevReplyPipeName(pid);
  if (name.empty() || name.size() >= size) return false;
  memcpy(buf, name.c_str(), name.size() + 1);
  return true;
}

void qevBuildRequest(_QEV_MESSAGE_PACKET* packet, uint16_t code, const std::string& text,
                     int32_t pid) {
  memset(packet, 0, sizeof(*packet));
  size_t len = text.size() < QEV_MAX_REQUEST_TEXT ? text.size() : QEV_MAX_REQUEST_TEXT;
  packet->header.headerLength = sizeof(_QEV_MESSAGE_HEADER);
  packet->header.messageCode = code;
  packet->header.payloadLength = static_cast<uint32_t>(len);
  packet->clientPID = pid;
  memcpy(packet->payload, text.data(), len);
}

void qevBuildReply(_QEV_MESSAGE_PACKET* packet, uint64_t status) {
  memset(packet, 0, sizeof(*packet));
  packet->header.headerLength = sizeof(_QEV_MESSAGE_HEADER);
  packet->header.messageCode = MSG_RESPONSE;
  packet->header.payloadLength = sizeof(uint64_t);
  memcpy(packet->payload, &status, sizeof(status));
}

uint32_t qevReplyStatus(const _QEV_MESSAGE_PACKET* packet) {
  uint32_t status;
  memcpy(&status, packet->payload, sizeof(status));
  return status;
}

std::string qevPayloadText(const _QEV_MESSAGE_PACKET* packet) {
  const void* nul = memchr(packet->payload, '\0', sizeof(packet->payload));
  size_t len = nul ? static_cast<const char*>(nul) - packet->payload : sizeof(packet->payload);
  return std::string(packet->payload, len);
}

int qevReadPacket(int fd, _QEV_MESSAGE_PACKET* packet, qevReadFn readFn) {
  if (readFn == nullptr) readFn = defaultRead;
  // A whole packet is one atomic write and so arrives in one read. Anything shorter is dropped
  // at once: waiting for "the rest" would join it with the next writer's packet.
  for (;;) {
    long n = readFn(fd, packet, sizeof(*packet));
    if (n == static_cast<long>(sizeof(*packet))) return 1;
    if (n >= 0) return -2;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}
