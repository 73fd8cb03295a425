#include "tests/services/fake_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/services/netns.h"

namespace cv::test {

namespace {

// Sends the line and its newline in one write, so the reader can split the stream on newlines. A
// failed write is dropped, as there is no other channel to report it on.
void Report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) return;
}

sockaddr_in Address(const char* ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// Returns -1 when either the socket or the bind fails. Port 0 lets the kernel choose a free port,
// which is enough for sockets that only send.
int BoundSocket(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Address(ip, port);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

bool Join(int fd, const char* group) {
  ip_mreq membership{};
  inet_pton(AF_INET, group, &membership.imr_multiaddr);
  // The interface is picked by its address, so kDeviceIpA must be on the link before the join.
  inet_pton(AF_INET, kDeviceIpA, &membership.imr_interface);
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

std::string Hex(const char* bytes, std::size_t size) {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    // Without the cast to unsigned char, a byte such as 0x80 would be sign-extended where char is
    // signed and print as ffffff80, of which the buffer holds just "ff".
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
    out += pair;
  }
  return out;
}

void SendTo(int fd, const std::string& bytes, const sockaddr_in& to) {
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

std::string FakeReplyText(char device, int port, const std::string& destination) {
  return std::string("fake ") + device + " port=" + std::to_string(port) + " dst=" + destination;
}

int RunFakeDevice(int report_fd, int control_fd) {
  const std::string link = kDeviceLink;
  if (!RunShell("ip link set lo up && ip addr add " + std::string(kDeviceIpA) + "/16 dev " + link + " && ip addr add " +
           kDeviceIpB + "/16 dev " + link + " && ip link set " + link + " up && ip route add default dev " + link)) {
    Report(report_fd, "ERROR ip");
    return 2;
  }
  const int ports[] = {8002, 18002, 9013};
  std::vector<pollfd> polled;
  for (int port : ports) {
    const int fd = BoundSocket("0.0.0.0", port);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
        (port != 9013 && (!Join(fd, "239.255.255.250") || !Join(fd, "234.2.2.2")))) {
      Report(report_fd, "ERROR listen " + std::to_string(port));
      return 2;
    }
    polled.push_back({fd, POLLIN, 0});
  }
  const int reply_a = BoundSocket(kDeviceIpA, 0);
  const int reply_b = BoundSocket(kDeviceIpB, 0);
  if (reply_a < 0 || reply_b < 0) {
    Report(report_fd, "ERROR reply sockets");
    return 2;
  }
  polled.push_back({control_fd, POLLIN, 0});
  Report(report_fd, "READY");

  bool long_replies_sent = false;
  for (bool closing = false;;) {
    if (poll(polled.data(), polled.size(), -1) < 0) continue;
    // Once the test has closed its end, requests already on their way are still
    // read and reported; a loaded machine may not have delivered them yet.
    closing = closing || polled.back().revents != 0;
    bool read_any = false;
    for (std::size_t i = 0; i < 3; ++i) {
      if ((polled[i].revents & POLLIN) == 0) continue;
      read_any = true;
      char payload[9000];
      char control[256];
      sockaddr_in from{};
      iovec io{payload, sizeof payload};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(polled[i].fd, &message, 0);
      if (n < 0) continue;
      std::string destination = "?";
      int ttl = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP) continue;
        if (c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        if (c->cmsg_type != IP_PKTINFO) continue;
        const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
        destination = text;
      }
      const int port = ports[i];
      Report(report_fd, "REQ " + destination + " " + std::to_string(port) + " " +
                            Hex(payload, static_cast<std::size_t>(n)) + " " + std::to_string(ttl));
      const std::string tail("\0tail", 5);
      SendTo(reply_a, FakeReplyText('A', port, destination) + tail, from);
      SendTo(reply_b, FakeReplyText('B', port, destination) + tail, from);
      if (port == 9013 && !long_replies_sent) {
        long_replies_sent = true;
        SendTo(reply_a, std::string(8192, 'X'), from);
        SendTo(reply_a, std::string(8191, 'Y'), from);
      }
    }
    if (closing && !read_any) return 0;
  }
}

}  // namespace cv::test
