// Reads that take whatever the socket holds in one receive, and a framing-1 message
// sent in one gathered send: the same bytes as frame by frame, over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fennet/include/fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_reader.h"
#include "fennet/src/ws_socket_io.h"
#include "fennet/src/ws_transport.h"

namespace {

// a is the record's socket, b the peer's.
struct Pair {
  // Setup needs no second thread: the kernel completes the loopback connection in the listen
  // queue, so connect returns before accept is called. The checks are EXPECT because ASSERT
  // returns from its function, which a constructor does not allow.
  Pair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind takes a free one and getsockname must read it back before
    // connect can use sa.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(l, 1), 0);
    EXPECT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    conn.sock = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(conn.sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    b = accept(l, nullptr, nullptr);
    close(l);
    sock_set_rcvtimeo(conn.sock, 10);
    conn.is_stream = 1;
    conn.ws_framing = 1;
  }
  ~Pair() {
    ws_close(&conn);
    close(b);
  }
  // MSG_NOSIGNAL turns a send to a closed socket into a failed check instead of a SIGPIPE that
  // ends the test process.
  void PeerSend(const std::string& s) {
    ASSERT_EQ(send(b, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  // Loops because one recv may return only part of the bytes. A close or an error ends it early
  // with a shorter string, which then fails the caller's comparison; while the connection stays
  // open it waits for all n.
  std::string PeerRecv(size_t n) {
    std::string out(n, '\0');
    size_t have = 0;
    while (have < n) {
      ssize_t r = recv(b, out.data() + have, n - have, 0);
      if (r <= 0) break;
      have += static_cast<size_t>(r);
    }
    out.resize(have);
    return out;
  }
  ArqConnection conn;
  int b = -1;
};

std::string Frame(const std::string& payload) {
  // Ten bytes hold the longest unmasked header: two fixed bytes and a 64-bit length.
  uint8_t h[10];
  int n = 0;
  ws_frame_header(h, &n, payload.size(), ws_format::kOpBinary);
  return std::string(reinterpret_cast<char*>(h), static_cast<size_t>(n)) + payload;
}

TEST(WsBatchedReads, FramesReceivedAheadAreReadableWithoutTheSocket) {
  Pair p;
  // One send of 3 + 4 + 5 = 12 bytes, so the first receive can pick up all three frames.
  p.PeerSend(Frame("a") + Frame("bc") + Frame("def"));
  char buf[64];
  ASSERT_EQ(ws_recv(&p.conn, buf, 0, sizeof buf, 0, 0), 1);
  // The socket is empty now; the two frames behind wait in the reader.
  EXPECT_EQ(ws_readable(&p.conn), 0);
  // The last argument of 1 asks for no waiting: buffered frames are still returned, and once they
  // are used up the result is ARQ_ERR_SOCK_WOULDBLOCK.
  ASSERT_EQ(ws_recv(&p.conn, buf, 0, sizeof buf, 0, 1), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  ASSERT_EQ(ws_recv(&p.conn, buf, 0, sizeof buf, 0, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "def");
  EXPECT_EQ(ws_recv(&p.conn, buf, 0, sizeof buf, 0, 1), ARQ_ERR_SOCK_WOULDBLOCK);
}

TEST(WsBatchedReads, LargeAndSmallFramesInterleaved) {
  Pair p;
  // The big payload cannot fit in one read-ahead, while the medium one fits by three bytes but
  // runs one byte past it with a 4-byte header.
  const std::string big(3 * fennet::WsSocketIo::kReadAhead + 5, 'L');
  const std::string medium(fennet::WsSocketIo::kReadAhead - 3, 'M');
  // The send runs on its own thread because it may block until the reads below drain the socket.
  std::thread peer([&] { p.PeerSend(Frame("s") + Frame(big) + Frame(medium) + Frame("t")); });
  std::string buf(4 * fennet::WsSocketIo::kReadAhead, '\0');
  int cap = static_cast<int>(buf.size());
  EXPECT_EQ(ws_recv(&p.conn, buf.data(), 0, cap, 0, 0), 1);
  ASSERT_EQ(ws_recv(&p.conn, buf.data(), 0, cap, 0, 0), static_cast<int>(big.size()));
  EXPECT_EQ(buf.substr(0, big.size()), big);
  ASSERT_EQ(ws_recv(&p.conn, buf.data(), 0, cap, 0, 0), static_cast<int>(medium.size()));
  EXPECT_EQ(buf.substr(0, medium.size()), medium);
  EXPECT_EQ(ws_recv(&p.conn, buf.data(), 0, cap, 0, 0), 1);
  EXPECT_EQ(buf[0], 't');
  peer.join();
}

TEST(WsBatchedReads, FramingOneHeadersAndPayloadsAcrossOneReceive) {
  Pair p;
  // The explicit length of 8 keeps the zero bytes, at which a plain C string would end.
  const std::string header("\xCE\xFA\xEF\xFE\x03\x00\x00\x00", 8);
  p.PeerSend(Frame(header) + Frame("xyz") + Frame(header) + Frame("uvw"));
  char buf[16];
  for (const char* want : {"xyz", "uvw"}) {
    // A third argument above zero asks for exactly that many bytes, where 0 with a capacity takes
    // one frame's payload.
    ASSERT_EQ(ws_recv(&p.conn, buf, 8, 0, 0, 0), 8);
    EXPECT_EQ(std::string(buf, 8), header);
    ASSERT_EQ(ws_recv(&p.conn, buf, 3, 0, 0, 0), 3);
    EXPECT_EQ(std::string(buf, 3), want);
  }
}

// The result counts payload bytes only, not the header. Framing 1 gives header and payload a frame
// each, even for an empty payload, which still sends 82 00; framing 0 sends both bare. The header
// goes out as given: it says 5 in every case, also before 70000 bytes.
TEST(WsSendWithHeader, SameBytesAsTwoSends) {
  const std::string header("\xCE\xFA\xEF\xFE\x05\x00\x00\x00", 8);
  struct Case {
    int ws_framing;
    std::string payload;
    std::string wire;
  };
  const std::string big(70000, 'B');
  const Case cases[] = {
      {1, "hello", Frame(header) + Frame("hello")},
      {1, "", Frame(header) + Frame("")},
      {1, big, Frame(header) + Frame(big)},
      {0, "hello", header + "hello"},
  };
  for (const Case& c : cases) {
    Pair p;
    p.conn.ws_framing = c.ws_framing;
    std::string got;
    // Reading at the same time keeps the 70020-byte case from stalling on full socket buffers. got
    // is read only after join.
    std::thread peer([&] { got = p.PeerRecv(c.wire.size()); });
    EXPECT_EQ(ws_send_with_header(&p.conn, header.data(), 8, c.payload.data(), static_cast<int>(c.payload.size())),
              static_cast<int>(c.payload.size()));
    peer.join();
    EXPECT_EQ(got, c.wire);
  }
  ArqConnection none;
  EXPECT_EQ(ws_send_with_header(&none, header.data(), 8, "x", 1), ARQ_ERR_SOCK_NONE);
  Pair p;
  EXPECT_EQ(ws_send_with_header(&p.conn, header.data(), 8, "x", -1), -1);
}

}  // namespace
