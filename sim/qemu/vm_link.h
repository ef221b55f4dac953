// The link between a virtual machine's IPMI controller interface and the management-controller
// simulator.
//
// QEMU's external-controller device ("ipmi-bmc-extern") hands every request that the guest's
// driver writes into the emulated KCS interface to a process on a stream socket, in a small
// byte-stuffed framing:
//   - a message is   seq, netfn<<2|lun, cmd, data..., checksum   followed by kMsgEnd; a response
//     carries the completion code as the first data byte; the checksum makes the sum of all
//     bytes of the message zero (mod 256);
//   - a control command is   code [operand]   followed by kCmdEnd (version, capabilities, reset
//     from QEMU; attention and interrupt enable/disable towards QEMU);
//   - the three special bytes inside a frame are sent as kEscape followed by the byte | 0x10.
//
// VmFrameDecoder turns the byte stream into frames; encodeMessage/encodeCommand build them.
// QemuBridge is the protocol logic of the bridge program, without any I/O: it takes bytes from
// QEMU and datagrams from the simulator and says what to write where. It answers the requests
// that belong to the system interface itself (the global enables, which decide whether QEMU
// raises the interrupt, and the message flags) and forwards every other request as one
// qev_sim_wire datagram, so the simulator sees exactly the requests of the guest's callers.
//
// Thread-safety: none; one bridge loop owns each object.
#ifndef QEV_SIM_QEMU_VM_LINK_H
#define QEV_SIM_QEMU_VM_LINK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/include/qev_sim_wire.h"

namespace qevsim {

constexpr uint8_t kMsgEnd = 0xA0;
constexpr uint8_t kCmdEnd = 0xA1;
constexpr uint8_t kEscape = 0xAA;

// Control command codes.
constexpr uint8_t kCmdNoAttn = 0x00;
constexpr uint8_t kCmdAttn = 0x01;
constexpr uint8_t kCmdAttnIrq = 0x02;
constexpr uint8_t kCmdPowerOff = 0x03;
constexpr uint8_t kCmdReset = 0x04;
constexpr uint8_t kCmdEnableIrq = 0x05;
constexpr uint8_t kCmdDisableIrq = 0x06;
constexpr uint8_t kCmdSendNmi = 0x07;
constexpr uint8_t kCmdCapabilities = 0x08;
constexpr uint8_t kCmdGracefulShutdown = 0x09;
constexpr uint8_t kCmdVersion = 0xFF;

// Longest frame body accepted (seq, netfn, cmd, data, checksum); longer frames are dropped.
constexpr size_t kMaxFrame = 3 + QEV_SIM_WIRE_MAX_DATA + 2;

struct VmFrame {
  bool command = false;       // true: control command (ended by kCmdEnd), false: message
  std::vector<uint8_t> body;  // unescaped bytes, without the end byte
};

class VmFrameDecoder {
 public:
  // Feeds bytes; calls out once per complete, well-formed frame. A frame that overflows
  // kMaxFrame or ends inside an escape is dropped (and counted), and decoding resumes with the
  // next frame.
  void feed(const uint8_t* p, size_t n, const std::function<void(const VmFrame&)>& out);
  unsigned dropped() const { return dropped_; }

 private:
  std::vector<uint8_t> buf_;
  bool escape_ = false;
  bool overflow_ = false;
  unsigned dropped_ = 0;
};

// Checksum byte that makes the sum of bytes plus it zero (mod 256).
uint8_t vmChecksum(const uint8_t* p, size_t n);
// One message frame: seq, netfnLun, cmd, data, checksum, kMsgEnd (escaped).
std::vector<uint8_t> encodeMessage(uint8_t seq, uint8_t netfnLun, uint8_t cmd, const uint8_t* data,
                                   size_t n);
// One control-command frame: code, operand bytes, kCmdEnd (escaped).
std::vector<uint8_t> encodeCommand(uint8_t code, const std::vector<uint8_t>& operands = {});

class QemuBridge {
 public:
  struct Output {
    std::vector<uint8_t> toQemu;            // bytes to write to the chardev connection
    std::vector<qev_sim_wire> toSimulator;  // datagrams to send to the simulator
    std::vector<std::string> log;           // one line per notable step
  };

  // A new connection from QEMU: the system interface starts with interrupts off.
  void reset();
  // Bytes read from QEMU.
  Output fromQemu(const uint8_t* p, size_t n);
  // One datagram of len bytes read from the simulator.
  Output fromSimulator(const void* dgram, size_t len);
  // The simulator is gone: the request in flight will not be answered (QEMU times it out).
  void simulatorLost() { pending_ = -1; }

  bool irqEnabled() const { return irqEnabled_; }
  uint8_t globalEnables() const { return globalEnables_; }

 private:
  void onMessage(const std::vector<uint8_t>& body, Output& out);
  void onCommand(const std::vector<uint8_t>& body, Output& out);
  void answerLocally(uint8_t seq, uint8_t netfnLun, uint8_t cmd, const std::vector<uint8_t>& data,
                     Output& out);

  VmFrameDecoder decoder_;
  uint8_t globalEnables_ = 0;
  bool irqEnabled_ = false;
  int pending_ = -1;  // sequence number of the request forwarded last, -1 when none
  uint8_t pendingNetfnLun_ = 0;
};

}  // namespace qevsim

#endif  // QEV_SIM_QEMU_VM_LINK_H
