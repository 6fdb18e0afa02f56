#pragma once
// A small DevTools protocol client over the browser's debugging pipe: JSON
// messages separated by NUL bytes, written to the browser's fd 3 and read
// from its fd 4. One reader thread hands replies to their callers by request
// id and queues events per session (tabs are attached in flattened mode, so
// every tab's traffic shares the one pipe). No port is ever opened.
//
// A message may be no larger than the connection's cap, or than the cap
// its call names for its reply (a capture's image): the reader sees the
// message's id in its first bytes and, past the cap, drops the rest as it
// streams in instead of holding it. A refused reply fails its call alone;
// any other refused message leaves the pipe unusable, so the connection
// ends as if the browser had closed, and the browser is started afresh.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace render {

// Every call pending when the pipe ends, and every later one, fails with this.
inline const base::ErrorId ErrBrowserClosed{"browser closed"};
// A tab that went away (closed, crashed, detached) fails its waits with this.
inline const base::ErrorId ErrTargetClosed{"target closed"};
// A reply larger than its call allows fails the call with this.
inline const base::ErrorId ErrReplyTooLarge{"reply too large"};

namespace devtools {

// What the browser may send unasked (events) and in reply to a call that
// names no cap of its own. The largest legitimate ones are a tab's compiled
// page script (1.7 MB) and an address in a navigation or request event
// (the browser's own limit is 2 MiB); captures name their own cap, and
// documents come in pieces.
inline constexpr size_t kMaxMessage = 16u << 20;

// What a tab's queue holds at most while no wait takes its events: past
// either bound the oldest go (the newest always stays). A design can make
// the browser send events as fast as it likes, each with an address of up
// to 2 MiB.
inline constexpr size_t kMaxQueuedEvents = 1000;
inline constexpr size_t kMaxQueuedBytes = 8u << 20;

// One event as the browser sent it.
struct Event {
  std::string method;
  base::Json params;
  size_t size = 0;  // the message's length, what holding it costs
};

// The event queue of one attached tab. The reader never blocks on it.
class Session {
 public:
  explicit Session(std::string id) : id_(std::move(id)) {}
  const std::string& Id() const { return id_; }

  // Waits for the first queued event that `match` accepts (earlier ones
  // are dropped). Fails with the context's error, with "target closed" when
  // the tab went away, with "browser closed" when the pipe ended, or with a
  // "... timed out" text (identity base::ErrDeadlineExceeded) when the
  // deadline passes first.
  base::Result<Event> WaitEvent(const base::Context& ctx, base::SteadyTime deadline,
                                const std::function<bool(const Event&)>& match);

  // Hands every later event named `method` to fn on the connection's
  // reader thread instead of queueing it. fn must return quickly and never
  // wait for a reply (Conn::Send is fine).
  void Handle(std::string method, std::function<void(const Event&)> fn);

  // From now on queues only the events named in methods (the ones a wait
  // may ask for); others are counted and dropped. Until called, every
  // event without a handler is queued.
  void QueueOnly(std::set<std::string> methods);

  // What the queue holds now: events and their bytes (Event::size).
  struct Held {
    size_t events = 0;
    size_t bytes = 0;
  };
  Held Queued() const;

  // Why the session ended (ErrTargetClosed or ErrBrowserClosed), if it has.
  std::optional<base::Error> Ended() const;

  // How many events the tab has sent, handled ones included: a count that
  // moves while the page is at work.
  uint64_t Received() const { return received_.load(std::memory_order_relaxed); }

  // Called by the connection.
  void Push(Event ev);
  void End(base::Error why);

 private:
  std::string id_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;                                             // guarded by mu_
  size_t bytes_ = 0;                                                     // guarded by mu_: of events_
  std::optional<std::set<std::string>> queued_kinds_;                    // guarded by mu_
  std::map<std::string, std::function<void(const Event&)>> handlers_;   // guarded by mu_
  std::optional<base::Error> ended_;                                     // guarded by mu_
  std::atomic<uint64_t> received_{0};
};

// Safe for concurrent use: any thread may call, send and wait; replies
// and events are handed over by the one reader thread.
class Conn {
 public:
  // Takes both descriptors: `to_browser` is our end of the browser's fd 3,
  // `from_browser` our end of its fd 4. Starts the reader thread.
  // max_message caps every message the browser sends (above).
  static std::shared_ptr<Conn> Open(int to_browser, int from_browser, size_t max_message = kMaxMessage);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends one command (to the browser, or to a tab when session is not
  // empty) and waits for its reply's "result". A protocol error reply gives
  // its message as the error text; the deadline gives "<method> timed out"
  // (identity base::ErrDeadlineExceeded). max_reply, when not 0, is the
  // reply's own cap in bytes, above or below the connection's; a larger
  // reply fails with identity ErrReplyTooLarge.
  base::Result<base::Json> Call(const base::Context& ctx, const std::string& session, std::string_view method,
                                base::Json params, base::SteadyTime deadline = base::kNoDeadline,
                                size_t max_reply = 0);
  // Sends the commands one after another without waiting in between and
  // then waits for every reply: the browser runs a session's commands in
  // order, so a tab's set-up costs one round trip instead of one each. The
  // first failure is the result; the results otherwise come in order.
  base::Result<std::vector<base::Json>> CallAll(const base::Context& ctx, const std::string& session,
                                                std::vector<std::pair<std::string, base::Json>> commands,
                                                base::SteadyTime deadline = base::kNoDeadline);
  // Sends a command whose reply nobody waits for.
  base::Result<void> Send(const std::string& session, std::string_view method, base::Json params);

  // Starts queueing the events of a session (call right after attaching).
  std::shared_ptr<Session> Track(const std::string& session_id);
  void Untrack(const std::string& session_id);

  // Closes our write end; the browser then exits by itself. Idempotent.
  void Close();
  // Waits for the reader to see the pipe's end (after Close, or after the
  // browser was killed).
  void Join();
  // The error every call gets once the pipe has ended; empty while open.
  std::optional<base::Error> Ended() const;

 private:
  struct Pending;
  Conn(int to_browser, int from_browser, size_t max_message);
  void readLoop();
  void dispatch(std::string_view msg);
  void endAll(const base::Error& why);
  // The cap of a message that begins with head, and the id of the call
  // waiting for it (-1 when none is).
  std::pair<size_t, int64_t> capOf(std::string_view head);
  // Drops a message over its cap: fails the call that waits for it, or
  // ends the connection when no call does.
  void refuse(int64_t id, size_t cap);
  // Registers a reply's waiter and writes the command.
  base::Result<std::pair<int64_t, std::shared_ptr<Pending>>> start(const std::string& session, std::string_view method,
                                                                   base::Json params, size_t max_reply = 0);
  base::Result<base::Json> await(const base::Context& ctx, int64_t id, const std::shared_ptr<Pending>& p,
                                 std::string_view method, base::SteadyTime deadline);
  void forget(int64_t id);
  base::Result<void> writeMessage(const std::string& text);

  int out_fd_;
  int in_fd_;
  const size_t max_message_;
  std::thread reader_;
  std::mutex write_mu_;
  mutable std::mutex mu_;
  int64_t next_id_ = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  // Calls given up (time-out, cancel) whose reply may still come and may
  // be larger than the connection's cap: their caps, until it does.
  std::map<int64_t, size_t> abandoned_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::optional<base::Error> ended_;
  bool closed_ = false;
};

}  // namespace devtools
}  // namespace render
