// Test doubles for the client: a captured output stream and a fake daemon on a request pipe of a
// temporary directory, which records every request packet and answers with a chosen status.
//
// FakeDaemon puts every path under a temporary directory (support/layout.h) with its own pipes
// "<dir>/req" and "<dir>/r<pid>", and restores the previous layout when it goes; its thread
// polls the request pipe until the destructor stops it. Output replaces the client's output
// stream while it lives.
#ifndef QEV_TESTS_SUPPORT_CLI_FIXTURE_H
#define QEV_TESTS_SUPPORT_CLI_FIXTURE_H

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/qevCli.h"
#include "core/qevMessagePacket.h"
#include "support/layout.h"

namespace qevclitest {

class Output {
 public:
  Output() : f_(open_memstream(&buf_, &size_)) { qev::testing::setCliOutput(f_); }
  ~Output() {
    qev::testing::setCliOutput(nullptr);
    fclose(f_);
    free(buf_);
  }
  std::string text() {
    fflush(f_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
  FILE* f_;
};

struct Request {
  uint16_t code;
  uint32_t payloadLength;
  int32_t pid;
  std::string text;
  bool nulAfterText;
  mode_t replyPipeMode;  // permission bits of the reply pipe when the request arrived
};

class FakeDaemon {
 public:
  std::atomic<int> status{0};
  std::atomic<bool> answer{true};

  // listen false: the request pipe exists but nobody reads it (a daemon that is gone).
  explicit FakeDaemon(bool listen = true) {
    request_ = dir_ + "/req";
    replyBase_ = dir_ + "/r";
    paths_.change([this](qev::Layout& l) {
      l.requestPipe = request_;
      l.replyPipeBase = replyBase_;
    });
    clientPipeName[0] = '\0';
    mkfifo(request_.c_str(), 0600);
    if (!listen) return;
    fd_ = open(request_.c_str(), O_RDWR | O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    qevCliRemoveReplyPipe();
    clientPipeName[0] = '\0';
    qev::testing::setCliReplyWaitMillis(0);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::string dir() const { return dir_; }
  std::string requestPipe() const { return request_; }
  std::string replyPipe() const { return replyBase_ + std::to_string(getpid()); }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      _QEV_MESSAGE_PACKET packet;
      if (qevReadPacket(fd_, &packet) != 1) continue;
      Request r;
      r.code = packet.header.messageCode;
      r.payloadLength = packet.header.payloadLength;
      r.pid = packet.clientPID;
      r.text = qevPayloadText(&packet);
      r.nulAfterText = r.payloadLength < QEV_PAYLOAD_SIZE && packet.payload[r.payloadLength] == 0;
      const std::string reply = replyBase_ + std::to_string(packet.clientPID);
      struct stat st {};
      r.replyPipeMode = lstat(reply.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
      {
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(r);
      }
      if (!answer) continue;
      _QEV_MESSAGE_PACKET out;
      qevBuildReply(&out, static_cast<uint64_t>(status.load()));
      qevWritePipe(reply.c_str(), &out);
    }
  }

  qevtest::ScopedLayout paths_{"qevcli"};
  std::string dir_ = paths_.root(), request_, replyBase_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<Request> requests_;
};

// A complete event record with the given id; extra members are added as written (", ..."), and
// omit names a member to leave out, pad makes the whole text exactly that many bytes long when it
// is not 0.
inline std::string record(const std::string& id, const std::string& extra = "", size_t pad = 0,
                          const std::string& omit = "") {
  const std::pair<const char*, std::string> members[] = {{"EventTime", "\"2026-01-05 09:03:07\""},
                                                         {"HostName", "\"h\""},
                                                         {"ID", id},
                                                         {"IPv4Addresses", "[]"},
                                                         {"OSType", "104"},
                                                         {"OSVersion", "\"7\""},
                                                         {"Source", "\"QEV\""}};
  std::string head;
  for (const auto& m : members) {
    if (omit == m.first) continue;
    head += (head.empty() ? "{\"" : ",\"") + std::string(m.first) + "\":" + m.second;
  }
  head += extra;
  if (pad == 0) return head + "}";
  const std::string padHead = ",\"Pad\":\"";
  size_t fixed = head.size() + padHead.size() + 2;
  return head + padHead + std::string(pad > fixed ? pad - fixed : 0, 'x') + "\"}";
}

}  // namespace qevclitest

#endif  // QEV_TESTS_SUPPORT_CLI_FIXTURE_H
