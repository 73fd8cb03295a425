/*
 * Runs the websocket peer script under node and controls it with one-line commands, taking its
 * replies from the same child's output. The factories return a peer only after it has reported its
 * port or its open connections. For a sink the order is Expect, then the sending, then WaitDone,
 * so the peer knows its target before messages arrive.
 */
#include "bench/stream_bench_node.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace bench {

namespace {

const std::string kScript = std::string(FENNET_BENCH_DIR) + "/fennet_stream_bench_peer.js";
const std::string kWsModule = std::string(FENNET_INTEROP_DIR) + "/node_modules/ws";

std::vector<std::string> Args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"node", kScript};
  args.insert(args.end(), rest);
  return args;
}

}  // namespace

std::string NodePeerMissing() {
  // The shell's exit status is non-zero when node cannot be found or run; its output is discarded.
  if (std::system("node --version >/dev/null 2>&1") != 0) return "node is not installed";
  if (!std::filesystem::exists(kWsModule)) return "the ws package is missing (run scripts/install-deps)";
  return "";
}

std::unique_ptr<NodePeer> NodePeer::Server(const std::string& role) {
  std::unique_ptr<NodePeer> peer(new NodePeer(Args({"server", role})));
  std::string line = peer->child_.ReadLineStarting("port ");
  if (line.empty()) return nullptr;
  // Skips the five characters of "port ", so "port 4321" gives 4321.
  peer->port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
  return peer;
}

std::unique_ptr<NodePeer> NodePeer::Clients(const std::string& url, int conns, const std::string& role) {
  std::unique_ptr<NodePeer> peer(new NodePeer(Args({"client", url, std::to_string(conns), role})));
  std::string line = peer->child_.ReadLine();
  // Unlike the server start, other lines are not skipped here: whatever comes instead of "open" is
  // printed as the reason for failure.
  if (line != "open") {
    std::fprintf(stderr, "ws clients: %s\n", line.empty() ? "gone" : line.c_str());
    return nullptr;
  }
  return peer;
}

bool NodePeer::WaitConnections(int n) {
  // The peer's "open" lines are consumed one per connection, so a second call waits for further
  // ones.
  for (int i = 0; i < n; ++i)
    if (child_.ReadLineStarting("open").empty()) return false;
  return true;
}

bool NodePeer::Expect(long total) {
  child_.WriteLine("expect " + std::to_string(total));
  return !child_.ReadLineStarting("ready").empty();
}

bool NodePeer::WaitDone() { return !child_.ReadLineStarting("done").empty(); }

void NodePeer::Push(size_t size, int count) {
  child_.WriteLine("push " + std::to_string(size) + " " + std::to_string(count));
}

bool NodePeer::Ping(size_t size, int rounds, double* p50, double* p99) {
  child_.WriteLine("ping " + std::to_string(size) + " " + std::to_string(rounds));
  std::string line = child_.ReadLineStarting("rtt ");
  // Both numbers must parse: "rtt 12.5 40.1" sets p50 to 12.5 and p99 to 40.1.
  return !line.empty() && std::sscanf(line.c_str(), "rtt %lf %lf", p50, p99) == 2;
}

}  // namespace bench
