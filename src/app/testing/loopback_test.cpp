/*
 * Runs a real App behind a LoopbackBridge and speaks HTTP to it as a browser would, without one.
 * Calls, pages and event requests mostly go through an HTTP client, while the checks on request
 * heads use a bare socket, so that a head can be sent with no body after it. What reached the back
 * end is read from the operations object and from the bridge's shell, which shows that refused
 * requests ran nothing. Each test gets its own folders, app, token and port.
 */
#include "app/testing/loopback.h"

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/design_ops.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/unique_fd.h"

LUMAREL_EMBEDDED_DECLARE(app_fixture);

namespace app::testkit {
namespace {

using ::testing::HasSubstr;

// Members are destroyed in reverse order, so the app, whose Echo handler points into ops_, goes
// before ops_, and the temporary folder goes last. dir_ is initialised from tmp_ and must stay
// below it.
class Loopback : public ::testing::Test {
 protected:
  // The test operations are registered before the bridge listens, so no request can find them
  // absent. Startup takes the bridge's shell, which is how events emitted by the app reach
  // /events.
  void SetUp() override {
    app_.emplace(OptionsUnder(dir_));
    ops_.Register(*app_);
    bridge_.emplace(*app_, pages_);
    ASSERT_TRUE(bridge_->Start());
    app_->startup(bridge_->Shell());
  }
  // The bridge stops before the app shuts down and is destroyed before it, because its handler
  // calls into the app by reference.
  void TearDown() override {
    bridge_->Stop();
    app_->shutdown();
    bridge_.reset();
    app_.reset();
  }

  // A transport failure is recorded as a test failure and gives a default response, so the
  // caller's checks go on without dereferencing an error.
  base::http::Response Send(const std::string& method, const std::string& path, const std::string& body = "",
                            base::http::Headers headers = {}) {
    base::http::Request r;
    r.method = method;
    r.url = bridge_->Base() + path;
    r.body = body;
    r.headers = std::move(headers);
    auto resp = client_.Do(base::Context(), r);
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().Text());
    return resp ? *resp : base::http::Response{};
  }
  // The pieces are pasted into the message as they are: args must be JSON text already, and op and
  // token must need no escaping.
  std::string Call(const std::string& op, const std::string& args, const std::string& token) {
    return Send("POST", "/call", R"({"n":")" + token + R"(","op":")" + op + R"(","args":)" + args + "}").body;
  }

  base::TempDir tmp_{"loopback"};
  const std::string dir_ = tmp_.path();
  PageFiles pages_{LUMAREL_EMBEDDED(app_fixture)};
  TestOps ops_;
  std::optional<App> app_;
  std::optional<LoopbackBridge> bridge_;
  base::http::Client client_;
};

TEST_F(Loopback, CallsNeedTheTokenAndAnswerAsTheWindowDoes) {
  const std::string& t = bridge_->Token();
  // 24 random bytes written as hex make 48 characters.
  EXPECT_EQ(t.size(), 48u);
  EXPECT_EQ(Call("Echo", R"(["</script>"])", t), R"({"ok":true,"result":"\u003c/script\u003e"})");
  EXPECT_EQ(Call("Fail", R"(["No."])", t), R"({"ok":false,"error":"No."})");
  EXPECT_EQ(Call("runtime:openURL", R"(["https://example.com/x"])", t), R"({"ok":true,"result":null})");
  EXPECT_EQ(Call("runtime:openURL", R"(["file:///etc/passwd"])", t),
            R"({"ok":false,"error":"open \"file:///etc/passwd\": only http and https addresses can be opened"})");
  // A space in the address is accepted and recorded percent-encoded, as the list below shows.
  EXPECT_EQ(Call("runtime:openURL", R"(["https://example.com/a b"])", t), R"({"ok":true,"result":null})");
  EXPECT_THAT(bridge_->Shell().OpenedURLs(),
              ::testing::ElementsAre("https://example.com/x", "https://example.com/a%20b"));
  // Just the Echo call was recorded: Fail keeps nothing, and the bridge answers the runtime: calls
  // itself without asking the app.
  EXPECT_TRUE(ops_.Echoed().size() == 1);
}

// A missing or wrong token is refused on every route with 401, as the tool
// server refuses its bearer, and nothing runs.
TEST_F(Loopback, AMissingOrWrongTokenGets401Everywhere) {
  const std::string& t = bridge_->Token();
  // Changes one character and keeps the length; the choice between 'a' and 'b' makes sure that the
  // result differs whatever the token starts with.
  std::string wrong = t;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Row {
    std::string name, method, path, body;
    base::http::Headers headers;
  };
  const std::vector<Row> rows = {
      {"a call with another token", "POST", "/call", R"({"n":")" + wrong + R"(","op":"Echo","args":[1]})", {}},
      {"a call without one", "POST", "/call", R"({"op":"Echo","args":[1]})", {}},
      {"a call that is not a POST", "GET", "/call", "", {}},
      {"the bridge without a token", "GET", "/bridge.js", "", {}},
      {"the bridge with another", "GET", "/bridge.js?token=" + wrong, "", {}},
      {"events without a token", "GET", "/events", "", {}},
      {"a page without a token", "GET", "/home", "", {}},
      {"a page with another cookie", "GET", "/home", "", {{"Cookie", "lumarel_token=" + wrong}}},
      {"a file without a token", "GET", "/files/p/x.png", "", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto resp = Send(r.method, r.path, r.body, r.headers);
    EXPECT_EQ(resp.status, 401);
    EXPECT_EQ(resp.body, "unauthorized\n");
    // A refusal must not hand out the cookie, which would open every later request.
    EXPECT_EQ(resp.Header("Set-Cookie"), "");
  }
  EXPECT_TRUE(ops_.Echoed().empty());
  // The same requests with the token pass.
  EXPECT_EQ(Send("GET", "/home?token=" + t).status, 200);
  EXPECT_EQ(Send("GET", "/bridge.js?token=" + t).status, 200);
}

// Requests are judged from their heads: each head below is sent without
// its body and answered at once.
TEST_F(Loopback, RequestsAreJudgedBeforeTheirBodies) {
  // Past the longest paste as base64 and the room around it.
  const std::string past = std::to_string((kMaxPaste + 2) / 3 * 4 + (1u << 20) + 1);
  struct Row {
    std::string name, head;
    int status;
  };
  // Each head ends after its last header line; Host and the closing blank line are added before
  // sending. The first row declares one byte more than the limit for a call, and the second gives
  // neither a length nor chunked encoding.
  const std::vector<Row> rows = {
      {"a call past the longest paste", "POST /call HTTP/1.1\r\nContent-Length: " + past + "\r\n", 413},
      {"a call without a length", "POST /call HTTP/1.1\r\n", 411},
      {"a file without a token", "PUT /files/p/x.png HTTP/1.1\r\nContent-Length: 104857600\r\n", 401},
      {"events without a token, chunked", "POST /events HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 401},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(bridge_->Base().substr(bridge_->Base().rfind(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string head = r.head + "Host: x\r\n\r\n";
    ASSERT_EQ(::send(fd.Get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    std::string got;
    char buf[4096];
    // An answer may arrive in pieces, so reading goes on to the blank line that ends its head. If
    // the server closes early, the loop ends and the status check below judges what came.
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd.Get(), POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 60000), 0) << "no answer within a minute";
      ssize_t n = ::read(fd.Get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 " + std::to_string(r.status) + " "));
  }
  EXPECT_TRUE(ops_.Echoed().empty());
  // A call as large as a big paste goes through.
  const std::string large(base::http::kMaxRequestBody + 1, 'x');
  // The text is one byte longer than kMaxRequestBody, so the call depends on the larger limit that
  // the bridge sets for /call alone.
  EXPECT_EQ(Call("Echo", "[\"" + large + "\"]", bridge_->Token()), R"({"ok":true,"result":")" + large + R"("})");
}

// The token in the query of the first page request earns a cookie, and the requests for /home and
// /files then carry nothing else.
TEST_F(Loopback, PagesAndFilesNeedTheTokenOnceThenTheCookie) {
  const std::string& t = bridge_->Token();
  auto first = Send("GET", "/?token=" + t);
  EXPECT_EQ(first.status, 200);
  EXPECT_THAT(first.body, HasSubstr("fixture index"));
  std::string cookie = first.Header("Set-Cookie");
  EXPECT_EQ(cookie, "lumarel_token=" + t + "; Path=/; HttpOnly; SameSite=Strict");
  // The token stands second on purpose: the bridge has to split the header at ";" and trim the
  // space before it finds the name.
  base::http::Headers with{{"Cookie", "theme=dark; lumarel_token=" + t}};
  auto home = Send("GET", "/home", "", with);
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, HasSubstr("fixture home"));
  auto file = Send("GET", "/files/p%201/x.png", "", with);
  // 404 and not 401 shows that the cookie was accepted and the request got as far as the lookup of
  // the file.
  EXPECT_EQ(file.status, 404);
  EXPECT_EQ(file.body, "404 page not found\n");
  auto script = Send("GET", "/bridge.js?token=" + t);
  EXPECT_EQ(script.status, 200);
  EXPECT_THAT(script.body, HasSubstr("const secret = \"" + t + "\";"));
  EXPECT_THAT(script.body, HasSubstr("new EventSource("));
}

TEST_F(Loopback, EventsResumeFromTheLastIdTheClientSaw) {
  std::string q = "/events?token=" + bridge_->Token();
  auto now = Send("GET", q);
  EXPECT_EQ(now.Header("Content-Type"), "text/event-stream");
  // Without Last-Event-ID the answer comes at once and only tells the position: numbering starts
  // at 1, so an empty stream stands at 1 + 0 - 1 = 0.
  EXPECT_EQ(now.body, "retry: 10\nid: 0\n\n");
  for (int i = 0; i < 3; i++) app_->emit("export:progress", {{"pct", i * 10}});
  // Having seen 0, the client gets events 1 to 3 as one array, under the id of the last.
  auto all = Send("GET", q, "", {{"Last-Event-ID", "0"}});
  EXPECT_EQ(all.body,
            "retry: 10\nid: 3\ndata: [{\"event\":\"export:progress\",\"payload\":{\"pct\":0}},"
            "{\"event\":\"export:progress\",\"payload\":{\"pct\":10}},"
            "{\"event\":\"export:progress\",\"payload\":{\"pct\":20}}]\n\n");
  auto rest = Send("GET", q, "", {{"Last-Event-ID", "2"}});
  EXPECT_EQ(rest.body, "retry: 10\nid: 3\ndata: [{\"event\":\"export:progress\",\"payload\":{\"pct\":20}}]\n\n");
  // A client that is up to date waits for the next event.
  std::promise<std::string> waited;
  // The emit below may run before or after this request arrives. Both orders pass, because the
  // wait first checks whether anything newer than 3 is already there.
  std::thread t([&] { waited.set_value(Send("GET", q, "", {{"Last-Event-ID", "3"}}).body); });
  app_->emit("projects:changed", nullptr);
  std::string next = waited.get_future().get();
  t.join();
  EXPECT_THAT(next, HasSubstr("id: 4\ndata: [{\"event\":\"projects:changed\",\"payload\":null}]"));
}

}  // namespace
}  // namespace app::testkit
