/*
 * Talks to a browser over two pipes, with JSON messages that each end in a NUL. A caller wanting
 * an answer registers a Pending under a fresh id, writes the command and waits; one reader thread
 * splits the input, matches replies to ids and passes events to the Session they name. The
 * connection's mu_ guards the ids and the maps, while each Pending and Session has its own lock.
 * When the input ends, or a message too large to accept belongs to no known call, endAll fails
 * everything still waiting.
 */
#include "render/devtools.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/fd_io.h"
#include "base/process.h"
#include "base/time.h"

namespace render {

namespace devtools {
namespace {

// Waits on cv until pred(), ctx's end or the deadline. Returns the reason
// it stopped early, or nothing when pred() held.
template <typename Pred>
std::optional<base::Error> waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                   const base::Context& ctx, base::SteadyTime deadline, std::string_view what,
                                   Pred pred) {
  // The wait lasts until the nearer limit; the loop then finds out which one applied.
  base::SteadyTime dl = std::min(deadline, ctx.Deadline());
  for (;;) {
    // Asked first, so a result that is already there wins over a cancel or a timeout. It runs with
    // the lock held, again after each wakeup, spurious ones included.
    if (pred()) return std::nullopt;
    if (auto e = ctx.Err(); !e) return e.error();
    if (deadline != base::kNoDeadline && std::chrono::steady_clock::now() >= deadline)
      return base::Error(std::string(what) + " timed out", base::ErrDeadlineExceeded);
    if (dl == base::kNoDeadline) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, dl);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- Session

base::Result<Event> Session::WaitEvent(const base::Context& ctx, base::SteadyTime deadline,
                                       const std::function<bool(const Event&)>& match) {
  // The hook takes mu_ before it notifies; otherwise a cancel could fall between the waiter's
  // check of ctx and its wait, and be missed.
  uint64_t hook = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  std::optional<Event> found;
  auto stop = waitFor(lock, cv_, ctx, deadline, "waiting for the page", [&] {
    // Events that do not match are dropped for good, so waits must follow the order of arrival.
    // The queue is emptied before ended_ counts, so an event that came before the end is still
    // found. match runs under mu_ and must not call this session's locking methods.
    while (!events_.empty()) {
      Event ev = std::move(events_.front());
      events_.pop_front();
      bytes_ -= ev.size;
      if (match(ev)) {
        found = std::move(ev);
        return true;
      }
    }
    return ended_.has_value();
  });
  // A hook running right now needs mu_, so the lock goes before the hook is removed.
  lock.unlock();
  ctx.RemoveOnCancel(hook);
  if (found) return std::move(*found);
  if (stop) return base::Fail(*stop);
  // Neither an event nor an early stop means the session ended. End sets the reason once and then
  // leaves it, so it can be read without the lock.
  return base::Fail(*ended_);
}

// Later events of this method go to fn and bypass the queue; those already queued stay there. A
// second call for the same method replaces the first.
void Session::Handle(std::string method, std::function<void(const Event&)> fn) {
  std::lock_guard lock(mu_);
  handlers_[std::move(method)] = std::move(fn);
}

void Session::QueueOnly(std::set<std::string> methods) {
  std::lock_guard lock(mu_);
  // An empty set queues nothing. Methods with a handler are not affected, as Push looks for a
  // handler first.
  queued_kinds_ = std::move(methods);
}

Session::Held Session::Queued() const {
  std::lock_guard lock(mu_);
  return {events_.size(), bytes_};
}

std::optional<base::Error> Session::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void Session::Push(Event ev) {
  // Counted before any filter, so events that are dropped or handled are included.
  received_.fetch_add(1, std::memory_order_relaxed);
  std::function<void(const Event&)> handler;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    if (auto it = handlers_.find(ev.method); it != handlers_.end()) {
      // Copied so that it can run after the lock is released, even if End empties the map
      // meanwhile.
      handler = it->second;
    } else {
      if (queued_kinds_ && !queued_kinds_->contains(ev.method)) return;
      bytes_ += ev.size;
      events_.push_back(std::move(ev));
      // Drops the oldest events until both caps hold, but keeps the newest even when it alone is
      // over the byte cap, so a waiter can still get it.
      while (events_.size() > 1 && (events_.size() > kMaxQueuedEvents || bytes_ > kMaxQueuedBytes)) {
        bytes_ -= events_.front().size;
        events_.pop_front();
      }
      cv_.notify_all();
      return;
    }
  }
  // Runs on the connection's reader thread without mu_, so it may use the session. It must not
  // wait for a reply to a Call, since this same thread would have to read that reply.
  handler(ev);
}

void Session::End(base::Error why) {
  // Declared before the guard because locals die in reverse order: destroying a handler can run
  // destructors of what it captured, and those may need mu_.
  std::map<std::string, std::function<void(const Event&)>> handlers;
  std::lock_guard lock(mu_);
  if (!ended_) ended_ = std::move(why);
  handlers.swap(handlers_);  // destroyed after the lock is released
  cv_.notify_all();
}

// ---------------------------------------------------------------- Conn

struct Conn::Pending {
  // This and max_reply are set before the entry enters pending_ and do not change afterwards; mu
  // guards done and result.
  std::string session;
  size_t max_reply = 0;  // 0: the connection's cap
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Result<base::Json> result;
};

std::shared_ptr<Conn> Conn::Open(int to_browser, int from_browser, size_t max_message) {
  // A browser that died must fail our writes, not end our process.
  base::IgnoreSigpipe();
  std::shared_ptr<Conn> c(new Conn(to_browser, from_browser, max_message));
  // The thread gets a raw pointer: a shared one would keep the connection alive while it reads,
  // and the destructor that closes the pipe would not run.
  c->reader_ = std::thread([raw = c.get()] { raw->readLoop(); });
  return c;
}

Conn::Conn(int to_browser, int from_browser, size_t max_message)
    : out_fd_(to_browser), in_fd_(from_browser), max_message_(max_message) {}

// The order matters: closing the command pipe tells the browser to exit, the join waits for the
// reader to see that, and only then is the read descriptor closed, since its number could be
// reused under a running read.
Conn::~Conn() {
  Close();
  Join();
  if (in_fd_ >= 0) ::close(in_fd_);
}

// Takes write_mu_ before mu_, so a write under way finishes before its descriptor goes; code
// holding mu_ must not take write_mu_. Setting out_fd_ to -1 makes later writes fail instead of
// reaching a reused number.
void Conn::Close() {
  std::lock_guard wl(write_mu_);
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

// On the reader thread itself this returns at once, as a thread cannot join itself.
void Conn::Join() {
  // The browser answers the closed pipe by exiting, which ends our read
  // side; a browser that was killed ends it at once.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

std::optional<base::Error> Conn::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

base::Result<void> Conn::writeMessage(const std::string& text) {
  // Held for the whole write, so two commands cannot mix in the pipe. The text must be a
  // std::string, whose terminator after the data is the extra byte sent.
  std::lock_guard wl(write_mu_);
  if (out_fd_ < 0) return base::Fail(base::Error(ErrBrowserClosed));
  // With the NUL that ends the message.
  if (!base::WriteAll(out_fd_, std::string_view(text.data(), text.size() + 1), "devtools")) {
    return base::Fail(base::Error(ErrBrowserClosed));
  }
  return {};
}

// Registers no Pending, so dispatch drops the reply; success means only that the command was
// written.
base::Result<void> Conn::Send(const std::string& session, std::string_view method, base::Json params) {
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (ended_) return base::Fail(*ended_);
    id = next_id_++;
  }
  base::Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  // With the replace handler, invalid UTF-8 is substituted where dump would otherwise throw. A NUL
  // inside a string is escaped, so it cannot end the message early.
  return writeMessage(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

auto Conn::start(const std::string& session, std::string_view method, base::Json params, size_t max_reply)
    -> base::Result<std::pair<int64_t, std::shared_ptr<Pending>>> {
  auto p = std::make_shared<Pending>();
  p->session = session;
  p->max_reply = max_reply;
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (ended_) return base::Fail(*ended_);
    id = next_id_++;
    // Registered before the write, because the reply can arrive before writeMessage returns and
    // would find nobody waiting.
    pending_.emplace(id, p);
  }
  base::Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  if (auto w = writeMessage(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); !w) {
    forget(id);
    // If the connection has ended, its recorded reason is given in place of the plain write
    // failure.
    if (auto e = Ended()) return base::Fail(*e);
    return base::Fail(w.error());
  }
  return std::make_pair(id, std::move(p));
}

void Conn::forget(int64_t id) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(id);
  // Already answered, or taken by endAll: nothing to give up.
  if (it == pending_.end()) return;
  // A late capture must not look like a message over the cap.
  if (it->second->max_reply > max_message_) abandoned_[id] = it->second->max_reply;
  pending_.erase(it);
}

base::Result<base::Json> Conn::await(const base::Context& ctx, int64_t id, const std::shared_ptr<Pending>& p,
                                     std::string_view method, base::SteadyTime deadline) {
  // The hook holds its own reference to p, and locks p->mu so that its wakeup cannot be missed.
  uint64_t hook = ctx.OnCancel([p] {
    std::lock_guard lock(p->mu);
    p->cv.notify_all();
  });
  std::unique_lock lock(p->mu);
  auto stop = waitFor(lock, p->cv, ctx, deadline, method, [&] { return p->done; });
  lock.unlock();
  ctx.RemoveOnCancel(hook);
  if (stop) {
    forget(id);
    return base::Fail(*stop);
  }
  // Whoever answers first takes the entry out of pending_, so result is written once and can be
  // moved without the lock.
  return std::move(p->result);
}

// max_reply sets the size cap for this reply alone, above or below the connection's; 0 keeps the
// connection's.
base::Result<base::Json> Conn::Call(const base::Context& ctx, const std::string& session, std::string_view method,
                                    base::Json params, base::SteadyTime deadline, size_t max_reply) {
  if (auto e = ctx.Err(); !e) return base::Fail(e.error());
  auto started = start(session, method, std::move(params), max_reply);
  if (!started) return base::Fail(started.error());
  return await(ctx, started->first, started->second, method, deadline);
}

// Writes every command before waiting for the first reply, which saves a round trip per command.
// Results come in command order under one shared deadline. The first failure gives up the
// remaining replies, though the browser may still carry out those commands.
base::Result<std::vector<base::Json>> Conn::CallAll(const base::Context& ctx, const std::string& session,
                                                    std::vector<std::pair<std::string, base::Json>> commands,
                                                    base::SteadyTime deadline) {
  if (auto e = ctx.Err(); !e) return base::Fail(e.error());
  std::vector<std::pair<int64_t, std::shared_ptr<Pending>>> sent;
  auto forgetFrom = [&](size_t i) {
    for (; i < sent.size(); ++i) forget(sent[i].first);
  };
  for (auto& [method, params] : commands) {
    auto started = start(session, method, std::move(params));
    if (!started) {
      forgetFrom(0);
      return base::Fail(started.error());
    }
    sent.push_back(std::move(*started));
  }
  std::vector<base::Json> results;
  for (size_t i = 0; i < sent.size(); ++i) {
    auto r = await(ctx, sent[i].first, sent[i].second, commands[i].first, deadline);
    if (!r) {
      // Entry i has already left pending_, through its answer or through await, so only the later
      // ones remain.
      forgetFrom(i + 1);
      return base::Fail(r.error());
    }
    results.push_back(std::move(*r));
  }
  return results;
}

std::shared_ptr<Session> Conn::Track(const std::string& session_id) {
  auto s = std::make_shared<Session>(session_id);
  std::lock_guard lock(mu_);
  // Checked and registered under one lock, so no session can slip in after endAll has taken the
  // map; a late one comes back already ended.
  if (ended_) {
    s->End(*ended_);
  } else {
    sessions_[session_id] = s;
  }
  return s;
}

// Later events for this id are dropped. The session itself is not ended and lives on with whoever
// holds it.
void Conn::Untrack(const std::string& session_id) {
  std::lock_guard lock(mu_);
  sessions_.erase(session_id);
}

void Conn::dispatch(std::string_view text) {
  base::ParseOptions opt;
  opt.max_depth = 1000;
  // Ids have to stay integers, as the test below accepts nothing else.
  opt.numbers_as_double = false;
  auto parsed = base::ParseJSON(text, opt);
  if (!parsed || !parsed->is_object()) return;
  base::Json& msg = *parsed;
  auto id_it = msg.find("id");
  if (id_it != msg.end() && id_it->is_number_integer()) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id_it->get<int64_t>());
      if (it == pending_.end()) {
        abandoned_.erase(id_it->get<int64_t>());
        return;  // nobody waits (sent with Send, or given up)
      }
      p = it->second;
      // Once it is out of the map, this thread alone completes the call; forget and endAll no
      // longer find it.
      pending_.erase(it);
    }
    base::Result<base::Json> r;
    if (auto err = msg.find("error"); err != msg.end()) {
      std::string text = "devtools error";
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end() && m->is_string()) text = m->get<std::string>();
        if (auto d = err->find("data"); d != err->end() && d->is_string()) text += " (" + d->get<std::string>() + ")";
      }
      r = base::Fail(base::Error(std::move(text)));
    } else if (auto res = msg.find("result"); res != msg.end()) {
      r = std::move(*res);
    } else {
      // A reply with neither error nor result counts as success with an empty object.
      r = base::Json::object();
    }
    std::lock_guard lock(p->mu);
    p->result = std::move(r);
    p->done = true;
    p->cv.notify_all();
    return;
  }
  auto m = msg.find("method");
  if (m == msg.end() || !m->is_string()) return;
  Event ev;
  ev.method = m->get<std::string>();
  // The raw text's length, which is what the session's byte cap adds up.
  ev.size = text.size();
  if (auto params = msg.find("params"); params != msg.end()) ev.params = std::move(*params);
  std::string sid;
  if (auto s = msg.find("sessionId"); s != msg.end() && s->is_string()) sid = s->get<std::string>();

  std::shared_ptr<Session> target;
  bool ends = false;
  {
    std::lock_guard lock(mu_);
    if (sid.empty() && ev.method == "Target.detachedFromTarget" && ev.params.is_object()) {
      // Browser-level news that a tab's session is gone.
      if (auto s = ev.params.find("sessionId"); s != ev.params.end() && s->is_string()) {
        auto it = sessions_.find(s->get<std::string>());
        if (it != sessions_.end()) {
          target = it->second;
          sessions_.erase(it);
          ends = true;
        }
      }
    } else if (!sid.empty()) {
      auto it = sessions_.find(sid);
      if (it != sessions_.end()) target = it->second;
      // These arrive inside the tab's own session, which stays in the map here; once it has ended,
      // Push ignores its later events.
      ends = ev.method == "Inspector.targetCrashed" || ev.method == "Inspector.detached";
    }
  }
  if (!target) return;
  if (ends) {
    // The session ends first, so a caller woken by its call's failure finds
    // it ended. Calls still waiting on the tab get no answer any more.
    target->End(base::Error(ErrTargetClosed));
    std::vector<std::shared_ptr<Pending>> orphaned;
    {
      std::lock_guard lock(mu_);
      // Collected under mu_ but completed after it is released, so a Pending's lock is not taken
      // inside the connection's.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second->session == target->Id()) {
          orphaned.push_back(it->second);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& p : orphaned) {
      std::lock_guard lock(p->mu);
      p->result = base::Fail(base::Error(ErrTargetClosed));
      p->done = true;
      p->cv.notify_all();
    }
  } else {
    target->Push(std::move(ev));
  }
}

void Conn::endAll(const base::Error& why) {
  std::map<int64_t, std::shared_ptr<Pending>> pending;
  std::map<std::string, std::shared_ptr<Session>> sessions;
  {
    // Setting the reason and taking both maps in one step leaves no gap: a start or Track either
    // got in before and is ended here, or sees ended_. A second call keeps the first reason.
    std::lock_guard lock(mu_);
    if (!ended_) ended_ = why;
    pending.swap(pending_);
    sessions.swap(sessions_);
  }
  for (auto& [id, s] : sessions) s->End(why);
  for (auto& [id, p] : pending) {
    std::lock_guard lock(p->mu);
    p->result = base::Fail(why);
    p->done = true;
    p->cv.notify_all();
  }
}

// Finds the size cap and id from a message's first bytes, before the rest is buffered. An id of -1
// marks an event or a reply to no known call, held to the connection's cap.
std::pair<size_t, int64_t> Conn::capOf(std::string_view head) {
  // The browser writes a reply's id first: {"id":12,"result":...}.
  constexpr std::string_view kId = "{\"id\":";
  if (!head.starts_with(kId)) return {max_message_, -1};
  int64_t id = 0;
  size_t i = kId.size();
  // At most 18 digits, so id cannot overflow; a longer number fails the check below. For {"id":12,
  // the scan stops at index 8, on the comma.
  for (; i < head.size() && i < kId.size() + 18 && head[i] >= '0' && head[i] <= '9'; ++i) id = id * 10 + (head[i] - '0');
  if (i == kId.size() || i >= head.size() || (head[i] != ',' && head[i] != '}')) return {max_message_, -1};
  std::lock_guard lock(mu_);
  if (auto it = pending_.find(id); it != pending_.end()) {
    return {it->second->max_reply ? it->second->max_reply : max_message_, id};
  }
  if (auto it = abandoned_.find(id); it != abandoned_.end()) return {it->second, id};
  return {max_message_, -1};
}

// A reply somebody waits for fails just that call, a given-up one is passed over, and any other
// message over the cap ends the connection.
void Conn::refuse(int64_t id, size_t cap) {
  std::string limit = std::to_string(cap >> 20) + " MiB";
  if (cap < (1u << 20)) limit = std::to_string(cap) + " bytes";
  std::shared_ptr<Pending> p;
  {
    std::lock_guard lock(mu_);
    abandoned_.erase(id);
    if (auto it = pending_.find(id); it != pending_.end()) {
      p = it->second;
      pending_.erase(it);
    }
  }
  if (id >= 0 && !p) return;  // a late reply nobody waits for
  if (p) {
    std::lock_guard lock(p->mu);
    p->result = base::Fail(base::Error("the browser's reply is over " + limit, ErrReplyTooLarge));
    p->done = true;
    p->cv.notify_all();
    return;
  }
  // The pipe can carry nothing reliable after a message nobody can read:
  // every call ends as if the browser had closed, and the browser exits
  // once our end of its commands closes.
  endAll(base::Error("browser closed: it sent a message over " + limit, ErrBrowserClosed));
  // Closes only the command side; the read loop goes on until the input ends.
  Close();
}

void Conn::readLoop() {
  constexpr size_t kChunk = 1 << 18;
  // Enough of a message's start to hold its id.
  constexpr size_t kHead = 32;
  std::vector<char> chunk(kChunk);
  std::string partial;  // a message that spans reads (large captures)
  std::optional<std::pair<size_t, int64_t>> cap;  // the current message's, once its head is in
  bool skipping = false;  // dropping the rest of a refused message
  for (;;) {
    ssize_t n = base::RetryEintr([&] { return ::read(in_fd_, chunk.data(), kChunk); });
    if (n <= 0) break;
    const char* p = chunk.data();
    const char* end = p + n;
    // One read can hold several messages or a part of one, so each round takes the bytes up to the
    // next NUL, or the rest of the chunk.
    while (p < end) {
      const char* z = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
      const char* stop = z ? z : end;
      size_t seg = static_cast<size_t>(stop - p);
      if (skipping) {
        skipping = !z;
        p = z ? z + 1 : end;
        continue;
      }
      size_t size = partial.size() + seg;
      // Looked up once per message. The head may be split across reads, so it is joined from
      // partial and the new bytes.
      if (!cap && (size >= kHead || z)) {
        std::string head = partial.substr(0, kHead);
        head.append(p, std::min(seg, kHead - head.size()));
        cap = capOf(head);
      }
      // Tested before appending, so an oversized message is not stored whole: with a cap of 1000,
      // 900 bytes held and 200 new ones are refused at 1100.
      if (cap && size > cap->first) {
        refuse(cap->second, cap->first);
        partial.clear();
        partial.shrink_to_fit();
        cap.reset();
        // With its NUL already in this chunk the refused message is over; otherwise bytes are
        // dropped until one comes.
        skipping = !z;
        p = z ? z + 1 : end;
        continue;
      }
      if (!z) {
        partial.append(p, seg);
        break;
      }
      // A message lying whole within the chunk is parsed in place, without a copy.
      if (partial.empty()) {
        dispatch(std::string_view(p, seg));
      } else {
        partial.append(p, seg);
        dispatch(partial);
        partial.clear();
        // Asks for the memory back, so one large capture does not keep its buffer for the
        // connection's life.
        partial.shrink_to_fit();
      }
      cap.reset();
      p = z + 1;
    }
  }
  // End of input and a read error both lead here; an unfinished message in partial is dropped.
  endAll(base::Error(ErrBrowserClosed));
}

}  // namespace devtools
}  // namespace render
