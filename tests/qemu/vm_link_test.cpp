/*
 * Exercises the link between QEMU's escaped byte stream and the simulator's datagrams from both
 * ends, without a socket or a virtual machine. Decoder tests feed raw bytes and compare the
 * frames; encoder tests decode their own output again. Bridge tests pass encoded requests to
 * fromQemu, answer them with hand-built wire records through fromSimulator, and look at the bytes,
 * records and log lines that come out. A bridge remembers the pending request and the global
 * enables between calls, so the order of calls inside a test matters.
 */
#include "sim/qemu/vm_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qevsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Uses a new decoder for each call, so a frame cut off at the end of one buffer is not continued
// by the next call.
std::vector<VmFrame> decodeAll(const Bytes& b, unsigned* dropped = nullptr) {
  VmFrameDecoder d;
  std::vector<VmFrame> out;
  d.feed(b.data(), b.size(), [&](const VmFrame& f) { out.push_back(f); });
  if (dropped) *dropped = d.dropped();
  return out;
}

// A request frame as QEMU writes it: seq, netfn<<2|lun, cmd, data, checksum, end.
Bytes request(uint8_t seq, uint8_t netfn, uint8_t cmd, const Bytes& data) {
  return encodeMessage(seq, static_cast<uint8_t>(netfn << 2), cmd, data.data(), data.size());
}

// Clears the whole record first, so that fields not set here are zero. The data must fit the
// record's array; an answer's netfn is the request's plus one, as 0x3B for 0x3A.
qev_sim_wire response(int64_t msgid, uint8_t netfn, uint8_t cmd, const Bytes& data) {
  qev_sim_wire w;
  memset(&w, 0, sizeof w);
  w.magic = QEV_SIM_WIRE_MAGIC;
  w.recv_type = 1;
  w.msgid = msgid;
  w.netfn = netfn;
  w.cmd = cmd;
  w.data_len = static_cast<uint16_t>(data.size());
  if (!data.empty()) memcpy(w.data, data.data(), data.size());
  return w;
}

TEST(VmFrameDecoder, FramesFromByteTable) {
  struct Case {
    const char* what;
    Bytes in;
    std::vector<std::pair<bool, Bytes>> frames;  // (command, body)
    unsigned dropped;
  };
  // An escaped byte travels with bit 4 set, so 0xB1 after the escape stands for 0xA1. The decoder
  // passes bodies on without testing their checksum: the escaped one does not sum to zero and is
  // still a frame. That test is the bridge's.
  const Case cases[] = {
      // clang-format off
      {"message", {0x01, 0x18, 0x01, 0xE6, kMsgEnd}, {{false, {0x01, 0x18, 0x01, 0xE6}}}, 0},
      {"command", {kCmdVersion, 0x01, kCmdEnd}, {{true, {kCmdVersion, 0x01}}}, 0},
      {"escaped specials", {kEscape, 0xB0, kEscape, 0xB1, kEscape, 0xBA, 0x07, kMsgEnd}, {{false, {kMsgEnd, kCmdEnd, kEscape, 0x07}}}, 0},
      {"two frames, empty frames skipped", {kMsgEnd, 0x05, kCmdEnd, kCmdEnd, 0x08, 0x14, kCmdEnd}, {{true, {0x05}}, {true, {0x08, 0x14}}}, 0},
      {"end inside an escape drops the frame, the next survives", {0x01, kEscape, kMsgEnd, 0x09, kCmdEnd}, {{true, {0x09}}}, 1},
      // clang-format on
  };
  for (const Case& c : cases) {
    unsigned dropped = 0;
    std::vector<VmFrame> got = decodeAll(c.in, &dropped);
    ASSERT_EQ(got.size(), c.frames.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].command, c.frames[i].first) << c.what;
      EXPECT_EQ(got[i].body, c.frames[i].second) << c.what;
    }
    EXPECT_EQ(dropped, c.dropped) << c.what;
  }
}

TEST(VmFrameDecoder, SplitFeedsAndOverflowRecovery) {
  // Each of the 60 data bytes equals the end mark, so each takes two bytes on the line but one in
  // the decoded body: 3 header bytes, 60 data bytes and the checksum.
  Bytes frame = request(0x22, 0x3A, 0x80, Bytes(60, kMsgEnd));  // every data byte escaped
  VmFrameDecoder d;
  std::vector<VmFrame> got;
  // One byte per call puts the escape and the byte it protects into different calls, so the
  // decoder has to carry that state over.
  for (uint8_t b : frame) d.feed(&b, 1, [&](const VmFrame& f) { got.push_back(f); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 3u + 60u + 1u);

  // The whole overlong run counts as one dropped frame. Its end mark brings the decoder back in
  // step, and the short command after it must arrive intact.
  Bytes huge(kMaxFrame + 10, 0x11);
  huge.push_back(kMsgEnd);
  huge.insert(huge.end(), {0x04, kCmdEnd});
  unsigned dropped = 0;
  std::vector<VmFrame> after = decodeAll(huge, &dropped);
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].body, Bytes({0x04}));
}

TEST(VmEncode, ChecksumCoversSequenceAndEscapesSpecials) {
  // 0xA1 as the command and a checksum that lands on a special byte must both be escaped.
  for (unsigned seq = 0; seq < 256; ++seq) {
    Bytes data = {0x00, kEscape};
    Bytes enc = encodeMessage(static_cast<uint8_t>(seq), 0x1C, kCmdEnd, data.data(), data.size());
    std::vector<VmFrame> f = decodeAll(enc);
    ASSERT_EQ(f.size(), 1u);
    uint8_t sum = 0;
    for (uint8_t b : f[0].body) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0) << seq;
    EXPECT_EQ(f[0].body[0], seq);
    EXPECT_EQ(f[0].body[2], kCmdEnd);
  }
  // Commands carry neither sequence number nor checksum, just the byte and its end mark.
  EXPECT_EQ(encodeCommand(kCmdEnableIrq), Bytes({kCmdEnableIrq, kCmdEnd}));
}

TEST(QemuBridge, ForwardsRequestAndRelaysAnswer) {
  QemuBridge b;
  Bytes data = {0x01, 0x02, 0x03};
  Bytes req = request(0x41, 0x3A, 0x80, data);
  QemuBridge::Output o = b.fromQemu(req.data(), req.size());
  EXPECT_TRUE(o.toQemu.empty());
  ASSERT_EQ(o.toSimulator.size(), 1u);
  const qev_sim_wire& w = o.toSimulator[0];
  EXPECT_EQ(w.magic, QEV_SIM_WIRE_MAGIC);
  EXPECT_EQ(w.addr_type, 0x0C);
  EXPECT_EQ(w.channel, 0x0F);
  // QEMU's sequence number becomes the message id, which is how the answer is matched to its
  // request later.
  EXPECT_EQ(w.msgid, 0x41);
  // The netfn arrives shifted by two above the lun, 0x3A as 0xE8, and is shifted back for the
  // simulator.
  EXPECT_EQ(w.netfn, 0x3A);
  EXPECT_EQ(w.cmd, 0x80);
  ASSERT_EQ(w.data_len, 3u);
  EXPECT_EQ(Bytes(w.data, w.data + 3), data);

  qev_sim_wire r = response(0x41, 0x3B, 0x80, {0x00, 0x01, 0x34, 0x12, 0x00});
  o = b.fromSimulator(&r, QEV_SIM_WIRE_SIZE(r.data_len));
  std::vector<VmFrame> f = decodeAll(o.toQemu);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_FALSE(f[0].command);
  // The last byte is compared with itself to make the lengths equal; whether the checksum is right
  // is shown by the sum below.
  EXPECT_EQ(f[0].body, Bytes({0x41, 0x3B << 2, 0x80, 0x00, 0x01, 0x34, 0x12, 0x00,
                              static_cast<uint8_t>(f[0].body.back())}));
  uint8_t sum = 0;
  for (uint8_t x : f[0].body) sum = static_cast<uint8_t>(sum + x);
  EXPECT_EQ(sum, 0);

  // The same answer again is stale: nothing is pending any more.
  o = b.fromSimulator(&r, QEV_SIM_WIRE_SIZE(r.data_len));
  EXPECT_TRUE(o.toQemu.empty());
}

TEST(QemuBridge, DropsWhatIsMalformedOrLate) {
  QemuBridge b;
  // The first three bytes add up to 0x1A, so only 0xE6 would bring the sum to zero.
  Bytes bad = {0x01, 0x18, 0x01, 0x00, kMsgEnd};  // checksum wrong
  EXPECT_TRUE(b.fromQemu(bad.data(), bad.size()).toSimulator.empty());
  Bytes shortMsg = {0x01, 0x18, kMsgEnd};
  EXPECT_TRUE(b.fromQemu(shortMsg.data(), shortMsg.size()).toSimulator.empty());

  Bytes first = request(7, 0x06, 0x01, {});
  Bytes second = request(8, 0x06, 0x01, {});
  b.fromQemu(first.data(), first.size());
  // The newer request takes the place of the pending one, so from here on only an answer with id 8
  // is accepted.
  b.fromQemu(second.data(), second.size());  // QEMU timed out the first one meanwhile

  struct Case {
    const char* what;
    qev_sim_wire w;
    size_t len;
  };
  qev_sim_wire late = response(7, 0x07, 0x01, {0x00});
  qev_sim_wire badMagic = response(8, 0x07, 0x01, {0x00});
  badMagic.magic = 0;
  qev_sim_wire noCc = response(8, 0x07, 0x01, {});
  // The length is raised after the record is built, so nothing is copied beyond the array. The
  // case passes the full record size, which leaves the limit on data_len as the reason to drop it.
  qev_sim_wire overLong = response(8, 0x07, 0x01, {0x00});
  overLong.data_len = QEV_SIM_WIRE_MAX_DATA + 1;
  qev_sim_wire sizeMismatch = response(8, 0x07, 0x01, {0x00, 0x01});
  const Case cases[] = {
      {"late answer to an earlier request", late, QEV_SIM_WIRE_SIZE(1)},
      {"bad magic", badMagic, QEV_SIM_WIRE_SIZE(1)},
      {"no completion code", noCc, QEV_SIM_WIRE_SIZE(0)},
      {"data length above the maximum", overLong, sizeof(qev_sim_wire)},
      {"datagram shorter than its data length", sizeMismatch, QEV_SIM_WIRE_SIZE(1)},
      {"shorter than a header", late, 4},
  };
  // Besides being dropped with a log line, none of these may use up the pending request: the good
  // answer after the loop still has to get through.
  for (const Case& c : cases) {
    QemuBridge::Output o = b.fromSimulator(&c.w, c.len);
    EXPECT_TRUE(o.toQemu.empty()) << c.what;
    EXPECT_FALSE(o.log.empty()) << c.what;
  }
  qev_sim_wire good = response(8, 0x07, 0x01, {0x00});
  EXPECT_EQ(decodeAll(b.fromSimulator(&good, QEV_SIM_WIRE_SIZE(1)).toQemu).size(), 1u);
}

TEST(QemuBridge, GlobalEnablesDriveTheInterrupt) {
  QemuBridge b;
  // The bridge answers these commands itself, so nothing may reach the simulator.
  auto send = [&](uint8_t seq, uint8_t cmd, const Bytes& data) {
    Bytes r = request(seq, 0x06, cmd, data);
    QemuBridge::Output o = b.fromQemu(r.data(), r.size());
    EXPECT_TRUE(o.toSimulator.empty());
    return decodeAll(o.toQemu);
  };
  std::vector<VmFrame> f = send(1, 0x2F, {});
  ASSERT_EQ(f.size(), 1u);
  // Cuts off the sequence number and the checksum, leaving netfn, command, completion code 0 and
  // the enables, which start at 0.
  EXPECT_EQ(Bytes(f[0].body.begin() + 1, f[0].body.end() - 1),
            Bytes({0x07 << 2, 0x2F, 0x00, 0x00}));

  f = send(2, 0x2E, {0x0D});  // receive-queue interrupt on
  // The answer comes first, then a command frame that switches the interrupt. Bit 0 decides: 0x0D
  // has it set, and 0x0C below has it clear and switches it off.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].body[3], 0x00);
  EXPECT_TRUE(f[1].command);
  EXPECT_EQ(f[1].body, Bytes({kCmdEnableIrq}));
  EXPECT_TRUE(b.irqEnabled());

  f = send(3, 0x2F, {});
  // Byte 3 of a body is the completion code, so the stored enables are read back from byte 4.
  EXPECT_EQ(f[0].body[4], 0x0D);

  f = send(5, 0x2E, {0x0C});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].body, Bytes({kCmdDisableIrq}));

  f = send(6, 0x2E, {});
  EXPECT_EQ(f[0].body[3], 0xC7);  // wrong length
  f = send(7, 0x31, {});
  EXPECT_EQ(Bytes(f[0].body.begin() + 3, f[0].body.end() - 1), Bytes({0x00, 0x00}));

  // Sets bit 0 again so that the reset has something to clear; after 0x0C the interrupt was
  // already off.
  send(8, 0x2E, {0x01});
  Bytes reset = encodeCommand(kCmdReset);
  b.fromQemu(reset.data(), reset.size());
  EXPECT_FALSE(b.irqEnabled());
  EXPECT_EQ(b.globalEnables(), 0);
}

}  // namespace
}  // namespace qevsim
