// The tool server against the official MCP TypeScript SDK client (its
// streamable HTTP transport) on Node.js, with a real project from the
// store, the real render page and Debian chromium: the eight tools and
// their schemas, look on a starter design, ask_user answered and
// abandoned, and every refusal the SDK meets.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"
#include "lumarel/store.h"
#include "mcp/server.h"
#include "mcp/peer_testing.h"
#include "mcp/server_testing.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace mcp {
namespace {

// The SDK client, from this source tree.
class Peer : public testing::Peer {
 public:
  Peer() : testing::Peer(LUMAREL_SOURCE_DIR) {}
};

// The slow parts (esbuild, the page, the browser engine) are static and shared by the tests of
// this suite; the store, the project, the server and the fake answers are made anew for each test,
// so sessions and counters start from zero.
class WithPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto es = render::Esbuild::Start();
    ASSERT_TRUE(es) << es.error().Text();
    // Kept before the page is made: a page built from the source tree holds a plain pointer to
    // this esbuild, so es_ must outlive page_.
    es_ = std::shared_ptr<render::Esbuild>(std::move(*es));
    // release() hands ownership to the plain pointer, which TearDownTestSuite deletes. Without an
    // embedded page the pointer is null and the page is built from the source tree instead.
    page_ = render::Embedded().release();
    if (!page_) {
      auto root = render::FindRoot({LUMAREL_SOURCE_DIR});
      ASSERT_TRUE(root);
      page_ = new render::Page(*root, {.esbuild = es_.get()});
    }
    auto e = render::NewEngine(base::Context(), "", false, "");
    ASSERT_TRUE(e) << e.error().Text();
    engine_ = *e;
  }
  static void TearDownTestSuite() {
    // The engine is null when the suite's setup stopped early. The order matters: the engine
    // closes first, then the page goes, and esbuild is let go last because the page may point to
    // it.
    if (engine_) engine_->Close();
    engine_.reset();
    delete page_;
    page_ = nullptr;
    es_.reset();
  }

  void SetUp() override {
    auto store = lumarel::Store::New({.root = dir_ / "projects"});
    ASSERT_TRUE(store) << store.error().Text();
    auto created = (*store)->Create("Launch", "feed", 0, 0);
    ASSERT_TRUE(created) << created.error().Text();
    // Create gives the id and the folder; the designs, with the id and width the look test needs,
    // come from opening the project.
    auto opened = (*store)->Open(created->id);
    ASSERT_TRUE(opened) << opened.error().Text();
    ASSERT_FALSE(opened->designs.empty());
    folder_ = created->path;
    design_ = opened->designs[0].id;
    width_ = opened->designs[0].width;

    Deps deps;
    deps.render = [](const base::Context& ctx, const render::Job& job) { return engine_->Render(ctx, job); };
    // The lambda holds its own reference to the fake, so a call still running in the server never
    // sees it destroyed. The render hook above needs no capture because engine_ is static.
    deps.ask = [a = ask_](const base::Context& ctx, const std::string& intro, const std::vector<Question>& q) {
      return (*a)(ctx, intro, q);
    };
    deps.esbuild = es_;
    server_ = Server::New(std::move(deps));
    auto base = server_->Start(page_);
    ASSERT_TRUE(base) << base.error().Text();
    // The key names the project in the server's addresses and is what its tokens are made for; the
    // tests pass it to URL(), MCPToken() and PathToken().
    key_ = server_->Register(folder_);
  }
  void TearDown() override {
    // AsksTheUser leaves the fake in blocking mode, so it is released while the server still
    // exists, before the server is torn down. ask_ is set by its initialiser, so this also works
    // when SetUp failed halfway.
    ask_->Release();
    server_.reset();
  }

  // The key picks the address and the headers carry the token, separately, so a test can pair one
  // project's address with another's token. An empty session leaves sessionId out, and the client
  // opens a session of its own.
  base::Json Connect(Peer& peer, const std::string& client, const std::string& key, base::Json headers,
                     const std::string& session = "") {
    base::Json cmd{{"op", "connect"}, {"client", client}, {"url", server_->URL(key)}, {"headers", headers}};
    if (!session.empty()) cmd["sessionId"] = session;
    return peer.Run(cmd);
  }
  // Works for a key that was never registered too; the table of refusals relies on that.
  base::Json Bearer(const std::string& key) {
    return base::Json{{"Authorization", "Bearer " + server_->MCPToken(key)}};
  }
  base::Json Bearer() { return Bearer(key_); }

  static inline std::shared_ptr<render::Esbuild> es_;
  static inline render::Page* page_ = nullptr;
  static inline std::shared_ptr<render::Engine> engine_;

  base::TempDir dir_{"lumarel-mcp-peer"};
  std::string folder_, design_, key_;
  int64_t width_ = 0;
  std::shared_ptr<testing::FakeAsk> ask_ = std::make_shared<testing::FakeAsk>();
  std::unique_ptr<Server> server_;
};

// What the agent sees: the implementation, the eight tools in order with
// their descriptions and schemas (valid JSON Schema, as ajv compiles them).
TEST_F(WithPeer, ListsTheEightTools) {
  Peer peer;
  auto c = Connect(peer, "a", key_, Bearer());
  ASSERT_TRUE(c["ok"]) << c.dump();
  EXPECT_EQ(c["serverInfo"], base::Json({{"name", "lumarel"}, {"title", "Lumarel by Ondrel"}, {"version", "0.1.0"}}));
  EXPECT_EQ(c["protocolVersion"], "2025-11-25");
  EXPECT_EQ(c["capabilities"], base::Json({{"tools", base::Json::object()}}));

  auto listed = peer.Run({{"op", "list"}, {"client", "a"}});
  ASSERT_TRUE(listed["ok"]) << listed.dump();
  // The peer compiles the schemas itself and lists those it could not; an empty array means all of
  // them compiled.
  EXPECT_EQ(listed["schemaErrors"], base::Json::array());
  auto want = base::ParseOrderedJSON(*base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/mcp/tools.json"));
  ASSERT_TRUE(want);
  // The SDK hands the schemas over as parsed; their member order is read
  // from the wire text again here.
  const auto& tools = listed["tools"];
  // Must stop the test on a mismatch, since the loop reads both lists by the same index.
  ASSERT_EQ(tools.size(), want->size());
  for (size_t i = 0; i < tools.size(); ++i) {
    const auto& w = (*want)[i];
    const auto& got = tools[i];
    SCOPED_TRACE(w["name"].get<std::string>());
    EXPECT_EQ(got["name"], w["name"]);
    EXPECT_EQ(got["description"], w["description"]);
    const auto& schema = got["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_FALSE(got.contains("outputSchema"));
    EXPECT_FALSE(got.contains("annotations"));
    // Rebuilt in the order of the expected properties. JSON arrays compare by position, so the
    // server must list its required fields in that same order.
    base::Json required = base::Json::array();
    std::vector<std::string> keys;
    for (const auto& p : w["properties"]) {
      const std::string key = p["key"];
      keys.push_back(key);
      if (p["required"]) required.push_back(key);
      ASSERT_TRUE(schema["properties"].contains(key)) << key;
      const auto& prop = schema["properties"][key];
      EXPECT_EQ(prop["description"], p["description"]) << key;
      if (p["type"] == "array") {
        // List arguments accept null as well as an array, so their type is a pair, in this order;
        // the other arguments have a single type.
        EXPECT_EQ(prop["type"], base::Json::array({"null", "array"})) << key;
      } else {
        EXPECT_EQ(prop["type"], p["type"]) << key;
      }
    }
    // Each expected key was found above, so an equal count means the schema has no property beyond
    // them.
    EXPECT_EQ(schema["properties"].size(), keys.size());
    // A tool with no required argument may leave the member out; that counts as an empty list.
    EXPECT_EQ(schema.value("required", base::Json::array()), required);
  }
  // The question records nest with their own required fields.
  const auto& questions = tools[1]["inputSchema"]["properties"]["questions"]["items"];
  // "free" of a question and "image" of a choice are missing from these lists because the tool
  // reads both as optional.
  EXPECT_EQ(questions["required"], base::Json::array({"id", "text", "choices"}));
  EXPECT_EQ(questions["properties"]["choices"]["items"]["required"], base::Json::array({"id", "label"}));
  EXPECT_EQ(questions["additionalProperties"], false);
}

// look on a starter design, rendered in chromium through the render and
// files routes: the frame as a PNG and the report.
TEST_F(WithPeer, LooksAtAStarterDesign) {
  Peer peer;
  ASSERT_TRUE(Connect(peer, "a", key_, Bearer())["ok"]);
  // No scale and no frame are given, so the tool falls back to 0.5 and returns all the frames.
  auto look = peer.Run({{"op", "call"}, {"client", "a"}, {"tool", "look"}, {"args", {{"design", design_}}}});
  ASSERT_TRUE(look["ok"]) << look.dump().substr(0, 2000);
  const auto& result = look["result"];
  EXPECT_FALSE(result.value("isError", false)) << result.dump().substr(0, 2000);
  const auto& content = result["content"];
  // One picture for the single frame, then the report: the tool puts its text after the pictures.
  ASSERT_EQ(content.size(), 2u) << result.dump().substr(0, 2000);
  EXPECT_EQ(content[0]["type"], "image");
  EXPECT_EQ(content[0]["mimeType"], "image/png");
  auto png = base::Unbase64(content[0]["data"].get<std::string>());
  ASSERT_TRUE(png);
  auto decoded = image::Decode(*png);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->format, image::Format::kPNG);
  EXPECT_EQ(decoded->image.Width(), width_ / 2);  // the default scale, 0.5
  EXPECT_EQ(content[1]["type"], "text");
  const std::string report = content[1]["text"];
  EXPECT_TRUE(report.starts_with("Rendered at 0.5x. ")) << report;
  std::printf("look through the SDK client: %.0f ms; report: %s\n", look["ms"].get<double>(), report.c_str());

  // The design is left out. The protocol call itself still succeeds, so "ok" is true, and the
  // refusal travels inside the result as isError with a text the agent can read.
  auto missing = peer.Run({{"op", "call"}, {"client", "a"}, {"tool", "look"}, {"args", base::Json::object()}});
  ASSERT_TRUE(missing["ok"]);
  EXPECT_TRUE(missing["result"]["isError"]);
  EXPECT_TRUE(missing["result"]["content"][0]["text"].get<std::string>().starts_with("validating \"arguments\": "));
}

// Asks the same two questions twice: first with an answer ready, then with nobody answering until
// the client gives up.
TEST_F(WithPeer, AsksTheUser) {
  Peer peer;
  ASSERT_TRUE(Connect(peer, "a", key_, Bearer())["ok"]);
  const base::Json args = base::ParseJSON(R"({"intro":"Two quick ones","questions":[
      {"id":"q1","text":"Tone?","choices":[{"id":"a","label":"Calm"},{"id":"b","label":"Loud"}]},
      {"id":"q2","text":"Tagline?","free":true,"choices":[{"id":"x","label":"Keep"}]}]})")
                              .value();
  ask_->answer = Answers{{"q2", "Fast & bold"}, {"q1", "b"}};
  auto answered = peer.Run({{"op", "call"}, {"client", "a"}, {"tool", "ask_user"}, {"args", args}});
  ASSERT_TRUE(answered["ok"]) << answered.dump();
  EXPECT_FALSE(answered["result"].value("isError", false));
  EXPECT_EQ(answered["result"]["content"][0]["text"],
            "The user answered (question id to choice id or their own words): {\"q1\":\"b\",\"q2\":\"Fast \\u0026 bold\"}");
  EXPECT_EQ(ask_->last_intro, "Two quick ones");
  // Index 1 is q2, the question that allows a free answer.
  EXPECT_TRUE(ask_->last[1].free);

  // The agent gives up waiting: its cancellation reaches the question.
  ask_->block = true;
  // Send returns a call id without waiting for the result, which lets the test abort the call
  // while the question is open; Answer collects the outcome later.
  const std::string call = peer.Send({{"op", "call"}, {"client", "a"}, {"tool", "ask_user"}, {"args", args}});
  // The first question already counted once, so 2 means this one has reached the fake. Aborting
  // earlier could cancel the call before there was a question to end.
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->asked == 2; }));
  EXPECT_TRUE(peer.Run({{"op", "abort"}, {"call", call}})["ok"]);
  EXPECT_FALSE(peer.Answer(call)["ok"]);
  ASSERT_TRUE(ask_->WaitUntil([&] { return ask_->ended == 1; }));
  // Tells the client's cancellation apart from the tool's own time limit, which would also end the
  // wait.
  EXPECT_EQ(ask_->ended_with, "context canceled");
}

// Each project's endpoint opens to that project's token only, whatever
// else the client holds.
TEST_F(WithPeer, EachEndpointOpensToItsOwnProjectsTokenOnly) {
  // A bare folder is enough here: the test opens sessions and lists tools but reads no design.
  const std::string other_folder = dir_ / "projects/Other.lumarel";
  ASSERT_TRUE(base::MkdirAll(other_folder));
  const std::string other = server_->Register(other_folder);
  // Never passed to Register, so the server has no project under it.
  const std::string unknown = "0123456789abcdef";
  Peer peer;
  struct Row {
    std::string name;
    base::Json headers;
    std::string key;
    std::string error;  // "" when the client connects
  };
  // The two rows on the unknown key show the order of the checks: a wrong token gets
  // "unauthorized" before the key is looked up, and only the token made for that key gets as far
  // as the 404. The last row has the right token and is refused for its Origin alone.
  const std::vector<Row> rows = {
      {"its own token", Bearer(), key_, ""},
      {"the other project with its own token", Bearer(other), other, ""},
      {"this project's token on the other", Bearer(), other, "unauthorized"},
      {"the other's token on this project", Bearer(other), key_, "unauthorized"},
      {"no token", base::Json::object(), key_, "unauthorized"},
      {"the page token", {{"Authorization", "Bearer " + server_->PathToken(key_)}}, key_, "unauthorized"},
      {"a project's token on an unknown key", Bearer(), unknown, "unauthorized"},
      {"an unknown key with its token", Bearer(unknown), unknown, "404 page not found"},
      {"a browser's Origin",
       {{"Authorization", "Bearer " + server_->MCPToken(key_)}, {"Origin", "http://127.0.0.1:9"}},
       key_,
       "forbidden"},
  };
  int n = 0, opened = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh client name for each row, so no row reuses the connection of an earlier one.
    const std::string client = "r" + std::to_string(++n);
    auto c = Connect(peer, client, r.key, r.headers);
    if (r.error.empty()) {
      ASSERT_TRUE(c["ok"]) << c.dump();
      opened++;
      auto listed = peer.Run({{"op", "list"}, {"client", client}});
      ASSERT_TRUE(listed["ok"]) << listed.dump();
      EXPECT_EQ(listed["tools"].size(), 8u);
      // Ends the row's session, so that the count after the loop shows whether a refused
      // connection left one behind.
      EXPECT_TRUE(peer.Run({{"op", "terminate"}, {"client", client}})["ok"]);
    } else {
      EXPECT_FALSE(c["ok"]);
      EXPECT_NE(c["error"].get<std::string>().find(r.error), std::string::npos) << c.dump();
    }
  }
  // Two rows have an empty error; this catches a table edit that would leave the accepting path
  // untested.
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(server_->Sessions(), 0u);

  // A session opened on one project does not reach another's tools, even
  // with that project's token.
  auto a = Connect(peer, "a", key_, Bearer());
  ASSERT_TRUE(a["ok"]);
  // The token is right for this address; only the session id belongs to the other project. The
  // refusal therefore comes from the session lookup, not from the token.
  auto b = Connect(peer, "b", other, Bearer(other), a["sessionId"]);
  ASSERT_TRUE(b["ok"]) << b.dump();  // the SDK reuses the session without asking
  auto listed = peer.Run({{"op", "list"}, {"client", "b"}});
  EXPECT_FALSE(listed["ok"]);
  EXPECT_NE(listed["error"].get<std::string>().find("Session not found"), std::string::npos) << listed.dump();

  // A terminated session is gone.
  EXPECT_TRUE(peer.Run({{"op", "list"}, {"client", "a"}})["ok"]);
  // Client a could still list its tools just above, so the failed attempt by b did not end the
  // session; ending it brings the count back to 0.
  EXPECT_TRUE(peer.Run({{"op", "terminate"}, {"client", "a"}})["ok"]);
  EXPECT_EQ(server_->Sessions(), 0u);
}

// lumarel-dev mcp serve: one JSON line (the address, the tokens, every
// project's key), then the server until standard input ends.
TEST(DevTool, ServesEveryProjectUntilInputEnds) {
  base::TempDir dir{"lumarel-mcp-dev"};
  auto store = lumarel::Store::New({.root = dir.path()});
  ASSERT_TRUE(store);
  auto a = (*store)->Create("Alpha", "feed", 0, 0);
  auto b = (*store)->Create("Beta", "story", 0, 0);
  ASSERT_TRUE(a && b);
  // A folder without a project beside the two real ones; the exact comparison of "projects" below
  // fails if the tool lists it.
  ASSERT_TRUE(base::MkdirAll(dir / "not-a-project"));

  base::SpawnOptions o;
  o.argv = {std::string(LUMAREL_BINARY_DIR) + "/tools/lumarel-dev/lumarel-dev", "mcp", "serve", "--root", dir.path()};
  // Held open for the length of the test, since the server runs until this input ends.
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto proc = base::Process::Spawn(o);
  ASSERT_TRUE(proc) << proc.error().Text();
  std::string line;
  char ch;
  while (::read(proc->StdoutFd(), &ch, 1) == 1 && ch != '\n') line += ch;
  // Parsed with the member order kept, because the order of the keys is checked below.
  auto info = base::ParseOrderedJSON(line);
  ASSERT_TRUE(info) << line;
  std::vector<std::string> keys;
  for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"base", "pathTokens", "mcpTokens", "projects"}));
  const std::string base_url = (*info)["base"];
  EXPECT_TRUE(base_url.starts_with("http://127.0.0.1:")) << base_url;
  // Each project's pages and endpoint have tokens of their own.
  const std::string ka = ProjectKey(a->path), kb = ProjectKey(b->path);
  // Looked up by keys this process worked out from the folder paths with ProjectKey, so both
  // processes must arrive at the same key for a path.
  const std::string path_token = (*info)["pathTokens"][ka], mcp_a = (*info)["mcpTokens"][ka],
                    mcp_b = (*info)["mcpTokens"][kb];
  EXPECT_EQ(path_token.size(), 48u);
  EXPECT_EQ(mcp_a.size(), 48u);
  EXPECT_NE(path_token, mcp_a);
  EXPECT_NE(mcp_a, mcp_b);
  EXPECT_NE(path_token, std::string((*info)["pathTokens"][kb]));
  EXPECT_EQ((*info)["projects"], base::OrderedJson({{a->path, ka}, {b->path, kb}}));

  base::http::Client client;
  // File addresses carry the page token in the path, while the tool endpoint takes its own token
  // in a header.
  auto manifest = client.Get(base::Context(), base_url + "/t/" + path_token + "/files/" + ka + "/lumarel.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_NE(manifest->body.find("\"Alpha\""), std::string::npos);
  {
    Peer peer;
    // Builds the address from the printed line alone, as a separate program would; this process
    // has no Server to ask.
    auto connect = [&](const std::string& client, const std::string& key, const std::string& token) {
      return peer.Run({{"op", "connect"},
                       {"client", client},
                       {"url", base_url + "/mcp/" + key},
                       {"headers", {{"Authorization", "Bearer " + token}}}});
    };
    auto c = connect("b", kb, mcp_b);
    ASSERT_TRUE(c["ok"]) << c.dump();
    auto listed = peer.Run({{"op", "list"}, {"client", "b"}});
    ASSERT_TRUE(listed["ok"]);
    EXPECT_EQ(listed["tools"].size(), 8u);
    // The token of Alpha on the endpoint of Beta: the separation between projects must hold in the
    // served tool too.
    auto refused = connect("a", kb, mcp_a);
    EXPECT_FALSE(refused["ok"]);
    EXPECT_NE(refused["error"].get<std::string>().find("unauthorized"), std::string::npos) << refused.dump();
  }
  // The end of input is the stop signal, so it must come before Wait, which would otherwise wait
  // on a server that keeps running. The client went out of scope just above, before the server
  // stops.
  proc->CloseStdin();
  auto exit = proc->Wait();
  EXPECT_TRUE(exit.Success()) << exit.Text();
}

}  // namespace
}  // namespace mcp
