// IPMITextCommand: the wire format of a management-controller text command, both ends of it, as
// pure functions of their bytes.
//
// A text command is a name (at most 19 characters) and a text argument. The argument travels as
// a stream of its characters followed by one NUL, cut into requests of exactly 60 bytes
// (net function 0x3A, command 0x80), zero-padded:
//   first fragment   0-1  0            2  20 (the name field's size)   3-22  name, NUL-padded
//                    23-26  stream length (u32, little-endian)        27-59  stream bytes 0-32
//   later fragments  0-1  the token of the previous response (u16 LE)   2  0
//                    3-59  the next 57 stream bytes
// Each fragment is answered by 4 bytes after the completion code:
//   0  transfer status (0, 1 and 2 let the transfer go on; above 2 ends it)
//   1-2  the token (u16 LE) that the next fragment carries back      3  exit status
//
// The host side (the transport, core/ipmi/IPMIUtils.cpp) builds fragment i with
// encodeTextFragment and reads each answer with readTextStatus. The controller side (the
// simulator sim/bmcsim and the in-process controller of the unit tests) reassembles the
// fragments with TextCommandDecoder. This unit depends on the C++ standard library alone, so
// programs outside libqev can build it into themselves.
//
// Thread-safety: the free functions share no state. A decoder is used by one thread at a time.
#ifndef QEV_CORE_IPMI_IPMITEXTCOMMAND_H
#define QEV_CORE_IPMI_IPMITEXTCOMMAND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ipmi {

constexpr size_t kTextFragmentSize = 60;
constexpr size_t kTextNameField = 20;          // bytes 3-22: at most 19 characters and a NUL
constexpr size_t kTextFirstStreamOffset = 27;  // first fragment: stream bytes from here
constexpr size_t kTextFirstStreamBytes = 33;
constexpr size_t kTextLaterStreamOffset = 3;  // later fragments
constexpr size_t kTextLaterStreamBytes = 57;
constexpr size_t kTextStatusSize = 4;  // the answer after the completion code
constexpr uint8_t kTextLastGoodStatus = 2;

// True when name fits the name field (at most 19 characters, no NUL) and the stream length
// (text length + 1) fits 32 bits.
bool isEncodableTextCommand(const std::string& name, size_t textLength);

// The number of fragments of a text of textLength characters: 1 when the stream (text + NUL) is
// at most 33 bytes, else 1 + ceil((stream - 33) / 57).
size_t textFragmentCount(size_t textLength);

// Writes fragment `index` (0 = first) of the command into out (60 bytes). token is the value of
// bytes 1-2 of the previous answer and is ignored for the first fragment. False, with out
// zeroed, when the command is not encodable or index is not below textFragmentCount.
bool encodeTextFragment(const std::string& name, const std::string& text, size_t index,
                        uint16_t token, uint8_t* out);

// One answer to a fragment.
struct TextStatus {
  uint8_t transferStatus = 0;
  uint16_t token = 0;
  uint8_t exitStatus = 0;
};

// Reads the answer bytes that follow the completion code; false when fewer than 4 arrived.
bool readTextStatus(const uint8_t* answer, size_t length, TextStatus& status);

// True when the transfer may go on after this transfer status (0, 1 or 2).
inline bool textTransferGoesOn(uint8_t transferStatus) {
  return transferStatus <= kTextLastGoodStatus;
}

// Writes an answer (4 bytes) into out.
void encodeTextStatus(const TextStatus& status, uint8_t* out);

// The controller side: reassembles the fragments of one peer's text commands.
class TextCommandDecoder {
 public:
  enum Outcome {
    kMore,      // fragment taken, more expected (answer transfer status 1)
    kComplete,  // the stream is whole: command() holds it (answer 0)
    kRejected,  // wrong size, out of order, a wrong token or an empty stream (answer 3)
    kTooLong,   // the stream would exceed the decoder's limit (answer 8)
  };
  struct Command {
    std::string name;
    std::string text;  // the stream without its final NUL
    uint32_t streamLength = 0;
    int fragments = 0;
  };

  TextCommandDecoder() = default;
  explicit TextCommandDecoder(uint32_t maxStreamLength) : maxStreamLength_(maxStreamLength) {}

  // One fragment as received. A first fragment (byte 2 = 20) always starts a new transfer; a
  // later one must carry the token set with expectToken and belong to a transfer in progress.
  // Any outcome but kMore ends the transfer.
  Outcome feed(const uint8_t* data, size_t length);
  // The token the next fragment must carry back (the one just sent in the answer).
  void expectToken(uint16_t token) { token_ = token; }
  // Drops the transfer in progress (the controller answered with an error of its own).
  void abandon() { inTransfer_ = false; }

  bool inTransfer() const { return inTransfer_; }
  // The command being received, or the last one completed.
  const Command& command() const { return cmd_; }

 private:
  uint32_t maxStreamLength_ = 0xFFFFFFFFu;
  bool inTransfer_ = false;
  uint16_t token_ = 0;
  Command cmd_;
};

}  // namespace ipmi

#endif  // QEV_CORE_IPMI_IPMITEXTCOMMAND_H
