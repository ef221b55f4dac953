// qev-logsink: the system log of a test run.
//
// Usage: qev-logsink <socket> <file>
//   Listens on the Unix datagram socket <socket> (the runner binds it as "/dev/log" inside the
//   namespace, where syslog(3) sends) and appends every message to <file>, each ending with a
//   newline, flushed at once. Prints "qev-logsink: ready" once it listens; ends on SIGTERM or
//   SIGINT, removing the socket.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t gStop = 0;
void onStop(int) {
  gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: qev-logsink <socket> <file>\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof addr.sun_path) {
    fprintf(stderr, "qev-logsink: socket path too long\n");
    return 2;
  }
  strcpy(addr.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "qev-logsink: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) {
    fprintf(stderr, "qev-logsink: %s: %s\n", argv[2], strerror(errno));
    unlink(argv[1]);
    return 1;
  }
  printf("qev-logsink: ready\n");
  fflush(stdout);

  static char buf[256 * 1024];
  while (!gStop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) continue;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && buf[len - 1] == '\0') --len;  // stream-style terminators
    if (len == 0 || buf[len - 1] != '\n') buf[len++] = '\n';
    if (write(out, buf, len) < 0) break;
  }
  close(out);
  close(fd);
  unlink(argv[1]);
  return 0;
}
