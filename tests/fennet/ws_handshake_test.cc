// The client requests, the server's upgrade parser and 101 reply, query parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fennet/src/http_query.h"
#include "fennet/src/ws_client_request.h"
#include "fennet/src/ws_server_request.h"
#include "fennet/src/ws_upgrade.h"

namespace {

// Maps a negative result to "refused", which no composed request can equal. cap must stay within
// the 4096 bytes of buf.
std::string Compose(const fennet::WsRequestArgs& args, size_t cap = fennet::kWsRequestCapacity) {
  char buf[4096];
  int n = fennet::ws_compose_request(buf, cap, args);
  return n < 0 ? "refused" : std::string(buf, static_cast<size_t>(n));
}

// The lines both request forms share, between the request line and the clientid line; only Host
// depends on the arguments these tests pass.
const char kHeadTail[] =
    "Connection: Upgrade\r\n"
    "Host: 10.0.0.7:8443\r\n"
    "Origin: null\r\n"
    "Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n"
    "Sec-WebSocket-Key: Tq9Lm2XcV8sNw4ZyHd6KjA==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Upgrade: websocket\r\n";

TEST(WsClientRequest, PlainForm) {
  fennet::WsRequestArgs a;
  // Above INT32_MAX, so an id printed as signed would come out negative.
  a.id = 4000000000u;
  a.host = "10.0.0.7:8443";
  EXPECT_EQ(Compose(a), std::string("GET /index.html HTTP/1.1\r\n") + kHeadTail + "clientid: 4000000000\r\n\r\n");
}

// With nothing set, the query carries timeout=10 and TEST=true. Extra text takes the place of
// TEST=true instead of following it.
TEST(WsClientRequest, QueryFormDefaultsAndExtraText) {
  fennet::WsRequestArgs a;
  a.id = 7;
  a.host = "10.0.0.7:8443";
  a.query_form = true;
  EXPECT_EQ(Compose(a), std::string("GET /index.html?key=7&version=2&timeout=10&TEST=true HTTP/1.1\r\n") +
                            kHeadTail + "clientid: 7\r\n\r\n");
  a.timeout = 30;
  a.extra = "user=ann&cam=3";
  // The 60 characters end just after " HT", which shows that the extra text is the last part of
  // the query.
  EXPECT_EQ(Compose(a).substr(0, 60), "GET /index.html?key=7&version=2&timeout=30&user=ann&cam=3 HT");
}

TEST(WsClientRequest, RefusesInjectionAndOverlongRequests) {
  fennet::WsRequestArgs a;
  a.host = "h";
  a.query_form = true;
  // A space would end the request target early and a line break would start a new header, so such
  // text is refused rather than escaped.
  for (const char* extra : {"a b", "a\r\nX: y", "a\nb", "a\tb"}) {
    a.extra = extra;
    EXPECT_EQ(Compose(a), "refused") << extra;
  }
  a.extra = nullptr;
  // With no extra text the request contains TEST=true, so removing that length leaves the size of
  // everything else. Filling up to 1023 is accepted and one more byte is refused.
  size_t base = Compose(a).size() - std::strlen("TEST=true");
  std::string fits(1023 - base, 'x');
  a.extra = fits.c_str();
  EXPECT_EQ(Compose(a).size(), 1023u);
  std::string too_long = fits + "x";
  a.extra = too_long.c_str();
  EXPECT_EQ(Compose(a), "refused");
  // Cleared so that the next refusal can only come from the line break in the host.
  a.extra = nullptr;
  a.host = "h\r\nEvil: 1";
  EXPECT_EQ(Compose(a), "refused");
}

TEST(WsAccept, SampleKeyAndTheFixedClientKey) {
  // A 20-byte SHA-1 digest becomes 28 base64 characters, and the last byte holds the terminating
  // zero.
  char out[29];
  fennet::WsAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", 24, out);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  fennet::WsAcceptValue(fennet::kWsDefaultClientKey, std::strlen(fennet::kWsDefaultClientKey), out);
  EXPECT_STREQ(out, "R1RDNKFg9xT420onewSXD4WIJgE=");
}

// The reply can be built only from an accepted handshake. The same record is used throughout: a
// 40-byte buffer is refused without spoiling it, and freeing it clears the key and resets the
// state, after which building fails.
TEST(WsAccept, ReplyBytes) {
  WsHandshake hs;
  std::string req = "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_EQ(ws_parse_upgrade(req.data(), req.size(), &hs), kWsStateAccepted);
  char buf[5120];
  int len = 0;
  ASSERT_EQ(ws_build_accept_reply(&hs, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_EQ(ws_build_accept_reply(&hs, buf, 40, &len), -1);
  ws_handshake_free(&hs);
  EXPECT_EQ(hs.key, nullptr);
  EXPECT_EQ(hs.state, kWsStateReset);
  EXPECT_EQ(ws_build_accept_reply(&hs, buf, sizeof buf, &len), -1);
}

// Each header line must bring its own line end; this adds only the one after the first line and
// the empty line that closes the head.
std::string Request(const std::string& first, const std::string& headers) {
  return first + "\r\n" + headers + "\r\n";
}

// The Host line comes first and is 11 bytes with its line end; the test of repeated headers cuts
// exactly that many.
const char kGood[] = "Host: cam\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k==\r\n";

// Host, Upgrade, Connection and the key are all required. Header names match by exact case ("host"
// is refused), but the Upgrade value does not ("WebSocket" passes), and Connection may list
// several tokens. A missing version is accepted, while a version other than 13, such as 8, is
// refused.
TEST(WsParseUpgrade, Table) {
  struct Case {
    std::string request;
    int result;
  } cases[] = {
      {Request("GET / HTTP/1.1", kGood), kWsStateAccepted},
      {Request("GET /index.html?key=5 HTTP/1.1", kGood + std::string("Sec-WebSocket-Version: 13\r\n")), kWsStateAccepted},
      {Request("GET / HTTP/1.1", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n"), kWsStateRefused},
      {Request("GET / HTTP/1.1", "Host: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"), kWsStateRefused},
      {Request("GET / HTTP/1.1", "Host: h\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: k\r\n"), kWsStateAccepted},
      {Request("GET / HTTP/1.1", "Host: h\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n"), kWsStateRefused},
      {Request("GET / HTTP/1.1", "Host: h\r\nUpgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Key: k\r\n"), kWsStateRefused},
      {Request("GET / HTTP/1.1", kGood + std::string("Sec-WebSocket-Version: 8\r\n")), kWsStateRefused},
      {Request("GET / HTTP/1.1", "host: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n"), kWsStateRefused},
      {Request("POST / HTTP/1.1", kGood), kWsStateRefused},
      {Request("GET /", kGood), kWsStateAccepted},  // the protocol version is not examined
      {Request("GET  ", kGood), kWsStateRefused},
      {"GET / HTTP/1.1\r\nHost: h\r\n", kWsStateIncomplete},
      {"", kWsStateIncomplete},
      // headers after the empty line belong to the body and are not read
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nHost: h\r\nSec-WebSocket-Key: k\r\n\r\n", kWsStateRefused},
  };
  for (const Case& c : cases) {
    WsHandshake hs;
    EXPECT_EQ(ws_parse_upgrade(c.request.data(), c.request.size(), &hs), c.result) << c.request;
    // An incomplete request leaves the state at reset, so a caller can gather more bytes and parse
    // again; only a decision is stored.
    EXPECT_EQ(hs.state, c.result == kWsStateIncomplete ? kWsStateReset : c.result);
    ws_handshake_free(&hs);
  }
}

// The later Host replaces the earlier one, and the path keeps its query string.
TEST(WsParseUpgrade, FieldsAndTheLastOfRepeatedHeaders) {
  std::string req = Request("GET /index.html?key=5&version=2 HTTP/1.1",
                            "Host: first\r\nOrigin: null\r\nHost: second\r\n" + std::string(kGood).substr(11));
  WsHandshake hs;
  ASSERT_EQ(ws_parse_upgrade(req.data(), req.size(), &hs), kWsStateAccepted);
  EXPECT_STREQ(hs.host, "second");
  EXPECT_STREQ(hs.origin, "null");
  EXPECT_STREQ(hs.key, "k==");
  EXPECT_STREQ(hs.path, "/index.html?key=5&version=2");
  ws_handshake_free(&hs);
}

TEST(WsParseUpgrade, ReadsOnlyTheGivenBytes) {
  // no terminating zero: the parser must stay within the length
  std::string req = Request("GET / HTTP/1.1", kGood);
  std::vector<char> exact(req.begin(), req.end());
  WsHandshake hs;
  EXPECT_EQ(ws_parse_upgrade(exact.data(), exact.size(), &hs), kWsStateAccepted);
  // One byte less cuts the final newline, so the head no longer ends and the parser must ask for
  // more rather than look past the length.
  EXPECT_EQ(ws_parse_upgrade(exact.data(), exact.size() - 1, &hs), kWsStateIncomplete);
  ws_handshake_free(&hs);
}

TEST(FindHeadEnd, KeepsWhatFollows) {
  // The literal is split because "abc" are hex digits and would otherwise be read as part of the
  // \x03 escape.
  std::string in = "HTTP/1.1 101 Switching Protocols\r\n\r\n\x82\x03" "abc";
  // The result is the offset just past the empty line, here 36, where the first frame begins. With
  // 35 bytes the last newline is absent and the result is 0, meaning not found.
  EXPECT_EQ(fennet::FindHeadEnd(in.data(), in.size()), in.size() - 5);
  EXPECT_EQ(fennet::FindHeadEnd(in.data(), 35), 0u);
  EXPECT_EQ(fennet::FindHeadEnd("\r\n\r\n", 4), 4u);
}

// Returns 0 when found, 1 when absent and -1 when the value does not fit. A name must match a
// whole parameter, so "monkey" does not satisfy "key", and it needs its "=". Only the request
// target is searched: it must be closed by a space, and later lines are ignored.
TEST(HttpQueryParam, Table) {
  struct Case {
    const char* request;
    const char* name;
    int result;
    const char* value;
  } cases[] = {
      {"GET /index.html?key=5&version=2 HTTP/1.1\r\n", "key", 0, "5"},
      {"GET /index.html?key=5&version=2 HTTP/1.1\r\n", "version", 0, "2"},
      {"GET /?monkey=3&key=5 HTTP/1.1\r\n", "key", 0, "5"},
      {"GET /?monkey=3 HTTP/1.1\r\n", "key", 1, ""},
      {"GET /?key= HTTP/1.1\r\n", "key", 0, ""},
      {"GET /?key HTTP/1.1\r\n", "key", 1, ""},
      {"GET /index.html HTTP/1.1\r\n", "key", 1, ""},
      {"GET /?key=5", "key", 1, ""},
      {"GET /?a=1 HTTP/1.1\r\nX: /?key=9 y\r\n", "key", 1, ""},
      {"GET /?key=12345678901234567890 HTTP/1.1\r\n", "key", -1, ""},
      {"GET /?key=1234567890123456789 HTTP/1.1\r\n", "key", 0, "1234567890123456789"},
      {"GET /?x=1&&key=-1 HTTP/1.1\r\n", "key", 0, "-1"},
  };
  for (const Case& c : cases) {
    // Room for 19 characters and the terminating zero, which is why the 19-digit value passes and
    // the 20-digit one gives -1.
    char value[20] = "untouched";
    int r = http_query_param(c.request, std::strlen(c.request), c.name, value, sizeof value);
    EXPECT_EQ(r, c.result) << c.request;
    if (r == 0) {
      EXPECT_STREQ(value, c.value) << c.request;
    }
  }
}

// Skips leading blanks, takes a sign and stops at the first character that is not a digit; no
// digits give 0. Positive text is clamped at 0xFFFFFFFF, whereas negative text is clamped at
// -2147483648 and then kept as its 32-bit pattern, so "-2" becomes 0xFFFFFFFE.
TEST(ParseConnId, UnsignedSignedAndClamped) {
  struct Case {
    const char* text;
    uint32_t id;
  } cases[] = {
      {"5", 5},           {" +5x", 5},          {"abc", 0},           {"", 0},
      {"2147483648", 2147483648u}, {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu},
      {"99999999999999999999", 0xFFFFFFFFu}, {"-1", 0xFFFFFFFFu}, {"-2", 0xFFFFFFFEu},
      {"-2147483648", 0x80000000u}, {"-9999999999", 0x80000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(fennet::ParseConnId(c.text), c.id) << c.text;
  EXPECT_EQ(fennet::ParseSigned32("2"), 2);
  EXPECT_EQ(fennet::ParseSigned32("  -7"), -7);
  EXPECT_EQ(fennet::ParseSigned32("3000000000"), INT32_MAX);
  EXPECT_EQ(fennet::ParseSigned32("-3000000000"), INT32_MIN);
  EXPECT_EQ(fennet::ParseSigned32("v2"), 0);
}

}  // namespace

namespace {

// Bytes that begin like a GET request wait for the empty line, even when there are 25 of them.
// Anything else is a raw hello only at exactly 20 bytes: 19 wait for more and 21 are refused.
// head_len is 18 for the short request with or without data behind it, so the caller knows where
// the next bytes start.
TEST(ScanRequestBytes, UpgradeRawHelloOrNeither) {
  using fennet::RequestKind;
  struct Case {
    std::string bytes;
    RequestKind kind;
    size_t head_len;
  } cases[] = {
      {"GE", RequestKind::kNeedMore, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n", RequestKind::kNeedMore, 0},
      {"GET / HTTP/1.1\r\n\r\n", RequestKind::kUpgrade, 18},
      {"GET / HTTP/1.1\r\n\r\n\x82\x00", RequestKind::kUpgrade, 18},
      {std::string(19, 'h'), RequestKind::kNeedMore, 0},
      {std::string(20, 'h'), RequestKind::kRawHello, 20},
      {std::string(21, 'h'), RequestKind::kRefused, 0},
  };
  for (const Case& c : cases) {
    fennet::RequestScan scan = fennet::ScanRequestBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(scan.kind, c.kind) << c.bytes;
    EXPECT_EQ(scan.head_len, c.head_len) << c.bytes;
  }
}

// The version selects the framing, and only 1 and 2 are accepted. Without a version the key is not
// used: id is 0 and framing is 1, even for key=5. A signed key wraps, so -294967296 + 4294967296
// gives 4000000000, while a 20-digit key is refused instead of clamped.
TEST(ReadQueryIdentity, Table) {
  struct Case {
    const char* request;
    int result;
    uint32_t id;
    int framing;
  } cases[] = {
      {"GET /index.html?key=5&version=2&timeout=10&TEST=true HTTP/1.1\r\n", 0, 5, 2},
      {"GET /index.html?key=5&version=1 HTTP/1.1\r\n", 0, 5, 1},
      {"GET /index.html?key=5 HTTP/1.1\r\n", 0, 0, 1},
      {"GET /index.html HTTP/1.1\r\n", 0, 0, 1},
      {"GET /?monkey=3&key=4000000000&version=2 HTTP/1.1\r\n", 0, 4000000000u, 2},
      {"GET /?key=-294967296&version=2 HTTP/1.1\r\n", 0, 4000000000u, 2},
      {"GET /?key=5&version=3 HTTP/1.1\r\n", -1, 0, 0},
      {"GET /?key=5&version=0 HTTP/1.1\r\n", -1, 0, 0},
      {"GET /?key=12345678901234567890&version=2 HTTP/1.1\r\n", -1, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so an output left unset on success would be noticed.
    uint32_t id = 99;
    int framing = 99;
    EXPECT_EQ(fennet::ReadQueryIdentity(c.request, std::strlen(c.request), &id, &framing), c.result) << c.request;
    if (c.result == 0) {
      EXPECT_EQ(id, c.id) << c.request;
      EXPECT_EQ(framing, c.framing) << c.request;
    }
  }
  // 0xFFFFFFFF and 0xFFFFFFFE are reserved and 0xFFFFFFFD is not. Since ParseConnId clamps large
  // numbers to 0xFFFFFFFF, an id that is too big also ends up reserved.
  EXPECT_TRUE(fennet::IsReservedId(fennet::ParseConnId("-1")));
  EXPECT_TRUE(fennet::IsReservedId(fennet::ParseConnId("4294967294")));
  EXPECT_FALSE(fennet::IsReservedId(fennet::ParseConnId("-3")));
}

}  // namespace
