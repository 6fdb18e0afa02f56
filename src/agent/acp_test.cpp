// The protocol connection over a pair of pipes, with the test as the peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "agent/acp.h"
#include "base/json.h"
#include "base/time.h"

namespace agent {
namespace {

// Every wait in these tests has a bound that fails the test instead of
// hanging it; nothing here is timed.
constexpr std::chrono::seconds kBound{60};

// Joins a real Connection to the test through two pipes. The connection owns one end of each, and
// the test plays the agent on the raw descriptors peer_in_ and peer_out_.
class Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    int to_us[2], to_peer[2];
    ASSERT_EQ(pipe2(to_us, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(to_peer, O_CLOEXEC), 0);
    peer_out_ = to_us[1];
    peer_in_ = to_peer[0];
    us_in_ = std::make_shared<WriteEnd>(to_peer[1]);
    us_out_ = std::make_shared<ReadEnd>(to_us[0]);
  }
  void TearDown() override {
    // Goes first: destroying the connection stops its threads while the peer's ends are still
    // open.
    conn_.reset();
    // PeerClose leaves -1 here, which keeps the descriptor from being closed twice.
    if (peer_out_ >= 0) close(peer_out_);
    close(peer_in_);
  }
  void Start(Connection::Handlers h, size_t max_line = Connection::kMaxLine) {
    conn_ = std::make_unique<Connection>(us_in_, us_out_, std::move(h), max_line);
    conn_->Start();
  }
  // Sends the bytes as they are, so a test supplies its own line ends and can leave a line
  // unfinished or malformed. A partial write fails the test.
  void PeerSend(const std::string& raw) { ASSERT_EQ(write(peer_out_, raw.data(), raw.size()), (ssize_t)raw.size()); }
  // Reads one line that the connection wrote, waiting at most `bound`
  // for each byte; null when none came.
  base::Json PeerRead(std::chrono::milliseconds bound = kBound) {
    std::string line;
    for (;;) {
      pollfd p{peer_in_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(bound.count())) != 1) {
        // With a bound of zero, silence is a valid outcome and gives null without a failure. A
        // line that broke off halfway is a failure under any bound.
        if (!line.empty() || bound.count() > 0) ADD_FAILURE() << "no line from the connection";
        return base::Json();
      }
      // One byte at a time, so nothing of a following line is taken from the pipe and lost to the
      // next PeerRead.
      char c;
      if (read(peer_in_, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return base::ParseJSON(line, {.max_depth = 64, .numbers_as_double = false}).value_or(base::Json());
  }
  // The result of a call made on another thread; a call still waiting
  // after the bound fails the test and is ended by closing the connection.
  CallResult Await(std::future<CallResult>& fut) {
    if (fut.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not return";
      conn_->Close();
    }
    return fut.get();
  }
  void ExpectPendingFails(bool too_long);
  void PeerClose() {
    close(peer_out_);
    peer_out_ = -1;
  }

  int peer_out_ = -1, peer_in_ = -1;
  std::shared_ptr<WriteEnd> us_in_;
  std::shared_ptr<ReadEnd> us_out_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(Wire, RepliesFollowEarlierNotifications) {
  std::vector<std::string> seen;
  std::mutex mu;
  Connection::Handlers h;
  h.notification = [&](const std::string& method, const base::Json& p) {
    // Makes the handler slower than the reply's arrival. If replies could overtake notifications,
    // the call would return while seen was still short.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(method + ":" + p["n"].dump());
  };
  Start(h);
  // Call blocks until it is answered, so it runs on another thread while this one acts as the
  // peer.
  auto fut = std::async(std::launch::async, [&] { return conn_->Call(base::Context(), "ask", {{"q", 1}}); });
  base::Json req = PeerRead();
  EXPECT_EQ(req["method"], "ask");
  EXPECT_EQ(req["jsonrpc"], "2.0");
  std::string id = req["id"].dump();
  // The empty line between the two and the "\r\n" after the second are part of the check: the
  // first is skipped, the carriage return is trimmed.
  PeerSend("{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"n\":1}}\n\n{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"n\":2}}\r\n");
  PeerSend("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"ok\":true}}\n");
  auto r = Await(fut);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], true);
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"n:1", "n:2"}));
}

TEST_F(Wire, ErrorRepliesKeepCodeMessageAndData) {
  Start({});
  auto fut = std::async(std::launch::async, [&] { return conn_->Call(base::Context(), "initialize", {}); });
  base::Json req = PeerRead();
  PeerSend("{\"jsonrpc\":\"2.0\",\"id\":" + req["id"].dump() +
           ",\"error\":{\"code\":-32000,\"message\":\"Authentication required\",\"data\":{\"x\":1}}}\n");
  auto r = Await(fut);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsCode(kCodeAuthRequired));
  EXPECT_EQ(r.error().rpc->message, "Authentication required");
  EXPECT_EQ(r.error().rpc->data["x"], 1);
  // The code is not -32603 and the message is not empty, so the text stays the message although
  // data is present.
  EXPECT_EQ(r.error().err.Text(), "Authentication required");
}

TEST_F(Wire, AgentRequestsAnsweredWithTheirOwnIds) {
  Connection::Handlers h;
  h.request = [](const base::Context&, const std::string& method, const base::Json& p) {
    if (method == "echo") return Reply{true, p, std::nullopt};
    if (method == "fail") return Reply{true, {}, RpcError{kCodeInternalError, "Internal error", {{"error", "no"}}}};
    return Reply::NotFound();
  };
  Start(h);
  struct Case {
    std::string id;  // as written on the wire
    std::string method;
    std::string want;
  };
  // The expected texts have their keys in alphabetical order, as base::Json dumps them. Id 0 must
  // count as an id and not as a missing one, and "abc" must come back as a string.
  const Case cases[] = {
      {"0", "echo", R"({"id":0,"jsonrpc":"2.0","result":{"v":"x"}})"},
      {"\"abc\"", "echo", R"({"id":"abc","jsonrpc":"2.0","result":{"v":"x"}})"},
      {"7", "fail", R"({"error":{"code":-32603,"data":{"error":"no"},"message":"Internal error"},"id":7,"jsonrpc":"2.0"})"},
      {"8", "elicitation/create",
       R"({"error":{"code":-32601,"data":{"method":"elicitation/create"},"message":"Method not found"},"id":8,"jsonrpc":"2.0"})"},
  };
  // One request at a time, because each runs on its own thread and two answers could come back in
  // either order.
  for (const auto& c : cases) {
    PeerSend("{\"jsonrpc\":\"2.0\",\"id\":" + c.id + ",\"method\":\"" + c.method + "\",\"params\":{\"v\":\"x\"}}\n");
    EXPECT_EQ(PeerRead().dump(), c.want);
  }
  // Unknown notifications are ignored without a reply; the next request is
  // still answered.
  PeerSend("{\"jsonrpc\":\"2.0\",\"method\":\"something/new\",\"params\":{}}\nnot json at all\n");
  PeerSend("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"echo\",\"params\":{}}\n");
  // Output is read in order, so getting id 9 next shows that neither of the two lines before it
  // was answered.
  EXPECT_EQ(PeerRead()["id"], 9);
}

TEST_F(Wire, PeerCancelsItsRequest) {
  std::promise<bool> cancelled;
  Connection::Handlers h;
  h.request = [&](const base::Context& ctx, const std::string&, const base::Json&) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> l(mu);
    // The predicate never holds, so the context's end is what can finish this wait.
    auto r = base::WaitFor(ctx, cv, l, [] { return false; });
    cancelled.set_value(!r.has_value());
    return Reply{true, {}, RpcError{kCodeRequestCancelled, "Request cancelled", nullptr}};
  };
  Start(h);
  PeerSend("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"terminal/wait_for_exit\",\"params\":{}}\n");
  // Sent without waiting for the handler to start: the reader registers request 3 before it reads
  // this line, so the cancellation finds it.
  PeerSend("{\"jsonrpc\":\"2.0\",\"method\":\"$/cancel_request\",\"params\":{\"requestId\":3}}\n");
  auto seen = cancelled.get_future();
  ASSERT_EQ(seen.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  EXPECT_EQ(PeerRead()["error"]["code"], -32800);
}

TEST_F(Wire, InvalidUtf8IsReplacedNotThrown) {
  Start({});
  // The literal is split because "\xffb" would be read as one longer hex escape.
  auto fut = std::async(std::launch::async, [&] { return conn_->Call(base::Context(), "m", {{"t", std::string("a\xff" "b")}}); });
  base::Json req = PeerRead();
  EXPECT_EQ(req["params"]["t"], "a\xEF\xBF\xBD" "b");
  PeerSend("{\"jsonrpc\":\"2.0\",\"id\":" + req["id"].dump() + ",\"result\":{\"t\":\"x\xfey\"}}\n");
  auto r = Await(fut);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["t"], "x\xEF\xBF\xBDy");
}

// A pending call must not hang once no reply can come.
void Wire::ExpectPendingFails(bool too_long) {
  bool closed = false;
  Connection::Handlers h;
  h.closed = [&] { closed = true; };
  Start(h, 1024);
  auto fut = std::async(std::launch::async, [&] { return conn_->Call(base::Context(), "m", {}); });
  // Once the request is on the wire the call is known to be registered, so the ending below hits a
  // call that is really waiting.
  PeerRead();
  if (too_long) {
    // There is no line end, so all 4096 bytes stay buffered as an unfinished line and exceed the
    // cap of 1024.
    PeerSend(std::string(4096, ' '));
  } else {
    PeerClose();
  }
  auto r = Await(fut);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error().err, ErrConnectionClosed));
  // The reader fails the pending calls before it runs the closed handler, so the call may return
  // first. Close joins the reader, after which the flag is set and can be read without a lock.
  conn_->Close();
  EXPECT_TRUE(closed);
  // Later calls fail at once.
  EXPECT_FALSE(conn_->Call(base::Context(), "m", {}));
}

TEST_F(Wire, PendingCallsFailWhenOutputEnds) { ExpectPendingFails(false); }
TEST_F(Wire, PendingCallsFailOnALineTooLong) { ExpectPendingFails(true); }

TEST_F(Wire, CallerContextEndsTheWaitAndTellsThePeer) {
  Start({});
  // A cancellation after the request went out: the peer hears of it.
  {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    auto fut = std::async(std::launch::async, [&, c = ctx] { return conn_->Call(c, "slow", {}); });
    // Read before cancelling; a context that ended earlier would make Call return without sending
    // anything.
    base::Json req = PeerRead();
    EXPECT_EQ(req["method"], "slow");
    cancel();
    auto r = Await(fut);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error().err, base::ErrCanceled));
    base::Json note = PeerRead();
    EXPECT_EQ(note["method"], "$/cancel_request");
    EXPECT_EQ(note["params"]["requestId"], req["id"]);
  }
  // A deadline ends the wait. Whether the request went out before it
  // passed depends on the scheduler; when it did, its cancellation follows
  // it, and both are written before the call returns.
  int64_t t0 = base::MonotonicNano();
  auto r = conn_->Call(base::Context::WithTimeout(base::Context(), std::chrono::milliseconds(50)), "slow", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error().err, base::ErrDeadlineExceeded));
  // In nanoseconds, so 30 seconds: a generous ceiling for a wait of 50 milliseconds that still
  // shows the deadline ended it.
  EXPECT_LT(base::MonotonicNano() - t0, 30'000'000'000);
  // Call writes both lines before it returns, so whatever was sent is already in the pipe and no
  // waiting is needed.
  base::Json req = PeerRead(std::chrono::milliseconds(0));
  if (!req.is_null()) {
    base::Json cancel = PeerRead();
    EXPECT_EQ(cancel["method"], "$/cancel_request");
    EXPECT_EQ(cancel["params"]["requestId"], req["id"]);
  }
}

}  // namespace
}  // namespace agent
