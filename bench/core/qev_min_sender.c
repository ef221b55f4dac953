/* qev-min-sender: the floor for the text command's cost. It sends a document as "WriteInventory"
 * through the IPMI driver's device with nothing but the exchange itself: open, then per 60-byte
 * fragment one send ioctl, one poll and one receive ioctl, the token carried forward, and the
 * transfer's closing pause. No logging, no locking. It reports the CPU time of the process (user +
 * system) per fragment, to compare with the daemon's transport doing the same exchange
 * (qev_transport_sender).
 *
 *   qev-min-sender [--doorbell] FILE [REPEAT [PAUSE_MS]]
 *                                  (defaults: 10 repeats, 500 ms pause after each command; the
 *                                  device is opened once per command); with --doorbell each
 *                                  command follows one door-bell poll (net function 0x3A,
 *                                  command 0x81) on a device opened for it, as a push that the
 *                                  controller asked for
 *   qev-min-sender --event FILE [COUNT]
 *                                  the floor for an event: FILE sent as "MPEventGen" COUNT (20)
 *                                  times on a thread of its own (created, joined), alternately
 *                                  with a send on the calling thread, each followed by the pause
 *
 * Output, one line: "min-sender <bytes> B <fragments> fragments x <repeat>: <us> us CPU per
 * fragment", then the CPU per command (median, lowest, highest); for --event the CPU per send
 * on a fresh thread (mean, then median, lowest, highest), per send on the calling thread, and
 * their difference: what the thread alone costs. Exit status 1 when the controller did not take
 * every command.
 *
 * Single-threaded, besides the one thread per event of --event. */
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static int byValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Sorts v (n > 0 values) and gives its median. */
static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, byValue);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double cpuSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* One request of command cmd (net function 0x3A) with len bytes of data out, its answer back:
 * the bytes after the completion code, at most cap of them, into answer. The count of bytes
 * received after the completion code, or -1 when the exchange failed. */
static int request(int fd, uint8_t cmd, uint8_t* data, uint16_t len, uint8_t* answer, size_t cap) {
  static long msgid;
  struct ipmi_system_interface_addr bmc;
  memset(&bmc, 0, sizeof bmc);
  bmc.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  bmc.channel = IPMI_BMC_CHANNEL;
  struct ipmi_req req;
  memset(&req, 0, sizeof req);
  req.addr = (unsigned char*)&bmc;
  req.addr_len = sizeof bmc;
  req.msgid = ++msgid;
  req.msg.netfn = 0x3A;
  req.msg.cmd = cmd;
  req.msg.data = data;
  req.msg.data_len = len;
  if (ioctl(fd, IPMICTL_SEND_COMMAND, &req) != 0) return -1;
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return -1;
  uint8_t buf[IPMI_MAX_MSG_LENGTH];
  uint8_t addr[40];
  struct ipmi_recv rcv;
  memset(&rcv, 0, sizeof rcv);
  rcv.addr = addr;
  rcv.addr_len = sizeof addr;
  rcv.msg.data = buf;
  rcv.msg.data_len = sizeof buf;
  if (ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &rcv) < 0) return -1;
  if (rcv.msg.data_len < 1 || buf[0] != 0) return -1;
  size_t got = rcv.msg.data_len - 1u;
  memcpy(answer, buf + 1, got < cap ? got : cap);
  return (int)got;
}

/* One fragment out, its 4-byte answer back: 0 on success. */
static int exchange(int fd, uint8_t* fragment, uint8_t answer[4]) {
  return request(fd, 0x80, fragment, 60, answer, 4) >= 4 ? 0 : -1;
}

/* One door-bell poll on a device opened for it: 0 when the controller answered. */
static int doorBell(void) {
  int fd = open("/dev/ipmi0", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  uint8_t answer[254];
  int rc = request(fd, 0x81, NULL, 0, answer, sizeof answer) >= 0 ? 0 : -1;
  close(fd);
  return rc;
}

/* The whole command; 0 when the controller took it. */
static int sendText(int fd, const char* name, const char* text, size_t len, size_t* fragments) {
  const size_t stream = len + 1;
  size_t done = 0, count = 0;
  uint8_t f[60], answer[4] = {0, 0, 0, 0};
  while (done < stream) {
    size_t room, at;
    memset(f, 0, sizeof f);
    if (count == 0) {
      f[2] = 20;
      memcpy(f + 3, name, strlen(name));
      f[23] = (uint8_t)stream;
      f[24] = (uint8_t)(stream >> 8);
      f[25] = (uint8_t)(stream >> 16);
      f[26] = (uint8_t)(stream >> 24);
      at = 27;
      room = 33;
    } else {
      f[0] = answer[1];
      f[1] = answer[2];
      at = 3;
      room = 57;
    }
    size_t n = stream - done < room ? stream - done : room;
    size_t chars = done + n <= len ? n : len - done; /* the stream's NUL is already there */
    memcpy(f + at, text + done, chars);
    done += n;
    ++count;
    if (exchange(fd, f, answer) != 0) return -1;
    if (answer[0] > 2) return -1;
  }
  *fragments = count;
  return 0;
}

/* One whole command through a device opened for it, then the pause: 0 when it was taken. */
static int sendOnce(const char* name, const char* text, size_t len, size_t* fragments,
                    int pauseMs) {
  int fd = open("/dev/ipmi0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror("/dev/ipmi0");
    return -1;
  }
  int rc = sendText(fd, name, text, len, fragments);
  if (pauseMs > 0) {
    struct timespec p = {pauseMs / 1000, (long)(pauseMs % 1000) * 1000000L};
    nanosleep(&p, NULL);
  }
  close(fd);
  return rc;
}

struct EventJob {
  const char* text;
  size_t len;
  size_t fragments;
  int rc;
};

static void* eventThread(void* arg) {
  struct EventJob* j = arg;
  j->rc = sendOnce("MPEventGen", j->text, j->len, &j->fragments, 500);
  return NULL;
}

static int events(const char* doc, long size, int count) {
  struct EventJob j = {doc, (size_t)size, 0, -1};
  double onThread = 0, inline_ = 0;
  double* each = malloc(sizeof(double) * (size_t)count);
  if (!each) return 2;
  for (int i = -1; i < count; ++i) { /* the first pair untimed */
    double t0 = cpuSeconds();
    pthread_t t;
    if (pthread_create(&t, NULL, eventThread, &j) != 0) return 2;
    pthread_join(t, NULL);
    double t1 = cpuSeconds();
    size_t fragments = 0;
    if (j.rc != 0 || sendOnce("MPEventGen", doc, (size_t)size, &fragments, 500) != 0) {
      fprintf(stderr, "the controller did not take the record\n");
      return 1;
    }
    double t2 = cpuSeconds();
    if (i < 0) continue;
    onThread += t1 - t0;
    inline_ += t2 - t1;
    each[i] = (t1 - t0) * 1e6;
  }
  double mid = median(each, count);
  printf(
      "min-sender event x %d, %zu fragments each: %.1f us CPU per send on its own thread "
      "(median %.1f, lowest %.1f, highest %.1f), %.1f us on the calling thread, %.1f us for the "
      "thread\n",
      count, j.fragments, onThread * 1e6 / count, mid, each[0], each[count - 1],
      inline_ * 1e6 / count, (onThread - inline_) * 1e6 / count);
  free(each);
  return 0;
}

int main(int argc, char** argv) {
  int eventMode = argc > 1 && strcmp(argv[1], "--event") == 0;
  int bell = argc > 1 && strcmp(argv[1], "--doorbell") == 0;
  if (eventMode || bell) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: %s [--doorbell] FILE [REPEAT [PAUSE_MS]] | --event FILE [COUNT]\n",
            argv[0]);
    return 2;
  }
  int repeat = argc > 2 ? atoi(argv[2]) : (eventMode ? 20 : 10);
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 2;
  }
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  fseek(in, 0, SEEK_SET);
  char* doc = malloc((size_t)size + 1);
  if (!doc || fread(doc, 1, (size_t)size, in) != (size_t)size) return 2;
  doc[size] = 0;
  fclose(in);
  while (size > 0 && doc[size - 1] == '\n') doc[--size] = 0;
  if (eventMode) {
    int rc = events(doc, size, repeat > 0 ? repeat : 20);
    free(doc);
    return rc;
  }

  int pauseMs = argc > 3 ? atoi(argv[3]) : 500;
  if (repeat < 1) repeat = 1;
  size_t fragments = 0;
  double cpu = 0;
  double* each = malloc(sizeof(double) * (size_t)repeat);
  if (!each) return 2;
  for (int i = -1; i < repeat; ++i) { /* the first one untimed, as there */
    double t0 = cpuSeconds();
    if (bell && doorBell() != 0) {
      fprintf(stderr, "the controller did not answer the door-bell poll\n");
      return 1;
    }
    if (sendOnce("WriteInventory", doc, (size_t)size, &fragments, pauseMs) != 0) {
      fprintf(stderr, "the controller did not take the command\n");
      return 1;
    }
    if (i < 0) continue;
    each[i] = (cpuSeconds() - t0) * 1e6;
    cpu += each[i];
  }
  double mid = median(each, repeat);
  printf(
      "min-sender %ld B %zu fragments x %d, pause %d ms%s: %.2f us CPU per fragment, per "
      "command %.1f us (median %.1f, lowest %.1f, highest %.1f)\n",
      size, fragments, repeat, pauseMs, bell ? ", door-bell poll first" : "",
      cpu / ((double)fragments * repeat), cpu / repeat, mid, each[0], each[repeat - 1]);
  free(each);
  free(doc);
  return 0;
}
