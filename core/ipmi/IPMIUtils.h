// ipmi::IPMIUtils: the system's only path to the server's management controller ("RMC").
//
// It talks to the controller through the Linux IPMI driver's device "/dev/ipmi0", one request and
// one response at a time (execute), and builds two services on that exchange:
//   - the text command (RMC_CLI_Cmd_Execution): a command name ("WriteInventory", "MPEventGen")
//     and a text argument, cut into 60-byte requests of net function 0x3A, command 0x80, each
//     answered by a 4-byte status (transfer status, 16-bit token carried into the next fragment,
//     exit status). The fragments and the answers are the pure codec of IPMITextCommand.h; this
//     class sends them one by one. The transfer ends with a 500 ms pause.
//     stopTransfers() (the daemon's stop) ends every text command in progress or waiting for the
//     lock after its current fragment, as failed, so a stop never waits for a long transfer.
//   - the door-bell poll (checkIPMIDBRequest): net function 0x3A, command 0x81; true when the
//     controller's text answer holds "WriteInventory".
//
// An instance is a handle on one open descriptor: the constructor opens the device (loading the
// IPMI modules and creating the device node through the command runner when it is missing, twice
// at most, 3 s each), the destructor closes it. Instances are short-lived locals; each sender and
// each poll makes its own, so a response is always read from the descriptor that sent the request.
//
// Every wait for a response is bounded (kResponseTimeoutMillis). A response whose completion code
// is not 0, or that is shorter than the bytes the exchange reads, is a failed exchange.
//
// The senders (inventory push, events, injected records) all go through sendTextCommand.
//
// Device access goes through ipmi::device() (IPMIDevice.h), the clock and the shell through the
// seams of foundation/qevSeams.h.
//
// Thread-safety: an instance is used by one thread. The process-wide mutex mlock serialises every
// text command (for the whole transfer, the final pause included), every door-bell poll and every
// generic door-bell poll. Lock order: mlock before the logger's line lock, never the reverse.
#ifndef QEV_CORE_IPMI_IPMIUTILS_H
#define QEV_CORE_IPMI_IPMIUTILS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ipmi/IPMIDevice.h"
#include "core/ipmi/IPMITextCommand.h"

namespace ipmi {

// Response bytes of IPMI Get Device ID (after the completion code).
#pragma pack(push, 1)
struct _GET_DEVICE_ID {
  uint8_t deviceId;
  uint8_t deviceRevision;
  uint8_t firmwareRevision1;
  uint8_t firmwareRevision2;
  uint8_t ipmiVersion;
  uint8_t additionalDeviceSupport;
  uint8_t manufacturerId[3];
  uint8_t productId[2];
  uint8_t auxFirmwareRevision[4];
};

// Response bytes of IPMI Get BT Interface Capabilities (after the completion code).
struct _GET_BMC_CAPABILITIES {
  uint8_t outstandingRequests;
  uint8_t inputBufferSize;
  uint8_t outputBufferSize;
  uint8_t responseTime;
  uint8_t retries;
};
#pragma pack(pop)

class IPMIUtils {
 public:
  // The device, the text-command request and the sizes of the exchange.
  static constexpr const char* kDevicePath = "/dev/ipmi0";
  static constexpr uint8_t kNetFnOem = 0x3A;
  static constexpr uint8_t kCmdCliText = 0x80;
  static constexpr uint8_t kCmdDoorBell = 0x81;
  static constexpr uint8_t kCmdDoorBellGeneric = 0x82;
  static constexpr size_t kFragmentSize = kTextFragmentSize;
  static constexpr size_t kFirstFragmentStream = kTextFirstStreamBytes;  // at offset 27
  static constexpr size_t kLaterFragmentStream = kTextLaterStreamBytes;  // at offset 3
  static constexpr size_t kNameField = kTextNameField;  // bytes 3-22, at most 19 characters
  static constexpr size_t kCliResponseSize = kTextStatusSize;
  static constexpr size_t kDoorBellResponseSize = 254;
  static constexpr int kResponseTimeoutMillis = 5000;

  IPMIUtils();
  virtual ~IPMIUtils();
  IPMIUtils(const IPMIUtils&) = delete;
  IPMIUtils& operator=(const IPMIUtils&) = delete;

  // One exchange on this instance's descriptor: sends netfn/cmd with dataLen bytes of data (data
  // may be null when dataLen is 0) to the system interface, waits at most kResponseTimeoutMillis,
  // and copies min(received length with completion code, respLen) bytes that follow the
  // completion code into resp (so a response shorter than respLen is followed by one zero byte).
  // lun is not used. False when the device is not open, the send, wait or receive fails, or the
  // completion code is not 0. When received is given it gets the count of response bytes after
  // the completion code (0 on failure).
  bool execute(uint8_t netfn, uint8_t cmd, uint8_t lun, uint8_t* data, uint8_t& dataLen,
               uint8_t* resp, uint8_t& respLen, size_t* received = nullptr);

  // Sends one text command in 60-byte fragments on this instance's descriptor, then pauses 500 ms.
  // 1: the transfer ran to its end (statuses not written) or the controller ended it with a
  // transfer status above 2 (both statuses written) or transferStatus is null (nothing sent);
  // 0: an exchange failed or a stop ended the transfer (the statuses of the last response
  // written, 0 before the first), or the name does not fit the name field (nothing sent).
  int RMC_CLI_Exec(std::string name, std::string arg, uint8_t* transferStatus, uint8_t* exitStatus);

  // The text-command service under mlock: 0 when the controller took the command, 1 when not.
  // Does not use this instance's descriptor; opens an instance of its own.
  int RMC_CLI_Cmd_Execution(std::string name, std::string arg);

  // The door-bell poll on this instance's descriptor, under mlock.
  bool checkIPMIDBRequest();
  // Type 1 (command 0x81) or 2 (command 0x82) door bell under mlock: 0 on a failed exchange or an
  // unknown type, else checkIPMIBuffer(type, response). Exported; no caller.
  int checkIPMIDBGenericRequest(int type);
  // buffer holds kDoorBellResponseSize bytes. Type 1: 1 when it holds "WriteInventory", else 0;
  // type 2: 1 when its first four bytes (little-endian) equal 1, else 2; other types: 0.
  int checkIPMIBuffer(int type, const uint8_t* buffer);

  int fd() const { return deviceFd; }

  // Ends every text command in progress, or waiting for mlock, at the time of the call: each
  // sends no further fragment after the one being answered and counts as failed. Commands begun
  // after the call are not affected. Any thread; safe to call more than once.
  static void stopTransfers();

  static std::mutex mlock;

 private:
  // RMC_CLI_Exec, ended early once stopTransfers has been called since `generation` was read.
  int sendFragments(const std::string& name, const std::string& arg, uint8_t* transferStatus,
                    uint8_t* exitStatus, uint64_t generation);

  int32_t deviceFd;
};

// One send of a text command as every sender makes it: a transport instance for this send and
// its RMC_CLI_Cmd_Execution. 0 when the controller took the command, 1 when not.
int sendTextCommand(const std::string& name, const std::string& text);

// Queries; each opens an instance of its own, without mlock. All three: exported; no caller.
bool GetDeviceIdInfo(_GET_DEVICE_ID* record);
bool GetCapabilities(_GET_BMC_CAPABILITIES* record);
bool GetPartitionId(unsigned int unused);

}  // namespace ipmi

#endif  // QEV_CORE_IPMI_IPMIUTILS_H
