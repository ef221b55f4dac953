// qevMessagePacket: the packet format and the named-pipe functions shared by the daemon's request
// server and the command-line client (which builds its own copy of this file and its .cpp; they
// depend only on the foundation's logger).
//
// One exchange: the client creates its reply pipe qev::layout().replyPipeBase + "<pid>"
// ("/var/run/yoxqevcli<pid>"), writes one request packet into the daemon's request pipe
// qev::layout().requestPipe ("/var/run/yoxqev") and reads one reply packet from its reply
// pipe. Every packet is exactly 4096 bytes, the pipe's atomic write size, so packets from several
// clients never interleave. A read or write counts only when it moves the whole packet.
//
// Layout (packed, little-endian, built in a zeroed buffer):
//   0      header.headerLength   9
//   3-4    header.messageCode    256 JSON record, 257 JSON file, 258 test event, 0 reply
//   5-8    header.payloadLength  request: text length without the NUL; reply: 8
//   9-12   clientPID             request: the client's process id; reply: 0
//   17-    payload               request: NUL-terminated text (at most 4078 characters);
//                                reply: the status as an unsigned 64-bit number (0 taken, 1 not)
//
// Pipes are FIFOs of mode 0600 owned by the user who created them; they are opened without
// following symbolic links, and a path that is not a FIFO is never read or written.
//
// Thread-safety: the functions share no state; call them from any thread.
#ifndef QEV_CORE_QEVMESSAGEPACKET_H
#define QEV_CORE_QEVMESSAGEPACKET_H

#include <cstddef>
#include <cstdint>
#include <string>

enum QEV_MESSAGE_CODE : uint16_t {
  MSG_RESPONSE = 0,
  MSG_JSON_PACKET = 256,
  MSG_JSON_FILE = 257,
  MSG_TEST_EVENT_ID = 258,
};

constexpr size_t QEV_PACKET_SIZE = 4096;
constexpr size_t QEV_PAYLOAD_SIZE = 4079;
constexpr size_t QEV_MAX_REQUEST_TEXT = QEV_PAYLOAD_SIZE - 1;  // 4078 characters and a NUL
constexpr size_t kPipeNameSize = 50;

#pragma pack(push, 1)
struct _QEV_MESSAGE_HEADER {
  uint8_t headerLength;
  uint8_t reserved1[2];
  uint16_t messageCode;
  uint32_t payloadLength;
};

struct _QEV_MESSAGE_PACKET {
  _QEV_MESSAGE_HEADER header;
  int32_t clientPID;
  uint8_t reserved2[4];
  char payload[QEV_PAYLOAD_SIZE];
};
#pragma pack(pop)

static_assert(sizeof(_QEV_MESSAGE_HEADER) == 9, "header is 9 bytes");
static_assert(sizeof(_QEV_MESSAGE_PACKET) == QEV_PACKET_SIZE, "packet is 4096 bytes");
static_assert(offsetof(_QEV_MESSAGE_PACKET, clientPID) == 9, "clientPID at byte 9");
static_assert(offsetof(_QEV_MESSAGE_PACKET, payload) == 17, "payload at byte 17");

// Creates a FIFO of mode 0600 (whatever the umask) at path. False when anything exists there
// already (left untouched) or the FIFO cannot be made.
bool qevCreatePipe(const char* path);

// Opens the FIFO at path for reading (waiting for a writer), reads one whole packet into packet
// and closes it. False when the path is not a FIFO, cannot be opened, or fewer than 4096 bytes
// arrive; packet is then zeroed.
bool qevReadPipe(const char* path, _QEV_MESSAGE_PACKET* packet);

// Opens the FIFO at path for writing without blocking, waiting at most readerWaitMillis for a
// reader to appear, writes the whole packet and closes it. False when the path is not a FIFO, no
// reader came in time, or the packet could not be written whole (a full pipe is retried for at
// most kWriterWaitMillis). Never blocks for ever. A reply goes to a client that opened its reply
// pipe for reading before it sent its request: without a reader the client is gone, and the
// daemon passes 0 (kNoReaderWait) to give up at once.
constexpr int kWriterWaitMillis = 5000;
constexpr int kNoReaderWait = 0;
bool qevWritePipe(const char* path, const _QEV_MESSAGE_PACKET* packet,
                  int readerWaitMillis = kWriterWaitMillis);

// The test-event owner of an event id: 1 the request server (708), else the owner of the row of
// core/qevManagedResources.h that lists the id: 2 host manager (356, 359, 360, 434, 435),
// 3 Ethernet manager (678, 680), 4 Fibre Channel manager (383-386, 388, 390), 5 storage manager
// (397, 398, 538-540, 681, 683, 1179-1183); -1 not a test event.
int getEventType(int eventId);

// The reply-pipe name of a client, as the client creates it and the daemon answers on it:
// qev::layout().replyPipeBase followed by pid in decimal; empty when pid is not positive.
std::string qevReplyPipeName(int pid);
// The same into buf: false (and buf empty) when pid is not positive or the name does not fit into
// size bytes.
bool qevReplyPipeName(int pid, char* buf, size_t size);

// Fills a zeroed packet: header length 9, the code, the text (cut to QEV_MAX_REQUEST_TEXT) with
// its length, and pid. Used by the client for requests.
void qevBuildRequest(_QEV_MESSAGE_PACKET* packet, uint16_t code, const std::string& text,
                     int32_t pid);
// Fills a zeroed reply packet carrying status.
void qevBuildReply(_QEV_MESSAGE_PACKET* packet, uint64_t status);
// The status of a reply (its lower 32 bits, as the client reads it).
uint32_t qevReplyStatus(const _QEV_MESSAGE_PACKET* packet);
// The payload text of a packet: up to its first NUL, never beyond the packet.
std::string qevPayloadText(const _QEV_MESSAGE_PACKET* packet);

// Reads one packet from an open descriptor (blocking or not) in one read: a packet is one atomic
// write of 4096 bytes. Returns 1 when a whole packet was read, 0 when nothing was available
// (EAGAIN), -1 on a read error (errno kept), -2 when the read ended the data or brought fewer
// than 4096 bytes: those are dropped at once and never joined with what a later writer sends.
// EINTR is retried. readFn replaces read(2) (for tests of the failure paths); nullptr means
// read(2).
using qevReadFn = long (*)(int fd, void* buf, unsigned long count);
int qevReadPacket(int fd, _QEV_MESSAGE_PACKET* packet, qevReadFn readFn = nullptr);

#endif  // QEV_CORE_QEVMESSAGEPACKET_H
