// The IPMI transport: exchanges with the management controller, the text command and the door
// bell. See IPMIUtils.h for the contract.
#include "core/ipmi/IPMIUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/ipmi/IPMITextCommand.h"
#include "foundation/qevLog.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSeams.h"

namespace ipmi {

namespace {

const char kModule[] = "IPMI";

// The real driver: open/ioctl/poll/close on the character device.
class RealDevice : public IIPMIDevice {
 public:
  int open(const char* path) override { return ::open(path, O_RDWR | O_CLOEXEC); }
  int send(int fd, ipmi_req& req) override { return ::ioctl(fd, IPMICTL_SEND_COMMAND, &req); }
  int wait(int fd, int timeoutMillis) override {
    // poll rather than select: a descriptor number above FD_SETSIZE must not overrun an fd_set.
    timespec deadline = qev::addMillis(qev::clock().realtime(), timeoutMillis);
    int remaining = timeoutMillis;
    for (;;) {
      pollfd p = {fd, POLLIN, 0};
      int r = ::poll(&p, 1, remaining);
      // A hang-up or error also counts as readable, which leaves it to the receive that follows to
      // meet the failure; other events, such as an invalid descriptor, give -1.
      if (r > 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : -1;
      if (r == 0) return 0;
      if (errno != EINTR) return -1;
      // Interrupted by a signal: wait out the rest of the bound, never longer than the bound.
      timespec now = qev::clock().realtime();
      // The nanosecond part may be negative and is then taken off the seconds: a deadline of 10.1
      // s seen at 8.9 s gives 2000 - 800 = 1200 ms.
      long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                       (deadline.tv_nsec - now.tv_nsec) / 1000000;
      if (left <= 0) return 0;
      // The cap keeps a wall clock that was set back from making the next poll longer than the
      // original time-out, and keeps the value within int.
      remaining = static_cast<int>(std::min<long long>(left, timeoutMillis));
    }
  }
  int receive(int fd, ipmi_recv& recv) override {
    return ::ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv);
  }
  void close(int fd) override { ::close(fd); }
};

RealDevice gRealDevice;
// Never null, because setDevice turns null into the real device; device() relies on this and
// dereferences without a check.
std::atomic<IIPMIDevice*> gDevice{&gRealDevice};
// Shared by all instances, and atomic because the query functions reach execute without taking
// mlock.
std::atomic<long> gMsgId{0};
// Raised by every stopTransfers(); a text command compares it with its value at its start.
std::atomic<uint64_t> gStopGeneration{0};

// Module loading and device-node creation for a missing device; the results are ignored.
void loadDriver() {
  static const char* const kCommands[] = {
      "modprobe ipmi_msghandler > /dev/null 2>&1", "modprobe ipmi_si > /dev/null 2>&1",
      "modprobe ipmi_devintf > /dev/null 2>&1", "modprobe ipmi_watchdog > /dev/null 2>&1",
      "modprobe ipmi_ssif > /dev/null 2>&1",
      // clang-format off
      "mknod -m 0600 /dev/ipmi0 c `cat /proc/devices | grep ipmidev |cut -d \" \" -f 1` 0 > /dev/null 2>&1",
      // clang-format on
  };
  for (const char* c : kCommands) qev::commands().run(c);
  // Slept on each call, whether or not the commands worked, so a constructor that never gets the
  // device spends 6 s here.
  qev::clock().sleepFor(std::chrono::seconds(3));
}

}  // namespace

IIPMIDevice& device() {
  return *gDevice.load();
}

IIPMIDevice* setDevice(IIPMIDevice* d) {
  IIPMIDevice* prev = gDevice.exchange(d ? d : &gRealDevice);
  // The real device is reported as null, so the result can be handed back to setDevice to restore
  // whatever was installed before.
  return prev == &gRealDevice ? nullptr : prev;
}

std::mutex IPMIUtils::mlock;

void IPMIUtils::stopTransfers() {
  // A counter rather than a flag, so nothing has to be reset: if it goes from 4 to 5, commands
  // that read 4 end, while one begun afterwards reads 5 and runs.
  gStopGeneration.fetch_add(1, std::memory_order_acq_rel);
}

int sendTextCommand(const std::string& name, const std::string& text) {
  // Each send has a transport instance of its own, as the senders always had.
  IPMIUtils transport;
  return transport.RMC_CLI_Cmd_Execution(name, text);
}

// Construction does not report failure. Without a device deviceFd stays negative, which execute
// checks first and the destructor uses to skip the close.
IPMIUtils::IPMIUtils() : deviceFd(-1) {
  deviceFd = device().open(kDevicePath);
  for (int attempt = 0; deviceFd < 0 && attempt < 2; ++attempt) {
    loadDriver();
    if (attempt == 0) deviceFd = device().open(kDevicePath);
  }
}

IPMIUtils::~IPMIUtils() {
  if (deviceFd >= 0) device().close(deviceFd);
}

bool IPMIUtils::execute(uint8_t netfn, uint8_t cmd, uint8_t /*lun*/, uint8_t* data,
                        uint8_t& dataLen, uint8_t* resp, uint8_t& respLen, size_t* received) {
  // Cleared before the first return, so that every failure leaves the count at 0.
  if (received) *received = 0;
  QEV_LOG_DEBUG(kModule, "rs %d\n", respLen);
  if (deviceFd < 0) return false;
  if (dataLen > 0 && !data) return false;

  ipmi_system_interface_addr bmc;
  memset(&bmc, 0, sizeof bmc);
  bmc.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  bmc.channel = IPMI_BMC_CHANNEL;
  bmc.lun = 0;

  ipmi_req req;
  memset(&req, 0, sizeof req);
  req.addr = reinterpret_cast<unsigned char*>(&bmc);
  req.addr_len = sizeof bmc;
  req.msgid = ++gMsgId;
  req.msg.netfn = netfn;
  req.msg.cmd = cmd;
  req.msg.data = dataLen > 0 ? data : nullptr;
  req.msg.data_len = dataLen;

  int rc = device().send(deviceFd, req);
  if (rc != 0) {
    QEV_LOG_DEBUG(kModule, "Request ioctl failure with error code : %d", rc);
    return false;
  }

  int ready = device().wait(deviceFd, kResponseTimeoutMillis);
  // Only a time-out is logged as an error, since it means the request was accepted but not
  // answered; a failed wait returns quietly and the caller logs it.
  if (ready == 0) {
    QEV_LOG_ERROR(kModule,
                  "No response from the RMC within %d ms (net function 0x%x, command 0x%x)",
                  kResponseTimeoutMillis, netfn, cmd);
    return false;
  }
  if (ready < 0) return false;

  uint8_t buf[IPMI_MAX_MSG_LENGTH];
  uint8_t addr[40];
  // The zeroing matters beyond tidiness: the copy into resp can reach one byte past a short
  // response, and that byte must be 0.
  memset(buf, 0, sizeof buf);
  memset(addr, 0, sizeof addr);
  ipmi_recv rcv;
  memset(&rcv, 0, sizeof rcv);
  rcv.addr = addr;
  rcv.addr_len = sizeof addr;
  // The lengths are capacities on the way in; msg.data_len is read again below as the received
  // length.
  rcv.msg.data = buf;
  rcv.msg.data_len = sizeof buf;
  if (device().receive(deviceFd, rcv) < 0) {
    QEV_LOG_DEBUG(kModule, "Response ioctl failure");
    return false;
  }

  // The received length includes the completion code; never trust it beyond the buffer.
  size_t dl = std::min<size_t>(rcv.msg.data_len, sizeof buf);
  // dl counts the completion code but the copy starts after it. A 4-byte status gives dl = 5,
  // respLen = 4 and size = 4, all of it; with dl = 3, two real bytes and one zero are copied.
  size_t size = std::min<size_t>(dl, respLen);
  QEV_LOG_DEBUG(kModule, "size %d, rs %d, dl %d\n", static_cast<int>(size), respLen,
                static_cast<int>(dl));
  // Without even a completion code there is nothing to judge; returning here also keeps dl - 1
  // below from wrapping around.
  if (dl == 0) return false;
  if (buf[0] != 0) {
    QEV_LOG_DEBUG(kModule, "Completion code 0x%x in the response (net function 0x%x, command 0x%x)",
                  buf[0], netfn, cmd);
    return false;
  }
  // respLen is at most 255 and buf holds 272 bytes, so buf + 1 + size stays inside buf; when the
  // response is shorter than the capacity the caller also gets the zero byte that follows it.
  if (resp && size > 0) memcpy(resp, buf + 1, size);
  // Counts what arrived, not what was copied, so it can exceed respLen: ten bytes after the code
  // with a capacity of 4 report 10.
  if (received) *received = dl - 1;
  return true;
}

int IPMIUtils::RMC_CLI_Exec(std::string name, std::string arg, uint8_t* transferStatus,
                            uint8_t* exitStatus) {
  // Reads the generation at the call, so only a stop that comes later ends the transfer. It does
  // not take mlock; RMC_CLI_Cmd_Execution is the entry that does.
  return sendFragments(name, arg, transferStatus, exitStatus,
                       gStopGeneration.load(std::memory_order_acquire));
}

int IPMIUtils::sendFragments(const std::string& name, const std::string& arg,
                             uint8_t* transferStatus, uint8_t* exitStatus, uint64_t generation) {
  if (!transferStatus) {
    QEV_LOG_ERROR(kModule, "Provided command / arguments is not valid");
    return 1;
  }
  // Checked once before the loop. With this and i < count, encodeTextFragment cannot refuse a
  // fragment, which is why its result is not tested below.
  if (!isEncodableTextCommand(name, arg.size())) {
    QEV_LOG_ERROR(kModule, "Provided command / arguments is not valid");
    return 0;
  }
  const size_t count = textFragmentCount(arg.size());
  TextStatus last;  // the last answer received; all 0 before the first
  // Reports the statuses of the last answer that was read in full. transferStatus was checked for
  // null above; exitStatus may be null.
  auto fail = [&]() {
    *transferStatus = last.transferStatus;
    if (exitStatus) *exitStatus = last.exitStatus;
  };
  uint8_t request[kTextFragmentSize];
  for (size_t i = 0; i < count; ++i) {
    // Tested before each fragment, never between a request and its answer: a stop during fragment
    // 1 still lets its answer be read, and the loop ends at i = 2.
    if (gStopGeneration.load(std::memory_order_acquire) != generation) {
      QEV_LOG_ERROR(kModule, "Text command %s ended by a stop after %zu of %zu fragments",
                    name.c_str(), i, count);
      fail();
      return 0;
    }
    // last.token chains the fragments: each carries the token of the answer before it, so they
    // must go out one at a time and in order.
    encodeTextFragment(name, arg, i, last.token, request);
    uint8_t reply[kTextStatusSize];
    memset(reply, 0, sizeof reply);
    uint8_t dataLen = static_cast<uint8_t>(kTextFragmentSize);
    uint8_t respLen = static_cast<uint8_t>(kTextStatusSize);
    size_t got = 0;
    bool ok = execute(kNetFnOem, kCmdCliText, 0, request, dataLen, reply, respLen, &got);
    TextStatus answer;
    // An answer below 4 bytes counts as a failed exchange. Nothing is sent again: the first
    // failure ends the whole command.
    if (!ok || !readTextStatus(reply, got, answer)) {
      if (ok) QEV_LOG_DEBUG(kModule, "Short response of %zu bytes to a text command", got);
      fail();
      return 0;
    }
    last = answer;
    // Returns 1, not 0, because the exchange itself worked and the controller refused. The caller
    // has to look at transferStatus to tell this from success.
    if (!textTransferGoesOn(last.transferStatus)) {
      fail();
      return 1;
    }
  }
  // A stop that came during the last fragment: the command is complete, the pause is skipped.
  if (gStopGeneration.load(std::memory_order_acquire) == generation)
    qev::clock().sleepFor(std::chrono::milliseconds(500));
  return 1;
}

int IPMIUtils::RMC_CLI_Cmd_Execution(std::string name, std::string arg) {
  // A stop requested from here on, while waiting for the lock included, ends this command.
  const uint64_t generation = gStopGeneration.load(std::memory_order_acquire);
  // Held for the whole transfer, so that fragments of two commands, or a door-bell poll, cannot
  // fall between each other.
  std::unique_lock<std::mutex> lk(mlock);
  // Opened under the lock, so when the device is missing the driver loading and its pauses also
  // keep other senders and polls waiting.
  IPMIUtils own;
  // Must start at 0: sendFragments writes no status when the transfer runs to its end, and the
  // test below then reads this value as success.
  uint8_t transferStatus = 0;
  uint8_t exitStatus = 0;
  QEV_LOG_DEBUG(kModule, "Command to be executed on RMC : %s %s", name.c_str(), arg.c_str());
  int result = own.sendFragments(name, arg, &transferStatus, &exitStatus, generation);
  int verdict = 1;
  unsigned ts = transferStatus, es = exitStatus;
  // The exit status does not affect the verdict. A full transfer gives result 1 and status 0,
  // hence 0; a refusal with status 3 gives 1; an exchange that fails after a status of 1 has
  // result 0, hence 1 as well.
  if (result == 1 && transferStatus <= 2) {
    verdict = 0;
  } else if (result == 1) {
    switch (transferStatus) {
      case 3:
        QEV_LOG_ERROR(
            kModule, "Transfer Status is 0x%x[Error in index] and Cmd Exit Status is 0x%x", ts, es);
        break;
      case 4:
        QEV_LOG_ERROR(kModule,
                      "Transfer Status is 0x%x[Cli entries full] and Cmd Exit Status is 0x%x", ts,
                      es);
        break;
      case 5:
        QEV_LOG_ERROR(kModule,
                      "Transfer Status is 0x%x[Provided command not supported] and Cmd Exit "
                      "Status is 0x%x",
                      ts, es);
        break;
      case 6:
        QEV_LOG_ERROR(kModule,
                      "Transfer Status is 0x%x[Memory could not be allocated] and Cmd Exit "
                      "Status is 0x%x",
                      ts, es);
        break;
      case 8:
        QEV_LOG_ERROR(kModule,
                      "Transfer Status is 0x%x[Request command length exceeded] and Cmd Exit "
                      "Status is 0x%x. Payload size:%zu",
                      ts, es, arg.size());
        break;
      // Reached by 7 and by anything above 8; the statuses up to 2 were taken as success above.
      default:
        QEV_LOG_ERROR(kModule, "RMC Cli Command Execution failed");
        break;
    }
  } else if (result == 0) {
    QEV_LOG_ERROR(kModule, "Error occurred while executing RMC_CLI_Exec");
  }
  lk.unlock();
  return verdict;
}

bool IPMIUtils::checkIPMIDBRequest() {
  QEV_LOG_DEBUG(kModule, "Checking IPMI door bell request");
  uint8_t resp[kDoorBellResponseSize];
  memset(resp, 0, sizeof resp);
  uint8_t dataLen = 0;
  // 254 still fits the 8-bit length, and execute copies at most this many bytes, so resp cannot be
  // overrun.
  uint8_t respLen = static_cast<uint8_t>(kDoorBellResponseSize);
  bool ok;
  {
    // The lock covers the exchange only; logging and searching the text need no more than the
    // local copy.
    std::lock_guard<std::mutex> g(mlock);
    ok = execute(kNetFnOem, kCmdDoorBell, 0, nullptr, dataLen, resp, respLen);
  }
  if (!ok) {
    QEV_LOG_ERROR(kModule, "An error occurred in checking RMC request via IPMI");
    return false;
  }
  // The answer need not end with a NUL: read it within its 254 bytes only.
  std::string text(reinterpret_cast<const char*>(resp),
                   strnlen(reinterpret_cast<const char*>(resp), sizeof resp));
  QEV_LOG_DEBUG(kModule, "Return buffer from door bell: %s", text.c_str());
  return text.find("WriteInventory") != std::string::npos;
}

int IPMIUtils::checkIPMIDBGenericRequest(int type) {
  uint8_t cmd;
  if (type == 1) {
    cmd = kCmdDoorBell;
  } else if (type == 2) {
    cmd = kCmdDoorBellGeneric;
  } else {
    // An unknown type is turned away before the lock, with nothing sent.
    QEV_LOG_ERROR(kModule, "An error occurred in checking RMC request via IPMI");
    return 0;
  }
  uint8_t resp[kDoorBellResponseSize];
  memset(resp, 0, sizeof resp);
  uint8_t dataLen = 0;
  uint8_t respLen = static_cast<uint8_t>(kDoorBellResponseSize);
  // Needed because resp is zeroed: without the count, a one-byte answer of 01 would read as the
  // complete number 1.
  size_t got = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> g(mlock);
    ok = execute(kNetFnOem, cmd, 0, nullptr, dataLen, resp, respLen, &got);
  }
  // Type 2 reads a 32-bit number: a shorter answer is a failed exchange.
  if (!ok || (type == 2 && got < 4)) {
    QEV_LOG_ERROR(kModule, "An error occurred in checking RMC request via IPMI");
    return 0;
  }
  return checkIPMIBuffer(type, resp);
}

int IPMIUtils::checkIPMIBuffer(int type, const uint8_t* buffer) {
  if (!buffer) return 0;
  if (type == 1) {
    const char* p = reinterpret_cast<const char*>(buffer);
    // Bounds the search to the response size, so for type 1 the buffer must really hold 254 bytes
    // unless a NUL comes earlier.
    std::string text(p, strnlen(p, kDoorBellResponseSize));
    return text.find("WriteInventory") != std::string::npos ? 1 : 0;
  }
  if (type == 2) {
    uint32_t v = buffer[0] | (uint32_t(buffer[1]) << 8) | (uint32_t(buffer[2]) << 16) |
                 (uint32_t(buffer[3]) << 24);
    // Any number but 1 gives 2, zero included, which leaves 0 to mean failure: 01 00 00 00 gives
    // 1, while 00 01 00 00 is 256 and gives 2.
    return v == 1 ? 1 : 2;
  }
  return 0;
}

// The response is copied straight into the packed record, whose 15 bytes match the wire layout,
// and 11 are enough. With exactly 11, the first auxiliary byte becomes 0 and the other three keep
// what the caller had there, so clear the record beforehand if they matter.
bool GetDeviceIdInfo(_GET_DEVICE_ID* record) {
  if (!record) return false;
  IPMIUtils own;
  uint8_t dataLen = 0;
  uint8_t respLen = sizeof(_GET_DEVICE_ID);
  size_t got = 0;
  // The auxiliary firmware revision (the last 4 bytes) is optional.
  return own.execute(0x06, 0x01, 0, nullptr, dataLen, reinterpret_cast<uint8_t*>(record), respLen,
                     &got) &&
         got >= sizeof(_GET_DEVICE_ID) - 4;
}

bool GetCapabilities(_GET_BMC_CAPABILITIES* record) {
  if (!record) return false;
  IPMIUtils own;
  uint8_t dataLen = 0;
  uint8_t respLen = sizeof(_GET_BMC_CAPABILITIES);
  size_t got = 0;
  // All five bytes are required, and bytes beyond them are dropped. A shorter response returns
  // false but may already have overwritten part of the record.
  return own.execute(0x06, 0x36, 0, nullptr, dataLen, reinterpret_cast<uint8_t*>(record), respLen,
                     &got) &&
         got >= sizeof(_GET_BMC_CAPABILITIES);
}

bool GetPartitionId(unsigned int /*unused*/) {
  IPMIUtils own;
  uint8_t* responseBuffer = static_cast<uint8_t*>(calloc(512, 1));
  if (!responseBuffer) {
    QEV_LOG_ERROR(kModule, "Unable to malloc enough memory for responseBuffer.");
    return false;
  }
  uint8_t dataLen = 0;
  uint8_t respLen = 8;
  size_t got = 0;
  // The result is bit 0 of the first response byte, not an identifier: 03 gives true, 02 false. A
  // failed exchange or an empty response also gives false, so the caller cannot tell these apart.
  bool ok = own.execute(0x34, 0x08, 0, nullptr, dataLen, responseBuffer, respLen, &got) &&
            got >= 1 && (responseBuffer[0] & 1);
  free(responseBuffer);
  return ok;
}

}  // namespace ipmi
