// Feeds arbitrary bytes through the request pipe reader and handles every whole packet as the
// request server does (test-event requests and event records).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/qevMessagePacket.h"
#include "core/qevServer.h"
#include "fuzz/core/harness_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qevfuzz::FakePlatform platform;
  if (size > 3 * QEV_PACKET_SIZE) size = 3 * QEV_PACKET_SIZE;  // within the pipe's capacity
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
  if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  close(fds[1]);  // a packet cut short ends at the end of the data
  for (;;) {
    _QEV_MESSAGE_PACKET packet;
    memset(&packet, 0, sizeof(packet));
    if (qevReadPacket(fds[0], &packet) != 1) break;
    std::string text = qevPayloadText(&packet);
    if (packet.header.messageCode == MSG_TEST_EVENT_ID) {
      std::vector<char> copy(text.begin(), text.end());
      copy.push_back('\0');
      sendTestEventWithEventId(copy.data());
    } else {
      qevHandleEventRecord(text);
    }
  }
  close(fds[0]);
  return 0;
}
