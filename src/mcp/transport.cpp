/*
 * Serves JSON-RPC messages over HTTP, one per POST. An initialize message opens a session under a
 * random id, and later messages name that session in a header. Each tools/call runs on its own
 * worker thread, which leaves the answer in a Call, where the request thread or an event stream
 * waits for it. Contexts are chained from root to session to call, so cancelling one ends all
 * below it. The transport's mu_ guards the sessions and their tables of calls, while each Call and
 * the closing state have their own locks. Close must come before Join, as in the destructor.
 */
#include "mcp/transport.h"

#include <algorithm>
#include <cstring>

#include "base/crypto.h"
#include "base/gofmt.h"
#include "base/strings.h"

namespace mcp {

// The first entry is also the version given to a client that asks for an unsupported one, so the
// order matters.
const std::vector<std::string> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

using Clock = std::chrono::steady_clock;
using base::http::Request;
using base::http::Response;

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// JSON-RPC leaves -32000 to -32099 to the server, which covers this code and the next.
constexpr int kServerError = -32000;
constexpr int kSessionNotFound = -32001;
// Sent only to a client waiting for a plain answer; an event stream of a cancelled call just ends.
constexpr int kRequestCancelled = -32800;

// The id is JSON text already and goes in as it is: 1 stays a number and "abc" brings its own
// quotes. An empty id becomes null, which JSON-RPC asks for when the id could not be read.
std::string errorJSON(const std::string& id, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + (id.empty() ? std::string("null") : id) +
         ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + base::QuoteJSON(message) + "}}";
}

// Both parts must be valid JSON already; nothing is quoted or checked here.
std::string resultJSON(const std::string& id, const std::string& result) {
  std::string out;
  out.reserve(result.size() + id.size() + 32);
  out += "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id;
  out += ",\"result\":";
  out += result;
  out += '}';
  return out;
}

void answerJSON(Response& resp, int status, std::string body) {
  resp.status = status;
  resp.SetHeader("Content-Type", "application/json");
  resp.body = std::move(body);
}

// The HTTP status and the JSON-RPC code are chosen apart: an unknown method, for one, goes out
// with status 200 and the error in the body.
void answerError(Response& resp, int status, int code, const std::string& message, const std::string& id = "") {
  answerJSON(resp, status, errorJSON(id, code, message));
}

// The media type of a Content-Type or Accept entry, lower-cased, without
// parameters.
std::string essence(std::string_view v) {
  // Without a ';' find gives npos and substr takes the whole text. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  return base::ToLowerASCII(base::TrimSpace(v.substr(0, v.find(';'))));
}

bool accepts(const Request& req, std::string_view type) {
  for (const auto& part : base::Split(req.Header("Accept"), ",")) {
    if (essence(part) == type) return true;
  }
  return false;
}

bool supportedVersion(const std::string& v) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), v) != kProtocolVersions.end();
}

// A JSON-RPC id as its compact text ("1", "\"abc\""); "" when absent or
// not a string or number.
std::string idText(const base::Json& msg) {
  // The quotes stay in the text, so the ids 1 and "1" remain two different keys in a session's
  // calls. A null id gives "" too, and its message is then handled as a notification.
  auto it = msg.find("id");
  if (it == msg.end() || !(it->is_string() || it->is_number())) return "";
  return base::Compact(*it).value_or("");
}

}  // namespace

// State the connections' stream readers share with the transport; they may
// outlive a request, so they hold it rather than the transport.
struct Transport::Shared {
  // Taken by waitCall while it holds a Call's mutex, so no code may lock a Call while holding this
  // one.
  std::mutex mu;
  bool closing = false;                       // guarded by mu
  Clock::time_point deadline = Clock::time_point::max();  // guarded by mu: when streams must end
  base::Context root;
  base::Context::CancelFunc cancel;
};

// Where a worker thread and the one waiting for its answer meet. The response is written under mu
// together with done, so whoever sees done may read it.
struct Transport::Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;              // guarded by mu
  bool client_cancelled = false;  // guarded by mu: no response is sent
  std::string response;           // guarded by mu
  base::Context ctx;
  base::Context::CancelFunc cancel;
};

// The id, key, version and server are set before the session enters the table and do not change
// afterwards, so they are read without a lock.
struct Transport::Session {
  std::string id, key, version;
  std::shared_ptr<const ProtocolServer> server;
  base::Context ctx;
  base::Context::CancelFunc cancel;
  // Guarded by the transport's mu_.
  std::map<std::string, std::shared_ptr<Call>> calls;  // by request id text
  // Renewed each time a request finds the session; makeRoom closes the idle session with the
  // oldest time.
  Clock::time_point last_used;
};

// The call threads: started one per call, joined when they end (the next
// start reaps them) and at the end.
struct Transport::Workers {
  std::mutex mu;
  std::condition_variable cv;
  std::list<std::thread> threads;           // guarded by mu
  // A thread can't join itself, so it leaves its id here for the next Go to join it.
  std::vector<std::thread::id> finished;    // guarded by mu
  size_t running = 0;                       // guarded by mu

  // Throws when no thread can be made.
  void Go(std::function<void()> fn) {
    // The lock is held until running is raised. A thread that ends at once has to wait for it, so
    // it can't lower the count first or list its id before it is in threads. If no thread can be
    // made, the count stays as it was.
    std::lock_guard l(mu);
    reap();
    threads.emplace_back([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      // Reached even when fn throws: an exception leaving the thread would end the process, and a
      // skipped decrement would leave JoinAll waiting forever.
      std::lock_guard g(mu);
      --running;
      finished.push_back(std::this_thread::get_id());
      cv.notify_all();
    });
    ++running;
  }

  // Returns false when calls are still running at the deadline. It joins nothing.
  bool WaitUntil(Clock::time_point deadline) {
    std::unique_lock l(mu);
    return cv.wait_until(l, deadline, [&] { return running == 0; });
  }

  // Waits without a limit, so running calls should have been cancelled before. The list is moved
  // out under the lock and joined without it; finished is cleared as well, since its ids name
  // threads that are joined here.
  void JoinAll() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return running == 0; });
    std::list<std::thread> all;
    all.swap(threads);
    finished.clear();
    l.unlock();
    for (auto& t : all) t.join();
  }

 private:
  // Call with mu held. A listed thread gave up mu as its last step, so the join returns at once
  // and can't deadlock.
  void reap() {
    for (auto id : finished) {
      auto it = std::find_if(threads.begin(), threads.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it == threads.end()) continue;
      it->join();
      threads.erase(it);
    }
    finished.clear();
  }
};

namespace {

enum class Wait { kDone, kTimedOut, kStopped };

// Waits for a call's end until `until`, or while the transport closes until
// its deadline.
Wait waitCall(Transport::Call& c, Transport::Shared& sh, Clock::time_point until) {
  // c.mu is held from the check to the wait, and those who set done or cancel take it too, so no
  // wake-up is lost between the two. A finished call is looked for first and wins over a limit
  // that has passed.
  std::unique_lock l(c.mu);
  for (;;) {
    if (c.done) return Wait::kDone;
    Clock::time_point limit = until;
    {
      std::lock_guard g(sh.mu);
      // Read again on every turn, because Close may begin during the wait. The wake-up then only
      // shortens the limit: with an hour left and a closing deadline in 5 seconds, the wait goes
      // on for 5 seconds.
      if (sh.closing) {
        if (Clock::now() >= sh.deadline) return Wait::kStopped;
        limit = std::min(limit, sh.deadline);
      }
    }
    if (Clock::now() >= until) return Wait::kTimedOut;
    c.cv.wait_until(l, limit);
  }
}

// The event stream of one call: comments while it runs, then the response.
// When the stream ends before the call (the client went away), the call is
// cancelled: without resumption its answer could never be delivered.
struct CallStream {
  std::shared_ptr<Transport::Call> call;
  std::shared_ptr<Transport::Shared> shared;
  std::chrono::nanoseconds ping;
  std::string pending;
  size_t at = 0;
  bool last = false;

  // Runs when the response lets go of its stream. The lock is released before cancel, because the
  // callback set in callTool takes the same mutex.
  ~CallStream() {
    bool done;
    {
      std::lock_guard l(call->mu);
      done = call->done;
    }
    if (!done) call->cancel();
  }

  // Blocks for at most one ping interval when nothing is pending, and returns 0 at the end of the
  // stream. Text larger than the buffer goes out in pieces: the 8 bytes of a ping with n = 5 leave
  // as 5 and then 3, with no wait between them.
  int64_t Read(char* buf, size_t n) {
    if (at == pending.size()) {
      if (last) return 0;
      Wait w = waitCall(*call, *shared, Clock::now() + ping);
      if (w == Wait::kStopped) return 0;
      if (w == Wait::kTimedOut) {
        pending = ": ping\n\n";
      } else {
        std::lock_guard l(call->mu);
        if (call->client_cancelled) return 0;
        // The response is sent as a single data line, so it must hold no raw line break; one would
        // cut the event short.
        pending = "event: message\ndata: " + call->response + "\n\n";
        last = true;
      }
      at = 0;
    }
    size_t k = std::min(n, pending.size() - at);
    std::memcpy(buf, pending.data() + at, k);
    at += k;
    return static_cast<int64_t>(k);
  }
};

}  // namespace

Transport::Transport(ServerFor server_for, TransportOptions opt)
    : server_for_(std::move(server_for)),
      opt_(opt),
      shared_(std::make_shared<Shared>()),
      workers_(std::make_unique<Workers>()) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  shared_->root = ctx;
  shared_->cancel = cancel;
}

// Closing with the present moment gives running calls no grace, but Join still waits until their
// handlers return. If Close was called before, its deadline for the streams stays.
Transport::~Transport() {
  Close(Clock::now());
  Join();
}

size_t Transport::Sessions() const {
  std::lock_guard l(mu_);
  return sessions_.size();
}

// Handlers are cancelled at once, while the deadline is the time left to deliver their answers.
// closing is set before the cancel, because the woken waiters read it to find their new limit. On
// a second call only the wait for the workers follows the new deadline.
void Transport::Close(Clock::time_point deadline) {
  {
    std::lock_guard l(shared_->mu);
    if (!shared_->closing) {
      shared_->closing = true;
      shared_->deadline = deadline;
    }
  }
  // Cancelling the root wakes every waiting stream through its call.
  shared_->cancel();
  workers_->WaitUntil(deadline);
}

void Transport::Join() { workers_->JoinAll(); }

// The session leaves the table first, so no new request finds it. Calls still running hold it by
// shared_ptr and can finish with it.
void Transport::endSession(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard l(mu_);
    sessions_.erase(s->id);
  }
  s->cancel();
}

// Call with mu_ held. Only sessions of this key count. With a limit of 2 and both places taken,
// the idle session unused for longest is closed; if both have calls running, nothing is closed and
// the result is false.
bool Transport::makeRoom(const std::string& key) {
  size_t open = 0;
  std::shared_ptr<Session> oldest;
  for (const auto& [id, s] : sessions_) {
    if (s->key != key) continue;
    ++open;
    if (!s->calls.empty()) continue;
    if (!oldest || s->last_used < oldest->last_used) oldest = s;
  }
  if (open < opt_.max_sessions) return true;
  if (!oldest) return false;
  sessions_.erase(oldest->id);
  oldest->cancel();
  return true;
}

void Transport::Serve(const std::string& key, const Request& req, Response& resp) {
  {
    std::lock_guard l(shared_->mu);
    if (shared_->closing) return answerError(resp, 503, kServerError, "the tool server is stopping");
  }
  // A request without the header passes; a version that is sent is checked against the list, not
  // against the one the session agreed on.
  if (std::string v = req.Header("MCP-Protocol-Version"); !v.empty() && !supportedVersion(v)) {
    return answerError(resp, 400, kServerError,
                       "Bad Request: unsupported protocol version " + v + " (supported versions: " +
                           base::Join(kProtocolVersions, ", ") + ")");
  }
  const std::string sid = req.Header("Mcp-Session-Id");
  // Writes the refusal itself, so callers just return on null.
  auto session = [&]() -> std::shared_ptr<Session> {
    if (sid.empty()) {
      answerError(resp, 400, kServerError, "Bad Request: Mcp-Session-Id header is required");
      return nullptr;
    }
    std::lock_guard l(mu_);
    auto it = sessions_.find(sid);
    // A session answers only on the key it was opened for.
    if (it == sessions_.end() || it->second->key != key) {
      // An unknown id and a wrong key get the same answer, which does not reveal that the session
      // exists.
      answerError(resp, 404, kSessionNotFound, "Session not found");
      return nullptr;
    }
    it->second->last_used = Clock::now();
    return it->second;
  };

  if (req.method == "DELETE") {
    auto s = session();
    if (!s) return;
    endSession(s);
    resp.status = 200;
    return;
  }
  if (req.method != "POST") {
    resp.SetHeader("Allow", "POST, DELETE");
    return answerError(resp, 405, kServerError, "Method not allowed.");
  }
  if (essence(req.Header("Content-Type")) != "application/json") {
    return answerError(resp, 415, kServerError, "Unsupported Media Type: Content-Type must be application/json");
  }
  if (req.body.size() > opt_.max_body) {
    return answerError(resp, 413, kServerError,
                       "Payload Too Large: a message holds at most " + std::to_string(opt_.max_body) + " bytes");
  }
  auto msg = base::ParseJSON(req.body, {.max_depth = 128, .numbers_as_double = false});
  if (!msg) return answerError(resp, 400, kParseError, "Parse error: " + msg.error().Text());
  if (msg->is_array()) return answerError(resp, 400, kInvalidRequest, "Invalid Request: batches are not supported");
  // A missing "jsonrpc" gives null here, which differs from "2.0" just as the number 2.0 does.
  if (!msg->is_object() || msg->value("jsonrpc", base::Json()) != "2.0") {
    return answerError(resp, 400, kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");
  }
  const std::string id = idText(*msg);
  auto method = msg->find("method");
  if (method == msg->end()) {
    // A response to a request of ours: we send none, so there is nothing to
    // match; it is accepted as the transport requires.
    if (id.empty() || (!msg->contains("result") && !msg->contains("error"))) {
      return answerError(resp, 400, kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");
    }
    if (!session()) return;
    resp.status = 202;
    return;
  }
  if (!method->is_string()) return answerError(resp, 400, kInvalidRequest, "Invalid Request: method must be a text", id);
  const std::string name = method->get<std::string>();
  // Handled before the session lookup, since there is no session yet. Without an id it counts as a
  // notification and needs an open session like any other.
  if (name == "initialize" && !id.empty()) {
    if (!sid.empty()) {
      return answerError(resp, 400, kInvalidRequest,
                         "Invalid Request: initialize opens a new session; send it without Mcp-Session-Id", id);
    }
    return initialize(key, req, *msg, id, resp);
  }
  auto s = session();
  if (!s) return;
  if (id.empty()) {
    // A notification. Only a cancellation asks anything of us.
    if (name == "notifications/cancelled") {
      const base::Json params = msg->value("params", base::Json::object());
      std::shared_ptr<Call> call;
      if (params.is_object() && params.contains("requestId")) {
        // Made into text the same way as the ids in calls, so 7 finds the call 7 but not the call
        // "7".
        std::string rid = base::Compact(params["requestId"]).value_or("");
        std::lock_guard l(mu_);
        if (auto it = s->calls.find(rid); it != s->calls.end()) call = it->second;
      }
      if (call) {
        {
          std::lock_guard l(call->mu);
          // The flag is set before the cancel, so an answer the handler gives because of the
          // cancel is not sent. A call already done keeps its answer.
          if (!call->done) call->client_cancelled = true;
        }
        call->cancel();
      }
    }
    resp.status = 202;
    return;
  }
  request(s, req, *msg, id, resp);
}

void Transport::initialize(const std::string& key, const Request& req, const base::Json& msg, const std::string& id,
                           Response& resp) {
  (void)req;
  auto server = server_for_(key);
  if (!server) return answerError(resp, 404, kServerError, server.error().Text(), id);
  std::string asked;
  if (auto p = msg.find("params"); p != msg.end() && p->is_object()) {
    if (auto v = p->find("protocolVersion"); v != p->end() && v->is_string()) asked = v->get<std::string>();
  }
  auto s = std::make_shared<Session>();
  // 16 random bytes give an id of 32 hex digits.
  s->id = base::Hex(base::RandomBytes(16));
  s->key = key;
  s->version = supportedVersion(asked) ? asked : kProtocolVersions.front();
  s->server = *server;
  auto [ctx, cancel] = base::Context::WithCancel(shared_->root);
  s->ctx = ctx;
  s->cancel = cancel;
  s->last_used = Clock::now();
  {
    // Making room and adding the session share one lock, so two clients can't both take the last
    // place.
    std::lock_guard l(mu_);
    if (!makeRoom(key)) {
      return answerError(resp, 503, kServerError, "too many open sessions; end one and try again", id);
    }
    sessions_[s->id] = s;
  }
  const Implementation& info = s->server->Info();
  base::OrderedJson result{{"protocolVersion", s->version},
                           {"capabilities", base::OrderedJson{{"tools", base::OrderedJson::object()}}},
                           {"serverInfo", base::OrderedJson{{"name", info.name}, {"title", info.title},
                                                            {"version", info.version}}}};
  resp.SetHeader("Mcp-Session-Id", s->id);
  answerJSON(resp, 200, resultJSON(id, base::Compact(result).value_or("{}")));
}

void Transport::request(const std::shared_ptr<Session>& s, const Request& req, const base::Json& msg,
                        const std::string& id, Response& resp) {
  // Serve has checked that method is there and is a string; this access relies on it.
  const std::string name = msg["method"].get<std::string>();
  if (name == "ping") return answerJSON(resp, 200, resultJSON(id, "{}"));
  if (name == "tools/list") return answerJSON(resp, 200, resultJSON(id, s->server->ToolsJSON()));
  if (name == "tools/call") return callTool(s, req, msg.value("params", base::Json()), id, resp);
  answerError(resp, 200, kMethodNotFound, "Method not found: " + name, id);
}

void Transport::callTool(const std::shared_ptr<Session>& s, const Request& req, const base::Json& params,
                         const std::string& id, Response& resp) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    return answerError(resp, 200, kInvalidParams, "Invalid params: tools/call needs the name of a tool", id);
  }
  const std::string tool = params["name"].get<std::string>();
  if (!s->server->Has(tool)) return answerError(resp, 200, kInvalidParams, "unknown tool " + base::Quote(tool), id);
  base::Json args = params.value("arguments", base::Json());

  auto call = std::make_shared<Call>();
  auto [ctx, cancel] = base::Context::WithCancel(s->ctx);
  call->ctx = ctx;
  call->cancel = cancel;
  std::weak_ptr<Call> weak = call;
  // The context is held by the call, so a strong pointer in its callback would keep the call alive
  // in a circle.
  call->ctx.OnCancel([weak] {
    if (auto c = weak.lock()) {
      std::lock_guard l(c->mu);
      c->cv.notify_all();
    }
  });
  {
    std::lock_guard l(mu_);
    // An id must be unique only among the session's running calls; finish frees it again.
    if (s->calls.count(id)) return answerError(resp, 200, kInvalidRequest, "Invalid Request: request id in use", id);
    // Registered before the thread starts, so that finish has an entry to remove and a
    // cancellation can find the call.
    s->calls[id] = call;
  }
  // Publishes the answer and wakes the waiter, then takes the call out of the table. The two locks
  // are taken one after the other, never together. It uses the transport, so the workers must be
  // joined before that is destroyed.
  auto finish = [this, s, call, id](std::string response) {
    {
      std::lock_guard l(call->mu);
      call->response = std::move(response);
      call->done = true;
    }
    call->cv.notify_all();
    std::lock_guard l(mu_);
    if (auto it = s->calls.find(id); it != s->calls.end() && it->second == call) s->calls.erase(it);
  };
  try {
    workers_->Go([s, call, id, tool, args = std::move(args), finish] {
      std::optional<ToolResult> r;
      // Nothing may skip finish below: without it the waiter would never see done and the id would
      // stay in use.
      try {
        r = s->server->Call(call->ctx, tool, args);
      } catch (...) {
        r = Failed("the tool failed");
      }
      finish(resultJSON(id, ResultJSON(r ? *r : Failed("the tool failed"))));
    });
  } catch (...) {
    // No worker will end this call, so it is finished here to free its id. The empty response is
    // not sent; the error below is.
    finish("");
    return answerError(resp, 503, kServerError, "the tool server is busy; try again", id);
  }

  if (accepts(req, "text/event-stream")) {
    auto stream = std::make_shared<CallStream>();
    stream->call = call;
    stream->shared = shared_;
    stream->ping = opt_.ping_interval;
    resp.status = 200;
    resp.SetHeader("Content-Type", "text/event-stream");
    resp.SetHeader("Cache-Control", "no-cache");
    // The function is the stream's only owner once this returns, so dropping the response destroys
    // the stream and cancels an unfinished call. The length is unknown because it depends on how
    // many pings go out.
    resp.stream = base::http::BodyStream{base::http::BodyStream::kUnknownLength,
                                         [stream](uint64_t, char* buf, size_t n) { return stream->Read(buf, n); }};
    return;
  }
  // A client without event streams waits for the plain answer.
  Wait w = Wait::kTimedOut;
  while (w == Wait::kTimedOut) w = waitCall(*call, *shared_, Clock::now() + std::chrono::hours(1));
  // The one-hour limit above just starts again, so only a finished call or the closing deadline
  // leads here.
  if (w == Wait::kStopped) {
    call->cancel();
    return answerError(resp, 503, kServerError, "the tool server is stopping", id);
  }
  std::lock_guard l(call->mu);
  // Unlike a stream, this request still needs an answer, so the cancellation is reported as an
  // error.
  if (call->client_cancelled) return answerError(resp, 200, kRequestCancelled, "Request cancelled", id);
  answerJSON(resp, 200, call->response);
}

}  // namespace mcp
