/*
 * Translates between QEMU's byte-stuffed IPMI stream and the simulator's datagrams, holding the
 * connection state in between. Bytes from QEMU pass through the decoder, which hands each whole
 * frame to the command or the message handler. A message is either answered on the spot or packed
 * into a datagram, with its sequence number kept as the one pending request. A datagram coming
 * back becomes a message frame only if it matches that pending request.
 */
#include "sim/qemu/vm_link.h"

#include <cstdio>
#include <cstring>

namespace qevsim {

namespace {

// IPMI request fields that the bridge answers itself.
constexpr uint8_t kNetfnApp = 0x06;
constexpr uint8_t kSetGlobalEnables = 0x2E;
constexpr uint8_t kGetGlobalEnables = 0x2F;
constexpr uint8_t kClearMessageFlags = 0x30;
constexpr uint8_t kGetMessageFlags = 0x31;
constexpr uint8_t kRecvMsgIntrBit = 0x01;  // receive-message-queue interrupt of the global enables

constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcLengthInvalid = 0xC7;

constexpr int32_t kSystemInterfaceAddrType = 0x0C;  // the driver's system interface address
constexpr int16_t kBmcChannel = 0x0F;

// The three special bytes have bit 4 clear, so setting it gives a byte that is never special and
// that the decoder can restore: 0xA0 goes out as 0xAA 0xB0.
void addByte(std::vector<uint8_t>& out, uint8_t b) {
  if (b == kMsgEnd || b == kCmdEnd || b == kEscape) {
    out.push_back(kEscape);
    b |= 0x10;
  }
  out.push_back(b);
}

std::string hexLine(const char* what, uint8_t seq, uint8_t netfnLun, uint8_t cmd, size_t n) {
  char line[96];
  snprintf(line, sizeof line, "%s seq=%u netfn=0x%02X lun=%u cmd=0x%02X len=%zu", what, seq,
           netfnLun >> 2, netfnLun & 3u, cmd, n);
  return line;
}

}  // namespace

// buf_, escape_ and overflow_ survive between calls, so a frame, or even an escape pair, may be
// split over several reads. An end byte with nothing before it produces no frame, which guarantees
// the handlers a body of at least one byte.
void VmFrameDecoder::feed(const uint8_t* p, size_t n,
                          const std::function<void(const VmFrame&)>& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    // End bytes are tested before the escape state: one closes the frame even right after kEscape,
    // so decoding finds its place again at the next end byte.
    if (b == kMsgEnd || b == kCmdEnd) {
      bool bad = escape_ || overflow_;
      if (bad) {
        ++dropped_;
      } else if (!buf_.empty()) {
        VmFrame f;
        f.command = (b == kCmdEnd);
        f.body.swap(buf_);
        out(f);
      }
      buf_.clear();
      escape_ = false;
      overflow_ = false;
      continue;
    }
    if (b == kEscape) {
      escape_ = true;
      continue;
    }
    if (escape_) {
      b &= static_cast<uint8_t>(~0x10u);
      escape_ = false;
    }
    // Past the limit, bytes are discarded but the flag stays set until the end byte, so an
    // overlong frame is dropped whole rather than cut short.
    if (buf_.size() >= kMaxFrame) {
      overflow_ = true;
    } else {
      buf_.push_back(b);
    }
  }
}

// The negated sum wraps modulo 256: for 01 18 01 the sum is 0x1A and the result 0xE6, and 0x1A +
// 0xE6 = 0x100.
uint8_t vmChecksum(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> encodeMessage(uint8_t seq, uint8_t netfnLun, uint8_t cmd, const uint8_t* data,
                                   size_t n) {
  std::vector<uint8_t> raw = {seq, netfnLun, cmd};
  raw.insert(raw.end(), data, data + n);
  // The checksum covers the plain bytes, so it must be taken before escaping; it can itself turn
  // out to be a special byte and is escaped with the rest.
  raw.push_back(vmChecksum(raw.data(), raw.size()));
  std::vector<uint8_t> out;
  out.reserve(raw.size() * 2 + 1);
  for (uint8_t b : raw) addByte(out, b);
  out.push_back(kMsgEnd);
  return out;
}

std::vector<uint8_t> encodeCommand(uint8_t code, const std::vector<uint8_t>& operands) {
  std::vector<uint8_t> out;
  addByte(out, code);
  for (uint8_t b : operands) addByte(out, b);
  out.push_back(kCmdEnd);
  return out;
}

void QemuBridge::reset() {
  decoder_ = VmFrameDecoder();
  globalEnables_ = 0;
  irqEnabled_ = false;
  pending_ = -1;
}

QemuBridge::Output QemuBridge::fromQemu(const uint8_t* p, size_t n) {
  Output out;
  unsigned before = decoder_.dropped();
  decoder_.feed(p, n, [&](const VmFrame& f) {
    if (f.command) {
      onCommand(f.body, out);
    } else {
      onMessage(f.body, out);
    }
  });
  if (decoder_.dropped() != before) out.log.push_back("dropped a malformed frame from QEMU");
  return out;
}

void QemuBridge::onCommand(const std::vector<uint8_t>& body, Output& out) {
  char line[64];
  switch (body[0]) {
    case kCmdVersion:
    case kCmdCapabilities:
      snprintf(line, sizeof line, "QEMU %s 0x%02X",
               body[0] == kCmdVersion ? "version" : "capabilities", body.size() > 1 ? body[1] : 0);
      out.log.push_back(line);
      break;
    // Unlike reset(), this keeps decoder_: the call comes from inside its feed(), and a fresh
    // decoder would zero the drop count that fromQemu compares.
    case kCmdReset:
      // The machine was reset: its driver starts over with interrupts off.
      globalEnables_ = 0;
      irqEnabled_ = false;
      pending_ = -1;
      out.log.push_back("QEMU reset");
      break;
    default:
      snprintf(line, sizeof line, "QEMU control command 0x%02X ignored", body[0]);
      out.log.push_back(line);
      break;
  }
}

void QemuBridge::onMessage(const std::vector<uint8_t>& body, Output& out) {
  // seq, netfn/lun, cmd, checksum at the least.
  if (body.size() < 4) {
    out.log.push_back("dropped a short message from QEMU");
    return;
  }
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) {
    out.log.push_back("dropped a message with a bad checksum from QEMU");
    return;
  }
  uint8_t seq = body[0], netfnLun = body[1], cmd = body[2];
  std::vector<uint8_t> data(body.begin() + 3, body.end() - 1);
  uint8_t netfn = netfnLun >> 2;

  if (netfn == kNetfnApp && (cmd == kSetGlobalEnables || cmd == kGetGlobalEnables ||
                             cmd == kClearMessageFlags || cmd == kGetMessageFlags)) {
    answerLocally(seq, netfnLun, cmd, data, out);
    return;
  }
  if (data.size() > QEV_SIM_WIRE_MAX_DATA) {  // cannot happen within kMaxFrame; kept for safety
    out.log.push_back("dropped an oversized request from QEMU");
    return;
  }
  qev_sim_wire w;
  memset(&w, 0, sizeof w);
  w.magic = QEV_SIM_WIRE_MAGIC;
  w.recv_type = 0;
  w.addr_type = kSystemInterfaceAddrType;
  w.channel = kBmcChannel;
  w.lun = netfnLun & 3u;
  w.msgid = seq;
  w.netfn = netfn;
  w.cmd = cmd;
  w.data_len = static_cast<uint16_t>(data.size());
  if (!data.empty()) memcpy(w.data, data.data(), data.size());
  out.toSimulator.push_back(w);
  // Only the latest forwarded request is remembered. If seq 5 is followed by seq 6 before an
  // answer, a response with msgid 5 is dropped as late. Requests answered locally leave pending_
  // alone.
  pending_ = seq;
  pendingNetfnLun_ = netfnLun;
  out.log.push_back(hexLine("request", seq, netfnLun, cmd, data.size()));
}

void QemuBridge::answerLocally(uint8_t seq, uint8_t netfnLun, uint8_t cmd,
                               const std::vector<uint8_t>& data, Output& out) {
  std::vector<uint8_t> rsp;
  switch (cmd) {
    case kSetGlobalEnables:
      // A wrong length leaves globalEnables_ as it was, and the error code also keeps the
      // interrupt command below from being sent.
      if (data.size() != 1) {
        rsp = {kCcLengthInvalid};
        break;
      }
      globalEnables_ = data[0];
      rsp = {kCcOk};
      break;
    case kGetGlobalEnables:
      rsp = {kCcOk, globalEnables_};
      break;
    case kClearMessageFlags:
      rsp = {kCcOk};
      break;
    case kGetMessageFlags:
      rsp = {kCcOk, 0x00};  // nothing queued: no event buffer, no receive queue
      break;
  }
  // The response uses the request's netfn plus one and the same lun: 0x18 (netfn 6, lun 0) becomes
  // 0x1C.
  uint8_t rspNetfnLun = static_cast<uint8_t>(((netfnLun >> 2) + 1) << 2 | (netfnLun & 3u));
  std::vector<uint8_t> frame = encodeMessage(seq, rspNetfnLun, cmd, rsp.data(), rsp.size());
  out.toQemu.insert(out.toQemu.end(), frame.begin(), frame.end());
  out.log.push_back(hexLine("answered locally", seq, netfnLun, cmd, data.size()));

  // Follow the receive-message-queue interrupt bit: without the interrupt the driver only
  // notices each answer on its next poll tick.
  bool want = (globalEnables_ & kRecvMsgIntrBit) != 0;
  if (cmd == kSetGlobalEnables && rsp[0] == kCcOk) {  // every time: QEMU may have been reset apart
    irqEnabled_ = want;
    std::vector<uint8_t> c = encodeCommand(want ? kCmdEnableIrq : kCmdDisableIrq);
    out.toQemu.insert(out.toQemu.end(), c.begin(), c.end());
    out.log.push_back(want ? "interrupt enabled" : "interrupt disabled");
  }
}

QemuBridge::Output QemuBridge::fromSimulator(const void* dgram, size_t len) {
  Output out;
  qev_sim_wire w;
  memset(&w, 0, sizeof w);
  if (len < QEV_SIM_WIRE_SIZE(0) || len > sizeof w) {
    out.log.push_back("dropped a datagram of bad size from the simulator");
    return out;
  }
  memcpy(&w, dgram, len);
  // data_len must agree exactly with the received length and be at least 1, because the first data
  // byte is the completion code, read for the log line below.
  if (w.magic != QEV_SIM_WIRE_MAGIC || w.data_len > QEV_SIM_WIRE_MAX_DATA ||
      len != QEV_SIM_WIRE_SIZE(w.data_len) || w.data_len < 1) {
    out.log.push_back("dropped a malformed response from the simulator");
    return out;
  }
  if (pending_ < 0 || w.msgid != pending_) {
    // QEMU gave up on that request already (it answers 0xC3 itself after its time-out).
    out.log.push_back("dropped a late response from the simulator");
    return out;
  }
  uint8_t seq = static_cast<uint8_t>(pending_);
  // The netfn is taken from the datagram unchanged, while the lun comes from the stored request;
  // w.lun is not consulted.
  uint8_t netfnLun = static_cast<uint8_t>((w.netfn << 2) | (pendingNetfnLun_ & 3u));
  std::vector<uint8_t> frame = encodeMessage(seq, netfnLun, w.cmd, w.data, w.data_len);
  out.toQemu.insert(out.toQemu.end(), frame.begin(), frame.end());
  // Clearing pending_ makes a duplicate of this response count as late.
  pending_ = -1;
  char line[64];
  snprintf(line, sizeof line, "response seq=%u cc=0x%02X len=%u", seq, w.data[0],
           static_cast<unsigned>(w.data_len));
  out.log.push_back(line);
  return out;
}

}  // namespace qevsim
