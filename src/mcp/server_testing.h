#pragma once
// For tests only: a started tool server over a temporary project, fakes of
// the shell's render and ask functions, and a raw HTTP/1.1 connection that
// reads answers piece by piece (event streams included).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "mcp/protocol.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace mcp::testing {

// The shell's ask function: answers at once, or (block) waits until the
// test releases it or the call's context ends, counting both.
struct FakeAsk {
  std::mutex mu;
  std::condition_variable cv;
  bool block = false;
  bool released = false;
  int asked = 0;
  int ended = 0;                 // calls whose context ended first
  std::string ended_with;        // that context's error
  std::vector<Question> last;    // the questions of the last call
  std::string last_intro;
  base::Result<Answers> answer = Answers{};
  bool throws = false;  // throws instead of answering

  base::Result<Answers> operator()(const base::Context& ctx, const std::string& intro,
                                   const std::vector<Question>& questions) {
    std::unique_lock l(mu);
    ++asked;
    last = questions;
    last_intro = intro;
    cv.notify_all();
    if (throws) throw std::runtime_error("the page went away");
    if (!block) return answer;
    auto r = base::WaitFor(ctx, cv, l, [&] { return released; });
    if (!r) {
      ++ended;
      ended_with = r.error().Text();
      cv.notify_all();
      return base::Fail(r.error());
    }
    return answer;
  }

  // Waits (a minute at most) until pred holds under the lock.
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::minutes(1), pred);
  }
  void Release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
};

// Findings from their JSON text; none when it is not a list.
inline std::vector<render::Issue> IssuesOf(std::string_view json) {
  auto parsed = base::ParseJSON(json);
  if (!parsed) return {};
  return render::IssuesFromJSON(*parsed).value_or(std::vector<render::Issue>{});
}

// The shell's render function: the frames and checks it was given, and the
// last job it saw.
struct FakeRender {
  std::mutex mu;
  std::vector<std::string> frames = {"frame-1"};
  std::string checks = "[]";
  std::optional<base::Error> error;
  std::optional<render::Job> last;

  base::Result<render::Result> operator()(const base::Context&, const render::Job& job) {
    std::lock_guard l(mu);
    last = job;
    if (error) return base::Fail(*error);
    render::Result r;
    r.frames = frames;
    r.checks = IssuesOf(checks);
    return r;
  }
};

// A raw connection to a loopback port: requests as written, answers read as
// they arrive.
class RawConn {
 public:
  explicit RawConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~RawConn() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends our side only: the server sees what a vanished client's end sends
  // first, while we can still read what it writes after.
  void ShutWrite() { ::shutdown(fd_, SHUT_WR); }

  void Send(const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "send";
        return;
      }
      at += size_t(n);
    }
  }

  // The status line and headers of the next answer (names lower-cased).
  struct Head {
    int status = 0;
    std::map<std::string, std::string> headers;
  };
  Head ReadHead() {
    Head h;
    std::string line = ReadLine();
    if (line.size() >= 12) h.status = std::stoi(line.substr(9, 3));
    for (;;) {
      line = ReadLine();
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      size_t v = line.find_first_not_of(' ', colon + 1);
      h.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    return h;
  }
  // The next chunk of a chunked body; "" at its end (or when the
  // connection closed: then closed() is true).
  std::string ReadChunk() {
    std::string size_line = ReadLine();
    if (size_line.empty()) return "";
    size_t n = std::stoul(size_line, nullptr, 16);
    std::string data = ReadBytes(n);
    ReadLine();
    return data;
  }
  std::string ReadBytes(size_t n) {
    while (buf_.size() < n && Fill()) {
    }
    std::string out = buf_.substr(0, std::min(n, buf_.size()));
    buf_.erase(0, out.size());
    return out;
  }
  bool Closed() const { return closed_; }

 private:
  std::string ReadLine() {
    for (;;) {
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        return line;
      }
      if (!Fill()) return "";
    }
  }
  // Reads more, waiting a minute at most.
  bool Fill() {
    if (fd_ < 0 || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
      ADD_FAILURE() << "no answer within a minute";
      closed_ = true;
      return false;
    }
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, size_t(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
};

// A tool server started over a temporary folder holding one project.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_ / "Poster.lumarel";
    ASSERT_TRUE(base::MkdirAll(project_));
    Deps deps;
    deps.render = [r = render_](const base::Context& ctx, const render::Job& job) { return (*r)(ctx, job); };
    deps.ask = [a = ask_](const base::Context& ctx, const std::string& intro, const std::vector<Question>& q) {
      return (*a)(ctx, intro, q);
    };
    more(deps);
    server_ = Server::New(std::move(deps), options());
    auto base = server_->Start(nullptr);
    ASSERT_TRUE(base) << base.error().Text();
    base_ = *base;
    port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
    key_ = server_->Register(project_);
  }
  void TearDown() override {
    ask_->Release();
    server_.reset();
  }
  virtual Options options() { return Options{}; }
  // Fills in more of what the shell plugs in.
  virtual void more(Deps&) {}

  // A request to the server through libcurl.
  base::http::Response Do(const std::string& method, const std::string& path, base::http::Headers headers = {},
                          std::string body = "") {
    base::http::Client client(base::http::ClientOptions{.timeout = std::chrono::minutes(1)});
    base::http::Request req;
    req.method = method;
    req.url = base_ + path;
    req.headers = std::move(headers);
    req.body = std::move(body);
    auto r = client.Do(base::Context(), req);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : base::http::Response{};
  }
  // The bearer header of a project's endpoint.
  base::http::Headers Auth(const std::string& key) { return {{"Authorization", "Bearer " + server_->MCPToken(key)}}; }
  base::http::Headers Auth() { return Auth(key_); }

  // Calls a tool of the project as its protocol server does (arguments
  // checked first), without the transport.
  ToolResult CallTool(const std::string& tool, const std::string& args) {
    ProtocolServer ps(ServerInfo(), ToolTable(std::make_shared<const Tools>(Tools{server_.get(), key_, project_})));
    auto parsed = base::ParseJSON(args, {.numbers_as_double = false});
    EXPECT_TRUE(parsed) << args;
    auto r = ps.Call(base::Context(), tool, parsed ? *parsed : base::Json());
    EXPECT_TRUE(r) << tool;
    return r ? *r : ToolResult{};
  }
  // The last item's text ("" when it is not a text).
  static std::string TextOf(const ToolResult& r) {
    return r.content.empty() || r.content.back().type != Content::Type::kText ? "" : r.content.back().text;
  }
  static size_t ImagesOf(const ToolResult& r) {
    size_t n = 0;
    for (const auto& c : r.content) n += c.type == Content::Type::kImage;
    return n;
  }

  // One JSON-RPC message to a project's endpoint (JSON answers only).
  base::http::Response Post(const std::string& key, const std::string& body, const std::string& session = "",
                            base::http::Headers extra = {}) {
    base::http::Headers h = Auth(key);
    h.emplace("Content-Type", "application/json");
    h.emplace("Accept", "application/json");
    if (!session.empty()) h.emplace("Mcp-Session-Id", session);
    for (auto& [k, v] : extra) h.emplace(k, v);
    return Do("POST", "/mcp/" + key, std::move(h), body);
  }
  // Opens a session on key; its id.
  std::string Initialize(const std::string& key, const std::string& version = "2025-06-18") {
    auto r = Post(key, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
                           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Header("Mcp-Session-Id");
  }
  // A tools/call request as raw HTTP (event stream accepted).
  std::string CallRequest(const std::string& session, const std::string& id, const std::string& tool,
                          const std::string& args) {
    return CallRequestFor(port_, key_, server_->MCPToken(key_), session, id, tool, args);
  }
  static std::string CallRequestFor(int port, const std::string& key, const std::string& token,
                                    const std::string& session, const std::string& id, const std::string& tool,
                                    const std::string& args) {
    std::string body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
                       R"(","arguments":)" + args + "}}";
    return "POST /mcp/" + key + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nMcp-Session-Id: " +
           session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  base::TempDir dir_{"lumarel-mcp-test"};
  std::string project_;
  std::shared_ptr<FakeRender> render_ = std::make_shared<FakeRender>();
  std::shared_ptr<FakeAsk> ask_ = std::make_shared<FakeAsk>();
  std::unique_ptr<Server> server_;
  std::string base_;
  int port_ = 0;
  std::string key_;
};

}  // namespace mcp::testing
