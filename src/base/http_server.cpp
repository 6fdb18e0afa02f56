// The loopback server: cpp-httplib parses and frames requests; connections,
// their threads, their limits and the shutdown are ours.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/gofmt.h"
#include "base/http.h"
#include "base/http_internal.h"

namespace base::http {

using internal::EqualFold;
using internal::IsToken;

namespace {

bool WaitFd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Whether the peer has shut its sending side or the connection failed.
bool PeerShut(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A poll time-out that never ends.
constexpr int kNoLimit = -1;

// Milliseconds until `deadline` for poll, 0 once it has passed.
int MsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

void SockAddrText(const sockaddr_storage& a, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    port = ntohs(in6->sin6_port);
  }
  ip = buf;
}

// One accepted connection, read through a small buffer (the library reads
// request lines a byte at a time). While a request's head is being read it
// must be complete by a deadline, however slowly its bytes trickle in.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, int read_ms, int write_ms) : fd_(fd), read_ms_(read_ms), write_ms_(write_ms) {}

  // Bytes received but not yet read by the library: a pipelined request.
  bool Buffered() const { return pos_ < len_; }
  // The request was refused before its body was read whole: what follows
  // cannot be framed, so the connection ends with the answer.
  void CloseAfter() { close_after_ = true; }
  bool Closing() const { return close_after_; }
  // Whether the library stopped before the head's end: it answered a head
  // that was late or malformed, and what follows on the connection cannot
  // be framed.
  bool InHead() const { return in_head_; }
  // The next request's head must end (with an empty line) by `deadline`.
  void StartHead(std::chrono::steady_clock::time_point deadline) {
    head_deadline_ = deadline;
    in_head_ = true;
    line_len_ = 0;
    lines_ = 0;
    head_bytes_ = 0;
  }

  bool is_readable() const override { return pos_ < len_ || WaitFd(fd_, POLLIN, waitMs()); }
  // Waits for room to write. The socket may take a while to report room
  // (until much of what it holds has gone), so the wait goes on as long as
  // the client takes some of it within each write limit.
  bool is_writable() const override {
    int unsent = Unsent();
    for (;;) {
      if (WaitFd(fd_, POLLOUT, write_ms_)) return true;
      int now = Unsent();
      if (now < 0 || unsent < 0 || now >= unsent) break;
      unsent = now;
    }
    stalled_ = true;
    return false;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < len_) {
      size_t n = std::min(size, len_ - pos_);
      if (in_head_) {
        if (head_bytes_ >= kMaxRequestHead) return -1;
        n = std::min(n, kMaxRequestHead - head_bytes_);
        head_bytes_ += n;
      }
      std::memcpy(ptr, buf_ + pos_, n);
      pos_ += n;
      if (in_head_) scanHead(ptr, n);
      return static_cast<ssize_t>(n);
    }
    int wait = waitMs();
    if (wait == 0 || !WaitFd(fd_, POLLIN, wait)) return -1;
    if (size >= sizeof buf_ && !in_head_) return Recv(ptr, size);
    ssize_t r = Recv(buf_, sizeof buf_);
    if (r <= 0) return r;
    len_ = static_cast<size_t>(r);
    pos_ = 0;
    return read(ptr, size);
  }

  // Sends what the socket takes now; waits for room at most the write
  // limit each time, so only a write that makes no progress times out.
  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t r = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r >= 0) return r;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!is_writable()) return -1;
    }
  }
  // A write made no progress within the limit: the client has stopped
  // reading what it asked for.
  bool Stalled() const { return stalled_; }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) SockAddrText(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) SockAddrText(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Bytes written and not yet taken by the client's side, or -1.
  int Unsent() const {
    int n = 0;
    return ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : -1;
  }

  ssize_t Recv(char* p, size_t n) {
    for (;;) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

  // How long one read may wait: the read time-out, or less when the head's
  // deadline comes first (0 once it has passed).
  int waitMs() const {
    if (!in_head_) return read_ms_;
    int left = MsUntil(head_deadline_);
    return read_ms_ == kNoLimit ? left : std::min(left, read_ms_);
  }

  // Follows the head's lines as the library reads them; an empty line
  // after the request line ends the head.
  void scanHead(const char* p, size_t n) {
    for (size_t i = 0; i < n && in_head_; ++i) {
      if (p[i] == '\r') continue;
      if (p[i] != '\n') {
        ++line_len_;
        continue;
      }
      if (line_len_ == 0 && lines_ > 0) in_head_ = false;
      line_len_ = 0;
      ++lines_;
    }
  }

  int fd_;
  int read_ms_, write_ms_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool in_head_ = false;
  bool close_after_ = false;
  mutable bool stalled_ = false;
  std::chrono::steady_clock::time_point head_deadline_;
  size_t line_len_ = 0, lines_ = 0;
  size_t head_bytes_ = 0;  // of the head being read
};

// Connection bookkeeping shared by the listener, the connections' threads
// and Shutdown.
struct ConnState {
  struct Conn {
    bool handling = false;  // a handler is running for it: never evicted
    std::chrono::steady_clock::time_point since;  // waiting for a request since
    bool evicted = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, Conn> active;  // guarded by mu: sockets a thread serves
  size_t open = 0;             // guarded by mu: accepted and not yet closed
  size_t evicting = 0;         // guarded by mu: shut for the cap and not yet closed
  std::atomic<bool> stopping{false};
  int wake_fd = -1;  // eventfd, readable once stopping
  ServerOptions opt;

  // A new connection was accepted. Beyond the cap, the connection that has
  // waited longest for a request (slow clients, idle keep-alives) is shut
  // so that the newcomer is served.
  void Admit() {
    std::lock_guard lock(mu);
    ++open;
    EvictOver(-1);
  }

  // A thread took up a connection. Arrivals can outrun the threads, and
  // only a connection a thread serves can be shut: what the cap still
  // wants shut is shut now, sparing the newcomer.
  void TakenUp(int sock, std::chrono::steady_clock::time_point arrived) {
    std::lock_guard lock(mu);
    active[sock].since = arrived;
    EvictOver(sock);
  }

  void Closed(int sock) {
    std::lock_guard lock(mu);
    if (auto it = active.find(sock); it != active.end()) {
      if (it->second.evicted) --evicting;
      active.erase(it);
    }
    --open;
  }

  // Shuts the connections that have waited longest for a request, other
  // than `spare` and those whose handler runs, until the cap holds. Called
  // with mu held.
  void EvictOver(int spare) {
    while (open - evicting > opt.max_connections) {
      auto victim = active.end();
      for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->first == spare || it->second.handling || it->second.evicted) continue;
        if (victim == active.end() || it->second.since < victim->second.since) victim = it;
      }
      if (victim == active.end()) return;
      victim->second.evicted = true;
      ++evicting;
      ::shutdown(victim->first, SHUT_RDWR);
    }
  }

  void Mark(int sock, bool handling) {
    std::lock_guard lock(mu);
    auto it = active.find(sock);
    if (it == active.end()) return;
    it->second.handling = handling;
    if (!handling) it->second.since = std::chrono::steady_clock::now();
  }
};

// The socket whose connection this thread is serving, and its stream, if
// any.
thread_local int tl_sock = -1;
thread_local ConnStream* tl_conn = nullptr;

// The request this thread's connection is in, once its head is judged: as
// the handler will see it, and the most body its route takes.
struct Exchange {
  bool judged = false;
  Request req;
  size_t max_body = 0;
};
thread_local Exchange tl_exchange;

// Connections get a thread each (reused when idle): a handler may wait for
// minutes (a question to the person), which would starve a fixed pool.
class ConnQueue : public httplib::TaskQueue {
 public:
  ConnQueue(size_t max_threads, ConnState* st) : max_(max_threads), st_(st) {}

  void enqueue(std::function<void()> fn) override {
    st_->Admit();
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_) {
      try {
        threads_.emplace_back([this] { Work(); });
        return;
      } catch (...) {
        if (threads_.empty()) {
          // No worker at all: serve this one on the accepting thread.
          auto job = std::move(jobs_.back());
          jobs_.pop_back();
          lock.unlock();
          Run(job);
          return;
        }
      }
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  static void Run(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
    }
  }

  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        --idle_;
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Run(fn);
    }
  }

  size_t max_;
  ConnState* st_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

class LoopbackServer : public httplib::Server {
 public:
  explicit LoopbackServer(ConnState* st) : st_(st) {}

  // The library listens with a backlog of 5: a burst of connections (a
  // browser opening a page) would see SYNs dropped and retried a second
  // later. listen() again raises it.
  void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // Replaces the library's connection loop so that Shutdown can end idle
  // keep-alive waits at once and shut connections after the grace period.
  bool process_and_close_socket(socket_t sock) override {
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    // A head and a body written apart would otherwise wait for the peer's
    // delayed acknowledgement (about 40 ms) on every kept-alive request.
    int nodelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    using std::chrono::steady_clock;
    const auto arrived = steady_clock::now();
    st_->TakenUp(sock, arrived);
    tl_sock = sock;
    try {
      // Waiting has deadlines: for the first request's head from the
      // arrival, for a later request's first byte from the last answer and
      // its head from that byte; and each write of an answer must make
      // progress within the write limit. A body may arrive as slowly as the
      // peer likes (a connection not in its handler is the first one closed
      // when too many are open).
      ConnStream strm(sock, kNoLimit, WriteMs());
      tl_conn = &strm;
      struct Abort {
        int sock;
        const ConnStream& strm;
        // What the client did not take is dropped with a reset rather than
        // left for the kernel to go on offering it.
        ~Abort() {
          if (!strm.Stalled()) return;
          linger l{1, 0};
          ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
      } abort{sock, strm};
      bool first = true;
      auto wait_until = arrived + st_->opt.head_timeout;
      while (WaitRequest(sock, strm, wait_until)) {
        strm.StartHead(first ? wait_until : steady_clock::now() + st_->opt.head_timeout);
        tl_exchange = Exchange{};
        bool closed = false;
        bool ok = process_request(strm, st_->stopping.load(), closed, nullptr);
        st_->Mark(sock, false);
        tl_exchange = Exchange{};
        if (!ok || closed || strm.InHead() || strm.Closing()) break;
        first = false;
        wait_until = steady_clock::now() + st_->opt.idle_timeout;
      }
    } catch (...) {
    }
    tl_conn = nullptr;
    tl_sock = -1;
    st_->Closed(sock);
    st_->cv.notify_all();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  int WriteMs() const {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(st_->opt.write_timeout).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 1, INT_MAX));
  }

  // True when a request begins by `deadline` (pipelined ones at once).
  // While stopping, only data already sent is served; an idle connection is
  // dropped.
  bool WaitRequest(int sock, const ConnStream& strm, std::chrono::steady_clock::time_point deadline) {
    if (strm.Buffered()) return true;
    if (st_->stopping.load()) return WaitFd(sock, POLLIN, 0);
    pollfd p[2] = {{sock, POLLIN, 0}, {st_->wake_fd, POLLIN, 0}};
    for (;;) {
      int r = ::poll(p, 2, MsUntil(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (p[0].revents != 0) return true;
      return WaitFd(sock, POLLIN, 0);
    }
  }

  ConnState* st_;
};

std::string HostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + Itoa(port);
  return host + ":" + Itoa(port);
}

Request ToRequest(const httplib::Request& in, bool& bad) {
  Request r;
  r.method = in.method;
  bad = !ParseTarget(in.target, r);
  for (const auto& [name, value] : in.headers) {
    // The library files the peer's addresses as headers; they are not.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    r.headers.emplace(name, value);
  }
  r.remote_addr = HostPort(in.remote_addr, in.remote_port);
  return r;
}

// Hands a streamed body to the library, which pulls it as the socket takes
// it; only one piece is held at a time.
void Stream(BodyStream stream, const std::string& type, httplib::Response& res) {
  static constexpr size_t kPiece = 64 << 10;
  auto buf = std::make_shared<std::string>();
  auto read = std::move(stream.read);
  if (stream.length == BodyStream::kUnknownLength) {
    res.set_chunked_content_provider(type, [buf, read](size_t offset, httplib::DataSink& sink) {
      buf->resize(kPiece);
      int64_t n = read(offset, buf->data(), buf->size());
      if (n < 0) return false;
      if (n == 0) {
        sink.done();
        return true;
      }
      // A stream of unknown length (an event stream's comment every few
      // seconds) ends at its next piece once the peer has shut its side,
      // rather than one piece later when the reset from this one arrives.
      if (PeerShut(tl_sock)) return false;
      return sink.write(buf->data(), static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf->size()))));
    });
    if (type.empty()) res.headers.erase("Content-Type");
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(stream.length), type,
      [buf, read](size_t offset, size_t length, httplib::DataSink& sink) {
        buf->resize(std::min(length, kPiece));
        int64_t n = read(offset, buf->data(), buf->size());
        if (n <= 0) return false;
        return sink.write(buf->data(), static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf->size()))));
      });
  if (type.empty()) res.headers.erase("Content-Type");
}

void Answer(const Request& req, Response&& out, httplib::Response& res) {
  int status = out.status;
  if (status < 100 || status > 999) status = 500;
  res.status = status;
  bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304;
  bool streamed = out.stream.has_value() && !no_body;
  for (const auto& [name, value] : out.headers) {
    // Framing is the library's; a handler's own length counts only for a
    // HEAD answer without a body.
    if (EqualFold(name, "Content-Length")) {
      if (req.method != "HEAD" || !out.body.empty() || streamed) continue;
    } else if (EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Connection") ||
               EqualFold(name, "Keep-Alive")) {
      continue;
    } else if (streamed && req.method != "HEAD" && EqualFold(name, "Content-Type")) {
      continue;  // the stream sets it
    }
    if (!IsToken(name)) continue;
    res.set_header(name, value);  // drops values with CR or LF
  }
  if (streamed) {
    if (req.method == "HEAD") {
      if (out.stream->length != BodyStream::kUnknownLength) {
        res.set_header("Content-Length", Itoa(static_cast<int64_t>(out.stream->length)));
      }
      return;
    }
    std::string type = out.Header("Content-Type");
    Stream(std::move(*out.stream), type, res);
    return;
  }
  if (!no_body) res.body = std::move(out.body);
}

// Whether a Host header names this loopback server: "127.0.0.1:<port>" or
// "localhost:<port>" (the name in any case).
bool LoopbackHost(const std::string& host, int port) {
  std::string suffix = ":" + Itoa(port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || EqualFold(name, "localhost");
}

// A plain-text answer of a status and its reason phrase.
Response Plain(int code) {
  Response out;
  out.SetPlainText(code, Itoa(code) + " " + StatusText(code));
  return out;
}

Response TooLarge(size_t max_body) {
  Response out;
  out.SetPlainText(413, "413 Payload Too Large: a request body here holds at most " + Itoa(static_cast<int64_t>(max_body)) +
                            " bytes");
  return out;
}

// The server whose handler this thread is running, if any.
thread_local const void* tl_serving = nullptr;

struct Serving {
  const void* prev;
  explicit Serving(const void* s) : prev(tl_serving) { tl_serving = s; }
  ~Serving() { tl_serving = prev; }
};

}  // namespace

struct Server::Impl {
  ConnState state;
  std::unique_ptr<LoopbackServer> svr;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  Handler handler;
  int port = 0;
  bool started = false;
  bool shut = false;
  std::atomic<bool> accept_stopped{false};
  std::mutex life_mu;  // Start and Shutdown

  // Stops accepting and ends idle connections; safe from any thread, once.
  void StopAccepting() {
    if (accept_stopped.exchange(true)) return;
    state.stopping = true;
    uint64_t one = 1;
    (void)!::write(state.wake_fd, &one, sizeof one);
    svr->stop();
  }

  // Judges a request once its head has come and before the library reads
  // any of its body: false when it is refused, with the answer in res.
  bool Judge(const httplib::Request& in, httplib::Response& res) {
    Exchange& ex = tl_exchange;
    if (ex.judged) return true;
    ex.judged = true;
    bool bad = false;
    ex.req = ToRequest(in, bad);
    // The handler owns ranges and encodings: keep the library from slicing
    // or compressing what it answers. The request object is the library's
    // own non-const one, handed to us as const.
    auto& mut = const_cast<httplib::Request&>(in);
    mut.ranges.clear();
    mut.headers.erase("Accept-Encoding");

    const bool chunked = EqualFold(in.get_header_value("Transfer-Encoding"), "chunked");
    const bool sized = in.has_header("Content-Length");
    // As the library reads it: digits, anything else counts as none.
    const uint64_t length = sized ? std::strtoull(in.get_header_value("Content-Length").c_str(), nullptr, 10) : 0;
    const bool wants_body = in.method == "POST" || in.method == "PUT" || in.method == "PATCH";
    auto refuse = [&](Response out) {
      // Whatever body follows stays unread, and the next request could not
      // be told from it.
      if (chunked || length > 0 || (wants_body && !sized)) tl_conn->CloseAfter();
      Answer(ex.req, std::move(out), res);
      return false;
    };
    if (state.opt.loopback_host_only && !LoopbackHost(ex.req.Header("Host"), port)) {
      Response out;
      out.status = 421;
      out.SetHeader("Content-Type", "text/plain; charset=utf-8");
      out.body = "421 Misdirected Request";
      return refuse(std::move(out));
    }
    if (bad) {
      Response out;
      out.status = 400;
      out.SetHeader("Content-Type", "text/plain; charset=utf-8");
      out.body = "400 Bad Request: invalid URL escape";
      return refuse(std::move(out));
    }
    HeadVerdict verdict;
    if (state.opt.check_head) {
      try {
        Serving mark(this);
        verdict = state.opt.check_head(ex.req);
      } catch (...) {
        verdict.refusal = Response{};
        verdict.refusal->SetPlainText(500, "Internal Server Error");
      }
    }
    if (verdict.refusal) return refuse(std::move(*verdict.refusal));
    ex.max_body = verdict.max_body;
    // Without a length a body would run to the end of the connection.
    if (wants_body && !chunked && !sized) return refuse(Plain(411));
    if (!chunked && length > ex.max_body) return refuse(TooLarge(ex.max_body));
    return true;
  }

  // Reads the body of a judged request, counting it against its route's
  // limit as it arrives, and serves it.
  void ReadAndServe(const httplib::Request& in, httplib::Response& res, const httplib::ContentReader& reader) {
    Exchange& ex = tl_exchange;
    // The library would take a multipart body apart into its own records;
    // the handler gets the bytes as sent.
    const_cast<httplib::Request&>(in).headers.erase("Content-Type");
    std::string body;
    bool over = false;
    bool read = reader([&](const char* p, size_t n) {
      if (n > ex.max_body - body.size()) {
        over = true;
        return false;
      }
      body.append(p, n);
      return true;
    });
    if (!read) {
      tl_conn->CloseAfter();
      Answer(ex.req, over ? TooLarge(ex.max_body) : Plain(res.status == 415 ? 415 : 400), res);
      return;
    }
    ex.req.body = std::move(body);
    Serve(res);
  }

  void Serve(httplib::Response& res) {
    state.Mark(tl_sock, true);
    const Request& req = tl_exchange.req;
    Response out;
    try {
      Serving mark(this);
      handler(req, out);
    } catch (...) {
      out = Response{};
      out.status = 500;
      out.SetHeader("Content-Type", "text/plain; charset=utf-8");
      out.body = "Internal Server Error";
    }
    Answer(req, std::move(out), res);
  }
};

Server::Server(ServerOptions opt) : impl_(std::make_unique<Impl>()) { impl_->state.opt = opt; }

Server::~Server() { Shutdown(); }

int Server::Port() const { return impl_->port; }

Result<int> Server::Start(Handler handler, int port, const std::string& host) {
  Impl& m = *impl_;
  std::lock_guard life(m.life_mu);
  if (m.started) return Fail(std::string("http: server already started"));
  m.started = true;
  m.handler = std::move(handler);
  m.state.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.state.wake_fd < 0) return Fail(SysError("eventfd", "", errno));
  auto give_up = [&m] {
    m.svr.reset();
    ::close(m.state.wake_fd);
    m.state.wake_fd = -1;
  };

  m.svr = std::make_unique<LoopbackServer>(&m.state);
  auto& svr = *m.svr;
  svr.new_task_queue = [&m] { return new ConnQueue(std::max<size_t>(2 * m.state.opt.max_connections, 1), &m.state); };
  // Bodies are judged from the head and counted as they arrive (Judge,
  // ReadAndServe); the library's own cap counts only declared lengths.
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  // The library states its own keep-alive figures: ours are the idle limit
  // and no request count. A head it answered before the head's end closes
  // the connection (process_and_close_socket), and so does one that refused
  // a request whose body was left unread, so that answer says so.
  const std::string keep_alive =
      "timeout=" + Itoa(std::chrono::duration_cast<std::chrono::seconds>(m.state.opt.idle_timeout).count());
  svr.set_post_routing_handler([keep_alive](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Keep-Alive")) return;
    res.headers.erase("Keep-Alive");
    if (tl_conn != nullptr && (tl_conn->InHead() || tl_conn->Closing())) {
      res.set_header("Connection", "close");
    } else {
      res.set_header("Keep-Alive", keep_alive);
    }
  });
  // The library's default adds SO_REUSEPORT, which lets a second listener
  // (any process of this user) share the port and take its connections.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.body = "Internal Server Error";
  });
  // Every request is judged from its head before the library reads a byte
  // of its body; one sent with "Expect: 100-continue" is judged before it
  // is told to go on.
  svr.set_expect_100_continue_handler([&m](const httplib::Request& in, httplib::Response& res) {
    return m.Judge(in, res) ? 100 : res.status;
  });
  svr.set_pre_routing_handler([&m](const httplib::Request& in, httplib::Response& res) {
    return m.Judge(in, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  });
  const std::string all = "[\\s\\S]*";
  auto route = [&m](const httplib::Request&, httplib::Response& res) { m.Serve(res); };
  auto with_body = [&m](const httplib::Request& in, httplib::Response& res, const httplib::ContentReader& reader) {
    m.ReadAndServe(in, res, reader);
  };
  svr.Get(all, route);
  svr.Post(all, with_body);
  svr.Put(all, with_body);
  svr.Patch(all, with_body);
  svr.Delete(all, with_body);
  svr.Options(all, route);

  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = svr.bind_to_any_port(host);
  } else if (svr.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) {
    int e = errno;
    give_up();
    std::string where = HostPort(host, port);
    if (e != 0) return Fail(SysError("listen tcp", where, e));
    return Fail(Errorf("listen tcp {}: cannot bind", where));
  }
  m.port = bound;
  svr.RaiseBacklog();
  try {
    m.listener = std::thread([&m] {
      try {
        m.svr->listen_after_bind();
      } catch (...) {
      }
      m.listener_done = true;
    });
  } catch (const std::exception& e) {
    give_up();
    return Fail(Errorf("http: cannot start the server thread: {}", e.what()));
  }
  // Stop only works once the accept loop runs.
  while (!m.svr->is_running() && !m.listener_done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return bound;
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  Impl& m = *impl_;
  if (tl_serving == &m) {
    // Called from our own handler (a one-shot callback closing itself):
    // joining here would wait for this very thread. Stop accepting; the
    // owner's Shutdown or the destructor joins.
    m.StopAccepting();
    return;
  }
  std::lock_guard life(m.life_mu);
  if (m.shut || !m.svr) return;
  m.shut = true;
  ConnState& st = m.state;
  m.StopAccepting();
  {
    std::unique_lock lock(st.mu);
    auto until = std::chrono::steady_clock::now() + std::max(grace, std::chrono::milliseconds(0));
    if (!st.cv.wait_until(lock, until, [&] { return st.active.empty(); })) {
      for (const auto& [fd, conn] : st.active) ::shutdown(fd, SHUT_RDWR);
    }
  }
  if (m.listener.joinable()) m.listener.join();
  m.svr.reset();
  ::close(st.wake_fd);
  st.wake_fd = -1;
}

}  // namespace base::http
