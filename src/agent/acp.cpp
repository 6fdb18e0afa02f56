/*
 * Speaks JSON-RPC with a peer over two byte streams, with requests going in both directions. Call
 * numbers a request, stores a Pending entry under that number, writes one line and sleeps until
 * the entry is filled in or its context ends. The reader thread cuts incoming bytes into lines and
 * sorts them into replies, notifications and requests; a request gets a worker thread that writes
 * its own answer. These threads share pending_, incoming_ and workers_ under mu_. Start must run
 * before replies can arrive, and shutdown sets closed_ before it empties the pending calls.
 */
#include "agent/acp.h"

#include <cstring>

#include "agent/texts.h"

namespace agent {

namespace {

// The dumped text keeps the id's type: the number 3 gives 3, the string "3" keeps its quotes, so
// the two get separate entries in incoming_.
std::string IdKey(const base::Json& id) { return id.dump(); }

base::ParseOptions WireParse() {
  base::ParseOptions o;
  o.max_depth = 512;
  o.numbers_as_double = false;  // ids and counters stay exact
  return o;
}

}  // namespace

CallError FromRpc(RpcError e) {
  // The text is what a user should read: an internal error's detail rather
  // than the bare "Internal error".
  std::string detail = errDetail(e.data);
  std::string text = e.message;
  // A specific message wins over the detail: code -32002 with "Resource not found" keeps that text
  // whatever its data says. With neither message nor detail, code 7 reads "agent error 7".
  if (!detail.empty() && (e.code == kCodeInternalError || e.message.empty())) text = detail;
  if (text.empty()) text = "agent error " + std::to_string(e.code);
  CallError c{base::Error(text, ErrRpc), std::move(e)};
  return c;
}

Reply Reply::From(base::Result<base::Json> r) {
  if (r) return Reply{true, std::move(*r), std::nullopt};
  // Tested before the general case, or a cancelled request would be reported as -32603 instead of
  // -32800.
  if (base::Is(r.error(), base::ErrCanceled)) return Reply{true, {}, RpcError{kCodeRequestCancelled, "Request cancelled", nullptr}};
  return Reply{true, {}, RpcError{kCodeInternalError, "Internal error", base::Json{{"error", r.error().Text()}}}};
}

std::string EncodeLine(const base::Json& msg) {
  // The dump adds no line breaks and escapes those inside strings, so the newline appended below
  // is the one that ends the message.
  std::string s = msg.dump(-1, ' ', false, base::Json::error_handler_t::replace);
  s.push_back('\n');
  return s;
}

Connection::Connection(std::shared_ptr<WriteEnd> in, std::shared_ptr<ReadEnd> out, Handlers h,
                       size_t max_line)
    : in_(std::move(in)), out_(std::move(out)), h_(std::move(h)), max_line_(max_line) {}

Connection::~Connection() { Close(); }

void Connection::Start() {
  std::lock_guard<std::mutex> g(close_mu_);
  // Under close_mu_, so a Start that races with Close either creates the reader before Close looks
  // for it or creates none.
  if (closed_.load() || started_.exchange(true)) return;
  reader_ = std::thread([this] { ReadLoop(); });
}

base::Result<void> Connection::Send(const base::Json& msg) { return in_->Write(EncodeLine(msg)); }

CallResult Connection::Call(const base::Context& ctx, const std::string& method, base::Json params) {
  auto p = std::make_shared<Pending>();
  int64_t id;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Checked under mu_ together with the insert. The closing side sets closed_ first and then
    // takes mu_ in FailAll, so a call is either refused here or found and failed there.
    if (closed_.load()) return std::unexpected(CallError{base::Error(ErrConnectionClosed), {}});
    id = next_id_++;
    pending_[id] = p;
  }
  // With a context that has already ended nothing is written, so the peer sees neither a request
  // nor a cancellation.
  if (auto e = ctx.Err(); !e) {
    std::lock_guard<std::mutex> g(mu_);
    pending_.erase(id);
    return std::unexpected(CallError{e.error(), {}});
  }
  base::Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  if (auto w = Send(msg); !w) {
    std::lock_guard<std::mutex> g(mu_);
    pending_.erase(id);
    // A write that failed because of shutdown is reported as the closed connection, not as the
    // pipe's own error.
    if (closed_.load()) return std::unexpected(CallError{base::Error(ErrConnectionClosed), {}});
    return std::unexpected(CallError{w.error(), {}});
  }
  std::unique_lock<std::mutex> l(mu_);
  auto waited = base::WaitFor(ctx, p->cv, l, [&] { return p->done; });
  // A reply that arrived together with the context's end still counts, so done is looked at before
  // the wait's outcome.
  if (p->done) return std::move(p->result);
  // Erased under the lock so that a late reply finds no entry. The lock is then dropped before
  // writing, because the reader needs mu_ to deliver other replies.
  pending_.erase(id);
  l.unlock();
  // Tell the agent we gave up; its late reply is dropped.
  (void)Notify("$/cancel_request", base::Json{{"requestId", id}});
  return std::unexpected(CallError{waited.error(), {}});
}

base::Result<void> Connection::Notify(const std::string& method, base::Json params) {
  if (closed_.load()) return base::Fail(ErrConnectionClosed);
  base::Json msg = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  return Send(msg);
}

void Connection::ReadLoop() {
  std::string buf;
  size_t scan = 0;  // bytes of buf already searched for a line end
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    ssize_t n = out_->Read(chunk.data(), chunk.size());
    if (n <= 0) break;
    buf.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      // The search resumes where the last one stopped. With "ab\ncd" buffered, "ab" is handled,
      // start and scan become 3, the erase leaves "cd" and scan becomes 2, so the next chunk is
      // searched from its first byte.
      const char* nl = static_cast<const char*>(std::memchr(buf.data() + scan, '\n', buf.size() - scan));
      if (!nl) break;
      size_t end = static_cast<size_t>(nl - buf.data());
      HandleLine(std::string_view(buf).substr(start, end - start));
      start = end + 1;
      scan = start;
    }
    buf.erase(0, start);
    scan = buf.size();
    if (buf.size() > max_line_) {
      // A line past the cap ends the connection: its reply (if it was one)
      // can never be matched, so waiting callers must not hang.
      break;
    }
  }
  // Set before FailAll, or a call could register after the pending ones were failed and then wait
  // forever.
  closed_.store(true);
  FailAll();
  if (h_.closed) h_.closed();
}

void Connection::HandleLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty()) return;
  auto parsed = base::ParseJSON(line, WireParse());
  if (!parsed || !parsed->is_object()) return;
  base::Json& msg = *parsed;
  auto m = msg.find("method");
  auto id = msg.find("id");
  if (m != msg.end() && m->is_string()) {
    std::string method = m->get<std::string>();
    base::Json params = msg.contains("params") ? std::move(msg["params"]) : base::Json::object();
    if (id != msg.end() && !id->is_null()) {
      HandleRequest(*id, std::move(method), std::move(params));
      return;
    }
    if (method == "$/cancel_request") {
      // Copied out under mu_ and run after its release, so whatever the cancellation wakes can
      // take mu_. The request is still answered by its own worker.
      std::function<void()> cancel;
      if (params.is_object() && params.contains("requestId")) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = incoming_.find(IdKey(params["requestId"]));
        if (it != incoming_.end()) cancel = it->second;
      }
      if (cancel) cancel();
      return;
    }
    if (h_.notification) {
      try {
        h_.notification(method, params);
      } catch (...) {
        // A handler fault must not end the reader.
      }
    }
    return;
  }
  // Call issues integer ids, so a reply with another kind of id matches nothing and is dropped.
  if (id == msg.end() || !id->is_number_integer()) return;
  int64_t key = id->get<int64_t>();
  std::shared_ptr<Pending> p;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return;
    p = it->second;
    // Taken out at once, so a second reply with the same id is ignored. The shared pointer keeps
    // the entry alive even if the caller gives up meanwhile.
    pending_.erase(it);
  }
  CallResult r;
  auto err = msg.find("error");
  if (err != msg.end() && err->is_object()) {
    RpcError e;
    if (auto c = err->find("code"); c != err->end() && c->is_number_integer()) e.code = c->get<int>();
    if (auto t = err->find("message"); t != err->end() && t->is_string()) e.message = t->get<std::string>();
    if (auto d = err->find("data"); d != err->end()) e.data = *d;
    r = std::unexpected(FromRpc(std::move(e)));
  } else {
    auto res = msg.find("result");
    r = res != msg.end() ? std::move(*res) : base::Json(nullptr);
  }
  // result and done change under the mutex the caller waits with, so the wake-up cannot fall
  // between its check and its sleep.
  std::lock_guard<std::mutex> g(mu_);
  p->result = std::move(r);
  p->done = true;
  p->cv.notify_all();
}

void Connection::HandleRequest(base::Json id, std::string method, base::Json params) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::string key = IdKey(id);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_.load()) return;
    // Registered on the reader thread before the worker starts, so a cancellation on the very next
    // line finds it.
    incoming_[key] = cancel;
  }
  ReapWorkers(false);
  std::thread t([this, ctx = ctx, id = std::move(id), key, method = std::move(method),
                 params = std::move(params), finished] {
    Reply rep;
    try {
      rep = h_.request ? h_.request(ctx, method, params) : Reply::NotFound();
    } catch (const std::exception& e) {
      rep.error = RpcError{kCodeInternalError, "Internal error", base::Json{{"error", e.what()}}};
    } catch (...) {
      // An exception that left the thread function would end the whole process, so it becomes an
      // error reply.
      rep.error = RpcError{kCodeInternalError, "Internal error", nullptr};
    }
    base::Json msg = {{"jsonrpc", "2.0"}, {"id", id}};
    if (!rep.found) {
      msg["error"] = {{"code", kCodeMethodNotFound}, {"message", "Method not found"}, {"data", {{"method", method}}}};
    } else if (rep.error) {
      base::Json e = {{"code", rep.error->code}, {"message", rep.error->message}};
      if (!rep.error->data.is_null()) e["data"] = rep.error->data;
      msg["error"] = std::move(e);
    } else {
      msg["result"] = rep.result.is_null() ? base::Json::object() : rep.result;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      // Removed before the answer is written: once the peer has the answer it may reuse the id,
      // and a later erase would remove the new request's entry.
      incoming_.erase(key);
    }
    if (!closed_.load()) (void)Send(msg);
    finished->store(true);
  });
  std::lock_guard<std::mutex> g(mu_);
  workers_.push_back(Worker{std::move(t), finished});
}

void Connection::ReapWorkers(bool all) {
  std::list<Worker> done;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->finished->load()) {
        // Moved to a local list so that the joins below run without mu_, which a worker needs to
        // remove its incoming_ entry.
        done.splice(done.end(), workers_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : done) {
    if (w.thread.get_id() == std::this_thread::get_id()) {
      w.thread.detach();
    } else if (w.thread.joinable()) {
      w.thread.join();
    }
  }
}

void Connection::FailAll() {
  std::map<int64_t, std::shared_ptr<Pending>> pend;
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The swap leaves pending_ empty, so a second run, from Close after the reader's own, fails no
    // call twice.
    pend.swap(pending_);
    for (auto& [k, c] : incoming_) cancels.push_back(c);
    for (auto& [k, p] : pend) {
      p->result = std::unexpected(CallError{base::Error(ErrConnectionClosed), {}});
      p->done = true;
      p->cv.notify_all();
    }
  }
  for (auto& c : cancels) c();
}

void Connection::Close() {
  std::lock_guard<std::mutex> cg(close_mu_);
  closed_.store(true);
  // Wakes a reader blocked in Read; without it the join below could wait for input that never
  // comes. Workers are joined last, after FailAll has cancelled their contexts.
  out_->Interrupt();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  FailAll();
  ReapWorkers(true);
}

}  // namespace agent
