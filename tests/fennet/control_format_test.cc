/*
 * Pins down the bytes of the handshake messages and the rules that tell kinds of datagram apart,
 * without sockets or a context. A hello is a 16-byte token and a 4-byte id, an accept is a token
 * alone, and in a datagram either one follows a 24-byte segment header. The tests build messages
 * with the Put functions and hand them to the matching checks at the exact length and just beside
 * it. Refused input must leave the caller's output as it was.
 */
#include "fennet/src/control_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using control_format::Token;

const Token kConnect{{'c', 'o', 'n', 'n', 'e', 'c', 't', '-', 't', 'o', 'k', 'e', 'n', '-', '1', '6'}};
const Token kAccept{{'a', 'c', 'c', 'e', 'p', 't', '-', '-', 't', 'o', 'k', 'e', 'n', '-', '1', '6'}};

// Takes ints so that bytes such as 0xFF need no cast at the call. Pushing them one by one also
// keeps zero bytes, where a string literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(ControlFormatTest, HelloIsTokenThenLittleEndianId) {
  char hello[control_format::kHelloSize];
  control_format::PutHello(hello, kConnect, 0x11223344u);
  EXPECT_EQ(std::string(hello, 16), std::string(reinterpret_cast<const char*>(kConnect.bytes), 16));
  EXPECT_EQ(std::string(hello + 16, 4), Bytes({0x44, 0x33, 0x22, 0x11}));

  uint32_t id = 0;
  EXPECT_TRUE(control_format::GetHello(hello, 20, kConnect, &id));
  EXPECT_EQ(id, 0x11223344u);
}

TEST(ControlFormatTest, HelloNeedsExactlyTwentyBytesAndTheConnectToken) {
  char hello[24] = {};
  control_format::PutHello(hello, kConnect, 7);
  // 99 is not the id in the message, so it shows at the end that none of the refused calls wrote
  // to the output.
  uint32_t id = 99;
  EXPECT_FALSE(control_format::GetHello(hello, 19, kConnect, &id));
  EXPECT_FALSE(control_format::GetHello(hello, 21, kConnect, &id));
  EXPECT_FALSE(control_format::GetHello(hello, 20, kAccept, &id));
  EXPECT_EQ(id, 99u);
}

TEST(ControlFormatTest, TokenMessagesAreExactlySixteenBytes) {
  char msg[20] = {};
  control_format::PutToken(msg, kAccept);
  EXPECT_TRUE(control_format::IsTokenMessage(msg, 16, kAccept));
  EXPECT_FALSE(control_format::IsTokenMessage(msg, 17, kAccept));
  EXPECT_FALSE(control_format::IsTokenMessage(msg, 15, kAccept));
  EXPECT_FALSE(control_format::IsTokenMessage(msg, 16, kConnect));
  // The prefix check accepts trailing bytes, unlike IsTokenMessage, but still needs all 16 token
  // bytes.
  EXPECT_TRUE(control_format::StartsWithToken(msg, 20, kAccept));
  EXPECT_FALSE(control_format::StartsWithToken(msg, 15, kAccept));
}

TEST(ControlFormatTest, RawDatagrams) {
  struct Case {
    std::string datagram;
    bool raw;
  };
  // Anything under 24 bytes is too short for a segment header and counts as raw, even when empty.
  // From 24 bytes on, the first four bytes decide: all 0xFF means raw, and one bit less in the
  // first byte makes it KCP traffic.
  std::vector<Case> cases = {
      {std::string(23, 'x'), true},
      {std::string(24, 'x'), false},
      {std::string(), true},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + std::string(100, 'x'), true},
      {Bytes({0xFE, 0xFF, 0xFF, 0xFF}) + std::string(100, 'x'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_format::IsRawDatagram(c.datagram.data(), static_cast<int>(c.datagram.size())),
              c.raw)
        << c.datagram.size();
  }
}

TEST(ControlFormatTest, HelloDatagramsCarryTheTokenAtByteTwentyFour) {
  // 44 is 24 header bytes, 16 token bytes and 4 id bytes. The check needs the token but not the
  // id, so 40 passes and 39 fails.
  std::string datagram(44, '\0');
  control_format::PutHello(datagram.data() + 24, kConnect, 5);
  EXPECT_TRUE(control_format::IsHelloDatagram(datagram.data(), 44, kConnect));
  EXPECT_TRUE(control_format::IsHelloDatagram(datagram.data(), 40, kConnect));
  EXPECT_FALSE(control_format::IsHelloDatagram(datagram.data(), 39, kConnect));
  EXPECT_FALSE(control_format::IsHelloDatagram(datagram.data(), 44, kAccept));
  EXPECT_EQ(control_format::kFreshHelloDatagramSize, 44);
}

TEST(ControlFormatTest, ParseTokenTakesThirtyTwoHexDigits) {
  Token token{};
  ASSERT_TRUE(control_format::ParseToken("00112233445566778899aabbccddeeFF", &token));
  EXPECT_EQ(token.bytes[0], 0x00);
  EXPECT_EQ(token.bytes[9], 0x99);
  EXPECT_EQ(token.bytes[15], 0xFF);

  // Starting from a valid token exposes a partial write: the last bad string has 31 good digits
  // before its g, and kept must still equal kConnect afterwards.
  Token kept = kConnect;
  for (const char* bad : {"", "0011", "00112233445566778899aabbccddeeFF00",
                          "00112233445566778899aabbccddeeFg"}) {
    EXPECT_FALSE(control_format::ParseToken(bad, &kept)) << bad;
  }
  EXPECT_FALSE(control_format::ParseToken(nullptr, &kept));
  EXPECT_TRUE(kept == kConnect);
}

}  // namespace
