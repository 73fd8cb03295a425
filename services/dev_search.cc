#include "services/dev_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "base/debug_log.h"
#include "base/unique_fd.h"
#include "services/local_address.h"

namespace {

// In bytes (1 MiB), used for the search workers and for the repeat sender each target starts.
constexpr std::size_t kThreadStack = 1048576;

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Splits milliseconds into seconds and microseconds: 10 gives {0, 10000}, 1500 gives {1, 500000}.
// Zero would mean no timeout at all, and RunTarget would then block in recvfrom without looking at
// its window or the stop flag.
bool SetReceiveTimeout(int fd, int ms) {
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

// No address reuse is requested, so binding fails while another socket holds the port. Targets
// that share a port therefore have to run one after the other.
bool BindAny(int fd, std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

sockaddr_in Destination(const cv::SearchTarget& target) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(target.port);
  inet_pton(AF_INET, target.address.c_str(), &to.sin_addr);
  return to;
}

// length is separate from the string's size because callers may pass size() + 1 to include the
// terminating zero that std::string keeps behind its data.
ssize_t SendTo(int fd, const std::string& request, std::size_t length, const sockaddr_in& to) {
  return sendto(fd, request.data(), length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One datagram into buffer. >0: its length (it fits with room for a final
// zero); 0: nothing usable (empty or too long: it is dropped, not cut); <0:
// the receive failed (errno says why).
ssize_t ReceiveOne(int fd, std::vector<char>& buffer, char (&sender)[INET_ADDRSTRLEN]) {
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  // MSG_TRUNC gives the datagram's real length.
  const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                             &from_size);
  if (n < 0) return n;
  // With the 8192-byte buffer a reply of 8191 bytes passes and its zero lands at index 8191; one
  // of 8192 leaves no room for it.
  if (static_cast<std::size_t>(n) >= buffer.size()) {
    DebugLog("## recvfrom: dropped a reply of %zd bytes\n", n);
    return 0;
  }
  buffer[static_cast<std::size_t>(n)] = '\0';
  if (inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender) == nullptr) sender[0] = '\0';
  return n;
}

}  // namespace

CDevSearch* CDevSearch::GetInstance() {
  // The static is initialised once even with concurrent first calls. The object is not deleted, so
  // its destructor does not join threads at process exit.
  static CDevSearch* const instance = [] {
    auto* search = new CDevSearch();
    search->InitSocket();
    return search;
  }();
  return instance;
}

CDevSearch::CDevSearch(Options options) : options_(std::move(options)) {}

CDevSearch::~CDevSearch() { Shutdown(); }

bool CDevSearch::InitSocket() { return true; }

void CDevSearch::SearchDev(std::shared_ptr<cv::PageEventSink> client) {
  if (client == nullptr) {
    DebugLog("CDevSearch::SearchDev failed:ctx==NULL!\n");
    return;
  }
  {
    // The client is stored before any worker starts, so the first reply of the new search already
    // goes to it. The lock is held only for the swap because search threads take it for each
    // reply.
    std::lock_guard lock(client_lock_);
    client_ = std::move(client);
  }
  std::lock_guard lock(workers_lock_);
  ReapFinished();
  const struct {
    const char* name;
    bool needs_local_ip;
  } threads[] = {{"SearchNVRnewTask1", true}, {"SearchNVRnewTask2", true}, {"SearchNVRoldTask", false}};
  for (int i = 0; i < 3; ++i) {
    auto worker = std::make_unique<Worker>();
    Worker* const w = worker.get();
    const auto& thread = threads[i];
    // The lambda outlives this call, so it copies the loop's values; w stays valid because the
    // Worker is on the heap and its removal joins the thread. Setting done comes last, as it lets
    // ReapFinished remove the Worker. If Start fails, this worker is dropped and the others still
    // run.
    if (w->thread.Start(kThreadStack, [this, w, thread, i] {
          RunPlan(thread.name, thread.needs_local_ip, i);
          w->done = true;
        })) {
      workers_.push_back(std::move(worker));
    }
  }
}

void CDevSearch::ReapFinished() {
  workers_.remove_if([](const std::unique_ptr<Worker>& w) { return w->done.load(); });
}

// Joins while holding workers_lock_, so a concurrent SearchDev waits until the searches end. Must
// not be called from a search thread, which would wait for itself.
void CDevSearch::WaitIdle() {
  std::lock_guard lock(workers_lock_);
  workers_.clear();  // each Worker joins its thread
}

void CDevSearch::Shutdown() {
  {
    // Setting the flag under the lock keeps a sleeper from missing the wake-up between testing the
    // flag and starting to wait. The lock is released before the join, since the workers need it
    // to leave their sleep.
    std::lock_guard lock(stop_lock_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  WaitIdle();
  std::lock_guard lock(stop_lock_);
  // Lowered only after the join; earlier, a worker that had not yet seen the flag would carry on
  // searching.
  stopping_ = false;
}

// True when the full time has passed, false once a stop is requested, even if the request came
// before the call.
bool CDevSearch::SleepUnlessStopped(int ms) {
  std::unique_lock lock(stop_lock_);
  return !stop_wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

// Each thread builds the whole plan and runs only the entry at its own index; an index past the
// end does nothing. With the default timing, three targets of about 10 s plus a 77 ms pause take
// roughly 30 s.
void CDevSearch::RunPlan(const char* name, bool needs_local_ip, int plan_index) {
  DebugLog("## %s \n", name);
  const std::string local = needs_local_ip ? (options_.local_ip ? options_.local_ip() : cv::GetLocalIp()) : "";
  const std::vector<cv::SearchThreadPlan> plans =
      options_.plan ? options_.plan(local) : cv::DefaultSearchPlan(local);
  if (plan_index < static_cast<int>(plans.size())) {
    for (const cv::SearchTarget& target : plans[static_cast<std::size_t>(plan_index)].targets) {
      if (stopping_) break;
      if (target.way == cv::SearchTarget::Way::kMulticast) {
        multicastSearchDevImp(target);
      } else {
        SearchDevImp(target);
      }
    }
  }
  if (needs_local_ip) DebugLog("## %s END \n", name);
}

int CDevSearch::multicastSearchDevImp(const cv::SearchTarget& target) {
  cv::UniqueFd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  const int fd = socket_fd.get();
  if (fd < 0) {
    DebugLog("## multicastSearchDevImp socket error! \n");
    return 0;
  }
  if (!SetReceiveTimeout(fd, options_.timing.multicast_receive_timeout_ms)) {
    DebugLog("main_send2 time out setting failed error:%d \n", errno);
    return -1;
  }
  const int ttl = 250;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    DebugLog("## multicastSearchDevImp setsockopt IP_MULTICAST_TTL error:%d \n", errno);
    return 0;
  }
  DebugLog("#@ multicastSearchDevImp bind \n");
  if (!BindAny(fd, target.port)) {
    DebugLog("## multicastSearchDevImp bind error:%d \n", errno);
    return 0;
  }
  DebugLog("#@ multicastSearchDevImp setsockopt \n");
  ip_mreq membership{};
  inet_pton(AF_INET, target.address.c_str(), &membership.imr_multiaddr);
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    DebugLog("## multicastSearchDevImp setsockopt IP_ADD_MEMBERSHIP error:%d \n", errno);
    return 0;
  }
  RunTarget(fd, target, true);
  DebugLog("## multicastSearchDevImp END! protocol:%d port:%d addr:%s\n", target.protocol_type, target.port,
           target.address.c_str());
  return 0;
}

int CDevSearch::SearchDevImp(const cv::SearchTarget& target) {
  cv::UniqueFd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  if (fd < 0) {
    DebugLog("main_send2 socket error \n");
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (!SetReceiveTimeout(fd, options_.timing.broadcast_receive_timeout_ms)) {
    DebugLog("main_send2 time out setting failed \n");
    return -1;
  }
  if (!BindAny(fd, target.port)) {
    const int error = errno;
    close(socket_fd.release());
    DebugLog("ERROR_main_send in  optval = %d \n", error);
    DebugLog("main_send2 bind error\n");
    return -1;
  }
  RunTarget(fd, target, false);
  DebugLog("## SearchDevImp END! protocol:%d port:%d addr:%s\n", target.protocol_type, target.port,
           target.address.c_str());
  return close(socket_fd.release());
}

// Sends, starts the repeat sender, receives for the window, then joins the
// sender before the caller closes the socket.
void CDevSearch::RunTarget(int fd, const cv::SearchTarget& target, bool multicast) {
  const Clock::time_point start = Clock::now();
  const sockaddr_in to = Destination(target);
  // The copy supplies the terminating zero that a string_view does not promise. The 9-byte legacy
  // request goes out three times as 9 bytes and is then repeated as 10.
  const std::string request(target.request);
  // Multicast sends carry the final zero; the first broadcast sends do not.
  const std::size_t first_length = multicast ? request.size() + 1 : request.size();
  for (int i = 0; i < 3; ++i) {
    const ssize_t sent = SendTo(fd, request, first_length, to);
    if (multicast) {
      DebugLog("Mult sendto:(%zd lastError:%d)%s:%s \n", sent, sent < 0 ? errno : 0, target.address.c_str(),
               request.c_str());
    } else {
      DebugLog("Bcast sendto:(%zd)%s:%s \n", sent, target.address.c_str(), request.c_str());
    }
  }

  cv::SizedThread repeater;
  // Captures request and to by reference, so the thread must be joined before this function
  // returns.
  repeater.Start(kThreadStack, [this, fd, &request, &to] {
    cv::RunRepeatSender(
        options_.timing, [this](int ms) { return SleepUnlessStopped(ms); },
        [&] {
          const ssize_t sent = SendTo(fd, request, request.size() + 1, to);
          if (sent < 0) {
            DebugLog("SendProtocolTask error:%zd lastError:%d protocol:%s \n", sent, errno, request.c_str());
          }
        });
    DebugLog("SendProtocolTask END :#%s \n", request.c_str() + 1);
  });

  std::vector<char> buffer(cv::kReplyBufferSize);
  char sender[INET_ADDRSTRLEN] = {};
  int received = 0;
  int error = 0;
  // The broadcast loop also ends after 10000 receives past its first one.
  for (int receives = 0; multicast || receives <= 10000; ++receives) {
    const ssize_t n = ReceiveOne(fd, buffer, sender);
    error = n < 0 ? errno : 0;
    if (n > 0) {
      ++received;
      SendSearchDevResult(std::string_view(buffer.data(), static_cast<std::size_t>(n)), target.protocol_type,
                          sender);
    } else if (n < 0 && (multicast || receives > 0) && error != EAGAIN && error != EWOULDBLOCK) {
      // The receive timeout only paces the loop; it is not worth a line.
      DebugLog("## recvfrom:error:%d type:%d recvCount:%d \n", error, target.protocol_type, received);
    }
    // Tested only after a receive returns, so the short receive timeout bounds how late the
    // window's end or a stop is noticed.
    if (MsSince(start) > options_.timing.receive_window_ms || stopping_) break;
  }
  if (multicast) {
    DebugLog("## recvfrom:END type:%d recvCount:%d \n", target.protocol_type, received);
  } else {
    DebugLog("##sendTimes:END recvfrom:error:%d type:%d recvCount:%d \n", error, target.protocol_type, received);
  }
  // By default the sender's 9000 ms of counted sleep end before the 10000 ms window, so this
  // rarely waits long; on a stop its sleep returns false and it quits.
  repeater.Join();
  SleepUnlessStopped(options_.timing.end_pause_ms);
}

void CDevSearch::SendSearchDevResult(std::string_view reply, int protocol_type, const char* sender) {
  const std::string text(reply.substr(0, reply.find('\0')));
  // Used for the log line only; SearchDevEvent gets the unmapped type and maps it itself.
  const int page_type = protocol_type == 3 || protocol_type == 4 ? 0 : protocol_type;
  DebugLog("## SendSearchDevResult=>protocolType:%d srcIP:%s\r\n %s \n", page_type, sender, text.c_str());
  std::shared_ptr<cv::PageEventSink> client;
  {
    std::lock_guard lock(client_lock_);
    // Copying the pointer keeps the client alive during the send even if SearchDev replaces it,
    // and the send runs without the lock.
    client = client_;
  }
  if (client != nullptr) client->SendToPage(cv::SearchDevEvent(reply, protocol_type, sender));
}
