// A Linux context talking to fennet.dll over loopback: the Windows side is
// tests/fennet/windows/interop_peer.cc, cross-built and run under Wine once for the whole
// binary (Wine starts slowly). FENNET_WINDOWS_BIN names the folder that holds it and the
// DLL; scripts/test-windows sets it and runs this binary. Without it every test is skipped.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/plat/stream_socket.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/tcp_pair.h"

namespace {

using kcp_test::Ipv4;
using kcp_test::KcpPeer;
using kcp_test::kLoopback;

// The empty message becomes "-" because the peer splits its commands at spaces and would lose an
// empty word. Digits are lower case, the one form the peer's HexDigit accepts.
std::string ToHex(const std::string& data) {
  if (data.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : data) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Repeatable bytes that both sides of a check can compute from length and seed. The i / 251 term
// breaks the 256-byte period of i * 131: with seed 0, byte 251 is (32881 + 0 + 1) & 0xFF = 114
// instead of 113. Seeds less than 256 apart differ in every byte, because 7 is odd.
std::string Pattern(size_t len, int seed) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// The Windows peer under Wine: commands go to its standard input, its lines are
// collected by a reader thread and taken by prefix.
class WindowsPeer {
 public:
  // The static runs Start() once, on the first call; a null result is kept too, so later tests
  // skip without another attempt.
  static WindowsPeer* Get() {
    static WindowsPeer* peer = Start();
    return peer;
  }

  // The order matters: the child is asked to quit and reaped before the join, because the reader
  // thread runs until the child's output ends. from_child_ is closed last, when nothing reads it
  // any more.
  ~WindowsPeer() {
    Command("quit");
    Take("bye", std::chrono::seconds(30));
    // End of input also ends the peer's command loop.
    close(to_child_);
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, waitpid gives 0 while the child still runs, so this polls every 20 ms and
    // kills the child after 30 seconds. The second waitpid then collects it.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader_.join();
    close(from_child_);
  }

  void Command(const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take just part of a long line, such as the hex of a 200000-byte message.
    while (done < text.size()) {
      ssize_t n = write(to_child_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // The first line starting with prefix, taken out; "" after the deadline.
  std::string Take(const std::string& prefix,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    // The predicate does the taking as well as the test, under the lock, so a line found is
    // removed in the same step. Lines that do not match stay queued, which lets events and replies
    // be taken in another order than they came; lines with the same prefix come out oldest first.
    // A line already queued is returned without waiting.
    changed_.wait_for(lock, deadline, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->rfind(prefix, 0) == 0) {
          found = *it;
          lines_.erase(it);
          return true;
        }
      }
      // Once the peer's output has ended no line can arrive, so the wait stops early with an empty
      // result.
      return ended_;
    });
    return found;
  }

  // Sends a command and gives the last word of its reply (the result).
  int Call(const std::string& line, const std::string& reply_prefix) {
    Command(line);
    std::string reply = Take(reply_prefix);
    // No reply within the deadline. The value differs from the -100 the peer gives for a message
    // it could not decode.
    if (reply.empty()) return -10000;
    // For "send 0 101 16" the text after the last space is 16.
    return std::stoi(reply.substr(reply.rfind(' ') + 1));
  }

  // Opens a context; its number and UDP and TCP ports.
  bool Open(int mode, uint16_t port, int* n, uint16_t* udp, uint16_t* tcp) {
    Command("open " + std::to_string(mode) + " " + std::to_string(port));
    // An empty line from Take fails to parse and leaves word empty. The peer reports -1 as the
    // number of a context it could not create, hence the test of *n.
    std::istringstream in(Take("opened "));
    std::string word;
    in >> word >> *n >> *udp >> *tcp;
    return word == "opened" && *n >= 0;
  }

 private:
  WindowsPeer() = default;

  // Gives null when the variable is not set or no pipe can be made. Pipe in carries commands to
  // the child, and pipe out carries its lines back.
  static WindowsPeer* Start() {
    const char* bin = std::getenv("FENNET_WINDOWS_BIN");
    if (bin == nullptr) return nullptr;
    std::string exe = std::string(bin) + "/fennet_interop_peer.exe";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The originals go once they are copied to 0 and 1. If the child kept in[1], closing
      // to_child_ in the parent would not give it end of input.
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      setenv("FENNET_PROBE_ADDR", "127.0.0.1", 1);
      execl(FENNET_RUN_UNDER_WINE, FENNET_RUN_UNDER_WINE, exe.c_str(), static_cast<char*>(nullptr));
      // Reached if execl fails; _exit leaves without running the exit handlers copied from the
      // test program.
      _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, the reader thread would not see the end of the child's
    // output.
    close(out[1]);
    auto* peer = new WindowsPeer;
    peer->pid_ = pid;
    peer->to_child_ = in[1];
    peer->from_child_ = out[0];
    // Started after from_child_ is set, since Read() uses it at once.
    peer->reader_ = std::thread([peer] { peer->Read(); });
    return peer;
  }

  // Runs on the reader thread. A read can end in the middle of a line, so the rest stays in
  // pending: "bye\r\nev" yields "bye" and keeps "ev" for the next read. The carriage return comes
  // from Windows text output.
  void Read() {
    std::string pending;
    char buf[65536];
    ssize_t n;
    while ((n = read(from_child_, buf, sizeof buf)) > 0) {
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0, end;
      std::vector<std::string> got;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        got.push_back(std::move(line));
        start = end + 1;
      }
      pending.erase(0, start);
      if (got.empty()) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::string& l : got) lines_.push_back(std::move(l));
      }
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that a waiter in Take cannot check it, miss the change and then
      // sleep through the notification.
      ended_ = true;
    }
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  std::thread reader_;
  // Guards lines_ and ended_, which the reader thread writes and Take reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

// Ends the Windows peer after the last test.
class PeerEnvironment : public testing::Environment {
 public:
  // Deleting null does nothing, which covers a run without the Windows peer.
  void TearDown() override { delete WindowsPeer::Get(); }
};
// Registered during static initialization, before the tests run; googletest owns the object and
// deletes it.
[[maybe_unused]] testing::Environment* const peer_environment =
    testing::AddGlobalTestEnvironment(new PeerEnvironment);

class WineInteropTest : public testing::Test {
 protected:
  void SetUp() override {
    peer_ = WindowsPeer::Get();
    // A skip in SetUp also keeps the test body from running, so the tests can use peer_ without a
    // null check.
    if (peer_ == nullptr) GTEST_SKIP() << "FENNET_WINDOWS_BIN is not set: run scripts/test-windows";
  }

  // "CTX ID " of the Windows peer's lines.
  static std::string Key(int ctx, uint32_t id) {
    // The trailing space keeps id 10 from matching the lines of id 101.
    return std::to_string(ctx) + " " + std::to_string(id) + " ";
  }

  // Sends every size each way, normal then priority, and checks what arrives.
  void ExchangeMessages(KcpPeer& linux_side, int win_ctx, uint32_t id, int kind,
                        const std::vector<size_t>& sizes) {
    for (bool priority : {false, true}) {
      SCOPED_TRACE(priority ? "priority" : "normal");
      // Messages to Windows use seeds from 0 or 50 and messages back from 100 or 150. With at most
      // nine sizes the ranges do not meet, so a message from another round or direction cannot
      // pass.
      int seed = priority ? 50 : 0;
      // All sizes are sent before the first is checked, so the loop below also proves that they
      // arrive in order.
      for (size_t i = 0; i < sizes.size(); ++i) {
        std::string m = Pattern(sizes[i], seed + static_cast<int>(i));
        int len = static_cast<int>(m.size());
        EXPECT_EQ(priority ? arq_send_priority(linux_side.ctx(), id, m.data(), len)
                           : arq_send(linux_side.ctx(), id, m.data(), len),
                  len);
      }
      for (size_t i = 0; i < sizes.size(); ++i) {
        std::string line = peer_->Take("msg " + Key(win_ctx, id));
        EXPECT_EQ(line, "msg " + Key(win_ctx, id) + std::to_string(kind) + " " +
                            ToHex(Pattern(sizes[i], seed + static_cast<int>(i))))
            << sizes[i];
      }
      // The second round uses the same id, whose earlier messages are still in the list: with nine
      // sizes, before is 0 in the first round and 9 in the second.
      size_t before = linux_side.MessagesOf(id).size();
      for (size_t i = 0; i < sizes.size(); ++i) {
        std::string m = Pattern(sizes[i], seed + 100 + static_cast<int>(i));
        EXPECT_EQ(peer_->Call(std::string(priority ? "sendp " : "send ") + Key(win_ctx, id) + ToHex(m),
                              "send " + Key(win_ctx, id)),
                  static_cast<int>(m.size()));
      }
      // ASSERT, because the indexing below would run past the end of got if messages were missing.
      ASSERT_TRUE(linux_side.WaitForMessages(id, before + sizes.size()));
      std::vector<kcp_test::Message> got = linux_side.MessagesOf(id);
      for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(got[before + i].data, Pattern(sizes[i], seed + 100 + static_cast<int>(i)))
            << sizes[i];
        EXPECT_EQ(got[before + i].info.kind, kind);
      }
    }
  }

  // Starts with the empty message, which must arrive as a message of its own. 20 bytes is also the
  // length of a hello, yet such a message must be delivered as data.
  void ExchangeKcpMessages(KcpPeer& linux_side, int win_ctx, uint32_t id) {
    ExchangeMessages(linux_side, win_ctx, id, ARQ_KIND_KCP,
                     {0, 1, 16, 20, 445, 446, 447, 4096, 113730});
  }

  void ExchangeStreamMessages(KcpPeer& linux_side, int win_ctx, uint32_t id) {
    ExchangeMessages(linux_side, win_ctx, id, ARQ_KIND_STREAM, {0, 1, 125, 126, 65536, 200000});
  }

  WindowsPeer* peer_ = nullptr;
};

TEST_F(WineInteropTest, KcpFromLinuxToWindows) {
  int win = -1;
  uint16_t win_udp = 0, win_tcp = 0;
  ASSERT_TRUE(peer_->Open(0, 0, &win, &win_udp, &win_tcp));
  ASSERT_NE(win_udp, 0);
  KcpPeer linux_side;
  ASSERT_NE(linux_side.ctx(), nullptr);

  ASSERT_EQ(arq_add_conn(linux_side.ctx(), 101, Ipv4(kLoopback), win_udp, 0), 0);
  // The line reads: context, code 1 for opened, id, kind 1 for KCP, then the port of the other
  // end, here the Linux side's UDP port.
  EXPECT_EQ(peer_->Take("event " + std::to_string(win) + " 1 101 "),
            "event " + std::to_string(win) + " 1 101 1 " + std::to_string(linux_side.port()));
  ExchangeKcpMessages(linux_side, win, 101);

  // The accepting side's removal sends the close message.
  EXPECT_EQ(peer_->Call("del " + Key(win, 101), "del " + Key(win, 101)), 0);
  ASSERT_TRUE(linux_side.WaitForEvent(ArqConnRemoteClose, 101));
  // Polled, because the id may still be found for a moment after the close event was reported.
  EXPECT_TRUE(kcp_test::Eventually(
      [&] { return arq_send(linux_side.ctx(), 101, "x", 1) == ARQ_ERR_NOT_FOUND; }));
  // The reply is "released N", so the result is the context's number and not a status.
  EXPECT_EQ(peer_->Call("release " + std::to_string(win), "released "), win);
}

TEST_F(WineInteropTest, KcpFromWindowsToLinux) {
  int win = -1;
  uint16_t win_udp = 0, win_tcp = 0;
  ASSERT_TRUE(peer_->Open(0, 0, &win, &win_udp, &win_tcp));
  KcpPeer linux_side;
  ASSERT_NE(linux_side.ctx(), nullptr);

  // The last word 0 asks for KCP instead of a stream.
  EXPECT_EQ(peer_->Call("add " + Key(win, 202) + std::to_string(linux_side.port()) + " 0",
                        "add " + Key(win, 202)),
            0);
  ASSERT_TRUE(linux_side.WaitForEvent(ArqConnSuccss, 202));
  EXPECT_EQ(peer_->Take("event " + std::to_string(win) + " 1 202 "),
            "event " + std::to_string(win) + " 1 202 1 " + std::to_string(linux_side.port()));
  std::vector<kcp_test::Event> events = linux_side.Events();
  ASSERT_FALSE(events.empty());
  // The opening of 202 must be the latest event, and it must name the Windows context's UDP port.
  EXPECT_EQ(events.back().info.port, win_udp);
  ExchangeKcpMessages(linux_side, win, 202);

  // The close message is sent once; under Wine a backlog of our retransmissions can fill
  // the peer's receive buffer and drop it.
  ASSERT_TRUE(linux_side.WaitUntilAcked(202));
  EXPECT_EQ(arq_del_conn(linux_side.ctx(), 202), 0);
  EXPECT_EQ(peer_->Take("event " + std::to_string(win) + " 3 202 "),
            "event " + std::to_string(win) + " 3 202 1 " + std::to_string(linux_side.port()));
  // Each try sends a one-byte message until the id is gone. That is harmless here because the
  // message exchange has already been checked.
  EXPECT_TRUE(kcp_test::Eventually([&] {
    return peer_->Call("send " + Key(win, 202) + "00", "send " + Key(win, 202)) == ARQ_ERR_NOT_FOUND;
  }));
  EXPECT_EQ(peer_->Call("release " + std::to_string(win), "released "), win);
}

// The listening side's mode, and which request the client sends.
struct StreamCase {
  const char* name;
  int listen_mode;
  bool query;  // arq_add_conn_v3's query form (framing 2), else the plain upgrade (framing 1)
};

const StreamCase kStreamCases[] = {
    {"polled, plain upgrade", ARQ_MODE_LISTEN, false},
    {"polled, query form", ARQ_MODE_LISTEN, true},
    {"thread per connection, plain upgrade", ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN, false},
    {"thread per connection, query form", ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN, true},
};

uint16_t TcpPort(ArqContext* ctx) {
  uint16_t tcp = 0;
  arq_get_localaddr(ctx, nullptr, &tcp, nullptr);
  return tcp;
}

// Both forms return 0 on success. The query form passes a timeout of 10 and no extra text.
int LinuxConnect(ArqContext* ctx, uint32_t id, uint16_t port, bool query) {
  return query ? arq_add_conn_v3(ctx, id, Ipv4(kLoopback), port, 1, 10, nullptr)
               : arq_add_conn(ctx, id, Ipv4(kLoopback), port, 1);
}

TEST_F(WineInteropTest, StreamsFromLinuxToWindows) {
  // Raised before each connection, so no id repeats: the first case uses 301 and 302, the fourth
  // 307 and 308. A late line of one case therefore cannot match another.
  uint32_t id = 300;
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    int win = -1;
    uint16_t win_udp = 0, win_tcp = 0;
    ASSERT_TRUE(peer_->Open(c.listen_mode, 0, &win, &win_udp, &win_tcp));
    ASSERT_NE(win_tcp, 0);
    KcpPeer linux_side;
    ASSERT_NE(linux_side.ctx(), nullptr);
    std::string w = std::to_string(win);

    ++id;
    ASSERT_EQ(LinuxConnect(linux_side.ctx(), id, win_tcp, c.query), 0);
    // Counted without waiting: the event must already have been reported when the connect call
    // returns.
    EXPECT_EQ(linux_side.CountEvents(ArqConnSuccss, id), 1);
    std::string opened = peer_->Take("event " + w + " 1 " + std::to_string(id) + " ");
    // The 2 after the id is the stream kind; the port that follows is not compared.
    EXPECT_EQ(opened.rfind("event " + w + " 1 " + std::to_string(id) + " 2 ", 0), 0u) << opened;
    ExchangeStreamMessages(linux_side, win, id);

    // Ended here: the receive loops end at both sides.
    EXPECT_EQ(arq_del_conn(linux_side.ctx(), id), 0);
    ASSERT_TRUE(linux_side.WaitForEvent(ArqConnClose, id));
    EXPECT_NE(peer_->Take("event " + w + " 2 " + std::to_string(id) + " "), "");
    EXPECT_TRUE(kcp_test::Eventually([&] {
      return peer_->Call("send " + Key(win, id) + "00", "send " + Key(win, id)) == ARQ_ERR_NOT_FOUND;
    }));

    // Released with an accepted connection open and another one half way through its
    // request: the release returns and both end here.
    ++id;
    ASSERT_EQ(LinuxConnect(linux_side.ctx(), id, win_tcp, c.query), 0);
    EXPECT_NE(peer_->Take("event " + w + " 1 " + std::to_string(id) + " "), "");
    // A bare socket instead of a context, because it has to stop after the request line. Without
    // the blank line that ends an HTTP header, the listener keeps waiting for the rest.
    int half = fennet::plat::OpenStream(false);
    ASSERT_EQ(fennet::plat::ConnectStream4(half, kLoopback, win_tcp), 0);
    // Bounds the RecvUpTo below if the release should leave this connection open.
    fennet::plat::SetStreamRecvTimeout(half, 30);
    EXPECT_TRUE(fennet_test::SendAll(half, "GET /index.html?key=9&version=2 HTTP/1.1\r\n"));
    EXPECT_EQ(peer_->Call("release " + w, "released "), win);
    ASSERT_TRUE(linux_side.WaitForEvent(ArqConnClose, id));
    // Empty means that no byte of an answer came before the end.
    EXPECT_EQ(fennet_test::RecvUpTo(half, 1), "");
    fennet::plat::CloseStream(half);
  }
}

// The Windows poller is a select over at most 64 sockets: the listener and 63 accepted
// connections fill it, with its wake-up socket beside them.
TEST_F(WineInteropTest, SixtyThreeStreamsFillAPolledWindowsListener) {
  int win = -1;
  uint16_t win_udp = 0, win_tcp = 0;
  ASSERT_TRUE(peer_->Open(ARQ_MODE_LISTEN, 0, &win, &win_udp, &win_tcp));
  std::string w = std::to_string(win);
  KcpPeer linux_side;
  ASSERT_NE(linux_side.ctx(), nullptr);
  constexpr uint32_t kFirst = 600;
  constexpr int kRoom = 63;
  for (uint32_t id = kFirst; id < kFirst + kRoom; ++id) {
    // Ids run from 600 to 662; even ones use the query form and odd ones the plain upgrade, so
    // both kinds share the poller.
    ASSERT_EQ(LinuxConnect(linux_side.ctx(), id, win_tcp, id % 2 == 0), 0) << id;
  }
  // The 64th connection, id 663, has to be refused, and the messages below show that the 63 before
  // it still work.
  EXPECT_NE(LinuxConnect(linux_side.ctx(), kFirst + kRoom, win_tcp, false), 0) << "no room left";
  // Every connection is given data before any line is taken, so many sockets can be readable at
  // once. Seeding with the id makes a message delivered on the wrong connection fail.
  for (uint32_t id = kFirst; id < kFirst + kRoom; ++id) {
    std::string m = Pattern(100, static_cast<int>(id));
    EXPECT_EQ(arq_send(linux_side.ctx(), id, m.data(), static_cast<int>(m.size())), 100);
  }
  for (uint32_t id = kFirst; id < kFirst + kRoom; ++id) {
    EXPECT_EQ(peer_->Take("msg " + Key(win, id)),
              "msg " + Key(win, id) + "2 " + ToHex(Pattern(100, static_cast<int>(id))));
  }
  EXPECT_EQ(peer_->Call("release " + w, "released "), win);
  for (uint32_t id = kFirst; id < kFirst + kRoom; ++id) {
    EXPECT_TRUE(linux_side.WaitForEvent(ArqConnClose, id)) << id;
  }
}

TEST_F(WineInteropTest, StreamsFromWindowsToLinux) {
  int win = -1;
  uint16_t win_udp = 0, win_tcp = 0;
  // One connecting context serves all four cases, with ids 401 to 404, and is released after the
  // loop; the listening mode varies on the Linux side.
  ASSERT_TRUE(peer_->Open(0, 0, &win, &win_udp, &win_tcp));
  std::string w = std::to_string(win);
  uint32_t id = 400;
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    KcpPeer linux_side(static_cast<uint8_t>(c.listen_mode));
    ASSERT_NE(linux_side.ctx(), nullptr);
    uint16_t tcp = TcpPort(linux_side.ctx());
    ASSERT_NE(tcp, 0);

    ++id;
    // For the second case this is "add3 0 402 PORT 10 -" if the context is number 0: a timeout of
    // 10 and no extra text. The plain form ends in 1 to ask for a stream.
    std::string request = c.query ? "add3 " + Key(win, id) + std::to_string(tcp) + " 10 -"
                                  : "add " + Key(win, id) + std::to_string(tcp) + " 1";
    EXPECT_EQ(peer_->Call(request, (c.query ? "add3 " : "add ") + Key(win, id)), 0);
    EXPECT_NE(peer_->Take("event " + w + " 1 " + std::to_string(id) + " "), "");
    ASSERT_TRUE(linux_side.WaitForEvent(ArqConnSuccss, id));
    ExchangeStreamMessages(linux_side, win, id);

    // Ended there.
    EXPECT_EQ(peer_->Call("del " + Key(win, id), "del " + Key(win, id)), 0);
    // Code 2 is the local close: the side that removed the connection reports it as well, and the
    // Linux side must see its own end next.
    EXPECT_NE(peer_->Take("event " + w + " 2 " + std::to_string(id) + " "), "");
    ASSERT_TRUE(linux_side.WaitForEvent(ArqConnClose, id));
  }
  EXPECT_EQ(peer_->Call("release " + w, "released "), win);
}

}  // namespace
