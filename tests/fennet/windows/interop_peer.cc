// A Fennet peer driven line by line on standard input, reporting on standard output:
// the other side of the Linux <-> Windows interop test, built against fennet.dll and
// run under Wine. Only the exported interface is used.
//
// Commands (one per line; contexts are numbered from 0 in the order they are opened):
//   open MODE PORT                 -> opened CTX UDP_PORT TCP_PORT
//   add CTX ID PORT USE_STREAM     -> add CTX ID RESULT        (arq_add_conn to 127.0.0.1)
//   add3 CTX ID PORT TIMEOUT EXTRA -> add3 CTX ID RESULT       (arq_add_conn_v3; EXTRA "-" is none)
//   send CTX ID HEX / sendp ...    -> send CTX ID RESULT       (arq_send / arq_send_priority)
//   del CTX ID                     -> del CTX ID RESULT
//   release CTX                    -> released CTX
//   quit (or end of input)         -> every context released, then bye
// Reported as they happen:
//   event CTX CODE ID KIND PORT
//   msg CTX ID KIND HEX
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fennet.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::mutex out_mutex;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string ToHex(const char* data, int len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(static_cast<size_t>(len) * 2);
  for (int i = 0; i < len; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool FromHex(const std::string& hex, std::string* out) {
  if (hex == "-") {  // the empty message
    out->clear();
    return true;
  }
  if (hex.size() % 2 != 0) return false;
  out->resize(hex.size() / 2);
  for (size_t i = 0; i < out->size(); ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The user pointer of a context's callbacks is its number.
int Number(void* user) { return static_cast<int>(reinterpret_cast<intptr_t>(user)); }

int OnRecv(const char* data, int len, const ArqConnInfo* info, void* user) {
  std::ostringstream s;
  s << "msg " << Number(user) << ' ' << info->id << ' ' << int{info->kind} << ' '
    << (len == 0 ? std::string("-") : ToHex(data, len));
  Say(s.str());
  return 0;
}

int OnEvent(int code, const ArqConnInfo* info, void* user) {
  std::ostringstream s;
  s << "event " << Number(user) << ' ' << code << ' ' << info->id << ' ' << int{info->kind} << ' '
    << info->port;
  Say(s.str());
  return 0;
}

ArqAddr Loopback() {
  ArqAddr addr{};
  addr.family = ARQ_FAMILY_IPV4;
  addr.address.ipv4 = kLoopback;
  return addr;
}

}  // namespace

int main() {
  std::vector<ArqContext*> contexts;
  auto context = [&](size_t n) { return n < contexts.size() ? contexts[n] : nullptr; };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::ostringstream reply;
    if (cmd == "open") {
      int mode = 0, port = 0;
      in >> mode >> port;
      auto n = static_cast<intptr_t>(contexts.size());
      ArqContext* ctx = arq_create(static_cast<uint8_t>(mode), static_cast<uint16_t>(port), OnRecv,
                                   OnEvent, reinterpret_cast<void*>(n));
      contexts.push_back(ctx);
      uint16_t tcp = 0, udp = 0;
      ArqAddr local{};
      if (ctx != nullptr) arq_get_localaddr(ctx, &local, &tcp, &udp);
      reply << "opened " << (ctx != nullptr ? n : -1) << ' ' << udp << ' ' << tcp;
    } else if (cmd == "add" || cmd == "add3") {
      size_t n = 0;
      uint32_t id = 0;
      int port = 0, arg = 0;
      std::string extra;
      in >> n >> id >> port >> arg;
      int rc;
      if (cmd == "add") {
        rc = arq_add_conn(context(n), id, Loopback(), static_cast<uint16_t>(port), arg);
      } else {
        in >> extra;
        rc = arq_add_conn_v3(context(n), id, Loopback(), static_cast<uint16_t>(port), 1, arg,
                             extra == "-" ? nullptr : extra.c_str());
      }
      reply << cmd << ' ' << n << ' ' << id << ' ' << rc;
    } else if (cmd == "send" || cmd == "sendp") {
      size_t n = 0;
      uint32_t id = 0;
      std::string hex, data;
      in >> n >> id >> hex;
      int rc = -100;  // the line itself was bad
      if (FromHex(hex, &data)) {
        int len = static_cast<int>(data.size());
        rc = cmd == "send" ? arq_send(context(n), id, data.data(), len)
                           : arq_send_priority(context(n), id, data.data(), len);
      }
      reply << "send " << n << ' ' << id << ' ' << rc;
    } else if (cmd == "del") {
      size_t n = 0;
      uint32_t id = 0;
      in >> n >> id;
      reply << "del " << n << ' ' << id << ' ' << arq_del_conn(context(n), id);
    } else if (cmd == "release") {
      size_t n = 0;
      in >> n;
      if (n < contexts.size()) {
        arq_release(contexts[n]);
        contexts[n] = nullptr;
      }
      reply << "released " << n;
    } else if (cmd == "quit") {
      break;
    } else {
      reply << "unknown " << cmd;
    }
    Say(reply.str());
  }
  for (ArqContext* ctx : contexts) arq_release(ctx);
  Say("bye");
  return 0;
}
