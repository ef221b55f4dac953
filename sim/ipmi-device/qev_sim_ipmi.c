/* libqev_sim_ipmi.so: a preload library that stands in for the Linux IPMI driver's device.
 *
 * Every way of opening "/dev/ipmi0" (open, open64, openat, openat64 and the fortified __open_2
 * family) returns a real descriptor: a SOCK_SEQPACKET Unix socket connected to the
 * management-controller simulator at $QEV_SIM_IPMI_SOCKET (O_CLOEXEC and O_NONBLOCK honoured).
 * One request or response is one datagram of sim/include/qev_sim_wire.h. Because the descriptor
 * is real, select/poll on it work natively: an answer makes it readable, silence times out.
 *
 * ioctl on such a descriptor follows the driver's rules:
 *   IPMICTL_SEND_COMMAND       address and length checks (EINVAL, EMSGSIZE), then one datagram;
 *                              a simulator that went away gives EIO
 *   IPMICTL_RECEIVE_MSG_TRUNC  empty queue: EAGAIN (never blocks); address buffer too small:
 *                              EINVAL, the message stays; data buffer too small: filled, the
 *                              message consumed, -1 with EMSGSIZE
 *   IPMICTL_RECEIVE_MSG        as above, but a too small data buffer keeps the message
 *   address, LUN, channel, timing and event settings: 0 (the get requests answer the defaults)
 *   anything else: ENOTTY, without reaching the socket
 * A simulator that died reads as end-of-file: receive then gives EIO.
 * The library recognises its descriptors by the socket's device and inode, checked with fstat on
 * every ioctl, so a descriptor number reused after a close it did not see is left alone.
 *
 * Built without sanitizers (a preload must not carry their runtime). Thread-safe: the table of
 * descriptors is guarded by a mutex; the socket carries the rest.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/include/qev_sim_wire.h"

#define DEVICE_PATH "/dev/ipmi0"
#define MAX_OURS 256

struct ours {
  int fd;
  dev_t dev;
  ino_t ino;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static struct ours g_ours[MAX_OURS];
static int g_count;

/* The real entries, resolved once when the library loads: an open() that called dlsym while
 * another thread is inside dlopen could deadlock on the loader's locks (dlopen itself opens
 * files, and so does a crash handler loading the unwinder). */
static const char* const kNames[] = {"open",       "open64",       "openat",
                                     "openat64",   "__open_2",     "__open64_2",
                                     "__openat_2", "__openat64_2", "ioctl"};
static void* g_next[sizeof kNames / sizeof kNames[0]];

__attribute__((constructor)) static void resolve_next(void) {
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    g_next[i] = dlsym(RTLD_NEXT, kNames[i]);
}

static void* next_fn(const char* name) {
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(kNames[i], name) != 0) continue;
    if (g_next[i] == NULL) g_next[i] = dlsym(RTLD_NEXT, name); /* before the constructor ran */
    return g_next[i];
  }
  return dlsym(RTLD_NEXT, name);
}

static int is_device(const char* path) {
  return path && strcmp(path, DEVICE_PATH) == 0;
}

static void remember(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < g_count; ++i) {
    if (g_ours[i].fd == fd) {
      g_ours[i].dev = st.st_dev;
      g_ours[i].ino = st.st_ino;
      pthread_mutex_unlock(&g_lock);
      return;
    }
  }
  if (g_count < MAX_OURS) {
    g_ours[g_count].fd = fd;
    g_ours[g_count].dev = st.st_dev;
    g_ours[g_count].ino = st.st_ino;
    ++g_count;
  }
  pthread_mutex_unlock(&g_lock);
}

/* 1 when fd is one of our sockets; a stale entry (the number now names something else) is
 * dropped. */
static int is_ours(int fd) {
  int found = -1;
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < g_count; ++i) {
    if (g_ours[i].fd == fd) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    pthread_mutex_unlock(&g_lock);
    return 0;
  }
  struct stat st;
  int same = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == g_ours[found].dev &&
             st.st_ino == g_ours[found].ino;
  if (!same) g_ours[found] = g_ours[--g_count];
  pthread_mutex_unlock(&g_lock);
  return same;
}

/* The stand-in's open: a socket connected to the simulator, or -1 with errno set. */
static int open_device(int flags) {
  const char* path = getenv(QEV_SIM_SOCKET_ENV);
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(sa.sun_path, path);
  int type = SOCK_SEQPACKET;
  if (flags & O_CLOEXEC) type |= SOCK_CLOEXEC;
  int fd = socket(AF_UNIX, type, 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
    close(fd);
    errno = ENXIO; /* a device node without a driver behind it */
    return -1;
  }
  if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  remember(fd);
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_device(path)) return open_device(flags);
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next_fn("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_device(path)) return open_device(flags);
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next_fn("open64");
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_device(path)) return open_device(flags);
  int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))next_fn("openat");
  return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_device(path)) return open_device(flags);
  int (*real)(int, const char*, int, ...) =
      (int (*)(int, const char*, int, ...))next_fn("openat64");
  return real(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (is_device(path)) return open_device(flags);
  int (*real)(const char*, int) = (int (*)(const char*, int))next_fn("__open_2");
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (is_device(path)) return open_device(flags);
  int (*real)(const char*, int) = (int (*)(const char*, int))next_fn("__open64_2");
  return real(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (is_device(path)) return open_device(flags);
  int (*real)(int, const char*, int) = (int (*)(int, const char*, int))next_fn("__openat_2");
  return real(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  if (is_device(path)) return open_device(flags);
  int (*real)(int, const char*, int) = (int (*)(int, const char*, int))next_fn("__openat64_2");
  return real(dirfd, path, flags);
}

static int fail(int err) {
  errno = err;
  return -1;
}

static int do_send(int fd, struct ipmi_req* req) {
  if (!req) return fail(EFAULT);
  if (req->addr_len > sizeof(struct ipmi_addr)) return fail(EINVAL);
  if (!req->addr || req->addr_len < sizeof(int)) return fail(EINVAL);
  struct ipmi_addr addr;
  memset(&addr, 0, sizeof addr);
  memcpy(&addr, req->addr, req->addr_len);
  if (addr.addr_type == IPMI_SYSTEM_INTERFACE_ADDR_TYPE) {
    if (req->addr_len < sizeof(struct ipmi_system_interface_addr)) return fail(EINVAL);
    if (addr.channel != IPMI_BMC_CHANNEL) return fail(EINVAL);
  } else if (addr.addr_type != IPMI_IPMB_ADDR_TYPE &&
             addr.addr_type != IPMI_IPMB_BROADCAST_ADDR_TYPE &&
             addr.addr_type != IPMI_LAN_ADDR_TYPE) {
    return fail(EINVAL);
  }
  if (req->msg.data_len > IPMI_MAX_MSG_LENGTH) return fail(EMSGSIZE);
  if (req->msg.data_len > 0 && !req->msg.data) return fail(EFAULT);

  struct qev_sim_wire w;
  memset(&w, 0, sizeof w);
  w.magic = QEV_SIM_WIRE_MAGIC;
  w.recv_type = 0;
  w.addr_type = addr.addr_type;
  w.channel = addr.channel;
  w.lun = addr.addr_type == IPMI_SYSTEM_INTERFACE_ADDR_TYPE
              ? ((struct ipmi_system_interface_addr*)&addr)->lun
              : 0;
  w.msgid = req->msgid;
  w.netfn = req->msg.netfn;
  w.cmd = req->msg.cmd;
  w.data_len = req->msg.data_len;
  if (w.data_len) memcpy(w.data, req->msg.data, w.data_len);
  ssize_t n = send(fd, &w, QEV_SIM_WIRE_SIZE(w.data_len), MSG_NOSIGNAL);
  if (n != (ssize_t)QEV_SIM_WIRE_SIZE(w.data_len)) return fail(EIO);
  return 0;
}

static int do_receive(int fd, struct ipmi_recv* rsp, int truncate) {
  if (!rsp) return fail(EFAULT);
  struct qev_sim_wire w;
  memset(&w, 0, sizeof w);
  ssize_t n = recv(fd, &w, sizeof w, MSG_DONTWAIT | MSG_PEEK);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? fail(EAGAIN) : fail(EIO);
  if (n == 0) return fail(EIO); /* the simulator went away */
  if ((size_t)n < QEV_SIM_WIRE_SIZE(0) || w.magic != QEV_SIM_WIRE_MAGIC ||
      w.data_len > QEV_SIM_WIRE_MAX_DATA || (size_t)n < QEV_SIM_WIRE_SIZE(w.data_len)) {
    recv(fd, &w, sizeof w, MSG_DONTWAIT); /* drop what cannot be a response */
    return fail(EIO);
  }

  struct ipmi_system_interface_addr si;
  memset(&si, 0, sizeof si);
  si.addr_type = w.addr_type;
  si.channel = w.channel;
  si.lun = w.lun;
  if (!rsp->addr || rsp->addr_len < sizeof si) return fail(EINVAL); /* the message stays */
  int rv = 0;
  unsigned short len = w.data_len;
  if (len > 0) {
    if (!rsp->msg.data) return fail(EFAULT);
    if (rsp->msg.data_len < len) {
      if (!truncate) return fail(EMSGSIZE); /* the message stays */
      len = rsp->msg.data_len;
      rv = EMSGSIZE;
    }
  }
  recv(fd, &w, sizeof w, MSG_DONTWAIT); /* consume it */
  memcpy(rsp->addr, &si, sizeof si);
  rsp->addr_len = sizeof si;
  rsp->recv_type = w.recv_type;
  rsp->msgid = w.msgid;
  rsp->msg.netfn = w.netfn;
  rsp->msg.cmd = w.cmd;
  if (len) memcpy(rsp->msg.data, w.data, len);
  rsp->msg.data_len = len;
  return rv ? fail(rv) : 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (!is_ours(fd)) {
    int (*real)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))next_fn("ioctl");
    return real(fd, request, arg);
  }
  switch (request) {
    case IPMICTL_SEND_COMMAND:
      return do_send(fd, (struct ipmi_req*)arg);
    case IPMICTL_RECEIVE_MSG_TRUNC:
      return do_receive(fd, (struct ipmi_recv*)arg, 1);
    case IPMICTL_RECEIVE_MSG:
      return do_receive(fd, (struct ipmi_recv*)arg, 0);
    case IPMICTL_SET_GETS_EVENTS_CMD:
    case IPMICTL_SET_MY_ADDRESS_CMD:
    case IPMICTL_SET_MY_LUN_CMD:
    case IPMICTL_SET_MY_CHANNEL_ADDRESS_CMD:
    case IPMICTL_SET_MY_CHANNEL_LUN_CMD:
    case IPMICTL_SET_TIMING_PARMS_CMD:
      return 0;
    case IPMICTL_GET_MY_ADDRESS_CMD:
      if (arg) *(unsigned int*)arg = IPMI_BMC_SLAVE_ADDR;
      return 0;
    case IPMICTL_GET_MY_LUN_CMD:
      if (arg) *(unsigned int*)arg = 0;
      return 0;
    case IPMICTL_GET_MY_CHANNEL_ADDRESS_CMD:
      if (arg) ((struct ipmi_channel_lun_address_set*)arg)->value = IPMI_BMC_SLAVE_ADDR;
      return 0;
    case IPMICTL_GET_MY_CHANNEL_LUN_CMD:
      if (arg) ((struct ipmi_channel_lun_address_set*)arg)->value = 0;
      return 0;
    case IPMICTL_GET_TIMING_PARMS_CMD:
      if (arg) {
        ((struct ipmi_timing_parms*)arg)->retries = 0;
        ((struct ipmi_timing_parms*)arg)->retry_time_ms = 1000;
      }
      return 0;
    default:
      return fail(ENOTTY);
  }
}
