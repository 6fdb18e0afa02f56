// The protocol transport on the wire: sessions and their rules, JSON and
// event-stream answers, cancellation by the client, by a vanished client,
// by the end of a session and by the server's stop.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/strings.h"
#include "mcp/server_testing.h"
#include "mcp/transport.h"

namespace mcp {
namespace {

using testing::RawConn;
using testing::ServerFixture;

class Protocol : public ServerFixture {
 protected:
  Options options() override {
    Options o;
    o.ping_interval = std::chrono::milliseconds(50);
    return o;
  }
  base::Json Body(const base::http::Response& r) {
    auto j = base::ParseJSON(r.body);
    EXPECT_TRUE(j) << r.body;
    return j ? *j : base::Json();
  }
  // Reads an event stream to its end; its chunks in order.
  std::vector<std::string> Drain(RawConn& c) {
    std::vector<std::string> out;
    for (std::string chunk = c.ReadChunk(); !chunk.empty(); chunk = c.ReadChunk()) out.push_back(chunk);
    return out;
  }
  static bool HasMessage(const std::vector<std::string>& chunks) {
    for (const auto& c : chunks) {
      if (c.find("event: message") != std::string::npos) return true;
    }
    return false;
  }
  const std::string kAsk = R"({"questions":[{"id":"q1","text":"Which?","choices":[{"id":"a","label":"A"}]}]})";
};

TEST_F(Protocol, InitializeNegotiatesTheVersionAndOpensASession) {
  struct Row {
    std::string asked, answered;
  };
  const std::vector<Row> rows = {{"2025-11-25", "2025-11-25"},
                                 {"2025-06-18", "2025-06-18"},
                                 {"2025-03-26", "2025-03-26"},
                                 {"2024-11-05", "2024-11-05"},
                                 {"2024-10-07", "2025-11-25"},
                                 {"", "2025-11-25"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.asked);
    auto resp = Post(key_, R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":")" +
                               r.asked + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_EQ(resp.status, 200);
    EXPECT_EQ(resp.Header("Content-Type"), "application/json");
    const std::string sid = resp.Header("Mcp-Session-Id");
    EXPECT_EQ(sid.size(), 32u);
    EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto body = Body(resp);
    EXPECT_EQ(body["id"], "init");
    EXPECT_EQ(body["result"]["protocolVersion"], r.answered);
    EXPECT_EQ(body["result"]["serverInfo"],
              base::Json({{"name", "lumarel"}, {"title", "Lumarel by Ondrel"}, {"version", "0.1.0"}}));
    EXPECT_EQ(body["result"]["capabilities"], base::Json({{"tools", base::Json::object()}}));
  }
  EXPECT_EQ(server_->Sessions(), rows.size());
}

TEST_F(Protocol, SessionRules) {
  const std::string other = server_->Register(dir_ / "Other.lumarel");
  const std::string sid = Initialize(key_);
  const std::string list = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
  struct Row {
    std::string name;
    std::string key, session, body;
    base::http::Headers extra;
    int status;
    std::string want;  // text the body holds
  };
  const std::vector<Row> rows = {
      {"listed", key_, sid, list, {}, 200, R"("name":"look")"},
      {"ping", key_, sid, R"({"jsonrpc":"2.0","id":"p","method":"ping"})", {}, 200, R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {"no session", key_, "", list, {}, 400, "Mcp-Session-Id header is required"},
      {"unknown session", key_, "abc", list, {}, 404, "Session not found"},
      // A session answers only on the key it was opened for.
      {"another project's key", other, sid, list, {}, 404, "Session not found"},
      {"unsupported version", key_, sid, list, {{"MCP-Protocol-Version", "1999-01-01"}}, 400,
       "unsupported protocol version 1999-01-01"},
      {"supported version", key_, sid, list, {{"MCP-Protocol-Version", "2025-06-18"}}, 200, R"("name":"look")"},
      {"notification", key_, sid, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}, 202, ""},
      {"response", key_, sid, R"({"jsonrpc":"2.0","id":3,"result":{}})", {}, 202, ""},
      {"unknown method", key_, sid, R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})", {}, 200, "-32601"},
      {"unknown tool", key_, sid,
       R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"nope","arguments":{}}})", {}, 200,
       R"("code":-32602,"message":"unknown tool \"nope\"")"},
      {"not JSON", key_, sid, "{", {}, 400, "-32700"},
      {"a batch", key_, sid, "[" + list + "]", {}, 400, "batches are not supported"},
      {"not JSON-RPC 2.0", key_, sid, R"({"jsonrpc":"1.0","id":1,"method":"ping"})", {}, 400, "-32600"},
      {"not JSON text", key_, sid, list, {{"Content-Type", "text/plain"}}, 415, "Content-Type must be application/json"},
      {"initialize again", key_, sid,
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", {}, 400,
       "initialize opens a new session"},
      {"too large", key_, sid, std::string(4u << 20, ' ') + list, {}, 413, "Payload Too Large"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    base::http::Headers extra = r.extra;
    base::http::Response resp;
    if (extra.count("Content-Type")) {
      base::http::Headers h = Auth();
      for (auto& [k, v] : extra) h.emplace(k, v);
      h.emplace("Mcp-Session-Id", r.session);
      resp = Do("POST", "/mcp/" + r.key, h, r.body);
    } else {
      resp = Post(r.key, r.body, r.session, extra);
    }
    EXPECT_EQ(resp.status, r.status);
    if (r.want.empty()) {
      EXPECT_EQ(resp.body, "");
    } else {
      EXPECT_NE(resp.body.find(r.want), std::string::npos) << resp.body;
    }
  }
  // The server sends nothing unasked: no stream to listen on.
  base::http::Headers with_session = Auth();
  with_session.emplace("Mcp-Session-Id", sid);
  auto get = Do("GET", "/mcp/" + key_, with_session);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("Allow"), "POST, DELETE");
  // DELETE ends the session.
  auto del = Do("DELETE", "/mcp/" + key_, with_session);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(Post(key_, list, sid).status, 404);
}

// A client without event streams gets the call's answer as JSON.
TEST_F(Protocol, ToolCallsAnswerJSONWhenNoStreamIsAccepted) {
  const std::string sid = Initialize(key_);
  ask_->answer = Answers{{"q1", "a"}};
  auto resp = Post(key_, R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"ask_user","arguments":)" +
                             kAsk + "}}",
                   sid);
  ASSERT_EQ(resp.status, 200);
  EXPECT_EQ(resp.Header("Content-Type"), "application/json");
  EXPECT_EQ(resp.body,
            R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"The user answered (question id )"
            R"(to choice id or their own words): {\"q1\":\"a\"}"}]}})");
}

// While a call runs its stream carries comments; then the answer, then the
// stream ends.
TEST_F(Protocol, EventStreamCarriesPingsThenTheAnswer) {
  const std::string sid = Initialize(key_);
  ask_->block = true;
  ask_->answer = Answers{{"q1", "a"}};
  RawConn c(port_);
  c.Send(CallRequest(sid, "\"s1\"", "ask_user", kAsk));
  auto head = c.ReadHead();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/event-stream");
  EXPECT_EQ(head.headers["transfer-encoding"], "chunked");
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == 1; }));
  EXPECT_EQ(c.ReadChunk(), ": ping\n\n");
  EXPECT_EQ(c.ReadChunk(), ": ping\n\n");
  ask_->Release();
  std::vector<std::string> rest = Drain(c);
  ASSERT_FALSE(rest.empty());
  std::string all = base::Join(rest, "");
  const std::string event = "event: message\ndata: " +
                            std::string(R"({"jsonrpc":"2.0","id":"s1","result":{"content":[{"type":"text","text":)"
                                        R"("The user answered (question id to choice id or their own words): )"
                                        R"({\"q1\":\"a\"}"}]}})") +
                            "\n\n";
  ASSERT_GE(all.size(), event.size());
  EXPECT_EQ(all.substr(all.size() - event.size()), event);
  EXPECT_FALSE(c.Closed());  // the connection stays for the next request
}

TEST_F(Protocol, CancellationReachesTheCall) {
  ask_->block = true;
  struct Row {
    std::string name;
    bool answered;  // a response still arrives (the server ended the call)
  };
  const std::vector<Row> rows = {{"client's cancellation", false}, {"client went away", false},
                                 {"session ended", true}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string sid = Initialize(key_);
    RawConn c(port_);
    c.Send(CallRequest(sid, "11", "ask_user", kAsk));
    EXPECT_EQ(c.ReadHead().status, 200);
    ++n;
    ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == n; }));
    if (r.name == "client's cancellation") {
      auto resp = Post(key_, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":11,)"
                             R"("reason":"the agent moved on"}})",
                       sid);
      EXPECT_EQ(resp.status, 202);
    } else if (r.name == "client went away") {
      c.Close();
    } else {
      EXPECT_EQ(Do("DELETE", "/mcp/" + key_, {{"Authorization", "Bearer " + server_->MCPToken(key_)},
                                               {"Mcp-Session-Id", sid}})
                    .status,
                200);
    }
    ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->ended == n; }));
    EXPECT_EQ(ask_->ended_with, "context canceled");
    if (r.name == "client went away") continue;
    auto chunks = Drain(c);
    EXPECT_EQ(HasMessage(chunks), r.answered);
    if (r.answered) {
      EXPECT_NE(base::Join(chunks, "").find("no answer: context canceled"), std::string::npos);
    }
  }
}

// A client that went away is noticed at the first comment after it left,
// not one comment later (when the reset from the first write would come
// back): the answer ends there and the question is given up.
TEST_F(Protocol, AClientThatLeftIsNoticedAtTheNextPing) {
  ask_->block = true;
  const std::string sid = Initialize(key_);
  RawConn c(port_);
  c.Send(CallRequest(sid, "12", "ask_user", kAsk));
  EXPECT_EQ(c.ReadHead().status, 200);
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == 1; }));
  c.ShutWrite();
  // At most the one comment already under way before the server saw our
  // end; then the stream stops. Still reading after three means it never
  // noticed.
  int pings = 0;
  for (std::string chunk = c.ReadChunk(); !chunk.empty() && pings < 3; chunk = c.ReadChunk()) {
    pings += chunk == ": ping\n\n";
  }
  EXPECT_LE(pings, 1);
  EXPECT_TRUE(c.Closed());
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->ended == 1; }));
  EXPECT_EQ(ask_->ended_with, "context canceled");
}

// Long calls run beside everything else: files, lists and new sessions
// are answered while many questions wait.
TEST_F(Protocol, WaitingCallsHoldUpNothing) {
  ASSERT_TRUE(base::WriteFile(project_ + "/a.txt", "A"));
  ask_->block = true;
  const std::string sid = Initialize(key_);
  constexpr int kWaiting = 24;
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kWaiting; ++i) {
    conns.push_back(std::make_unique<RawConn>(port_));
    conns.back()->Send(CallRequest(sid, std::to_string(100 + i), "ask_user", kAsk));
  }
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == kWaiting; }));
  EXPECT_EQ(Do("GET", "/t/" + server_->PathToken(key_) + "/files/" + key_ + "/a.txt").body, "A");
  EXPECT_EQ(Post(key_, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", sid).status, 200);
  EXPECT_FALSE(Initialize(key_).empty());
  ask_->Release();
  for (auto& c : conns) {
    EXPECT_EQ(c->ReadHead().status, 200);
    EXPECT_TRUE(HasMessage(Drain(*c)));
  }
}

// Stop returns within its grace even with a stream open and a call that
// never looks at its context; the destructor then waits for that call.
TEST_F(Protocol, StopReturnsWithinItsGraceAndTheDestructorWaits) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<void>>();
  Deps deps;
  deps.ask = [opened, done, started](const base::Context&, const std::string&,
                                     const std::vector<Question>&) -> base::Result<Answers> {
    started->set_value();
    opened.wait();
    done->store(true);
    return Answers{};
  };
  Options o;
  o.stop_grace = std::chrono::milliseconds(300);
  auto other = Server::New(std::move(deps), o);
  auto base = other->Start(nullptr);
  ASSERT_TRUE(base);
  const std::string okey = other->Register(project_);
  const int oport = std::stoi(base->substr(base->rfind(':') + 1));
  base::http::Client client;
  base::http::Request init;
  init.method = "POST";
  init.url = *base + "/mcp/" + okey;
  init.headers = {{"Authorization", "Bearer " + other->MCPToken(okey)}, {"Content-Type", "application/json"}};
  init.body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  auto opened_session = client.Do(base::Context(), init);
  ASSERT_TRUE(opened_session);
  RawConn stream(oport);
  stream.Send(CallRequestFor(oport, okey, other->MCPToken(okey), opened_session->Header("Mcp-Session-Id"), "1",
                             "ask_user", kAsk));
  EXPECT_EQ(stream.ReadHead().status, 200);
  started->get_future().wait();

  auto t0 = std::chrono::steady_clock::now();
  other->Stop();
  // The grace is 0.3 s; ten times that on a busy machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(done->load());
  EXPECT_FALSE(HasMessage(Drain(stream)));
  gate.set_value();
  other.reset();
  EXPECT_TRUE(done->load());
}

// Stop cancels the calls under way: a waiting question ends with the
// context's error.
TEST_F(Protocol, StopCancelsWaitingQuestions) {
  ask_->block = true;
  const std::string sid = Initialize(key_);
  RawConn c(port_);
  c.Send(CallRequest(sid, "1", "ask_user", kAsk));
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == 1; }));
  server_->Stop();
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->ended == 1; }));
  EXPECT_EQ(ask_->ended_with, "context canceled");
}

class CappedSessions : public Protocol {
 protected:
  Options options() override {
    Options o = Protocol::options();
    o.max_sessions = 2;
    return o;
  }
};

// At the cap the least recently used idle session of the key makes room;
// sessions with a call under way are kept, and another key's idle session,
// though older than all, is none of this key's business.
TEST_F(CappedSessions, TheOldestIdleSessionMakesRoom) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string other = server_->Register(dir_ / "Other.lumarel");
  const std::string elsewhere = Initialize(other);
  const std::string a = Initialize(key_);
  const std::string b = Initialize(key_);
  ask_->block = true;
  RawConn busy(port_);
  busy.Send(CallRequest(a, "1", "ask_user", kAsk));
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == 1; }));
  const std::string c = Initialize(key_);  // b goes, though a is older
  EXPECT_EQ(Post(key_, list, a).status, 200);
  EXPECT_EQ(Post(key_, list, b).status, 404);
  EXPECT_EQ(Post(key_, list, c).status, 200);
  EXPECT_EQ(server_->Sessions(), 3u);
  RawConn busy2(port_);
  busy2.Send(CallRequest(c, "1", "ask_user", kAsk));
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == 2; }));
  auto full = Post(key_, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  EXPECT_EQ(full.status, 503);
  EXPECT_NE(full.body.find("too many open sessions; end one and try again"), std::string::npos);
  EXPECT_EQ(Post(other, list, elsewhere).status, 200);
}

// One project's agent, holding only its own token, can neither end another
// project's session nor keep it from opening one: however many sessions it
// opens, idle or each with a call under way, only its own make room or
// are refused.
TEST_F(CappedSessions, OneProjectNeverEndsOrCrowdsOutAnother) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string init = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  constexpr int kCap = 2;
  struct Row {
    std::string name;
    bool busy;  // each of the crowd's sessions has a call under way
    int opens;  // initializes the crowd sends
  };
  const std::vector<Row> rows = {{"idle sessions", false, 70}, {"busy sessions", true, kCap + 1}};
  ask_->block = true;
  std::vector<std::unique_ptr<RawConn>> calls;
  size_t sessions = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string victim = server_->Register(dir_ / ("Victim " + r.name));
    const std::string crowd = server_->Register(dir_ / ("Crowd " + r.name));
    const std::string own = Initialize(victim);
    int refused = 0;
    for (int i = 0; i < r.opens; ++i) {
      auto opened = Post(crowd, init);
      if (opened.status == 503) {
        EXPECT_NE(opened.body.find("too many open sessions; end one and try again"), std::string::npos);
        ++refused;
        continue;
      }
      ASSERT_EQ(opened.status, 200) << opened.body;
      if (!r.busy) continue;
      const int before = static_cast<int>(calls.size());
      calls.push_back(std::make_unique<RawConn>(port_));
      calls.back()->Send(CallRequestFor(port_, crowd, server_->MCPToken(crowd), opened.Header("Mcp-Session-Id"),
                                        "1", "ask_user", kAsk));
      ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == before + 1; }));
    }
    // The crowd is held to its own cap: evicting its own idle sessions, or
    // refused once all of them are busy.
    EXPECT_EQ(refused, r.busy ? r.opens - kCap : 0);
    EXPECT_EQ(Post(victim, list, own).status, 200);
    EXPECT_FALSE(Initialize(victim).empty());
    sessions += 2 + kCap;
    EXPECT_EQ(server_->Sessions(), sessions);
  }
}

}  // namespace
}  // namespace mcp
