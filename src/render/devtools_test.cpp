#include "render/devtools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>

#include <sys/resource.h>

#include <future>
#include <optional>
#include <set>
#include <thread>

#include "base/time.h"

namespace render::devtools {
namespace {

using namespace std::chrono_literals;

// Every wait in these tests ends by this bound, failing the test, however
// the threads are scheduled.
constexpr auto kBound = 60s;
base::SteadyTime bound() { return std::chrono::steady_clock::now() + kBound; }

// Waits for a future with the bound; false (and a failure) when it is not
// ready by then.
template <typename T>
bool ready(std::future<T>& f) {
  bool ok = f.wait_for(kBound) == std::future_status::ready;
  EXPECT_TRUE(ok) << "no answer within the bound";
  return ok;
}

// The far end of the pipe, played by the test: reads our NUL-separated
// commands and writes whatever the test wants back.
class FakeBrowser {
 public:
  explicit FakeBrowser(size_t max_message = kMaxMessage) {
    int cmd[2], reply[2];
    EXPECT_EQ(::pipe(cmd), 0);
    EXPECT_EQ(::pipe(reply), 0);
    in_ = cmd[0];
    out_ = reply[1];
    conn_ = Conn::Open(cmd[1], reply[0], max_message);
  }
  ~FakeBrowser() {
    Hangup();
    conn_.reset();
    if (in_ >= 0) ::close(in_);
  }
  Conn& conn() { return *conn_; }

  // The next command we sent, parsed; null (and a failure) when none comes
  // within the bound.
  base::Json Next() {
    std::string msg;
    for (;;) {
      pollfd pfd{in_, POLLIN, 0};
      if (::poll(&pfd, 1, std::chrono::milliseconds(kBound).count()) <= 0) {
        ADD_FAILURE() << "no command within the bound";
        return base::Json();
      }
      char c;
      if (::read(in_, &c, 1) != 1) return base::Json();
      if (c == '\0') break;
      msg.push_back(c);
    }
    return base::ParseJSON(msg, {.max_depth = 100, .numbers_as_double = false}).value_or(base::Json());
  }
  // The next command named method; commands before it are passed over
  // (a call that gave up may or may not have been sent).
  base::Json NextOf(std::string_view method) {
    for (;;) {
      base::Json m = Next();
      if (m.is_null() || m.value("method", "") == method) return m;
    }
  }
  void Write(std::string_view raw) { ASSERT_EQ(::write(out_, raw.data(), raw.size()), static_cast<ssize_t>(raw.size())); }
  void Send(const base::Json& msg) {
    std::string s = msg.dump();
    s.push_back('\0');
    Write(s);
  }
  // One message of `size` bytes: head, as many 'x' as it takes, tail;
  // written a MiB at a time from one buffer, so the test holds no copy.
  void WriteLarge(std::string_view head, size_t size, std::string_view tail) {
    Write(head);
    std::string piece(1 << 20, 'x');
    for (size_t left = size - head.size() - tail.size(); left > 0;) {
      size_t n = std::min(left, piece.size());
      Write(std::string_view(piece.data(), n));
      left -= n;
    }
    Write(tail);
    Write(std::string_view("\0", 1));
  }
  // True once our end of the commands is closed (the read side sees its end).
  bool CommandsClosed() {
    for (;;) {
      pollfd pfd{in_, POLLIN, 0};
      if (::poll(&pfd, 1, std::chrono::milliseconds(kBound).count()) <= 0) return false;
      char c;
      ssize_t n = ::read(in_, &c, 1);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  void Hangup() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  int in_ = -1, out_ = -1;
  std::shared_ptr<Conn> conn_;
};

TEST(Conn, MatchesRepliesByIdWhateverTheirOrder) {
  FakeBrowser b;
  auto first = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "", "A.one", {{"n", 1}}); });
  base::Json m1 = b.Next();
  auto second = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "S1", "A.two", base::Json::object()); });
  base::Json m2 = b.Next();
  EXPECT_EQ(m1["method"], "A.one");
  EXPECT_EQ(m1["params"]["n"], 1);
  EXPECT_FALSE(m1.contains("sessionId"));
  EXPECT_EQ(m2["method"], "A.two");
  EXPECT_EQ(m2["sessionId"], "S1");
  EXPECT_NE(m1["id"], m2["id"]);
  // Second answered first, both in one write, the first split over two.
  std::string r2 = base::Json{{"id", m2["id"]}, {"result", {{"v", 2}}}}.dump();
  std::string r1 = base::Json{{"id", m1["id"]}, {"result", {{"v", 1}}}}.dump();
  b.Write(r2 + std::string(1, '\0') + r1.substr(0, 5));
  b.Write(r1.substr(5) + std::string(1, '\0'));
  ASSERT_TRUE(ready(first) && ready(second));
  auto v1 = first.get(), v2 = second.get();
  ASSERT_TRUE(v1 && v2);
  EXPECT_EQ((*v1)["v"], 1);
  EXPECT_EQ((*v2)["v"], 2);
}

TEST(Conn, ProtocolErrorsBecomeErrors) {
  FakeBrowser b;
  auto call = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "", "Page.navigate", {}); });
  base::Json m = b.Next();
  b.Send({{"id", m["id"]}, {"error", {{"code", -32000}, {"message", "No target with given id found"}}}});
  ASSERT_TRUE(ready(call));
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "No target with given id found");
}

// A tab's set-up goes out in one piece: every command is on the pipe
// before the first reply, and the replies come back in the commands' order
// whatever order they arrive in; one failure fails the whole.
TEST(Conn, CallAllSendsEveryCommandBeforeAnyReply) {
  for (bool fail_second : {false, true}) {
    SCOPED_TRACE(fail_second ? "second fails" : "all succeed");
    FakeBrowser b;
    auto all = std::async(std::launch::async, [&] {
      return b.conn().CallAll(base::Context(), "S1",
                              {{"A.one", {{"n", 1}}}, {"A.two", base::Json::object()}, {"A.three", base::Json::object()}},
                              bound());
    });
    std::vector<base::Json> sent;
    for (int i = 0; i < 3; ++i) sent.push_back(b.Next());
    ASSERT_EQ(sent[0]["method"], "A.one");
    EXPECT_EQ(sent[0]["params"]["n"], 1);
    EXPECT_EQ(sent[1]["method"], "A.two");
    EXPECT_EQ(sent[2]["method"], "A.three");
    for (const auto& m : sent) EXPECT_EQ(m["sessionId"], "S1");
    for (int i : {2, 0, 1}) {
      if (fail_second && i == 1) {
        b.Send({{"id", sent[i]["id"]}, {"error", {{"code", -32000}, {"message", "two refused"}}}});
      } else {
        b.Send({{"id", sent[i]["id"]}, {"result", {{"v", i}}}});
      }
    }
    ASSERT_TRUE(ready(all));
    auto r = all.get();
    if (fail_second) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "two refused");
      continue;
    }
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*r)[i]["v"], i);
  }
}

TEST(Conn, EventsGoToTheirSession) {
  FakeBrowser b;
  auto s1 = b.conn().Track("S1");
  auto s2 = b.conn().Track("S2");
  b.Send({{"method", "Page.loadEventFired"}, {"sessionId", "S2"}, {"params", {{"t", 2}}}});
  b.Send({{"method", "Page.frameNavigated"}, {"sessionId", "S1"}, {"params", {{"t", 0}}}});
  b.Send({{"method", "Page.loadEventFired"}, {"sessionId", "S1"}, {"params", {{"t", 1}}}});
  auto isLoad = [](const Event& e) { return e.method == "Page.loadEventFired"; };
  auto e1 = s1->WaitEvent(base::Context(), bound(), isLoad);
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->params["t"], 1);
  auto e2 = s2->WaitEvent(base::Context(), bound(), isLoad);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->params["t"], 2);
  // The browser says the tab's session is gone: waits end with "target closed".
  b.Send({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}}}});
  auto gone = s1->WaitEvent(base::Context(), bound(), isLoad);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "target closed");
}

TEST(Conn, EndOfPipeFailsEveryPendingAndLaterCall) {
  FakeBrowser b;
  auto s = b.conn().Track("S1");
  auto pending = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "S1", "Runtime.evaluate", {}); });
  b.Next();
  b.Hangup();
  ASSERT_TRUE(ready(pending));
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrBrowserClosed));
  EXPECT_EQ(r.error().Text(), "browser closed");
  auto later = b.conn().Call(base::Context(), "", "Target.createTarget", {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "browser closed");
  auto w = s->WaitEvent(base::Context(), bound(), [](const Event&) { return true; });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "browser closed");
  EXPECT_EQ(b.conn().Track("S9")->WaitEvent(base::Context(), bound(), [](const Event&) { return true; }).error().Text(),
            "browser closed");
}

TEST(Conn, CallerCancelAndDeadline) {
  FakeBrowser b;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  auto call = std::async(std::launch::async, [&] { return b.conn().Call(ctx, "", "Page.navigate", {}); });
  base::Json m = b.Next();
  cancel();
  ASSERT_TRUE(ready(call));
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context canceled");
  // A late reply to the abandoned call is dropped, and the pipe still works.
  b.Send({{"id", m["id"]}, {"result", base::Json::object()}});

  auto t0 = std::chrono::steady_clock::now();
  auto slow = b.conn().Call(base::Context(), "", "Page.captureScreenshot", {}, t0 + std::chrono::milliseconds(50));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Text(), "Page.captureScreenshot timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

  // Whether this one is sent depends on how soon the thread runs; the
  // answer is the same either way.
  base::Context timed = base::Context::WithTimeout(base::Context(), 30ms);
  auto over = b.conn().Call(timed, "", "Page.printToPDF", {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "context deadline exceeded");

  auto ok = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "", "Browser.getVersion", {}); });
  base::Json m2 = b.NextOf("Browser.getVersion");
  b.Send({{"id", m2["id"]}, {"result", {{"product", "x"}}}});
  ASSERT_TRUE(ready(ok));
  ASSERT_TRUE(ok.get());
}

TEST(Conn, ATabThatGoesAwayEndsItsCalls) {
  FakeBrowser b;
  auto s = b.conn().Track("S1");
  auto call = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "S1", "Runtime.evaluate", {}); });
  b.Next();
  // The browser never answers a tab that crashed; its calls end with it.
  b.Send({{"method", "Inspector.targetCrashed"}, {"sessionId", "S1"}, {"params", base::Json::object()}});
  ASSERT_TRUE(ready(call));
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrTargetClosed));
  EXPECT_TRUE(base::Is(*s->Ended(), ErrTargetClosed));
  // Other tabs' calls go on.
  auto other = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "S2", "Page.enable", {}); });
  base::Json m = b.NextOf("Page.enable");
  b.Send({{"id", m["id"]}, {"sessionId", "S2"}, {"result", base::Json::object()}});
  ASSERT_TRUE(ready(other));
  EXPECT_TRUE(other.get());
}

TEST(Conn, HandledEventsAreAnsweredFromTheReader) {
  FakeBrowser b;
  auto s = b.conn().Track("S1");
  // The handler answers at once, with no caller waiting on the tab.
  s->Handle("Fetch.requestPaused", [&](const Event& ev) {
    (void)b.conn().Send("S1", "Fetch.continueRequest", {{"requestId", ev.params.value("requestId", "")}});
  });
  b.Send({{"method", "Fetch.requestPaused"}, {"sessionId", "S1"}, {"params", {{"requestId", "r7"}}}});
  base::Json m = b.Next();
  EXPECT_EQ(m.value("method", ""), "Fetch.continueRequest");
  EXPECT_EQ(m["params"]["requestId"], "r7");
  // Handled events are not queued; others are.
  b.Send({{"method", "Page.loadEventFired"}, {"sessionId", "S1"}, {"params", base::Json::object()}});
  auto e = s->WaitEvent(base::Context(), bound(), [](const Event&) { return true; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->method, "Page.loadEventFired");
}

// Events nobody waits for pile up while a render waits on something else
// (its read-back): a tab's queue keeps the newest within its bounds, and
// kinds no wait asks for are not queued at all.
TEST(Conn, ATabsQueueKeepsTheNewestWithinItsBounds) {
  struct Case {
    const char* name;
    std::optional<std::set<std::string>> only;  // QueueOnly's kinds
    const char* method;
    int count;
    size_t address;  // bytes of each event's address
    size_t want;     // events held afterwards
  };
  const Case cases[] = {
      {"many small events", std::nullopt, "Page.frameNavigated", 3000, 10, kMaxQueuedEvents},
      {"large addresses", std::nullopt, "Page.navigatedWithinDocument", 40, 1900000, kMaxQueuedBytes / 1900100},
      {"one event past the byte bound stays", std::nullopt, "Page.navigatedWithinDocument", 2, 12u << 20, 1},
      {"kinds no wait asks for", std::set<std::string>{"Page.lifecycleEvent"}, "Page.frameNavigated", 50, 1000, 0},
      {"a kind a wait asks for", std::set<std::string>{"Page.lifecycleEvent"}, "Page.lifecycleEvent", 50, 1000, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser b;
    auto s = b.conn().Track("S1");
    if (c.only) s->QueueOnly(*c.only);
    // The reader hands over messages in order: once the call's reply, sent
    // after the events, is in, every event has been through the queue.
    auto call = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "S1", "Page.enable", {}); });
    base::Json m = b.Next();
    std::string address(c.address, 'x');
    for (int i = 0; i < c.count; ++i) {
      b.Send({{"method", c.method}, {"sessionId", "S1"}, {"params", {{"i", i}, {"url", address}}}});
    }
    b.Send({{"id", m["id"]}, {"sessionId", "S1"}, {"result", base::Json::object()}});
    ASSERT_TRUE(ready(call));
    ASSERT_TRUE(call.get());
    EXPECT_EQ(s->Received(), static_cast<uint64_t>(c.count));
    Session::Held held = s->Queued();
    EXPECT_EQ(held.events, c.want);
    if (c.want > 1) {
      EXPECT_LE(held.bytes, kMaxQueuedBytes);
    }
    if (c.want == 0) continue;
    // The oldest were dropped, the newest are there in order.
    auto first = s->WaitEvent(base::Context(), bound(), [](const Event&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->params["i"], c.count - static_cast<int>(c.want));
    if (c.want > 1) {
      auto last = s->WaitEvent(base::Context(), bound(), [&](const Event& e) { return e.params["i"] == c.count - 1; });
      EXPECT_TRUE(last);
    }
    EXPECT_EQ(s->Queued().events, 0u);
    EXPECT_EQ(s->Queued().bytes, 0u);
  }
}

// The largest resident size the process has had, in KiB.
long peakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Replies past their call's cap fail that call alone: the reader drops
// them as they stream in (the process never holds one) and the pipe goes
// on. A call may raise its own cap above the connection's (a capture).
// Large enough that holding one shows in the process's peak size, however
// much a sanitizer keeps of what was freed.
constexpr size_t kHuge = 256u << 20;

TEST(Conn, RepliesOverTheirCapFailTheirCallAlone) {
  constexpr size_t kCap = 1 << 20;
  struct Case {
    const char* name;
    size_t max_reply;  // the call's own; 0 takes the connection's
    size_t size;       // of the reply
    bool refused;
  };
  const Case cases[] = {
      {"within the connection's cap", 0, kCap, false},
      {"over the connection's cap", 0, kHuge, true},
      {"over the call's lower cap", 4096, 8192, true},
      {"within the call's higher cap", 3 * kCap, 2 * kCap, false},
      {"over the call's higher cap", 3 * kCap, kHuge, true},
  };
  FakeBrowser b(kCap);
  long before = peakKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = std::async(std::launch::async, [&] {
      return b.conn().Call(base::Context(), "S1", "Page.captureScreenshot", {}, bound(), c.max_reply);
    });
    base::Json m = b.Next();
    // The reply's head arrives split, as a pipe may hand it over.
    b.Write("{\"i");
    std::string head = "d\":" + std::to_string(m["id"].get<int64_t>()) + ",\"result\":{\"data\":\"";
    std::string tail = "\"},\"sessionId\":\"S1\"}";
    b.WriteLarge(head, c.size - 3, tail);
    ASSERT_TRUE(ready(call));
    auto r = call.get();
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(base::Is(r.error(), ErrReplyTooLarge)) << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["data"].get_ref<const std::string&>().size(), c.size - 3 - head.size() - tail.size());
  }
  EXPECT_LT(peakKiB() - before, static_cast<long>(kHuge / 2 / 1024)) << "the reader held a refused reply";
  EXPECT_FALSE(b.conn().Ended());
}

// A message over the cap that no call waits for (an event, a reply sent
// for nobody) leaves the pipe unusable: every call ends as if the browser
// had closed, later ones too, and our end of the commands closes so that
// the browser exits.
TEST(Conn, AnUnaskedMessageOverTheCapEndsTheConnection) {
  constexpr size_t kCap = 1 << 20;
  const std::pair<const char*, std::string> cases[] = {
      {"event", R"({"method":"Fetch.requestPaused","params":{"request":{"url":")"},
      {"reply for nobody", R"({"id":987654,"result":{"data":")"},
  };
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    FakeBrowser b(kCap);
    auto s = b.conn().Track("S1");
    auto pending = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "S1", "Page.enable", {}); });
    b.Next();
    long before = peakKiB();
    b.WriteLarge(head, kHuge, R"("}},"sessionId":"S1"})");
    ASSERT_TRUE(ready(pending));
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrBrowserClosed));
    EXPECT_EQ(r.error().Text(), "browser closed: it sent a message over 1 MiB");
    EXPECT_LT(peakKiB() - before, static_cast<long>(kHuge / 2 / 1024)) << "the reader held the message";
    auto later = b.conn().Call(base::Context(), "", "Browser.getVersion", {});
    ASSERT_FALSE(later);
    EXPECT_TRUE(base::Is(later.error(), ErrBrowserClosed));
    EXPECT_TRUE(base::Is(*s->Ended(), ErrBrowserClosed));
    EXPECT_TRUE(b.CommandsClosed());
  }
}

// A capture that was given up may still answer, up to its own cap: that
// late reply is dropped, and the pipe goes on.
TEST(Conn, ALateCaptureIsDroppedNotTakenForAnAttack) {
  constexpr size_t kCap = 1 << 20;
  FakeBrowser b(kCap);
  auto t0 = std::chrono::steady_clock::now();
  auto gaveUp = b.conn().Call(base::Context(), "S1", "Page.captureScreenshot", {}, t0 + std::chrono::milliseconds(50),
                              8 * kCap);
  ASSERT_FALSE(gaveUp);
  base::Json m = b.NextOf("Page.captureScreenshot");
  b.WriteLarge("{\"id\":" + m["id"].dump() + ",\"result\":{\"data\":\"", 4 * kCap, "\"},\"sessionId\":\"S1\"}");
  auto ok = std::async(std::launch::async, [&] { return b.conn().Call(base::Context(), "", "Browser.getVersion", {}); });
  base::Json v = b.NextOf("Browser.getVersion");
  b.Send({{"id", v["id"]}, {"result", {{"product", "x"}}}});
  ASSERT_TRUE(ready(ok));
  EXPECT_TRUE(ok.get());
  EXPECT_FALSE(b.conn().Ended());
}

}  // namespace
}  // namespace render::devtools
