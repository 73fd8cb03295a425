// SHA-1, base64, websocket frame headers and the frame reader over an in-memory stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fennet/include/fennet.h"
#include "fennet/src/base64.h"
#include "fennet/src/sha1.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_reader.h"

namespace {

using namespace ws_format;

// Two lower-case digits per byte, high half first, so that digests and headers compare as plain
// text.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string Sha1Hex(const std::string& data) {
  uint8_t d[kSha1DigestSize];
  sha1_digest(d, data.data(), data.size());
  return Hex(d, sizeof d);
}

// Byte i holds i % 251, so up to 251 bytes no value repeats and a skipped, swapped or twice-read
// byte changes the digest.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(Sha1, KnownVectors) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // This text is 56 bytes long, so the length field no longer fits behind it and padding spills
  // into a second block.
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // 1000000 is 15625 * 64: the data ends exactly on a block end and the padding takes a block of
  // its own.
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Padding adds at least 9 bytes, a 0x80 byte and an 8-byte length, to blocks of 64. 55 + 9 = 64
// still fits one block and 56 needs a second; 119 + 9 = 128 fills two and 120 needs a third.
TEST(Sha1, LengthsAroundTheBlockEnd) {
  struct Case {
    size_t len;
    const char* digest;
  } cases[] = {
      {55, "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"}, {56, "636e2ec698dac903498e648bd2f3af641d3c88cb"},
      {63, "6d942da0c4392b123528f2905c713a3ce28364bd"}, {64, "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
      {65, "69bd728ad6e13cd76ff19751fde427b00e395746"}, {119, "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
      {120, "d3dbd653bd8597b7475321b60a36891278e6a04a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha1Hex(Pattern(c.len)), c.digest) << c.len;
}

TEST(Base64, PaddingOfEachRemainder) {
  EXPECT_EQ(fennet::Base64Encode("", 0), "");
  EXPECT_EQ(fennet::Base64Encode("f", 1), "Zg==");
  EXPECT_EQ(fennet::Base64Encode("fo", 2), "Zm8=");
  EXPECT_EQ(fennet::Base64Encode("foo", 3), "Zm9v");
  EXPECT_EQ(fennet::Base64Encode("foob", 4), "Zm9vYg==");
  // Bytes above 0x7F go wrong if they are sign-extended from char. Here the 6-bit groups are 63,
  // 63, 59 and 61, which gives "//79".
  EXPECT_EQ(fennet::Base64Encode("\xff\xfe\xfd", 3), "//79");
}

// Ten bytes hold the longest unmasked header: two fixed bytes and a 64-bit length.
std::string FrameHeader(uint64_t len, uint8_t opcode = kOpBinary) {
  uint8_t h[10];
  int n = 0;
  ws_frame_header(h, &n, len, opcode);
  return Hex(h, static_cast<size_t>(n));
}

// A length up to 125 sits in the second byte itself; 126 there announces a 16-bit length and 127 a
// 64-bit one, both big-endian. 125/126 and 65535/65536 are the two sides of each switch.
TEST(WsFrameHeader, MinimalLengthEncodings) {
  EXPECT_EQ(FrameHeader(0), "8200");
  EXPECT_EQ(FrameHeader(16), "8210");
  EXPECT_EQ(FrameHeader(125), "827d");
  EXPECT_EQ(FrameHeader(126), "827e007e");
  EXPECT_EQ(FrameHeader(65535), "827effff");
  EXPECT_EQ(FrameHeader(65536), "827f0000000000010000");
  EXPECT_EQ(FrameHeader(4, kOpPong), "8a04");
}

TEST(WsFrameHeader, MessageHeaderOfFramingOne) {
  uint8_t h[kMessageHeaderSize];
  PutMessageHeader(h, 0x01020304);
  // Unlike the frame lengths, the message length is little-endian: 0x01020304 ends the header as
  // 04 03 02 01.
  EXPECT_EQ(Hex(h, sizeof h), "cefaeffe04030201");
}

struct DecodeCase {
  std::vector<uint8_t> bytes;
  uint64_t capacity;
  int missing;  // MissingHeaderBytes on the bytes as given
  int result;   // of DecodeFrameHeader, when nothing is missing
  // Compared only when result is 0; the refused and incomplete rows leave it 0.
  uint64_t length;
};

// Rows hold header bytes only, no payload. In 81 85 01 02 03 the top bit of 0x85 announces a
// 4-byte mask, so the header is 6 bytes long and 1 is missing; with the 04 added it decodes to a
// payload of 5.
TEST(WsFrameDecode, Table) {
  const DecodeCase cases[] = {
      {{0x82}, 100, 1, 0, 0},
      {{0x82, 0x05}, 100, 0, 0, 5},
      {{0x81, 0x85, 1, 2, 3}, 100, 1, 0, 0},
      {{0x81, 0x85, 1, 2, 3, 4}, 100, 0, 0, 5},
      {{0x82, 0x7E, 0x01}, 70000, 1, 0, 0},
      {{0x82, 0x7E, 0x01, 0x00}, 70000, 0, 0, 256},
      {{0x02, 0x7E, 0xFF, 0xFF}, 70000, 0, 0, 65535},
      {{0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}, 70000, 0, 0, 65536},
      {{0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0}, 70000, 1, 0, 0},
      // lengths beyond the buffer are refused from the header alone, 64 bits wide
      {{0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 0}, 70000, 0, kErrFrameTooLarge, 0},
      {{0x82, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1 << 20, 0, kErrFrameTooLarge, 0},
      {{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}, ~uint64_t{0}, 0, kErrProtocol, 0},
      {{0x82, 0x06}, 5, 0, kErrFrameTooLarge, 0},
      // reserved bits, unknown opcodes, and bad control frames
      {{0xC2, 0x00}, 100, 0, kErrProtocol, 0},
      {{0x92, 0x00}, 100, 0, kErrProtocol, 0},
      {{0x83, 0x00}, 100, 0, kErrProtocol, 0},
      {{0x8B, 0x00}, 100, 0, kErrProtocol, 0},
      {{0x09, 0x00}, 100, 0, kErrProtocol, 0},
      {{0x89, 0x7E, 0x00, 0x7E}, 1000, 0, kErrProtocol, 0},
      {{0x88, 0x02}, 100, 0, 0, 2},
      {{0x80, 0x03}, 100, 0, 0, 3},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(Hex(c.bytes.data(), c.bytes.size()));
    int missing = MissingHeaderBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(missing, c.missing);
    // An incomplete header is not decoded, so the result column of such a row goes unchecked.
    if (missing != 0) continue;
    // The qualifier is needed: the helper function FrameHeader above hides the type of the same
    // name.
    ws_format::FrameHeader h;
    EXPECT_EQ(DecodeFrameHeader(c.bytes.data(), c.bytes.size(), c.capacity, &h), c.result);
    if (c.result == 0) {
      EXPECT_EQ(h.payload_length, c.length);
      EXPECT_EQ(h.header_length, static_cast<int>(c.bytes.size()));
    }
  }
}

// A peer's bytes; the frames sent back are recorded.
class MemoryStream : public fennet::StreamIo {
 public:
  explicit MemoryStream(std::string in) : in_(std::move(in)) {}
  int RecvExact(void* buf, size_t n, bool nonblocking) override {
    // Would-block is reported only when no byte is left at all. This test must come before the
    // next one, which would call the same state closed.
    if (nonblocking && at_ == in_.size()) return ARQ_ERR_SOCK_WOULDBLOCK;
    // A read that can't be met in full consumes nothing, even a nonblocking one. at_ never passes
    // the end, so the subtraction can't wrap.
    if (in_.size() - at_ < n) return ARQ_ERR_SOCK_CLOSED;
    std::memcpy(buf, in_.data() + at_, n);
    at_ += n;
    return 0;
  }
  int SendFrame(uint8_t opcode, const void* payload, size_t n) override {
    // The opcode is written in decimal, so a pong (0xA) carrying "hi" is recorded as "10:hi".
    sent.push_back(std::to_string(opcode) + ":" + std::string(static_cast<const char*>(payload), n));
    return 0;
  }
  std::vector<std::string> sent;

 private:
  std::string in_;
  size_t at_ = 0;
};

// Builds one frame with any first byte, valid or not. The header is encoded with opcode 0 for its
// length bytes, then its first byte is replaced, which lets a test choose the final bit, reserved
// bits and opcode freely.
std::string Frame(uint8_t first, const std::string& payload, const uint8_t* mask = nullptr) {
  uint8_t h[10];
  int n = 0;
  ws_frame_header(h, &n, payload.size(), 0);
  h[0] = first;
  std::string out(reinterpret_cast<char*>(h), static_cast<size_t>(n));
  if (mask == nullptr) return out + payload;
  // The mask flag shares its byte with the short length: 5 becomes 0x85. The key follows the
  // length bytes and precedes the payload.
  out[1] = static_cast<char>(out[1] | 0x80);
  out.append(reinterpret_cast<const char*>(mask), 4);
  std::string body = payload;
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ mask[i % 4]);
  return out + body;
}

std::string MessageHeader(uint32_t len) {
  uint8_t h[kMessageHeaderSize];
  PutMessageHeader(h, len);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// Four different nonzero bytes, so that a key applied at the wrong offset garbles the text.
const uint8_t kMask[4] = {0x11, 0x22, 0x33, 0x44};

TEST(WsFrameReader, FramingOneJoinsDataWhateverTheFrameBoundaries) {
  std::string message = "hello, world";
  std::string whole = MessageHeader(12) + message;
  // header and payload in one frame, split mid-header, masked, with a ping between
  std::string wire = Frame(0x82, whole) + Frame(0x02, whole.substr(0, 5)) + Frame(0x89, "hi") +
                     Frame(0x80, whole.substr(5), kMask) + Frame(0x82, MessageHeader(0)) +
                     Frame(0x8A, "late pong");
  MemoryStream io(wire);
  fennet::WsFrameReader reader(&io, 1 << 20);
  // The second pass reads the same message cut after 5 of its 8 header bytes. That one header read
  // must cross the ping and take its last 3 bytes from the masked continuation.
  for (int i = 0; i < 2; ++i) {
    uint8_t h[kMessageHeaderSize];
    // Nonblocking, since between messages there may be nothing to read; once a header has come,
    // its body is due and is read blocking.
    ASSERT_EQ(reader.ReadData(h, sizeof h, true), 0);
    ASSERT_EQ(coding::Get32LE(h), kMessageMagic);
    ASSERT_EQ(coding::Get32LE(h + 4), 12u);
    char body[12];
    ASSERT_EQ(reader.ReadData(body, sizeof body, false), 0);
    EXPECT_EQ(std::string(body, 12), message);
  }
  uint8_t h[kMessageHeaderSize];
  ASSERT_EQ(reader.ReadData(h, sizeof h, true), 0);
  EXPECT_EQ(coding::Get32LE(h + 4), 0u);
  // the trailing pong is skipped and then nothing waits
  EXPECT_EQ(reader.ReadData(h, sizeof h, true), ARQ_ERR_SOCK_WOULDBLOCK);
  // Only the ping is answered, once and with its own payload; the peer's pong brings no reply.
  EXPECT_EQ(io.sent, (std::vector<std::string>{"10:hi"}));
}

TEST(WsFrameReader, FramingTwoReadsWholeMessages) {
  // Above 65535, so this frame carries the 64-bit length.
  std::string big(70000, 'x');
  std::string wire = Frame(0x82, "one") + Frame(0x01, "te", kMask) + Frame(0x89, "") +
                     Frame(0x00, "x") + Frame(0x80, "t") + Frame(0x82, "") + Frame(0x82, big, kMask);
  MemoryStream io(wire);
  fennet::WsFrameReader reader(&io, 1 << 20);
  std::vector<char> buf(1 << 20);
  std::vector<std::string> got;
  int n;
  while ((n = reader.ReadMessage(buf.data(), buf.size(), true)) >= 0) got.emplace_back(buf.data(), n);
  EXPECT_EQ(n, ARQ_ERR_SOCK_WOULDBLOCK);
  // "te", "x" and "t" come out as one message despite the ping among them. The empty message
  // returns 0, which the loop must not take for an end.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "text", "", big}));
  EXPECT_EQ(io.sent, (std::vector<std::string>{"10:"}));
}

// The limit is 100 bytes for a whole message: a frame of 101 fails alone, while 60 + 41 fails only
// as a sum. The last row stops after 2 of 3 payload bytes, so the stream ends inside a frame.
TEST(WsFrameReader, EndsOnCloseOversizeAndBadSequences) {
  struct Case {
    std::string wire;
    int result;
  } cases[] = {
      {Frame(0x88, "\x03\xe8"), kErrPeerClosing},
      {Frame(0x82, std::string(101, 'a')), kErrFrameTooLarge},
      {Frame(0x02, std::string(60, 'a')) + Frame(0x80, std::string(41, 'a')), kErrFrameTooLarge},
      {Frame(0x80, "stray continuation"), kErrProtocol},
      {Frame(0x02, "a") + Frame(0x82, "new message inside"), kErrProtocol},
      {Frame(0xC2, "compressed"), kErrProtocol},
      {Frame(0x82, "abc").substr(0, 4), ARQ_ERR_SOCK_CLOSED},
  };
  for (const Case& c : cases) {
    MemoryStream io(c.wire);
    fennet::WsFrameReader reader(&io, 100);
    char buf[100];
    EXPECT_EQ(reader.ReadMessage(buf, sizeof buf, false), c.result) << Hex(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size());
  }
}

}  // namespace
