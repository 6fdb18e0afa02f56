// Session updates to conversation events, fed straight to the manager.
#include <gtest/gtest.h>

#include "agent/testutil.h"

namespace agent {

struct ManagerTestPeer {
  static void Register(Manager& m, const std::string& id, bool silent = false) {
    m.registerSession(id, "p/", "/tmp/p", silent);
  }
  static void Update(Manager& m, const std::string& sid, base::Json update) {
    m.handleUpdate(base::Json{{"sessionId", sid}, {"update", std::move(update)}});
  }
  static void FlushUser(Manager& m, const std::string& sid) { m.flushUser(sid); }
  static size_t Parked(Manager& m, const std::string& sid) {
    std::lock_guard<std::mutex> g(m.mu_);
    auto it = m.orphans_.find(sid);
    return it == m.orphans_.end() ? 0 : it->second.size();
  }
  static size_t ParkedIds(Manager& m) {
    std::lock_guard<std::mutex> g(m.mu_);
    return m.orphans_.size();
  }
};

namespace {

using P = ManagerTestPeer;
using testing::Recorder;

base::Json Text(const char* kind, const std::string& text) {
  return {{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}};
}

class EventsTest : public ::testing::Test {
 protected:
  EventsTest()
      : m_(rec_.Fn(), {std::make_shared<CommandProvider>(CommandProvider::Config{.info = testing::TestInfo()})}) {
    P::Register(m_, "s");
  }
  std::vector<OrderedJson> Events() { return rec_.Events(); }
  // Events with their ids replaced by the order in which ids first appeared.
  std::vector<std::string> Shapes() {
    std::map<std::string, int> ids;
    std::vector<std::string> out;
    for (auto e : Events()) {
      std::string id = e["id"];
      auto [it, fresh] = ids.emplace(id, static_cast<int>(ids.size()));
      e["id"] = it->second;
      out.push_back(base::Compact(e).value());
    }
    return out;
  }
  Recorder rec_;
  Manager m_;
};

TEST_F(EventsTest, TextAndThoughtStreams) {
  P::Update(m_, "s", Text("agent_message_chunk", "Hel"));
  P::Update(m_, "s", Text("agent_message_chunk", "lo"));
  P::Update(m_, "s", Text("agent_thought_chunk", "hmm"));
  P::Update(m_, "s", Text("agent_message_chunk", "again"));
  P::Update(m_, "s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}});
  P::Update(m_, "s", Text("agent_message_chunk", " same"));
  P::Update(m_, "s", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c2"}, {"title", "Read"}});
  P::Update(m_, "s", Text("agent_message_chunk", "new"));
  P::Update(m_, "s", Text("agent_message_chunk", ""));  // empty text: nothing
  P::Update(m_, "s", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}, {"data", "x"}}}});
  auto evs = Events();
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          R"({"kind":"text","id":0,"text":"Hel"})",
                          R"({"kind":"text","id":0,"text":"lo"})",
                          R"({"kind":"thought","id":1,"text":"hmm"})",
                          R"({"kind":"text","id":2,"text":"again"})",
                          R"({"kind":"tool","id":3,"title":"Tool","status":"pending","tool":"other"})",
                          R"({"kind":"text","id":2,"text":" same"})",
                          R"({"kind":"tool","id":4,"title":"Read","status":"pending","tool":"other"})",
                          R"({"kind":"text","id":5,"text":"new"})",
                      }));
  EXPECT_TRUE(evs[0]["id"].get<std::string>().starts_with("t-"));
  EXPECT_TRUE(evs[2]["id"].get<std::string>().starts_with("th-"));
  EXPECT_EQ(evs[4]["id"], "c1");
}

TEST_F(EventsTest, ToolCallsMapStatusKindFilesAndOutput) {
  struct Case {
    base::Json update;
    std::string want;
  };
  std::string big(5000, 'x');
  big[999] = 'y';  // inside the tail
  const Case cases[] = {
      {{{"sessionUpdate", "tool_call"}, {"toolCallId", "a"}, {"title", "Run"}, {"kind", "execute"},
        {"status", "in_progress"}, {"locations", {{{"path", "x.ts"}}, {{"path", ""}}, {{"path", "x.ts"}}}}},
       R"({"kind":"tool","id":"a","title":"Run","status":"running","tool":"execute","files":["x.ts"]})"},
      {{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "a"}, {"status", "cancelled"}, {"kind", "switch_mode"},
        {"content",
         {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "a"}}}},
          {{"type", "diff"}, {"path", "x.ts"}, {"newText", "new"}},
          {{"type", "content"}, {"content", {{"type", "text"}, {"text", "b"}}}},
          {{"type", "terminal"}, {"terminalId", "t"}}}},
        {"_meta", {{"terminal_output", {{"data", "c"}}}, {"terminal_output_delta", {{"data", "d"}}}}}},
       R"({"kind":"tool","id":"a","title":"Run","status":"pending","tool":"other","files":["x.ts"],"diff":{"path":"x.ts","after":"new"},"output":"a\nbcd"})"},
      // No locations keeps the files; a later diff with an empty old text keeps "before".
      {{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "a"}, {"status", "completed"},
        {"content", {{{"type", "diff"}, {"path", "y.ts"}, {"oldText", ""}, {"newText", "n"}}}}},
       R"({"kind":"tool","id":"a","title":"Run","status":"done","tool":"other","files":["x.ts","y.ts"],"diff":{"path":"y.ts","before":"","after":"n"},"output":"a\nbcd"})"},
      // Locations replace the files.
      {{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "a"}, {"status", "failed"}, {"locations", {{{"path", "z"}}}}},
       R"({"kind":"tool","id":"a","title":"Run","status":"failed","tool":"other","files":["z"],"diff":{"path":"y.ts","before":"","after":"n"},"output":"a\nbcd"})"},
      // A known id in "tool_call" starts afresh.
      {{{"sessionUpdate", "tool_call"}, {"toolCallId", "a"}, {"kind", "fetch"}},
       R"({"kind":"tool","id":"a","title":"Tool","status":"pending","tool":"fetch"})"},
      {{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "a"}, {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", big}}}}}}},
       R"({"kind":"tool","id":"a","title":"Tool","status":"pending","tool":"fetch","output":"...\n)" + big.substr(1000) + R"("})"},
  };
  for (const auto& c : cases) {
    rec_.Clear();
    P::Update(m_, "s", c.update);
    auto evs = Events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(base::Compact(evs[0]).value(), c.want);
  }
}

TEST_F(EventsTest, PlanCommandsUsageAndOptions) {
  P::Update(m_, "s", {{"sessionUpdate", "plan"}, {"entries", {{{"content", "A"}, {"status", "pending"}, {"priority", "high"}}}}});
  P::Update(m_, "s", {{"sessionUpdate", "available_commands_update"},
                      {"availableCommands", {{{"name", "n"}, {"description", "d"}, {"input", {{"hint", "h"}}}}}}});
  P::Update(m_, "s", {{"sessionUpdate", "usage_update"}, {"used", 5}, {"size", 10}, {"cost", {{"amount", 1}}}});
  P::Update(m_, "s", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", "x"}});
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          R"({"kind":"plan","id":0,"entries":[{"content":"A","status":"pending"}]})",
                          R"({"kind":"commands","id":1,"commands":[{"name":"n","description":"d","hint":"h"}]})",
                          R"({"kind":"usage","id":2,"contextUsed":5,"contextSize":10})",
                      }));
  auto evs = Events();
  EXPECT_EQ(evs[0]["id"], "plan-s");
  EXPECT_EQ(evs[1]["id"], "commands-s");
  EXPECT_EQ(evs[2]["id"], "usage-s");

  // An option update with a model leads to one status after the events;
  // one with neither model nor thought level to none.
  rec_.Clear();
  base::Json model = {{"type", "select"}, {"id", "m"}, {"category", "model"}, {"currentValue", "a"},
                      {"options", {{{"value", "a"}, {"name", "A"}}}}};
  P::Update(m_, "s", {{"sessionUpdate", "config_option_update"}, {"configOptions", {model}}});
  P::Update(m_, "s", {{"sessionUpdate", "config_option_update"},
                      {"configOptions", {{{"type", "boolean"}, {"id", "model"}, {"currentValue", true}}}}});
  auto st = rec_.Statuses();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(base::Compact(st[0]["models"]).value(), R"([{"id":"a","name":"A"}])");
  EXPECT_EQ(st[0]["model"], "a");
}

TEST_F(EventsTest, ReplayedUserMessages) {
  P::Update(m_, "s", Text("user_message_chunk", "[Lumarel] Mode: creative."));
  P::Update(m_, "s", Text("user_message_chunk", "[Lumarel] On design d.\n\nMake it blue"));
  EXPECT_TRUE(Events().empty());  // gathered until something else arrives
  // An image chunk makes no event of its own but flushes the message.
  P::Update(m_, "s", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}}}});
  P::Update(m_, "s", Text("user_message_chunk", "[Lumarel] no blank line"));
  P::FlushUser(m_, "s");
  P::Update(m_, "s", Text("user_message_chunk", "plain"));
  P::FlushUser(m_, "s");
  P::FlushUser(m_, "s");  // nothing pending: nothing
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          R"({"kind":"user","id":0,"text":"Make it blue"})",
                          R"({"kind":"user","id":1})",
                          R"({"kind":"user","id":2,"text":"plain"})",
                      }));
}

TEST_F(EventsTest, ParkedUpdatesAndSilentSessions) {
  for (int i = 0; i < 300; ++i) P::Update(m_, "later", Text("agent_message_chunk", std::to_string(i)));
  EXPECT_EQ(P::Parked(m_, "later"), 256u);
  EXPECT_TRUE(Events().empty());
  P::Register(m_, "later");
  auto evs = Events();
  ASSERT_EQ(evs.size(), 256u);
  EXPECT_EQ(evs.front()["text"], "0");
  EXPECT_EQ(evs.back()["text"], "255");

  // The number of session ids that may park is capped too.
  for (int i = 0; i < 100; ++i) P::Update(m_, "orphan-" + std::to_string(i), Text("agent_message_chunk", "x"));
  EXPECT_EQ(P::ParkedIds(m_), 64u);

  rec_.Clear();
  P::Register(m_, "quiet", true);
  P::Update(m_, "quiet", Text("agent_message_chunk", "x"));
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace agent
