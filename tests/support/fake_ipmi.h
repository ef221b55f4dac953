// FakeIPMIController: an in-process management controller behind the IPMI device seam
// (core/ipmi/IPMIDevice.h), for unit tests of the transport and of everything that sends to the
// controller.
//
// It records every request as the driver would receive it (descriptor, address record bytes,
// message id, net function, command, data), answers like the simulator qev-bmcsim does, and
// reassembles the text commands (net function 0x3A, command 0x80) into commands() so that a test
// sees exactly what its code sent:
//   - a text-command fragment is answered with completion code 0 and 4 bytes: transfer status
//     (1 while more is expected, 0 once the command is complete), a 16-bit token (tokens(), all
//     different, both bytes non-zero) that the next fragment must carry back, exit status 0; a
//     fragment out of order or with a wrong token gets transfer status 3;
//   - the door bell (0x3A/0x81) is answered with doorBellText() ("NoRequest" by default), or once
//     with "WriteInventory" after armDoorBell();
//   - Get Device ID (0x06/0x01) with 15 bytes; anything else with completion code 0xC1 alone.
// A script of steps (script()) replaces the normal answer of the next requests, one step per
// request, in order: a transfer status, a completion code, raw response bytes, silence (the wait
// times out), or a failing send, wait or receive. failOpens() makes the next opens fail.
//
// Install it with ScopedIPMIDevice; the real device comes back when it goes out of scope. All
// members are thread-safe. Descriptors are numbers from 1000 up and are never real.
#ifndef QEV_TESTS_SUPPORT_FAKE_IPMI_H
#define QEV_TESTS_SUPPORT_FAKE_IPMI_H

#include <errno.h>
#include <json/json.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ipmi/IPMIDevice.h"
#include "core/ipmi/IPMITextCommand.h"
#include "support/scoped.h"

namespace qevtest {

class FakeIPMIController : public ipmi::IIPMIDevice {
 public:
  struct Request {
    int fd = -1;
    std::vector<uint8_t> addr;  // the address record as passed (addr_len bytes)
    long msgid = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    std::vector<uint8_t> data;
  };
  struct Command {
    std::string name;
    std::string text;  // the stream without its final NUL
    uint32_t streamLength = 0;
    int fragments = 0;
  };
  struct Step {
    enum Kind {
      kOk,
      kStatus,
      kCompletionCode,
      kRaw,
      kSilent,
      kSendFails,
      kWaitFails,
      kReceiveFails
    } kind = kOk;
    uint8_t status = 0, exitStatus = 0, code = 0;
    std::vector<uint8_t> raw;  // completion code included
    static Step ok() { return {}; }
    static Step transferStatus(uint8_t s, uint8_t exit = 0) {
      Step st;
      st.kind = kStatus;
      st.status = s;
      st.exitStatus = exit;
      return st;
    }
    static Step completionCode(uint8_t c) {
      Step st;
      st.kind = kCompletionCode;
      st.code = c;
      return st;
    }
    static Step rawResponse(std::vector<uint8_t> bytes) {
      Step st;
      st.kind = kRaw;
      st.raw = std::move(bytes);
      return st;
    }
    static Step silent() { return kindOnly(kSilent); }
    static Step sendFails() { return kindOnly(kSendFails); }
    static Step waitFails() { return kindOnly(kWaitFails); }
    static Step receiveFails() { return kindOnly(kReceiveFails); }

   private:
    static Step kindOnly(Kind k) {
      Step st;
      st.kind = k;
      return st;
    }
  };

  // --- scripting -------------------------------------------------------------------------------
  // Runs f on the sending thread at every request, before it is taken (a test that acts while a
  // text command is in progress); an empty f removes it. f must not call back into this fake.
  void onSend(std::function<void()> f) {
    std::lock_guard<std::mutex> g(m_);
    onSend_ = std::move(f);
  }
  void script(std::vector<Step> steps) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& s : steps) script_.push_back(std::move(s));
  }
  void failOpens(int count) {
    std::lock_guard<std::mutex> g(m_);
    failOpens_ = count;
  }
  void armDoorBell(int polls = 1) {
    std::lock_guard<std::mutex> g(m_);
    doorBell_ = polls;
  }
  void setDoorBellText(std::string text) {
    std::lock_guard<std::mutex> g(m_);
    idleText_ = std::move(text);
  }

  // --- what the code under test did ------------------------------------------------------------
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }
  // Text-command fragments only (net function 0x3A, command 0x80), in order.
  std::vector<std::vector<uint8_t>> fragments() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : requests_)
      if (r.netfn == 0x3A && r.cmd == 0x80) out.push_back(r.data);
    return out;
  }
  std::vector<Command> commands() {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
  }
  // The "MPEventGen" records received, parsed, in order (a null value for one that is not JSON).
  std::vector<Json::Value> events() {
    std::vector<Json::Value> out;
    for (const Command& c : commands()) {
      if (c.name != "MPEventGen") continue;
      Json::Value v;
      Json::CharReaderBuilder b;
      std::string errors;
      std::istringstream in(c.text);
      if (!Json::parseFromStream(b, in, &v, &errors)) v = Json::Value();
      out.push_back(v);
    }
    return out;
  }
  // Their "ID" members, in order.
  std::vector<int> eventIds() {
    std::vector<int> out;
    for (const Json::Value& e : events()) out.push_back(e["ID"].asInt());
    return out;
  }
  // The tokens handed out, in the order of the text-command responses.
  std::vector<uint16_t> tokens() {
    std::lock_guard<std::mutex> g(m_);
    return tokens_;
  }
  int opens() {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
  }
  int closes() {
    std::lock_guard<std::mutex> g(m_);
    return closes_;
  }
  // Descriptors opened and not yet closed.
  int openDescriptors() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(peers_.size());
  }
  std::vector<std::string> openedPaths() {
    std::lock_guard<std::mutex> g(m_);
    return paths_;
  }
  // Forgets what was recorded (requests, commands, tokens, paths), keeping the descriptors.
  void clearRecords() {
    std::lock_guard<std::mutex> g(m_);
    requests_.clear();
    commands_.clear();
    tokens_.clear();
    paths_.clear();
  }

  // --- IIPMIDevice -----------------------------------------------------------------------------
  int open(const char* path) override {
    std::lock_guard<std::mutex> g(m_);
    ++opens_;
    paths_.push_back(path ? path : "");
    if (failOpens_ > 0) {
      --failOpens_;
      errno = ENOENT;
      return -1;
    }
    int fd = nextFd_++;
    peers_[fd] = Peer{};
    return fd;
  }

  int send(int fd, ipmi_req& req) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(m_);
      hook = onSend_;
    }
    if (hook) hook();  // on the sender's thread, before the request is taken
    std::lock_guard<std::mutex> g(m_);
    auto it = peers_.find(fd);
    if (it == peers_.end()) {
      errno = EBADF;
      return -1;
    }
    Request r;
    r.fd = fd;
    if (req.addr && req.addr_len > 0) r.addr.assign(req.addr, req.addr + req.addr_len);
    r.msgid = req.msgid;
    r.netfn = req.msg.netfn;
    r.cmd = req.msg.cmd;
    if (req.msg.data && req.msg.data_len > 0)
      r.data.assign(req.msg.data, req.msg.data + req.msg.data_len);
    requests_.push_back(r);

    Step step;
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    }
    Peer& p = it->second;
    p.waitFails = p.receiveFails = false;
    p.pending.clear();
    switch (step.kind) {
      case Step::kSendFails:
        errno = EIO;
        return -1;
      case Step::kSilent:
        if (isText(r)) p.decoder.abandon();
        return 0;
      case Step::kWaitFails:
        p.waitFails = true;
        return 0;
      case Step::kReceiveFails:
        p.receiveFails = true;
        return 0;
      case Step::kCompletionCode:
        if (isText(r)) p.decoder.abandon();
        p.pending = {step.code};
        break;
      case Step::kRaw:
        if (isText(r)) p.decoder.abandon();
        p.pending = step.raw;
        break;
      default:
        p.pending = answer(p, r, step);
        break;
    }
    p.hasPending = true;
    p.msgid = r.msgid;
    p.netfn = r.netfn;
    p.reqCmd = r.cmd;
    return 0;
  }

  int wait(int fd, int /*timeoutMillis*/) override {
    std::lock_guard<std::mutex> g(m_);
    auto it = peers_.find(fd);
    if (it == peers_.end()) return -1;
    if (it->second.waitFails) return -1;
    if (it->second.hasPending || it->second.receiveFails) return 1;
    return 0;  // a silent controller: the bound runs out at once
  }

  int receive(int fd, ipmi_recv& recv) override {
    std::lock_guard<std::mutex> g(m_);
    auto it = peers_.find(fd);
    if (it == peers_.end()) {
      errno = EBADF;
      return -1;
    }
    Peer& p = it->second;
    if (p.receiveFails) {
      p.receiveFails = false;
      errno = EIO;
      return -1;
    }
    if (!p.hasPending) {
      errno = EAGAIN;
      return -1;
    }
    ipmi_system_interface_addr bmc;
    memset(&bmc, 0, sizeof bmc);
    bmc.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    bmc.channel = IPMI_BMC_CHANNEL;
    if (!recv.addr || recv.addr_len < sizeof bmc) {
      errno = EINVAL;  // the driver keeps the message
      return -1;
    }
    memcpy(recv.addr, &bmc, sizeof bmc);
    recv.addr_len = sizeof bmc;
    recv.recv_type = IPMI_RESPONSE_RECV_TYPE;
    recv.msgid = p.msgid;
    recv.msg.netfn = static_cast<unsigned char>(p.netfn + 1);
    recv.msg.cmd = p.reqCmd;
    size_t n = std::min<size_t>(p.pending.size(), recv.msg.data_len);
    if (n > 0 && recv.msg.data) memcpy(recv.msg.data, p.pending.data(), n);
    bool truncated = n < p.pending.size();
    recv.msg.data_len = static_cast<unsigned short>(n);
    p.hasPending = false;
    p.pending.clear();
    if (truncated) {
      errno = EMSGSIZE;
      return -1;
    }
    return 0;
  }

  void close(int fd) override {
    std::lock_guard<std::mutex> g(m_);
    ++closes_;
    peers_.erase(fd);
  }

 private:
  struct Peer {
    ipmi::TextCommandDecoder decoder;
    bool hasPending = false, waitFails = false, receiveFails = false;
    std::vector<uint8_t> pending;
    long msgid = 0;
    uint8_t netfn = 0, reqCmd = 0;
  };

  static bool isText(const Request& r) { return r.netfn == 0x3A && r.cmd == 0x80; }

  std::vector<uint8_t> answer(Peer& p, const Request& r, const Step& step) {
    if (isText(r)) return textFragment(p, r, step);
    if (r.netfn == 0x3A && r.cmd == 0x81) {
      std::string text = idleText_;
      if (doorBell_ > 0) {
        --doorBell_;
        text = "WriteInventory";
      }
      std::vector<uint8_t> out{0};
      out.insert(out.end(), text.begin(), text.end());
      return out;
    }
    if (r.netfn == 0x06 && r.cmd == 0x01)
      return {0x00, 0x20, 0x01, 0x01, 0x00, 0x02, 0x9F, 0x00,
              0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    return {0xC1};
  }

  // The reassembly is the controller side of the shared codec (core/ipmi/IPMITextCommand.h);
  // only the scripted answers and the tokens are this fake's own.
  std::vector<uint8_t> textFragment(Peer& p, const Request& r, const Step& step) {
    using Decoder = ipmi::TextCommandDecoder;
    Decoder::Outcome o = p.decoder.feed(r.data.data(), r.data.size());
    uint8_t status = o == Decoder::kRejected ? 3 : o == Decoder::kTooLong ? 8 : 1;
    uint8_t exitStatus = 0;
    bool refused = false;
    if (status == 1 && step.kind == Step::kStatus) {
      status = step.status;
      exitStatus = step.exitStatus;
      if (status > 2) {
        p.decoder.abandon();
        refused = true;
      }
    }
    if (o == Decoder::kComplete && !refused) {
      if (step.kind != Step::kStatus) status = 0;
      const Decoder::Command& c = p.decoder.command();
      commands_.push_back(Command{c.name, c.text, c.streamLength, c.fragments});
    }
    // Tokens with two distinct non-zero bytes, so a byte swap or a lost byte shows.
    ++tokenCount_;
    uint16_t token =
        static_cast<uint16_t>(0x1200 + 0x0100 * (tokenCount_ % 0xED) + 0x34 + (tokenCount_ % 0xCB));
    p.decoder.expectToken(token);
    tokens_.push_back(token);
    return {0x00, status, static_cast<uint8_t>(token & 0xFF), static_cast<uint8_t>(token >> 8),
            exitStatus};
  }

  std::function<void()> onSend_;
  std::mutex m_;
  std::map<int, Peer> peers_;
  std::deque<Step> script_;
  std::vector<Request> requests_;
  std::vector<Command> commands_;
  std::vector<uint16_t> tokens_;
  std::vector<std::string> paths_;
  std::string idleText_ = "NoRequest";
  int doorBell_ = 0;
  int failOpens_ = 0;
  int opens_ = 0, closes_ = 0;
  int nextFd_ = 1000;
  unsigned tokenCount_ = 0;
};

using ScopedIPMIDevice = Scoped<ipmi::IIPMIDevice, ipmi::setDevice>;

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_FAKE_IPMI_H
