// Session updates folded into conversation events, by the folder alone and
// through the manager for what reaches the status.
#include <gtest/gtest.h>

#include "agent/events.h"
#include "agent/testutil.h"

namespace agent {

// Feeds updates straight into a Manager by calling its registerSession and handleUpdate, in place
// of notifications arriving from an agent.
struct ManagerTestPeer {
  static void Register(Manager& m, const std::string& id, bool silent = false) {
    m.registerSession(id, "p/", "/tmp/p", silent);
  }
  static void Update(Manager& m, const std::string& sid, base::Json update) {
    uint64_t gen;
    {
      // gen_ is copied under the lock, and the inner scope releases it before handleUpdate runs,
      // so that call can take mu_ without deadlocking on a mutex this thread already holds.
      std::lock_guard<std::mutex> g(m.mu_);
      gen = m.gen_;
    }
    m.handleUpdate(gen, base::Json{{"sessionId", sid}, {"update", std::move(update)}});
  }
};

namespace {

base::Json Text(const char* kind, const std::string& text) {
  return {{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}};
}

// Whole serialised events are compared, so a field that should have been left out or a changed key
// order fails a test as well.
std::vector<std::string> Lines(const std::vector<OrderedJson>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(base::Compact(e).value());
  return out;
}

// A folder with numbered ids ("t-1", "th-2", ...) and session "s"
// registered; what it folds is gathered as JSON.
class EventsTest : public ::testing::Test {
 protected:
  // One counter serves all the prefixes, so the numbers show the order in which ids were handed
  // out: a text item and then a thought are "t-1" and "th-2", not "t-1" and "th-1".
  EventsTest() : f_([this](std::string_view prefix) { return std::string(prefix) + std::to_string(++ids_); }) {
    Collect(f_.Register("s"));
  }
  void Update(const std::string& sid, base::Json update) {
    Collect(f_.Fold(base::Json{{"sessionId", sid}, {"update", std::move(update)}}));
  }
  void Register(const std::string& sid, bool silent = false) { Collect(f_.Register(sid, silent)); }
  void FlushUser(const std::string& sid) {
    for (const auto& e : f_.FlushUser(sid)) evs_.push_back(ToJson(e));
  }
  void Collect(const EventFolder::Folded& r) {
    for (const auto& e : r.events) evs_.push_back(ToJson(e));
    for (const auto& o : r.options) options_.push_back(o);
  }
  std::vector<OrderedJson> Events() { return evs_; }
  // Events with their ids replaced by the order in which ids first appeared.
  std::vector<std::string> Shapes() {
    std::map<std::string, int> ids;
    std::vector<std::string> out;
    // Each event is a copy, so overwriting its id here leaves evs_ with the real ids for later
    // checks.
    for (auto e : Events()) {
      std::string id = e["id"];
      // The size is read before the insert, so the first id maps to 0 and the next new one to 1.
      // emplace leaves an existing entry alone, so a repeated id gets its earlier number back.
      auto [it, fresh] = ids.emplace(id, static_cast<int>(ids.size()));
      e["id"] = it->second;
      out.push_back(base::Compact(e).value());
    }
    return out;
  }
  // Empties only what the test has gathered. The folder keeps its sessions, tool state and open
  // items, which the tool call cases rely on.
  void Clear() {
    evs_.clear();
    options_.clear();
  }
  // Declared before f_ so that it is initialised before, and outlives, the folder whose id maker
  // increments it.
  int ids_ = 0;
  EventFolder f_;
  std::vector<OrderedJson> evs_;
  std::vector<std::pair<std::string, base::Json>> options_;
};

// Ten updates give eight events. The id changes when the stream switches between text and thought
// and after a "tool_call", but not after a "tool_call_update": "again" and " same" share id 2 on
// either side of c1, while "new" after c2 gets id 5.
TEST_F(EventsTest, TextAndThoughtStreams) {
  Update("s", Text("agent_message_chunk", "Hel"));
  Update("s", Text("agent_message_chunk", "lo"));
  Update("s", Text("agent_thought_chunk", "hmm"));
  Update("s", Text("agent_message_chunk", "again"));
  // No "tool_call" came before this, so the folder creates c1 blank and the event falls back to
  // the title "Tool".
  Update("s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}});
  Update("s", Text("agent_message_chunk", " same"));
  Update("s", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c2"}, {"title", "Read"}});
  Update("s", Text("agent_message_chunk", "new"));
  Update("s", Text("agent_message_chunk", ""));  // empty text: nothing
  Update("s", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}, {"data", "x"}}}});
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
  // Shapes hides the real ids, so the prefixes, and the tool event's use of the call id as its
  // own, are checked here.
  EXPECT_TRUE(evs[0]["id"].get<std::string>().starts_with("t-"));
  EXPECT_TRUE(evs[2]["id"].get<std::string>().starts_with("th-"));
  EXPECT_EQ(evs[4]["id"], "c1");
}

// The cases run in order against one folder and one call id, each starting from the state the last
// one left. Reordering them or running one alone would change what they expect.
TEST_F(EventsTest, ToolCallsMapStatusKindFilesAndOutput) {
  struct Case {
    base::Json update;
    std::string want;
  };
  // The last 4000 of 5000 bytes begin at index 1000, so the 'y' at 999 is the last byte cut off.
  // Keeping a single byte too many would make it show up in the output.
  std::string big(5000, 'x');
  big[999] = 'y';  // inside the tail
  // In the first case the empty and the repeated path vanish, leaving one file. In the second,
  // "cancelled" and "switch_mode" are unknown and turn into "pending" and "other", the missing
  // oldText leaves "before" out of the diff, and the terminal item adds nothing. The output there
  // is "a" and "b" joined by a newline, with "c" and "d" appended directly.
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
    Clear();
    Update("s", c.update);
    auto evs = Events();
    // Stops the test when the count is wrong, since the next line reads evs[0].
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(base::Compact(evs[0]).value(), c.want);
  }
}

TEST_F(EventsTest, PlanCommandsUsageAndOptions) {
  // The priority is not carried into the event, and neither is the cost in the usage update below;
  // only the fields the folder reads come through.
  Update("s", {{"sessionUpdate", "plan"}, {"entries", {{{"content", "A"}, {"status", "pending"}, {"priority", "high"}}}}});
  Update("s", {{"sessionUpdate", "available_commands_update"},
                      {"availableCommands", {{{"name", "n"}, {"description", "d"}, {"input", {{"hint", "h"}}}}}}});
  Update("s", {{"sessionUpdate", "usage_update"}, {"used", 5}, {"size", 10}, {"cost", {{"amount", 1}}}});
  // A kind that fold has no branch for, which is why four updates give three events.
  Update("s", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", "x"}});
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          R"({"kind":"plan","id":0,"entries":[{"content":"A","status":"pending"}]})",
                          R"({"kind":"commands","id":1,"commands":[{"name":"n","description":"d","hint":"h"}]})",
                          R"({"kind":"usage","id":2,"contextUsed":5,"contextSize":10})",
                      }));
  auto evs = Events();
  // These ids come from the session id instead of the id maker, so a later plan, command list or
  // usage update of the session carries the same id again.
  EXPECT_EQ(evs[0]["id"], "plan-s");
  EXPECT_EQ(evs[1]["id"], "commands-s");
  EXPECT_EQ(evs[2]["id"], "usage-s");

  // Option updates are handed on whole, by session, for the manager.
  Clear();
  Update("s", {{"sessionUpdate", "config_option_update"}, {"configOptions", {{{"id", "m"}}}}});
  EXPECT_TRUE(Events().empty());
  // Stops here when nothing was handed on, because the checks below index the first entry.
  ASSERT_EQ(options_.size(), 1u);
  EXPECT_EQ(options_[0].first, "s");
  EXPECT_EQ(options_[0].second[0]["id"], "m");
}

TEST_F(EventsTest, ReplayedUserMessages) {
  // The two chunks are joined with nothing between them, and everything up to the blank line is
  // then stripped, both bracketed notes included. Only "Make it blue" is left.
  Update("s", Text("user_message_chunk", "[Lumarel] Mode: creative."));
  Update("s", Text("user_message_chunk", "[Lumarel] On design d.\n\nMake it blue"));
  EXPECT_TRUE(Events().empty());  // gathered until something else arrives
  // An image chunk makes no event of its own but flushes the message.
  Update("s", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}}}});
  // Without a blank line the whole text is stripped. The event is still emitted, as the message
  // had an id, and its empty text is left out of the JSON.
  Update("s", Text("user_message_chunk", "[Lumarel] no blank line"));
  FlushUser("s");
  Update("s", Text("user_message_chunk", "plain"));
  FlushUser("s");
  // The flush above cleared the stored id, so this one finds no message and must not repeat
  // "plain".
  FlushUser("s");  // nothing pending: nothing
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          R"({"kind":"user","id":0,"text":"Make it blue"})",
                          R"({"kind":"user","id":1})",
                          R"({"kind":"user","id":2,"text":"plain"})",
                      }));
}

TEST_F(EventsTest, ParkedUpdatesAndSilentSessions) {
  // Of 300 updates the first 256 are kept, numbers 0 to 255; the last 44 are dropped. The checks
  // on the front and back events below pin down which end is lost.
  for (int i = 0; i < 300; ++i) Update("later", Text("agent_message_chunk", std::to_string(i)));
  EXPECT_EQ(f_.Parked("later"), 256u);
  EXPECT_TRUE(Events().empty());
  Register("later");
  auto evs = Events();
  ASSERT_EQ(evs.size(), 256u);
  EXPECT_EQ(evs.front()["text"], "0");
  EXPECT_EQ(evs.back()["text"], "255");

  // The number of session ids that may park is capped too.
  for (int i = 0; i < 100; ++i) Update("orphan-" + std::to_string(i), Text("agent_message_chunk", "x"));
  // "later" gave up its slot when it registered, so "orphan-0" to "orphan-63" fill all 64 and the
  // remaining 36 ids are dropped.
  EXPECT_EQ(f_.ParkedIds(), 64u);

  Clear();
  // Registering needs no parking slot, so it works although the orphans hold them all.
  Register("quiet", true);
  Update("quiet", Text("agent_message_chunk", "x"));
  EXPECT_TRUE(Events().empty());
}

// Steps on two sessions and what each sequence emits, with the folder's
// numbered ids.
TEST(EventFolderSteps, Sequences) {
  struct Step {
    // kRegisterSilent registers a session as silent from the start, while kSilent and kLoud only
    // switch the flag on one that exists and keep its state.
    enum Op { kUpdate, kRegister, kRegisterSilent, kSilent, kLoud, kStartReply, kFlush, kForget, kClear } op;
    std::string sid;
    // Read by kUpdate alone; the default lets other steps be written as just an op and a session
    // id.
    base::Json update = nullptr;
  };
  auto up = [](std::string sid, base::Json u) { return Step{Step::kUpdate, std::move(sid), std::move(u)}; };
  const base::Json hi = Text("agent_message_chunk", "hi");
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  // An id is used up only when an update is folded, so the session registered silent still gets
  // "t-1" for its first audible text. In the gathering case the user message takes "u-1" at its
  // first chunk, though its event comes after "t-2", because the event waits for the plan. After
  // the clear, "s" is unregistered too, so its update is parked and nothing comes out.
  const Case cases[] = {
      {"a new reply starts a new text item",
       {up("s", hi), {Step::kStartReply, "s"}, up("s", hi), up("s", hi)},
       {R"({"kind":"text","id":"t-1","text":"hi"})", R"({"kind":"text","id":"t-2","text":"hi"})",
        R"({"kind":"text","id":"t-2","text":"hi"})"}},
      {"parked updates of a session replay at its registration, before live ones",
       {up("b", hi), up("b", Text("agent_thought_chunk", "h")), {Step::kRegister, "b"}, up("b", hi)},
       {R"({"kind":"text","id":"t-1","text":"hi"})", R"({"kind":"thought","id":"th-2","text":"h"})",
        R"({"kind":"text","id":"t-3","text":"hi"})"}},
      {"a session registered silent drops its parked and live updates until it speaks again",
       {up("b", hi), {Step::kRegisterSilent, "b"}, up("b", hi), {Step::kLoud, "b"}, up("b", hi)},
       {R"({"kind":"text","id":"t-1","text":"hi"})"}},
      {"silencing a session drops its user message replay",
       {{Step::kSilent, "s"}, up("s", Text("user_message_chunk", "old")), {Step::kLoud, "s"}, {Step::kFlush, "s"}},
       {}},
      {"a forgotten session parks again, and its tool state is gone",
       {up("s", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c"}, {"title", "Read"}}),
        {Step::kForget, "s"},
        up("s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c"}}),
        {Step::kRegister, "s"}},
       {R"({"kind":"tool","id":"c","title":"Read","status":"pending","tool":"other"})",
        R"({"kind":"tool","id":"c","title":"Tool","status":"pending","tool":"other"})"}},
      {"clearing drops sessions and parked updates alike",
       {up("b", hi), {Step::kClear, ""}, {Step::kRegister, "b"}, up("s", hi)}, {}},
      {"updates of other sessions do not end a user message being gathered",
       {{Step::kRegister, "b"}, up("s", Text("user_message_chunk", "one")), up("b", hi),
        up("s", Text("user_message_chunk", " two")), up("s", {{"sessionUpdate", "plan"}})},
       {R"({"kind":"text","id":"t-2","text":"hi"})", R"({"kind":"user","id":"u-1","text":"one two"})",
        R"({"kind":"plan","id":"plan-s"})"}},
      {"updates without a kind or of unknown kinds add nothing",
       {up("s", base::Json::object()), up("s", {{"sessionUpdate", "current_mode_update"}}), up("s", nullptr)},
       {}},
  };
  for (const auto& c : cases) {
    // All cases share one check at the end, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // A fresh counter and folder for each case: expected ids start again at 1, and cases can be
    // added or moved without touching the others.
    int ids = 0;
    EventFolder f([&](std::string_view prefix) { return std::string(prefix) + std::to_string(++ids); });
    std::vector<OrderedJson> got;
    auto collect = [&](const std::vector<Event>& evs) {
      for (const auto& e : evs) got.push_back(ToJson(e));
    };
    // Each case starts with "s" registered and "b" not, so updates for "b" are parked until a step
    // registers it.
    collect(f.Register("s").events);
    for (const auto& st : c.steps) {
      switch (st.op) {
        // Only events are collected; option payloads in the result are ignored here.
        case Step::kUpdate: collect(f.Fold(base::Json{{"sessionId", st.sid}, {"update", st.update}}).events); break;
        case Step::kRegister: collect(f.Register(st.sid).events); break;
        case Step::kRegisterSilent: collect(f.Register(st.sid, true).events); break;
        case Step::kSilent: f.SetSilent(st.sid, true); break;
        case Step::kLoud: f.SetSilent(st.sid, false); break;
        case Step::kStartReply: f.StartReply(st.sid); break;
        case Step::kFlush: collect(f.FlushUser(st.sid)); break;
        case Step::kForget: f.Forget(st.sid); break;
        case Step::kClear: f.Clear(); break;
      }
    }
    // A mismatch does not stop the loop, so the remaining cases still run.
    EXPECT_EQ(Lines(got), c.want);
  }
}

TEST(ManagerEvents, OptionUpdatesReachTheStatus) {
  // Declared before the manager so that it is destroyed after it, as the manager is given its
  // callback.
  testing::Recorder rec;
  Manager m(rec.Fn(), {std::make_shared<CommandProvider>(CommandProvider::Config{.info = testing::TestInfo()})});
  ManagerTestPeer::Register(m, "s");
  // An option update with a model leads to one status after the events;
  // one with neither model nor thought level to none.
  rec.Clear();
  // The option's "value" and "name" become the "id" and "name" of a model in the status, and
  // "currentValue" becomes the chosen model, "a".
  base::Json model = {{"type", "select"}, {"id", "m"}, {"category", "model"}, {"currentValue", "a"},
                      {"options", {{{"value", "a"}, {"name", "A"}}}}};
  ManagerTestPeer::Update(m, "s", {{"sessionUpdate", "config_option_update"}, {"configOptions", {model}}});
  // This option has the id "model" but is a boolean without a category, so it must not pass for a
  // model choice.
  ManagerTestPeer::Update(m, "s", {{"sessionUpdate", "config_option_update"},
                      {"configOptions", {{{"type", "boolean"}, {"id", "model"}, {"currentValue", true}}}}});
  auto st = rec.Statuses();
  // One status for two updates covers both halves: the first update sent one and the second did
  // not.
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(base::Compact(st[0]["models"]).value(), R"([{"id":"a","name":"A"}])");
  EXPECT_EQ(st[0]["model"], "a");
}

}  // namespace
}  // namespace agent
