#include "base/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/unique_fd.h"

namespace base::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}


std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A latch the tests release by hand.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  bool Wait(int ms) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return open; });
  }
};

// Our server with one handler; records the last request.
struct TestServer {
  Server server;
  int port = 0;
  std::mutex mu;
  std::vector<Request> seen;

  explicit TestServer(std::function<void(const Request&, Response&)> fn, ServerOptions opt = {}) : server(opt) {
    auto started = server.Start([this, fn](const Request& r, Response& w) {
      {
        std::lock_guard l(mu);
        seen.push_back(r);
      }
      fn(r, w);
    });
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    port = started.value_or(0);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::vector<Request> Seen() {
    std::lock_guard l(mu);
    return seen;
  }
};

// A connection to the server at port, -1 when refused. A buffer option
// (SO_RCVBUF, SO_SNDBUF) with its size is set before connecting, as the
// kernel sizes its window from it.
int ConnectLoopback(int port, int buffer = 0, int size = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (buffer != 0) ::setsockopt(fd, SOL_SOCKET, buffer, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `enough` holds for what came, the peer closes (a reset
// counts) or ms pass; `closed` tells whether the peer closed.
std::string ReadWhile(int fd, int ms, const std::function<bool(const std::string&)>& enough, bool* closed = nullptr) {
  std::string out;
  char buf[8192];
  auto t0 = Clock::now();
  if (closed) *closed = false;
  while (!enough(out) && MsSince(t0) < ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads until EOF or until `stop_after` bytes, with a time limit.
std::string ReadAll(int fd, int ms, size_t stop_after = SIZE_MAX) {
  return ReadWhile(fd, ms, [stop_after](const std::string& out) { return out.size() >= stop_after; });
}

// Reads until `want` has arrived, the peer closes, or ms pass.
std::string ReadUntil(int fd, std::string_view want, int ms = 60000) {
  return ReadWhile(fd, ms, [want](const std::string& out) { return out.find(want) != std::string::npos; });
}

// What the peer sends until it closes the connection, or nothing when it is
// still open after ms.
std::optional<std::string> ReadToClose(int fd, int ms = 60000) {
  bool closed = false;
  std::string out = ReadWhile(fd, ms, [](const std::string&) { return false; }, &closed);
  if (!closed) return std::nullopt;
  return out;
}

bool SendAll(int fd, std::string_view data) {
  return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

std::string RawExchange(int port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out = ReadAll(fd, 3000);
  ::close(fd);
  return out;
}

// A one-connection TCP peer that answers with canned bytes and then holds
// the connection until destroyed (or closes it when close_after is set).
struct RawPeer {
  int listen_fd = -1;
  int port = 0;
  std::thread th;
  std::atomic<bool> done{false};
  std::mutex mu;
  std::string request;  // what the client sent, up to the blank line

  std::string Request() {
    std::lock_guard l(mu);
    return request;
  }

  RawPeer(std::string reply, bool close_after) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this, reply, close_after] {
      pollfd p{listen_fd, POLLIN, 0};
      while (!done && ::poll(&p, 1, 20) <= 0) {}
      if (done) return;
      int c = ::accept(listen_fd, nullptr, nullptr);
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos && !done) {
        std::string part = ReadAll(c, 50, 1);
        if (part.empty() && req.empty()) continue;
        req += part;
      }
      {
        std::lock_guard l(mu);
        request = req;
      }
      if (!reply.empty()) (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      while (!close_after && !done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::close(c);
    });
  }
  ~RawPeer() {
    done = true;
    th.join();
    ::close(listen_fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

Result<RunResult> Curl(std::vector<std::string> args) {
  SpawnOptions o;
  o.argv = {"curl", "-sS", "--max-time", "10"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return Run(Context::WithTimeout({}, std::chrono::seconds(15)), o);
}

// ---------------------------------------------------------------------
// Client against python3's http.server.

// Helpers every python3 peer script may use.
constexpr const char* kPythonHelpers = R"(
import socket
def read_to_end(s, timeout=60):
    s.settimeout(timeout)
    data = b""
    while True:
        part = s.recv(65536)
        if not part:
            return data
        data += part
)";

// A python3 peer whose output the test reads line by line.
struct PythonPeer {
  Process proc;
  explicit PythonPeer(const std::string& script, std::vector<std::string> args = {}) {
    SpawnOptions o;
    o.argv = {"python3", "-c", kPythonHelpers + script};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.pipe_stdout = true;
    auto p = Process::Spawn(o);
    if (!p) {
      ADD_FAILURE() << p.error().Text();
      return;
    }
    proc = std::move(*p);
  }
  ~PythonPeer() {
    proc.Kill();
    proc.Wait();
  }
  // The next line, or "" when none comes within the bound (generous: the
  // peer may be slow to start on a loaded machine).
  std::string Line(int ms = 60000) {
    auto t0 = Clock::now();
    while (MsSince(t0) < ms) {
      size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return line;
      }
      std::string more = ReadAll(proc.StdoutFd(), 200, 1);
      if (more.empty() && proc.TryWait()) break;
      buf += more;
    }
    return "";
  }
  std::string buf;
};

struct PythonServer {
  PythonPeer py;
  int port = 0;
  explicit PythonServer(const std::string& dir)
      // http.server's own handler; the server class skips the reverse name
      // lookup that "python3 -m http.server" makes at start.
      : py(R"(
import functools, http.server, socketserver, sys
class S(http.server.ThreadingHTTPServer):
    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
s = S(("127.0.0.1", 0), h)
print("port", s.server_address[1], flush=True)
s.serve_forever()
)",
           {dir}) {
    std::string line = py.Line();
    if (!line.starts_with("port ")) {
      ADD_FAILURE() << "no port in " << line;
      return;
    }
    port = std::atoi(line.c_str() + 5);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(HttpClient, AgainstPythonHttpServer) {
  TempDir dir("lumarel-http");
  const std::string big = Pattern(300000);
  ASSERT_TRUE(WriteFile(dir / "hello.txt", "hello world\n"));
  ASSERT_TRUE(WriteFile(dir / "big.bin", big));
  PythonServer py(dir.path());
  ASSERT_GT(py.port, 0);
  Client client;

  auto hello = client.Get(Context(), py.Url("/hello.txt"));
  ASSERT_TRUE(hello) << hello.error().Text();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->Status(), "200 OK");
  EXPECT_EQ(hello->body, "hello world\n");
  EXPECT_EQ(hello->Header("content-length"), "12");

  // Any status is a response, with the peer's own reason phrase.
  auto missing = client.Get(Context(), py.Url("/nope.txt"));
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->Status(), "404 File not found");

  Request head;
  head.method = "HEAD";
  head.url = py.Url("/big.bin");
  auto h = client.Do(Context(), head);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->Header("Content-Length"), "300000");
  EXPECT_TRUE(h->body.empty());

  std::vector<std::pair<int64_t, int64_t>> calls;
  auto dl = client.Download(Context(), py.Url("/big.bin"), dir / "copy.bin",
                            [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(dl) << dl.error().Text();
  EXPECT_EQ(ReadFile(dir / "copy.bin").value_or(""), big);
  EXPECT_FALSE(Exists(dir / "copy.bin.part"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(int64_t{300000}, int64_t{300000}));

  auto dl404 = client.Download(Context(), py.Url("/nope.bin"), dir / "nope.bin");
  ASSERT_FALSE(dl404);
  EXPECT_EQ(dl404.error().Text(), "GET " + py.Url("/nope.bin") + ": 404 File not found");
  EXPECT_FALSE(Exists(dir / "nope.bin"));
  EXPECT_FALSE(Exists(dir / "nope.bin.part"));
}

// ---------------------------------------------------------------------
// Our server against curl's command line tool and raw sockets.

TEST(HttpServer, RequestAsCurlSendsIt) {
  TestServer ts([](const Request& r, Response& w) {
    w.SetHeader("Content-Type", "text/plain");
    w.body = "method=" + r.method + " body=" + std::to_string(r.body.size());
  });
  TempDir dir("lumarel-http");
  const std::string payload = Pattern(5000);
  ASSERT_TRUE(WriteFile(dir / "payload", payload));

  auto get = Curl({ts.Url("/files/a%20b%2Fc.png?x=1&y=a+b%21&x=2&bad=%zz&semi=1;2&flag")});
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(get->out, "method=GET body=0");
  auto post = Curl({"-H", "X-Test: Yes", "--data-binary", "@" + (dir / "payload"), ts.Url("/up")});
  ASSERT_TRUE(post) << post.error().Text();
  EXPECT_EQ(post->out, "method=POST body=5000");

  auto seen = ts.Seen();
  ASSERT_EQ(seen.size(), 2u);
  const Request& g = seen[0];
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.path, "/files/a b/c.png");
  EXPECT_EQ(g.raw_query, "x=1&y=a+b%21&x=2&bad=%zz&semi=1;2&flag");
  EXPECT_EQ(g.query, (std::map<std::string, std::string>{{"x", "1"}, {"y", "a b!"}, {"flag", ""}}));
  EXPECT_THAT(g.remote_addr, StartsWith("127.0.0.1:"));
  EXPECT_THAT(g.Header("user-agent"), StartsWith("curl/"));
  for (const auto& [name, value] : g.headers) EXPECT_NE(name, "REMOTE_ADDR");
  const Request& p = seen[1];
  EXPECT_EQ(p.path, "/up");
  EXPECT_EQ(p.Header("x-test"), "Yes");
  EXPECT_EQ(p.body, payload);
}

TEST(HttpServer, HeadSendsLengthButNoBody) {
  TestServer ts([](const Request&, Response& w) {
    w.SetHeader("Content-Type", "text/plain");
    w.body = std::string(1234, 'x');
  });
  auto curl = Curl({"-I", ts.Url("/doc")});
  ASSERT_TRUE(curl) << curl.error().Text();
  EXPECT_THAT(curl->out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(curl->out, HasSubstr("Content-Length: 1234\r\n"));

  // Byte-exact: nothing may follow the header block, or the next response
  // on a kept-alive connection would be garbage.
  std::string raw = RawExchange(ts.port, "HEAD /doc HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_THAT(raw, HasSubstr("\r\n\r\n"));
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");
  EXPECT_THAT(raw, HasSubstr("Content-Length: 1234\r\n"));

  auto seen = ts.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[1].method, "HEAD");

  // Our client sees the same.
  Request head;
  head.method = "HEAD";
  head.url = ts.Url("/doc");
  auto h = Client().Do(Context(), head);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->Header("Content-Length"), "1234");
  EXPECT_TRUE(h->body.empty());
}

TEST(HttpServer, BodiesAreSentAsTheHandlerSetsThem) {
  // The handler decides about ranges and encodings; the server must not
  // slice or compress behind its back.
  const std::string text(4000, 'a');
  TestServer ts([&](const Request& r, Response& w) {
    if (r.path == "/partial") {
      w.status = 206;
      w.SetHeader("Content-Range", "bytes 0-3/4000");
      w.SetHeader("Content-Type", "text/plain");
      w.body = "aaaa";
      return;
    }
    w.SetHeader("Content-Type", "text/html");
    w.body = text;
  });
  struct Case {
    std::string path;
    std::string status_line;
    size_t body_size;
  } cases[] = {
      {"/full", "HTTP/1.1 200 OK", 4000},
      {"/partial", "HTTP/1.1 206 Partial Content", 4},
  };
  for (const auto& c : cases) {
    std::string raw = RawExchange(ts.port, "GET " + c.path +
                                               " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n"
                                               "Accept-Encoding: gzip, deflate, br\r\nConnection: close\r\n\r\n");
    SCOPED_TRACE(c.path);
    EXPECT_THAT(raw, StartsWith(c.status_line + "\r\n"));
    EXPECT_THAT(raw, ::testing::Not(HasSubstr("Content-Encoding")));
    ASSERT_THAT(raw, HasSubstr("\r\n\r\n"));
    EXPECT_EQ(raw.size() - raw.find("\r\n\r\n") - 4, c.body_size);
  }
  auto seen = ts.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].Header("Range"), "bytes=0-3");
  EXPECT_EQ(seen[0].Header("Accept-Encoding"), "gzip, deflate, br");
}

TEST(HttpServer, HandlerFaultsBecomeErrorAnswers) {
  TestServer ts([](const Request& r, Response& w) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/bad-header") {
      w.SetHeader("X-Evil", "a\r\nSet-Cookie: x=1");
      w.SetHeader("X-Fine", "ok");
    }
    if (r.path == "/no-content") w.status = 204;
    w.body = "fine";
  });
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/throw", 500, "Internal Server Error"},
      {"/ok", 200, "fine"},  // the server lives on after a throw
      {"/a%zz", 400, "400 Bad Request: invalid URL escape"},
      {"/no-content", 204, ""},
      {"/bad-header", 200, "fine"},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = client.Get(Context(), ts.Url(c.path));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->Header("Set-Cookie"), "");
    if (c.path == "/bad-header") {
      EXPECT_EQ(r->Header("X-Fine"), "ok");
    }
  }
  // The handler never saw the malformed path.
  for (const auto& r : ts.Seen()) EXPECT_NE(r.path, "/a%zz");
}

TEST(HttpServer, ManyHandlersMayWaitAtOnce) {
  // Handlers that wait (a question to the person) must not starve the
  // others: every request here waits until all of them have arrived.
  constexpr int kN = 24;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  TestServer ts([&](const Request&, Response& w) {
    std::unique_lock l(mu);
    ++arrived;
    cv.notify_all();
    bool all = cv.wait_for(l, std::chrono::seconds(60), [&] { return arrived == kN; });
    w.body = all ? "all" : "starved";
  });
  std::vector<std::future<Result<Response>>> calls;
  for (int i = 0; i < kN; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return Client().Get(Context(), ts.Url("/wait")); }));
  }
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "all");
  }
}

TEST(HttpServer, StartErrors) {
  Server a;
  auto port = a.Start([](const Request&, Response&) {});
  ASSERT_TRUE(port) << port.error().Text();
  EXPECT_EQ(a.Port(), *port);
  EXPECT_FALSE(a.Start([](const Request&, Response&) {}));

  Server b;
  auto clash = b.Start([](const Request&, Response&) {}, *port);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().Text(), "listen tcp 127.0.0.1:" + std::to_string(*port) + ": address already in use");
}

// ---------------------------------------------------------------------
// Client behaviour against our server and raw peers.

TEST(HttpClient, SendsWhatItIsGiven) {
  TestServer ts([](const Request& r, Response& w) {
    w.status = r.method == "PUT" ? 201 : 200;
    w.SetHeader("X-Reply", "r1");
    w.body = r.body;
  });
  ClientOptions opt;
  opt.bearer_token = "tok-123";
  Client client(opt);

  auto json = client.PostJSON(Context(), ts.Url("/api"), R"({"a":1})");
  ASSERT_TRUE(json) << json.error().Text();
  EXPECT_EQ(json->body, R"({"a":1})");
  EXPECT_EQ(json->Header("x-reply"), "r1");

  Request put;
  put.method = "PUT";
  put.url = ts.Url("/raw");
  put.body = std::string("a\0b", 3);
  auto r = client.Do(Context(), put);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status(), "201 Created");
  EXPECT_EQ(r->body, put.body);

  Request del;
  del.method = "DELETE";
  del.url = ts.Url("/thing");
  ASSERT_TRUE(client.Do(Context(), del));

  auto seen = ts.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[1].method, "PUT");
  // A raw body gets no made-up form content type.
  EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
  EXPECT_EQ(seen[1].Header("Expect"), "");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_TRUE(seen[2].body.empty());
}

TEST(HttpClient, RefusesMalformedRequests) {
  TestServer ts([](const Request&, Response&) {});
  Client client;
  struct Case {
    std::string method, url, header, value, want;
  } cases[] = {
      {"GET", "file:///etc/passwd", "", "", R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {"GET", "ftp://127.0.0.1/x", "", "", R"(Get "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")"},
      {"GET", "gopher://127.0.0.1/", "", "", R"(Get "gopher://127.0.0.1/": unsupported protocol scheme "gopher")"},
      {"POST", "dict://127.0.0.1/", "", "", R"(Post "dict://127.0.0.1/": unsupported protocol scheme "dict")"},
      {"GET", "not a url", "", "", R"(Get "not a url": invalid URL: )"},
      {"GET", ts.Url("/a\nb"), "", "", "Get \"" + ts.Url("/a\\nb") + "\": invalid control character in URL"},
      {"GET", ts.Url("/"), "X-Bad", "a\r\nX-Injected: 1",
       "Get \"" + ts.Url("/") + "\": net/http: invalid header field value for \"X-Bad\""},
      {"GET", ts.Url("/"), "Bad Name", "x", "Get \"" + ts.Url("/") + "\": net/http: invalid header field name \"Bad Name\""},
      {"GE T", ts.Url("/"), "", "", R"(net/http: invalid method "GE T")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.header);
    Request req;
    req.method = c.method;
    req.url = c.url;
    if (!c.header.empty()) req.headers.emplace(c.header, c.value);
    auto r = client.Do(Context(), req);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith(c.want));
  }
  EXPECT_TRUE(ts.Seen().empty());
}

TEST(HttpClient, Redirects) {
  std::atomic<int> loops{0};
  int port = 0;
  TestServer ts([&](const Request& r, Response& w) {
    auto redirect = [&](const std::string& to) {
      w.status = 302;
      w.SetHeader("Location", to);
    };
    if (r.path == "/r3") return redirect("/r2");
    if (r.path == "/r2") return redirect("/r1");
    if (r.path == "/r1") return redirect("/auth");
    if (r.path == "/auth") {
      w.body = "auth=" + r.Header("Authorization");
      return;
    }
    if (r.path == "/loop") {
      ++loops;
      return redirect("/loop");
    }
    if (r.path == "/to-file") return redirect("file:///etc/hostname");
    if (r.path == "/to-ftp") return redirect("ftp://127.0.0.1:" + std::to_string(port) + "/x");
    if (r.path == "/cross-host") return redirect("http://localhost:" + std::to_string(port) + "/auth");
    w.status = 404;
  });
  port = ts.port;
  ClientOptions opt;
  opt.bearer_token = "secret";
  opt.max_redirects = 3;
  Client client(opt);

  auto ok = client.Get(Context(), ts.Url("/r3"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "auth=Bearer secret");

  // A token for one host is not handed to another.
  auto cross = client.Get(Context(), ts.Url("/cross-host"));
  ASSERT_TRUE(cross) << cross.error().Text();
  EXPECT_EQ(cross->body, "auth=");

  auto loop = client.Get(Context(), ts.Url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(), "Get \"" + ts.Url("/loop") + "\": stopped after 3 redirects");
  EXPECT_EQ(loops.load(), 4);

  struct Case {
    std::string path, target, scheme;
  } refused[] = {
      {"/to-file", "file:///etc/hostname", "file"},
      {"/to-ftp", "ftp://127.0.0.1:" + std::to_string(port) + "/x", "ftp"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    auto r = client.Get(Context(), ts.Url(c.path));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Get \"" + ts.Url(c.path) + "\": redirect to \"" + c.target +
                                    "\" refused: unsupported protocol scheme \"" + c.scheme + "\"");
  }
}

TEST(HttpClient, DeadlineCoversTheWholeRequest) {
  struct Case {
    std::string name;
    std::string reply;
  } cases[] = {
      {"no answer", ""},
      {"body stalls", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(c.reply, false);
    ClientOptions opt;
    opt.timeout = std::chrono::milliseconds(300);
    auto t0 = Clock::now();
    auto r = Client(opt).Get(Context(), peer.Url());
    int64_t took = MsSince(t0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrTimeout));
    EXPECT_EQ(r.error().Text(), "Get \"" + peer.Url() + "\": timed out after 300ms");
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 10000);  // far below a stalled peer's minutes, generous for a loaded machine
  }
}

TEST(HttpClient, ConnectionRefusedNamesTheUrl) {
  int port;
  {
    RawPeer gone("", true);
    port = gone.port;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = Client().Get(Context(), url);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("Get \"" + url + "\": "));
  EXPECT_FALSE(Is(r.error(), ErrTimeout));
}

TEST(HttpClient, DecodesGzipUnlessTheCallerChoseAnEncoding) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x50\x28"
      "\xcf\x2f\xca\x49\x01\x00\xeb\x83\x46\x82\x11\x00\x00\x00";
  const std::string gz(kGzip, sizeof kGzip - 1);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                            "\r\nConnection: close\r\n\r\n" + gz;
  struct Case {
    std::string accept;  // the caller's own Accept-Encoding, if any
    std::string body;
    std::string encoding;
  } cases[] = {
      {"", "hello, gzip world", ""},
      {"identity", gz, "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    RawPeer peer(reply, true);
    Request req;
    req.url = peer.Url();
    if (!c.accept.empty()) req.headers.emplace("Accept-Encoding", c.accept);
    auto r = Client().Do(Context(), req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->Header("Content-Encoding"), c.encoding);
    EXPECT_THAT(peer.Request(), HasSubstr("Accept-Encoding: " + (c.accept.empty() ? "gzip" : c.accept) + "\r\n"));
  }
}

TEST(HttpClient, BodyCap) {
  TestServer ts([](const Request& r, Response& w) { w.body = std::string(r.path == "/2000" ? 2000 : 1000, 'z'); });
  RawPeer unsized("HTTP/1.0 200 OK\r\n\r\n" + std::string(2000, 'u'), true);
  TempDir dir("lumarel-http");
  ClientOptions opt;
  opt.max_body = 1000;
  Client client(opt);

  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {ts.Url("/1000"), true},
      {ts.Url("/2000"), false},  // refused from the announced length
      {unsized.Url(), false},    // counted while reading
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = client.Get(Context(), c.url);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->body.size(), 1000u);
    } else {
      EXPECT_TRUE(Is(r.error(), ErrBodyTooLarge));
      EXPECT_EQ(r.error().Text(), "Get \"" + c.url + "\": response body too large (limit 1000 bytes)");
    }
  }
  auto dl = client.Download(Context(), ts.Url("/2000"), dir / "f");
  ASSERT_FALSE(dl);
  EXPECT_TRUE(Is(dl.error(), ErrBodyTooLarge));
  EXPECT_FALSE(Exists(dir / "f"));
  EXPECT_FALSE(Exists(dir / "f.part"));
}

TEST(HttpClient, MultipartAsCppHttplibParsesIt) {
  // An independent multipart parser on the receiving side.
  httplib::Server peer;
  std::mutex mu;
  httplib::MultipartFormDataItems got;
  bool multipart = false;
  peer.Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    multipart = req.is_multipart_form_data();
    for (const auto& [name, item] : req.files) got.push_back(item);
    res.set_content("ok", "text/plain");
  });
  int port = peer.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread th([&] { peer.listen_after_bind(); });
  for (int i = 0; i < 30000 && !peer.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(peer.is_running());

  static const char kHead[] = "\x89PNG\r\n\x1a\n\0\0\r\n--boundary\r\n";
  const std::string binary = std::string(kHead, sizeof kHead - 1) + Pattern(3000);
  std::vector<MultipartPart> parts = {
      {"title", "", "", "Sommer \xE2\x98\x80 & more"},
      {"photo", "a b.png", "image/png", binary},
      {"raw", "data.bin", "", "xyz"},
  };
  auto r = Client().PostMultipart(Context(), "http://127.0.0.1:" + std::to_string(port) + "/up", parts);
  peer.stop();
  th.join();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "ok");
  EXPECT_TRUE(multipart);
  ASSERT_EQ(got.size(), 3u);
  std::map<std::string, httplib::MultipartFormData> by_name;
  for (const auto& item : got) by_name[item.name] = item;
  EXPECT_EQ(by_name["title"].content, parts[0].data);
  EXPECT_EQ(by_name["title"].filename, "");
  EXPECT_EQ(by_name["photo"].content, binary);
  EXPECT_EQ(by_name["photo"].filename, "a b.png");
  EXPECT_EQ(by_name["photo"].content_type, "image/png");
  EXPECT_EQ(by_name["raw"].content, "xyz");
  EXPECT_EQ(by_name["raw"].content_type, "application/octet-stream");
}

TEST(HttpClient, DownloadProgressAndCancel) {
  const std::string big = Pattern(4 << 20);
  TestServer ts([&](const Request& r, Response& w) {
    if (r.path == "/missing") {
      w.status = 404;
      w.body = "not here";
      return;
    }
    w.SetHeader("Content-Type", "application/octet-stream");
    w.body = big;
  });
  TempDir dir("lumarel-http");
  Client client;

  std::vector<std::pair<int64_t, int64_t>> calls;
  auto ok = client.Download(Context(), ts.Url("/big"), dir / "big", [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(ok->body.empty());
  EXPECT_EQ(ReadFile(dir / "big").value_or(""), big);
  EXPECT_FALSE(Exists(dir / "big.part"));
  ASSERT_GT(calls.size(), 1u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back(), std::make_pair(int64_t{4 << 20}, int64_t{4 << 20}));

  // An existing file stays untouched when a download fails.
  ASSERT_TRUE(WriteFile(dir / "keep", "old"));
  auto [ctx, cancel] = Context::WithCancel({});
  auto stopped = client.Download(ctx, ts.Url("/big"), dir / "keep", [&](int64_t done, int64_t) {
    if (done >= 65536) cancel();
  });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), ErrCanceled));
  EXPECT_EQ(stopped.error().Text(), "Get \"" + ts.Url("/big") + "\": context canceled");
  EXPECT_EQ(ReadFile(dir / "keep").value_or(""), "old");
  EXPECT_FALSE(Exists(dir / "keep.part"));

  auto [already, cancel_early] = Context::WithCancel({});
  cancel_early();
  auto early = client.Download(already, ts.Url("/big"), dir / "early");
  ASSERT_FALSE(early);
  EXPECT_TRUE(Is(early.error(), ErrCanceled));
  EXPECT_FALSE(Exists(dir / "early"));

  auto missing = client.Download(Context(), ts.Url("/missing"), dir / "m");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "GET " + ts.Url("/missing") + ": 404 Not Found");
  EXPECT_FALSE(Exists(dir / "m"));
  EXPECT_FALSE(Exists(dir / "m.part"));

  auto nowhere = client.Download(Context(), ts.Url("/big"), dir / "no/such/dir/f");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().Text(), "open " + (dir / "no/such/dir/f.part") + ": no such file or directory");
}

TEST(HttpClient, DownloadToAnOpenFileAnswersRefusals) {
  const std::string body = Pattern(3 << 20);
  TestServer ts([&](const Request& r, Response& w) {
    if (r.path == "/busy") {
      w.status = 503;
      w.body = "try later";
      return;
    }
    w.body = body;
  });
  TempDir dir("lumarel-http");
  Client client;
  struct Case {
    std::string path;
    int status;
    std::string written;
  } cases[] = {
      {"/file", 200, body},
      {"/busy", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UniqueFd fd(::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    int64_t last = 0;
    auto r = client.DownloadTo(Context(), ts.Url(c.path), fd.Get(), [&](int64_t done, int64_t) { last = done; });
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Status(), c.status == 200 ? "200 OK" : "503 Service Unavailable");
    EXPECT_EQ(ReadFile(dir / "out").value_or("?"), c.written);
    EXPECT_EQ(last, static_cast<int64_t>(c.written.size()));
  }

  // An https-only client refuses plain http before sending anything.
  ClientOptions opt;
  opt.https_only = true;
  UniqueFd fd(::open((dir / "out").c_str(), O_RDWR | O_TRUNC | O_CLOEXEC));
  auto plain = Client(opt).DownloadTo(Context(), ts.Url("/file"), fd.Get());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "Get \"" + ts.Url("/file") + "\": unsupported protocol scheme \"http\"");
  EXPECT_EQ(ts.Seen().size(), 2u);
}

// ---------------------------------------------------------------------
// Shutdown.

TEST(HttpServer, ShutdownLetsARunningRequestFinish) {
  Gate entered, release;
  auto ts = std::make_unique<TestServer>([&](const Request&, Response& w) {
    entered.Open();
    release.Wait(60000);
    w.body = "slow done";
  });
  std::string url = ts->Url("/slow");
  auto pending = std::async(std::launch::async, [&] { return Client().Get(Context(), url); });
  ASSERT_TRUE(entered.Wait(30000));
  auto stopper = std::async(std::launch::async, [&] {
    auto t0 = Clock::now();
    ts->server.Shutdown(std::chrono::seconds(60));
    return MsSince(t0);
  });
  // Shutdown waits while the handler runs...
  EXPECT_EQ(stopper.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.Open();
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "slow done");
  // ...and returns once it has answered, not after the whole grace.
  EXPECT_LT(stopper.get(), 30000);
  // Nothing listens any more.
  EXPECT_FALSE(Client().Get(Context(), url));
  ts->server.Shutdown();  // idempotent
}

TEST(HttpServer, ShutdownClosesConnectionsAfterTheGrace) {
  Gate entered, release;
  TestServer ts([&](const Request&, Response& w) {
    entered.Open();
    release.Wait(10000);
    w.body = "late";
  });
  std::string url = ts.Url("/stuck");
  auto t0 = Clock::now();
  auto pending = std::async(std::launch::async, [&] {
    auto r = Client().Get(Context(), url);
    return std::make_pair(std::move(r), MsSince(t0));
  });
  ASSERT_TRUE(entered.Wait(5000));
  auto stopper = std::async(std::launch::async, [&] { ts.server.Shutdown(std::chrono::milliseconds(100)); });
  auto [r, took] = pending.get();
  EXPECT_FALSE(r);  // the peer saw its connection end, long before the handler did
  EXPECT_LT(took, 5000);
  EXPECT_EQ(stopper.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.Open();
  stopper.get();
}

TEST(HttpServer, HandlerMayShutItsOwnServer) {
  // A one-shot callback: answer, then stop listening.
  Server* self = nullptr;
  TestServer ts([&](const Request&, Response& w) {
    self->Shutdown();
    w.body = "bye";
  });
  self = &ts.server;
  auto r = Client().Get(Context(), ts.Url("/callback"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "bye");
  EXPECT_FALSE(Client().Get(Context(), ts.Url("/callback")));
  ts.server.Shutdown();  // the owner joins
}

TEST(HttpServer, ShutdownDoesNotWaitForIdleConnections) {
  TestServer ts([](const Request&, Response& w) { w.body = "hi"; });
  int fd = ConnectLoopback(ts.port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string first = ReadUntil(fd, "\r\n\r\nhi");
  ASSERT_THAT(first, HasSubstr("\r\n\r\nhi"));
  // The default idle limit, and no request count.
  EXPECT_THAT(first, HasSubstr("\r\nKeep-Alive: timeout=30\r\n"));

  auto t0 = Clock::now();
  ts.server.Shutdown(std::chrono::seconds(3));
  EXPECT_LT(MsSince(t0), 2000);  // neither the grace nor the keep-alive time
  EXPECT_EQ(ReadAll(fd, 1000), "");  // closed by the server
  ::close(fd);
}

// ---------------------------------------------------------------------
// Limits, against python3 clients that misbehave on purpose.


// 520 connections that never finish their request head must not keep a
// well-behaved client from being served: beyond the cap, the longest
// waiting of them is closed for each newcomer.
TEST(HttpServer, SlowConnectionsDoNotStarveOthers) {
  ServerOptions opt;
  opt.head_timeout = std::chrono::minutes(5);  // only the cap can help here
  TestServer ts([](const Request& r, Response& w) { w.body = r.path == "/hello" ? "hello" : "other"; }, opt);
  PythonPeer py(R"(
import socket, sys, time, urllib.request
port, n = int(sys.argv[1]), int(sys.argv[2])
slow = []
for i in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\nX-Slow: ")
    s.setblocking(False)
    slow.append(s)
print("connected", len(slow), flush=True)
body = urllib.request.urlopen("http://127.0.0.1:%d/hello" % port, timeout=60).read().decode()
print("served", body, flush=True)
def closed():
    n = 0
    for s in slow:
        try:
            if s.recv(1) == b"":
                n += 1
        except BlockingIOError:
            pass
        except OSError:
            n += 1
    return n
want = int(sys.argv[3])
end = time.time() + 30
while closed() < want and time.time() < end:
    time.sleep(0.05)
print("closed", closed(), flush=True)
)",
                {std::to_string(ts.port), "520", std::to_string(520 - opt.max_connections)});
  EXPECT_EQ(py.Line(), "connected 520");
  EXPECT_EQ(py.Line(), "served hello");
  std::string closed = py.Line();
  ASSERT_TRUE(closed.starts_with("closed ")) << closed;
  EXPECT_GE(std::atoi(closed.c_str() + 7), static_cast<int>(520 - opt.max_connections));
}

// How many connections wait in the accept queue of the listener on a
// loopback port (the kernel's figure), or -1 when there is no such
// listener.
int AcceptQueue(int port) {
  auto table = ReadFile("/proc/net/tcp");
  if (!table) return -1;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (const std::string& line : Split(*table, "\n")) {
    auto f = Split(std::string(TrimSpace(line)), " ");
    std::erase(f, "");
    // sl local_address rem_address st tx_queue:rx_queue ...
    if (f.size() < 5 || f[1] != local || f[3] != "0A") continue;
    auto colon = f[4].find(':');
    if (colon == std::string::npos) return -1;
    return static_cast<int>(std::strtol(f[4].c_str() + colon + 1, nullptr, 16));
  }
  return -1;
}

// Connections that arrive while every thread is busy are counted against
// the cap as they arrive, and shut once threads take them up: more
// connections than the cap are never left open however far arrivals run
// ahead of the threads.
TEST(HttpServer, ConnectionsThatWaitedForAThreadKeepTheCap) {
  ServerOptions opt;
  opt.head_timeout = std::chrono::minutes(5);  // only the cap can help here
  opt.max_connections = 2;                     // served by 4 threads at once
  const size_t busy = 2 * opt.max_connections;
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
  bool release = false;
  TestServer ts(
      [&](const Request&, Response& w) {
        std::unique_lock l(mu);
        ++running;
        cv.notify_all();
        cv.wait_for(l, std::chrono::minutes(1), [&] { return release; });
        w.body = "done";
      },
      opt);
  std::vector<UniqueFd> handled, slow;
  for (size_t i = 0; i < busy; i++) {
    // One at a time: one not yet in its handler could be shut for the next.
    handled.emplace_back(ConnectLoopback(ts.port));
    ASSERT_TRUE(SendAll(handled.back().Get(), "GET /busy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(1), [&] { return running == i + 1; }));
  }
  // Every thread runs a handler: these wait for one, their heads half sent.
  for (size_t i = 0; i <= opt.max_connections; i++) {
    slow.emplace_back(ConnectLoopback(ts.port));
    ASSERT_TRUE(SendAll(slow.back().Get(), "GET /slow HTTP/1.1\r\nX-Slow: "));
  }
  // Taken from the listener (and counted) while no thread is free.
  const auto accepted_by = Clock::now() + std::chrono::minutes(1);
  while (AcceptQueue(ts.port) != 0 && Clock::now() < accepted_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(AcceptQueue(ts.port), 0);
  {
    std::lock_guard l(mu);
    release = true;
    cv.notify_all();
  }
  for (const UniqueFd& fd : handled) EXPECT_THAT(ReadUntil(fd.Get(), "done"), HasSubstr("done"));
  // At least one of the waiting ones is shut once threads take them up.
  std::vector<pollfd> polls;
  for (const UniqueFd& fd : slow) polls.push_back(pollfd{fd.Get(), POLLIN, 0});
  size_t shut = 0;
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (shut == 0 && Clock::now() < until) {
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (auto& p : polls) shut += p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  EXPECT_GE(shut, 1u);
}

// A head that trickles in a byte at a time is cut off at its deadline; a
// request whose head arrived in time may take its handler as long as it
// needs.
TEST(HttpServer, RequestHeadsHaveADeadline) {
  ServerOptions opt;
  opt.head_timeout = std::chrono::milliseconds(500);
  Gate release;
  TestServer ts(
      [&](const Request&, Response& w) {
        release.Wait(60000);
        w.body = "waited";
      },
      opt);
  PythonPeer py(R"(
import socket, sys, time
port = int(sys.argv[1])
good = socket.create_connection(("127.0.0.1", port))
good.sendall(b"GET /wait HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
slow = []
for i in range(3):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\n")
    s.settimeout(0.1)
    slow.append(s)
open_ = set(range(3))
end = time.time() + 30
while open_ and time.time() < end:
    for i in list(open_):
        try:
            slow[i].sendall(b"X")  # one more byte of a header line
            if slow[i].recv(1) == b"":
                open_.discard(i)
        except socket.timeout:
            pass
        except OSError:
            open_.discard(i)
print("slow closed", 3 - len(open_), flush=True)
data = read_to_end(good)
print("good", data.split(b"\r\n")[0].decode(), data.split(b"\r\n\r\n", 1)[1].decode(), flush=True)
)",
                {std::to_string(ts.port)});
  EXPECT_EQ(py.Line(), "slow closed 3");
  release.Open();
  EXPECT_EQ(py.Line(), "good HTTP/1.1 200 OK waited");
}

// Opens n connections of each kind that hold a server without a request:
// silent ones, ones whose head stops half-way, and kept-alive ones left idle
// after one answer. held maps each socket to [kind, bytes received].
constexpr const char* kPythonHold = R"(
import selectors, sys, time, urllib.request
def answer_end(data):
    i = data.find(b"\r\n\r\n")
    if i < 0:
        return -1
    head = data[:i].lower().split(b"\r\n")
    length = [int(l.split(b":")[1]) for l in head if l.startswith(b"content-length:")]
    end = i + 4 + (length[0] if length else 0)
    return end if len(data) >= end else -1
def hold(port, n):
    held = {}
    for kind in ("silent", "half", "idle"):
        for i in range(n):
            s = socket.create_connection(("127.0.0.1", port))
            data = b""
            if kind == "half":
                s.sendall(b"GET /half HTTP/1.1\r\nHost: x\r\nX-Half: ")
            if kind == "idle":
                s.sendall(b"GET /idle HTTP/1.1\r\nHost: x\r\n\r\n")
                while answer_end(data) < 0:
                    data += s.recv(4096)
            s.setblocking(False)
            held[s] = [kind, data]
    return held
# How many held connections have received nothing more and are open.
def untouched(held):
    n = 0
    for s in held:
        try:
            s.recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            n += 1
        except OSError:
            pass
    return n
def ordinary(port):
    try:
        return urllib.request.urlopen("http://127.0.0.1:%d/ordinary" % port, timeout=60).read() == b"got /ordinary"
    except OSError:
        return False
)";

// Hundreds of held connections below the cap cost threads, not service:
// ordinary requests are answered while every one of them stays open.
TEST(HttpServer, HeldConnectionsDoNotDelayOthers) {
  ServerOptions opt;
  opt.head_timeout = opt.idle_timeout = std::chrono::minutes(5);  // nothing is closed here
  opt.max_connections = 1000;
  TestServer ts([](const Request& r, Response& w) { w.body = "got " + r.path; }, opt);
  PythonPeer py(std::string(kPythonHold) + R"(
port = int(sys.argv[1])
held = hold(port, 100)
answered = sum(ordinary(port) for i in range(20))
print("answered", answered, "with", untouched(held), "held open", flush=True)
)",
                {std::to_string(ts.port)});
  EXPECT_EQ(py.Line(), "answered 20 with 300 held open");
}

// Each held connection is closed at its limit, while ordinary requests are
// answered all along. A late head gets its 400 and the connection ends with
// it: a request sent after it is not answered.
TEST(HttpServer, HeldConnectionsAreClosedAtTheirLimits) {
  ServerOptions opt;
  opt.head_timeout = std::chrono::seconds(1);
  opt.idle_timeout = std::chrono::seconds(1);
  opt.max_connections = 1000;  // only the limits may close them here
  TestServer ts([](const Request& r, Response& w) { w.body = "got " + r.path; }, opt);
  PythonPeer py(std::string(kPythonHold) + R"(
port, n = int(sys.argv[1]), 100
held = hold(port, n)
answered = failed = 0
sel = selectors.DefaultSelector()
for s in held:
    sel.register(s, selectors.EVENT_READ)
end = time.time() + 45
while sel.get_map() and time.time() < end:
    for key, _ in sel.select(0.05):
        s = key.fileobj
        rec = held[s]
        try:
            part = s.recv(65536)
        except BlockingIOError:
            continue
        except OSError:
            part = b""
        if part and rec[0] == "half" and answer_end(rec[1]) < 0 and answer_end(rec[1] + part) >= 0:
            try:
                s.sendall(b"GET /later HTTP/1.1\r\nHost: x\r\n\r\n")
            except OSError:
                pass
        rec[1] += part
        if not part:
            sel.unregister(s)
    ok = ordinary(port)
    answered += ok
    failed += not ok
print("ordinary", answered > 0, "failed", failed, flush=True)
open_ = set(k.fileobj for k in sel.get_map().values())
for kind in ("silent", "half", "idle"):
    got = [d for s, (k, d) in held.items() if k == kind and s not in open_]
    print(kind, "closed", len(got), end=" ", flush=True)
    if kind == "silent":
        print("bytes", sum(map(len, got)), flush=True)
    if kind == "half":
        bad = sum(not d.startswith(b"HTTP/1.1 400 ") or b"\r\nconnection: close\r\n" not in d.lower() for d in got)
        print("not 400+close", bad, "later answers", sum(d.count(b"HTTP/1.1 ") - 1 for d in got if d), flush=True)
    if kind == "idle":
        ka = set(l for d in got for l in d.split(b"\r\n") if l.lower().startswith(b"keep-alive"))
        print("answers", sum(d.count(b"HTTP/1.1 ") for d in got), b"|".join(sorted(ka)).decode(), flush=True)
)",
                {std::to_string(ts.port)});
  EXPECT_EQ(py.Line(), "ordinary True failed 0");
  EXPECT_EQ(py.Line(), "silent closed 100 bytes 0");
  EXPECT_EQ(py.Line(), "half closed 100 not 400+close 0 later answers 0");
  EXPECT_EQ(py.Line(), "idle closed 100 answers 100 Keep-Alive: timeout=1");
}

// The idle limit counts only the wait for the next request: an event stream
// that pauses and a handler that takes its time both run past it, and their
// connections then carry the next request.
TEST(HttpServer, IdleLimitLeavesAnswersInProgressAlone) {
  ServerOptions opt;
  opt.head_timeout = std::chrono::seconds(1);
  opt.idle_timeout = std::chrono::milliseconds(500);
  Gate release;
  TestServer ts(
      [&](const Request& r, Response& w) {
        if (r.path == "/events") {
          w.SetHeader("Content-Type", "text/event-stream");
          w.stream = BodyStream{BodyStream::kUnknownLength, [&](uint64_t off, char* buf, size_t) -> int64_t {
                                  if (off > 1) return 0;
                                  if (off == 1 && !release.Wait(60000)) return -1;
                                  buf[0] = off == 0 ? 'a' : 'b';
                                  return 1;
                                }};
          return;
        }
        if (r.path == "/slow") release.Wait(60000);
        w.body = "got " + r.path;
      },
      opt);
  UniqueFd events(ConnectLoopback(ts.port)), slow(ConnectLoopback(ts.port));
  ASSERT_TRUE(SendAll(events.Get(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(SendAll(slow.Get(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_THAT(ReadUntil(events.Get(), "\r\n1\r\na\r\n"), HasSubstr("\r\n1\r\na\r\n"));
  // A connection that sends nothing is closed at the head limit, which is
  // longer than the idle one: by then both answers have run past it.
  UniqueFd witness(ConnectLoopback(ts.port));
  ASSERT_EQ(ReadToClose(witness.Get()), "");
  release.Open();
  EXPECT_THAT(ReadUntil(events.Get(), "1\r\nb\r\n0\r\n\r\n"), HasSubstr("1\r\nb\r\n0\r\n\r\n"));
  EXPECT_THAT(ReadUntil(slow.Get(), "got /slow"), HasSubstr("got /slow"));
  for (int fd : {events.Get(), slow.Get()}) {
    ASSERT_TRUE(SendAll(fd, "GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_THAT(ReadUntil(fd, "got /next"), HasSubstr("got /next"));
  }
}

// Requests sent back to back on one connection, before any answer, are
// all answered, in order.
TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  TestServer ts([](const Request& r, Response& w) { w.body = "got " + r.path; });
  PythonPeer py(R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
          b"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
          b"GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
data = read_to_end(s)
bodies = []
while data:
    head, rest = data.split(b"\r\n\r\n", 1)
    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0]
    bodies.append(rest[:length].decode())
    data = rest[length:]
print("|".join(bodies), flush=True)
)",
                {std::to_string(ts.port)});
  EXPECT_EQ(py.Line(), "got /a|got /b|got /c");
}

// A kept-alive connection serves request after request: a browser or an agent
// reuses one for its whole session, and a close after a few requests costs it
// a new connection each time.
TEST(HttpServer, KeptAliveConnectionsStayOpen) {
  TestServer ts([](const Request& r, Response& w) { w.body = "got " + r.path; });
  PythonPeer py(R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rb")
out = []
for i in range(12):
    s.sendall(b"GET /r%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
    head = []
    while True:
        line = f.readline()
        if line in (b"\r\n", b""):
            break
        head.append(line.strip().lower())
    length = [int(l.split(b":")[1]) for l in head if l.startswith(b"content-length:")][0]
    body = f.read(length).decode()
    closing = b"connection: close" in head
    out.append(body + ("!" if closing else ""))
print("|".join(out), flush=True)
)",
                {std::to_string(ts.port)});
  std::string want;
  for (int i = 0; i < 12; i++) want += (i ? "|got /r" : "got /r") + std::to_string(i);
  EXPECT_EQ(py.Line(), want);
}

// A client may shut its sending side once its request is out (as nc -N and
// some HTTP/1.0 clients do); it still gets its whole answer.
TEST(HttpServer, AHalfClosedClientStillGetsItsAnswer) {
  TestServer ts([](const Request& r, Response& w) { w.body = std::string(200000, 'x') + r.path; });
  PythonPeer py(R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /half HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
s.shutdown(socket.SHUT_WR)
data = read_to_end(s)
print(data.endswith(b"x/half"), len(data) > 200000, flush=True)
)",
                {std::to_string(ts.port)});
  EXPECT_EQ(py.Line(), "True True");
}

// A streamed body reaches curl whole and in order, pulled piece by piece;
// HEAD gives its length and type; a reader that gives up cuts the answer short
// instead of padding it.
TEST(HttpServer, StreamedBodies) {
  const std::string data = Pattern(3 << 20);
  std::atomic<size_t> largest{0};
  TestServer ts([&](const Request& r, Response& w) {
    w.SetHeader("Content-Type", "application/octet-stream");
    uint64_t give_up = r.path == "/short" ? 100000 : UINT64_MAX;
    w.stream = BodyStream{data.size(), [&, give_up](uint64_t off, char* buf, size_t n) -> int64_t {
                            if (off >= give_up) return 0;
                            size_t seen = largest.load();
                            while (n > seen && !largest.compare_exchange_weak(seen, n)) {}
                            n = std::min<size_t>(n, data.size() - off);
                            std::memcpy(buf, data.data() + off, n);
                            return static_cast<int64_t>(n);
                          }};
  });
  TempDir dir("lumarel-http");
  auto get = Curl({"-o", dir / "got", "-D", "-", ts.Url("/whole")});
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_THAT(get->out, HasSubstr("Content-Length: 3145728\r\n"));
  EXPECT_THAT(get->out, HasSubstr("Content-Type: application/octet-stream\r\n"));
  auto got = ReadFile(dir / "got");
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == data);
  EXPECT_LE(largest.load(), size_t{64 << 10});

  std::string head = RawExchange(ts.port, "HEAD /whole HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(head, HasSubstr("Content-Length: 3145728\r\n"));
  EXPECT_THAT(head, HasSubstr("Content-Type: application/octet-stream\r\n"));
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  auto cut = Curl({"-o", dir / "cut", ts.Url("/short")});
  EXPECT_FALSE(cut && cut->exit.Success());
}

// With loopback_host_only, only the server's own two names with its port
// are answered; a rebound name, another port or no Host gets 421.
TEST(HttpServer, LoopbackHostOnly) {
  ServerOptions opt;
  opt.loopback_host_only = true;
  TestServer ts([](const Request&, Response& w) { w.body = "ok"; }, opt);
  const std::string port = std::to_string(ts.port);
  struct Row {
    std::string host_line;
    int status;
  };
  const std::vector<Row> rows = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: evil.example:" + port + "\r\n", 421},
      {"Host: 127.0.0.1:" + std::to_string(ts.port + 1) + "\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: [::1]:" + port + "\r\n", 421},
      {"Host: 127.0.0.1:" + port + ".evil.example\r\n", 421},
      {"", 421},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host_line);
    std::string raw = RawExchange(ts.port, "GET / HTTP/1.1\r\n" + r.host_line + "Connection: close\r\n\r\n");
    EXPECT_THAT(raw, StartsWith("HTTP/1.1 " + std::to_string(r.status) + " "));
  }
  EXPECT_EQ(ts.Seen().size(), 3u);
}


// ---------------------------------------------------------------------
// Request bodies and stalled answers.

// The most bytes the kernel may hold on loopback between a client's send
// and the server's read: the server's receive buffer at its largest, and a
// client send buffer of 64 KiB (which the kernel doubles), with room to
// spare.
size_t KernelSlack() {
  size_t rmem_max = 64u << 20;
  if (auto text = ReadFile("/proc/sys/net/ipv4/tcp_rmem")) {
    auto fields = Split(std::string(TrimSpace(*text)), "\t");
    if (fields.size() == 3) rmem_max = std::strtoull(fields[2].c_str(), nullptr, 10);
  }
  return rmem_max + (1u << 20);
}

struct Pushed {
  size_t sent = 0;     // body bytes the client got out
  std::string answer;  // what came back, up to the end of its head and a bit
};

// Sends a head and then up to `total` body bytes in 64 KiB pieces (chunked
// when the head says so) until the server stops taking them; a body without
// a length ends with the client's side of the connection.
Pushed Push(int port, const std::string& head, size_t total) {
  Pushed out;
  UniqueFd fd(ConnectLoopback(port, SO_SNDBUF, 64 << 10));
  if (!fd) return out;
  const bool chunked = head.find("Transfer-Encoding: chunked") != std::string::npos;
  const std::string piece(64 << 10, 'b');
  const std::string chunk = "10000\r\n" + piece + "\r\n";
  auto send = [&](std::string_view data) {
    while (!data.empty()) {
      pollfd p{fd.Get(), POLLOUT, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;  // neither taken nor refused
      ssize_t n = ::send(fd.Get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  bool open = send(head);
  while (open && out.sent < total) {
    open = send(chunked ? std::string_view(chunk) : std::string_view(piece));
    if (open) out.sent += piece.size();
  }
  if (open && chunked) open = send("0\r\n\r\n");
  if (open && head.find("Content-Length") == std::string::npos) ::shutdown(fd.Get(), SHUT_WR);
  out.answer = ReadWhile(fd.Get(), 60000, [](const std::string& got) {
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t at = got.find("Content-Length: ");
    return at < end && got.size() >= end + 4 + std::strtoull(got.c_str() + at + 16, nullptr, 10);
  });
  return out;
}

// A body is judged from its request's head before any of it is read: a
// route refused by its head check, a length past the route's limit and a
// POST without a length are answered at once, and a chunked body is cut
// off once it passes the limit. Either way the server takes about the
// limit at most, and the connection ends with the answer. Bodies within
// the limit reach the handler whole.
TEST(HttpServer, BodiesAreJudgedBeforeTheyAreRead) {
  constexpr size_t kCap = 1u << 20;
  const size_t slack = KernelSlack();
  const size_t big = kCap + slack + (32u << 20);
  ServerOptions opt;
  opt.loopback_host_only = true;
  opt.check_head = [](const Request& head) {
    HeadVerdict v;
    if (head.path == "/locked" && head.Header("Authorization") != "Bearer right") {
      v.refusal = Response{};
      v.refusal->SetPlainText(401, "unauthorized");
    }
    v.max_body = kCap;
    return v;
  };
  TestServer ts([](const Request& r, Response& w) { w.body = "got " + std::to_string(r.body.size()); }, opt);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(ts.port) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  auto length = [](size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
  struct Row {
    std::string name;
    std::string head;
    size_t body;
    int status;
    size_t at_most;  // body bytes the client may get out
  };
  const std::vector<Row> rows = {
      {"chunked past the limit", "POST /open HTTP/1.1\r\n" + host + chunked, big, 413, kCap + slack},
      {"no length", "POST /open HTTP/1.1\r\n" + host, big, 411, slack},
      {"PUT without a length", "PUT /open HTTP/1.1\r\n" + host, big, 411, slack},
      {"length past the limit", "POST /open HTTP/1.1\r\n" + host + length(big), big, 413, slack},
      {"no token, chunked", "POST /locked HTTP/1.1\r\n" + host + chunked, big, 401, slack},
      {"no token, with a length", "POST /locked HTTP/1.1\r\n" + host + length(big), big, 401, slack},
      {"no token, asking to continue",
       "POST /locked HTTP/1.1\r\n" + host + length(big) + "Expect: 100-continue\r\n", big, 401, slack},
      {"another site's name first", "POST /locked HTTP/1.1\r\nHost: evil.example\r\n" + chunked, big, 421, slack},
      {"a head that never ends", "GET /open HTTP/1.1\r\n" + host + "X-Long: ", big, 400, kMaxRequestHead + slack},
      {"chunked within the limit", "POST /open HTTP/1.1\r\n" + host + chunked, kCap, 200, kCap},
      {"the limit exactly", "POST /locked HTTP/1.1\r\n" + host + "Authorization: Bearer right\r\n" + length(kCap),
       kCap, 200, kCap},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t served = ts.Seen().size();
    Pushed got = Push(ts.port, r.head + "\r\n", r.body);
    EXPECT_THAT(got.answer, StartsWith("HTTP/1.1 " + std::to_string(r.status) + " "));
    EXPECT_LE(got.sent, r.at_most);
    if (r.status == 200) {
      EXPECT_THAT(got.answer, HasSubstr("got " + std::to_string(kCap)));
      EXPECT_EQ(ts.Seen().size(), served + 1);
    } else {
      EXPECT_THAT(got.answer, HasSubstr("\r\nConnection: close\r\n"));
      EXPECT_EQ(ts.Seen().size(), served);
    }
  }
}

// A client that reads slowly but steadily takes an answer that lasts far
// longer than the write limit: only a write that makes no progress ends a
// connection.
TEST(HttpServer, SlowButSteadyReadersGetTheWholeAnswer) {
  ServerOptions opt;
  opt.write_timeout = std::chrono::milliseconds(500);
  const size_t size = 16u << 20;  // far more than the kernel buffers hold
  TestServer ts(
      [&](const Request&, Response& w) {
        w.stream = BodyStream{size, [](uint64_t, char* buf, size_t n) -> int64_t {
                                std::memset(buf, 'a', n);
                                return static_cast<int64_t>(n);
                              }};
      },
      opt);
  UniqueFd fd(ConnectLoopback(ts.port, SO_RCVBUF, 64 << 10));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(SendAll(fd.Get(), "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const auto t0 = Clock::now();
  std::string got;
  char buf[64 << 10];
  for (;;) {
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // A reader's pace: far shorter than the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  size_t head = got.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(got.size() - head - 4, size);
  EXPECT_GT(MsSince(t0), opt.write_timeout.count());  // the answer outlasted the limit
}

// Clients that send requests and never read the answers hold a thread each
// only until a write has made no progress for the write limit: with every
// thread taken by them, an ordinary request is still answered once the
// limit has passed, and each of them is let go.
TEST(HttpServer, ClientsThatNeverReadAreLetGo) {
  ServerOptions opt;
  opt.max_connections = 4;  // served by 8 threads at once
  opt.write_timeout = std::chrono::milliseconds(300);
  const size_t stalled = 2 * opt.max_connections;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> reached;  // peers whose first request reached the handler
  TestServer ts(
      [&](const Request& r, Response& w) {
        if (r.path == "/big") {
          std::lock_guard l(mu);
          reached.insert(r.remote_addr);
          cv.notify_all();
          // Far more than the kernel's buffers hold.
          w.stream = BodyStream{64u << 20, [](uint64_t, char* buf, size_t n) -> int64_t {
                                  std::memset(buf, 'a', n);
                                  return static_cast<int64_t>(n);
                                }};
          return;
        }
        w.body = "got " + r.path;
      },
      opt);
  std::string requests = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 16; i++) requests += "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<UniqueFd> readers;
  for (size_t i = 0; i < stalled; i++) {
    UniqueFd fd(ConnectLoopback(ts.port, SO_RCVBUF, 4096));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(SendAll(fd.Get(), requests));
    readers.push_back(std::move(fd));
    // One at a time: one not yet in its handler could be shut for the next.
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(1), [&] { return reached.size() == i + 1; }));
  }
  // Every thread now serves a reader whose answers outgrow the kernel's
  // buffers.
  auto r = Client(ClientOptions{.timeout = std::chrono::minutes(1)}).Get(Context(), ts.Url("/ordinary"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "got /ordinary");
  // Each is reset by the server: what it did not take is dropped.
  size_t let_go = 0;
  const auto until = Clock::now() + std::chrono::minutes(1);
  for (const UniqueFd& fd : readers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd.Get(), 0, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
      ++let_go;
    }
  }
  EXPECT_EQ(let_go, stalled);
}

}  // namespace
}  // namespace base::http
