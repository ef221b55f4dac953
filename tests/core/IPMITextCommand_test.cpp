// The text command's codec: fragments byte for byte, the answer bytes, and the controller-side
// decoder fed with the encoder's own output and with hostile fragments.
#include "core/ipmi/IPMITextCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fragment = std::vector<uint8_t>;
using ipmi::TextCommandDecoder;

// The letters depend on the position, and neither 33 nor 57, the text bytes a fragment holds, is a
// multiple of 26. A dropped or repeated fragment therefore shifts the letters and shows up in a
// comparison.
std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

Fragment encode(const std::string& name, const std::string& t, size_t i, uint16_t token) {
  // The buffer starts as 0xEE, so a match with zero-filled expectations shows that the encoder
  // writes all 60 bytes, padding included.
  Fragment f(60, 0xEE);
  EXPECT_TRUE(ipmi::encodeTextFragment(name, t, i, token, f.data()));
  return f;
}

// A fragment from its non-zero bytes: {offset, bytes}.
Fragment bytes(std::initializer_list<std::pair<size_t, std::string>> parts) {
  // Bytes not named stay zero, so a case lists just what matters. {23, "\x21"} sets the low byte
  // of the stream length and leaves the rest of it 0.
  Fragment f(60, 0);
  for (const auto& p : parts)
    for (size_t k = 0; k < p.second.size(); ++k) f[p.first + k] = uint8_t(p.second[k]);
  return f;
}

// A first fragment has a zero token, 20 in byte 2, the name from byte 3, the stream length from
// byte 23 with the low byte first, and 33 bytes of stream from byte 27. Later ones carry the
// token, a zero in byte 2 and 57 bytes from byte 3. The stream is the text and its NUL, so 300
// characters give 301, or 0x012d, and fragment 2 starts at 33 + 57 = 90.
TEST(TextCommandCodec, FragmentsByteForByte) {
  const std::string t40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  struct Case {
    const char* what;
    std::string name, text;
    size_t index;
    uint16_t token;
    Fragment expected;
  } cases[] = {
      {"32 characters fill the first fragment with the NUL", "MPEventGen", text(32), 0, 0x5555,
       bytes({{2, "\x14"}, {3, "MPEventGen"}, {23, "\x21"}, {27, text(32)}})},
      {"first of two", "MPEventGen", t40, 0, 0,
       bytes({{2, "\x14"}, {3, "MPEventGen"}, {23, "\x29"}, {27, t40.substr(0, 33)}})},
      {"second of two carries the token", "MPEventGen", t40, 1, 0x3412,
       bytes({{0, "\x12\x34"}, {3, t40.substr(33)}})},
      {"a stream length above one byte", "WriteInventory", text(300), 0, 0,
       bytes(
           {{2, "\x14"}, {3, "WriteInventory"}, {23, std::string("\x2d\x01", 2)}, {27, text(33)}})},
      {"a middle fragment holds 57 bytes", "WriteInventory", text(300), 2, 0x0102,
       bytes({{0, "\x02\x01"}, {3, text(300).substr(90, 57)}})},
      {"90 characters: the third holds only the NUL", "MPEventGen", text(90), 2, 0xABCD,
       bytes({{0, "\xCD\xAB"}})},
      {"19-character name", "ABCDEFGHIJKLMNOPQRS", "", 0, 0,
       bytes({{2, "\x14"}, {3, "ABCDEFGHIJKLMNOPQRS"}, {23, "\x01"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode(c.name, c.text, c.index, c.token), c.expected);
  }
}

TEST(TextCommandCodec, FragmentCountAndRefusals) {
  // The NUL counts: 32 characters make 33 bytes and fill one fragment, and 33 need a second. For
  // 1000 the 1001 bytes leave 968 after the first fragment, which takes 17 more, 18 in all.
  const std::pair<size_t, size_t> counts[] = {{0, 1},   {32, 1},  {33, 2},  {89, 2},   {90, 3},
                                              {100, 3}, {146, 3}, {147, 4}, {1000, 18}};
  for (const auto& c : counts) EXPECT_EQ(ipmi::textFragmentCount(c.first), c.second) << c.first;

  Fragment f(60, 0xEE);
  // The name field has 20 bytes and must keep room for a NUL, so 19 characters is the longest
  // name. A refusal still clears the buffer, so no old bytes stay in it.
  EXPECT_FALSE(ipmi::encodeTextFragment("ABCDEFGHIJKLMNOPQRST", "{}", 0, 0, f.data()));
  EXPECT_EQ(f, Fragment(60, 0));
  EXPECT_FALSE(ipmi::encodeTextFragment(std::string("MP\0Gen", 6), "{}", 0, 0, f.data()));
  // 40 characters make two fragments, so index 2 is one past the last.
  EXPECT_FALSE(ipmi::encodeTextFragment("MPEventGen", text(40), 2, 0, f.data()));
}

TEST(TextCommandCodec, AnswerBytes) {
  ipmi::TextStatus s;
  const uint8_t four[] = {0x04, 0x12, 0x34, 0x09};
  ASSERT_TRUE(ipmi::readTextStatus(four, 4, s));
  EXPECT_EQ(s.transferStatus, 4);
  // The token travels low byte first: 0x12, 0x34 reads as 0x3412.
  EXPECT_EQ(s.token, 0x3412);
  EXPECT_EQ(s.exitStatus, 9);
  EXPECT_FALSE(ipmi::readTextStatus(four, 3, s));
  EXPECT_FALSE(ipmi::readTextStatus(nullptr, 4, s));
  uint8_t out[4];
  ipmi::encodeTextStatus({1, 0xBEEF, 7}, out);
  EXPECT_EQ(Fragment(out, out + 4), Fragment({1, 0xEF, 0xBE, 7}));
  for (int st = 0; st < 256; ++st) EXPECT_EQ(ipmi::textTransferGoesOn(uint8_t(st)), st <= 2);
}

TEST(TextCommandCodec, DecoderReassemblesWhatTheEncoderCuts) {
  for (size_t n : {0, 32, 33, 90, 147, 1000}) {
    SCOPED_TRACE(n);
    TextCommandDecoder d;
    const std::string t = text(n);
    const size_t count = ipmi::textFragmentCount(n);
    // The first fragment goes out with token 0. The decoder does not make tokens itself: after
    // each fragment the caller tells it which one the next must carry, and a new value each time
    // shows that the latest one counts.
    uint16_t token = 0;
    for (size_t i = 0; i < count; ++i) {
      Fragment f = encode("WriteInventory", t, i, token);
      EXPECT_EQ(d.feed(f.data(), f.size()),
                i + 1 < count ? TextCommandDecoder::kMore : TextCommandDecoder::kComplete);
      token = static_cast<uint16_t>(0x1234 + i);
      d.expectToken(token);
    }
    EXPECT_FALSE(d.inTransfer());
    EXPECT_EQ(d.command().name, "WriteInventory");
    EXPECT_EQ(d.command().text, t);
    // The announced length includes the NUL, while the decoded text does not.
    EXPECT_EQ(d.command().streamLength, n + 1);
    EXPECT_EQ(d.command().fragments, static_cast<int>(count));
  }
}

TEST(TextCommandCodec, DecoderRejectsWhatDoesNotFollow) {
  const std::string t = text(200);
  Fragment first = encode("MPEventGen", t, 0, 0);
  Fragment second = encode("MPEventGen", t, 1, 0x0707);
  struct Case {
    const char* what;
    std::vector<Fragment> before;  // fed first, each expected to be kMore
    Fragment fragment;
    TextCommandDecoder::Outcome outcome;
  } cases[] = {
      // clang-format off
      {"later fragment without a transfer", {},              second,                                             TextCommandDecoder::kRejected},
      {"wrong token",                       {first},         encode("MPEventGen", t, 1, 0x0708),                 TextCommandDecoder::kRejected},
      {"byte 2 neither 20 nor 0",           {first},         [&] { Fragment f = second; f[2] = 1; return f; }(), TextCommandDecoder::kRejected},
      {"short fragment",                    {first},         Fragment(59, 0),                                    TextCommandDecoder::kRejected},
      {"empty stream",                      {},              bytes({{2, "\x14"}, {3, "X"}}),                     TextCommandDecoder::kRejected},
      {"stream over the limit",             {},              bytes({{2, "\x14"}, {3, "X"}, {23, "\x2d\x01"}}),   TextCommandDecoder::kTooLong},
      {"a first fragment restarts",         {first, second}, first,                                              TextCommandDecoder::kMore},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream over the limit announces 0x012d = 301 bytes, just one more than allowed, and is
    // refused on its first fragment.
    TextCommandDecoder d(300);  // t's stream of 201 bytes fits
    // Set before the first fragment is fed and still valid after it: starting a transfer does not
    // clear the expected token.
    d.expectToken(0x0707);
    for (const Fragment& f : c.before)
      ASSERT_EQ(d.feed(f.data(), f.size()), TextCommandDecoder::kMore);
    EXPECT_EQ(d.feed(c.fragment.data(), c.fragment.size()), c.outcome);
    // Any refusal ends the transfer in progress, so a sender cannot repeat a bad fragment and has
    // to start over.
    EXPECT_EQ(d.inTransfer(), c.outcome == TextCommandDecoder::kMore);
  }
  // An abandoned transfer takes no later fragment.
  TextCommandDecoder d;
  ASSERT_EQ(d.feed(first.data(), first.size()), TextCommandDecoder::kMore);
  d.expectToken(0x0707);
  d.abandon();
  // This fragment has the right token and would have been taken without the abandon.
  EXPECT_EQ(d.feed(second.data(), second.size()), TextCommandDecoder::kRejected);
}

}  // namespace
