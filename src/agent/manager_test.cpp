// Manager lifecycle paths that need no adapter process, and the adapter
// process handle itself.
#include <gtest/gtest.h>

#include <thread>

#include "agent/testutil.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace agent {

// Calls the manager's session registration and request routing directly, so a test can play the
// agent's side of the conversation with no adapter running.
struct ManagerTestPeer {
  static void Register(Manager& m, const std::string& id, const std::string& cwd) { m.registerSession(id, "p/", cwd); }
  static Reply Request(Manager& m, const std::string& method, const base::Json& params) {
    return m.onRequest(base::Context(), method, params);
  }
};

namespace {

using testing::Recorder;

// An empty id stands for "no identity given": the whole info is then replaced by the default test
// one, so other info fields set without an id are lost. Provider({}) therefore comes out with the
// id "fake" that the tests below expect.
std::shared_ptr<CommandProvider> Provider(CommandProvider::Config c) {
  if (c.info.id.empty()) c.info = testing::TestInfo();
  return std::make_shared<CommandProvider>(std::move(c));
}

TEST(Manager, FreshStatus) {
  Recorder rec;
  Manager m(rec.Fn(), {Provider({}), Provider({.info = testing::TestInfo("second")})});
  // The text is compared whole, so key order counts. Empty provider fields are still written out,
  // while a fresh status carries no detail or model key. The first provider in the list is the
  // active one.
  EXPECT_EQ(base::Compact(ToJson(m.GetStatus())).value(),
            R"({"state":"disconnected","agent":"fake","providers":[)"
            R"({"id":"fake","name":"Fake","vendor":"Tests","about":"","account":"","signIn":"","signInHint":"","usage":"","keyName":"","keyUrl":""},)"
            R"({"id":"second","name":"second","vendor":"Tests","about":"","account":"","signIn":"","signInHint":"","usage":"","keyName":"","keyUrl":""}]})");
  EXPECT_TRUE(rec.All().empty());
}

TEST(Manager, SetupPaths) {
  struct Case {
    const char* name;
    bool setup_ok;
    bool setup_finds_command;
    std::vector<std::string> states;
    // Empty when the message ends in text the test does not pin down; then only its fixed
    // beginning is checked.
    std::string detail;
  };
  // A provider without a command goes from checking into setup. A failed setup ends there with
  // install_required. A successful one drops back to disconnected and checks again: with still no
  // command the provider's own missing text is shown, and with one the manager goes on to
  // starting, which fails here because the program does not exist.
  const Case cases[] = {
      {"setup fails", false, false, {"checking", "setting_up", "setting_up", "install_required"},
       "Setting up Tamsel failed: no network"},
      {"setup finds nothing", true, false,
       {"checking", "setting_up", "setting_up", "disconnected", "checking", "install_required"}, "Node.js is missing."},
      {"setup gives an unstartable command", true, true,
       {"checking", "setting_up", "setting_up", "disconnected", "checking", "starting", "error"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int setups = 0;
    CommandProvider::Config cfg;
    cfg.missing = "Node.js is missing.";
    // Setup changes the configuration it is handed, not the cfg above, and the second check sees
    // the command put there. The captured references stay valid because the manager lives and dies
    // within one loop pass.
    cfg.setup = [&](const std::function<void(const std::string&)>& progress, CommandProvider::Config& conf) {
      ++setups;
      // Each progress message is published as another setting_up status, which is why that state
      // appears twice in a row in the expected lists.
      progress("Installing the adapter");
      if (!c.setup_ok) return base::Result<void>(base::Fail("no network"));
      if (c.setup_finds_command) conf.argv = {"/nonexistent/adapter-program"};
      return base::Result<void>();
    };
    Recorder rec;
    Manager m(rec.Fn(), {Provider(cfg)});
    Status st = m.Connect(base::Context());
    EXPECT_EQ(rec.States(), c.states);
    // One Connect runs setup once, even when the second check again finds no command; otherwise
    // the "setup finds nothing" case would go round without end.
    EXPECT_EQ(setups, 1);
    auto statuses = rec.Statuses();
    EXPECT_EQ(statuses[1]["detail"], "Setting up Tamsel");
    EXPECT_EQ(statuses[2]["detail"], "Installing the adapter");
    if (!c.detail.empty()) {
      EXPECT_EQ(st.detail, c.detail);
    } else {
      EXPECT_TRUE(base::HasPrefix(st.detail, "could not start the agent: ")) << st.detail;
    }
  }
}

TEST(Manager, SignedOutWithoutKeyNeedsSignIn) {
  Recorder rec;
  // The command is present, so the check passes the install step and stops at the missing sign-in;
  // the state list shows that starting is not reached.
  Manager m(rec.Fn(), {Provider({.argv = {"/bin/true"}, .signed_in = false})});
  Status st = m.Connect(base::Context());
  EXPECT_EQ(st.state, "auth_required");
  EXPECT_EQ(st.detail, "Sign in to Fake to continue.");
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"checking", "auth_required"}));
  // Send connects first and reports why it cannot go on.
  auto r = m.Send(base::Context(), {"p", "", "/tmp"}, Prompt{.text = "x"});
  ASSERT_FALSE(r);
  // The status detail becomes the tail of the error, so the caller learns the same reason the page
  // shows.
  EXPECT_EQ(r.error().Text(), "the agent is not ready: Sign in to Fake to continue.");
}

TEST(Manager, SelectProviders) {
  Recorder rec;
  Manager m(rec.Fn(), {Provider({}), Provider({.info = testing::TestInfo("second")})});
  auto bad = m.Select("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unknown provider \"nope\"");
  ASSERT_TRUE(m.Select("fake"));
  EXPECT_TRUE(rec.All().empty());  // already active
  ASSERT_TRUE(m.SetModel(base::Context(), "m1"));  // no connection: only recorded
  EXPECT_EQ(m.GetStatus().model, "m1");
  // Empties the recorder so that the count below covers only what the switch itself publishes.
  rec.Clear();
  ASSERT_TRUE(m.Select("second"));
  auto st = rec.Statuses();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["state"], "disconnected");
  EXPECT_EQ(st[0]["agent"], "second");
  // The model "m1" was chosen while "fake" was active and does not carry over to the other
  // provider.
  EXPECT_FALSE(st[0].contains("model"));
  EXPECT_EQ(m.ActiveProvider()->Info().id, "second");
  // The second value is false on failure. The status that comes with it still describes the
  // provider that stays active.
  auto [status, err] = m.Use(base::Context(), "nope");
  EXPECT_FALSE(err);
  EXPECT_EQ(status.agent, "second");
}

TEST(Manager, AskAndAnswer) {
  Recorder rec;
  Manager m(rec.Fn(), {Provider({})});
  std::vector<Question> qs = {{"q1", "Colour?", {{"c1", "Red", ""}, {"c2", "Blue", "img.png"}}, false},
                              {"q2", "Anything else?", {}, true}};
  std::map<std::string, std::string> answers = {{"q1", "c2"}, {"q2", "no"}};
  // Ask blocks until its answer arrives, so the answer has to come from a second thread. The id is
  // made inside Ask and is known only from the published event, hence the wait before reading it.
  std::thread answerer([&] {
    ASSERT_TRUE(rec.WaitEvent("question"));
    std::string id = rec.Events()[0]["id"];
    ASSERT_TRUE(m.Answer(id, answers));
  });
  auto [got, err] = m.Ask(base::Context(), "Two things", qs);
  answerer.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(got, answers);
  auto ev = rec.Events()[0];
  EXPECT_TRUE(ev["id"].get<std::string>().starts_with("q-"));
  // A choice without an image and a question that is not free leave those keys out, but an empty
  // choices list is still written.
  EXPECT_EQ(base::Compact(ev["questions"]).value(),
            R"([{"id":"q1","text":"Colour?","choices":[{"id":"c1","label":"Red"},{"id":"c2","label":"Blue","image":"img.png"}]},)"
            R"({"id":"q2","text":"Anything else?","choices":[],"free":true}])");
  EXPECT_EQ(rec.Events().size(), 1u);  // an answered question is not ended again
  // A question whose context ends is forgotten, and ended on the page.
  auto [none, timeout] = m.Ask(base::Context::WithTimeout(base::Context(), std::chrono::milliseconds(10)), "", {});
  EXPECT_TRUE(base::Is(timeout.error(), base::ErrDeadlineExceeded));
  // Event 0 is the answered question, event 1 this one being asked, and event 2 its end.
  std::string late = rec.Events()[1]["id"];
  EXPECT_EQ(m.Answer(late, {}).error().Text(), "no pending question " + late);
  ASSERT_EQ(rec.Events().size(), 3u);
  EXPECT_EQ(base::Compact(rec.Events()[2]).value(), R"({"kind":"question","id":")" + late + R"(","status":"ended"})");
  EXPECT_EQ(m.Permit("p-1", "once").error().Text(), "no pending permission p-1");
}

// The agent's requests as the manager routes them, without an adapter.
TEST(ManagerRequests, SessionsMethodsAndReplies) {
  base::TempDir dir("agent-req");
  ASSERT_TRUE(base::WriteFileAtomic(dir / "a.txt", "one\ntwo"));
  Recorder rec;
  Manager m(rec.Fn(), {Provider({})});
  ManagerTestPeer::Register(m, "s", dir.path());
  // Registered but without a working folder; file requests treat it just like a session that was
  // never registered.
  ManagerTestPeer::Register(m, "nofolder", "");
  std::vector<std::string> seen;
  m.SetRequestObserver([&](const std::string& method, const base::Json&, const Reply& r) {
    seen.push_back(method + (r.found ? "" : " not found"));
  });
  // Flattens a reply to text for comparison. An error wins over a result, and a result is shown
  // only when the method was found.
  auto reply = [](const Reply& r) {
    base::Json out = {{"found", r.found}};
    if (r.error) out["error"] = {{"code", r.error->code}, {"message", r.error->message}, {"data", r.error->data}};
    else if (r.found) out["result"] = r.result;
    return out.dump();
  };
  // The reason for a failure travels in data.error, while code and message stay those of the
  // generic JSON-RPC internal error.
  auto failed = [](const std::string& text) {
    return base::Json{{"found", true}, {"error", {{"code", -32603}, {"message", "Internal error"}, {"data", {{"error", text}}}}}}
        .dump();
  };
  struct Case {
    std::string method;
    base::Json params;
    std::string want;
  };
  const Case cases[] = {
      {"fs/read_text_file", {{"sessionId", "s"}, {"path", "a.txt"}, {"line", 2}}, R"({"found":true,"result":{"content":"two"}})"},
      {"fs/read_text_file", {{"sessionId", "nofolder"}, {"path", "a.txt"}}, failed("unknown session nofolder")},
      {"fs/read_text_file", {{"sessionId", "other"}, {"path", "a.txt"}}, failed("unknown session other")},
      {"fs/write_text_file", {{"sessionId", "other"}, {"path", "b.txt"}, {"content", "x"}}, failed("unknown session other")},
      {"terminal/create", {{"sessionId", "other"}, {"command", "true"}}, failed("unknown session other")},
      {"terminal/output", {{"sessionId", "s"}, {"terminalId", "term-1"}}, failed("unknown terminal term-1")},
      {"fs/read_text_file", {{"sessionId", "s"}, {"path", "a.txt"}, {"line", 1e300}, {"limit", "x"}},
       R"({"found":true,"result":{"content":""}})"},
      {"session/request_permission", "not an object", R"({"found":true,"result":{"outcome":{"outcome":"cancelled"}}})"},
      {"session/request_permission",
       base::Json::parse(R"({"options":[{"optionId":"o","kind":"allow_once"},{"optionId":"a","kind":"allow_always"}]})"),
       R"({"found":true,"result":{"outcome":{"optionId":"a","outcome":"selected"}}})"},
      {"elicitation/create", base::Json::object(), R"({"found":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(ManagerTestPeer::Request(m, c.method, c.params)), c.want) << c.method << " " << c.params.dump();
  // The observer runs once per request, for failed and unknown methods too.
  EXPECT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen.back(), "elicitation/create not found");
  // Nothing of it reached the page.
  EXPECT_TRUE(rec.All().empty());
}

TEST(Transport, ErrorTailExitAndInheritedDescriptors) {
  struct Case {
    std::string script;
    std::string tail;
    std::string exit;  // empty: success
  };
  // The tail keeps the last 4096 bytes and then trims the end. The echo writes 7 bytes with its
  // newline, which leaves room for 4096 - 7 = 4089 of the 10000 letters. In the descriptor
  // listing, 3 is the one ls itself opens to read the directory.
  const Case cases[] = {
      {"head -c 10000 /dev/zero | tr '\\0' a >&2; echo ' end  ' >&2; exit 3", std::string(4089, 'a') + " end", "exit status 3"},
      {"exit 0", "", ""},
      // Only the three standard descriptors reach the child.
      {"ls /proc/self/fd | sort -n | tr '\\n' ' ' >&2", "0 1 2 3", ""},
      // A background child that keeps the error output open neither holds
      // up the end nor hides what the adapter wrote before it.
      {"sleep 60 >&2 & echo last words >&2; exit 5", "last words", "exit status 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto t = StartProcess(LaunchCommand{{"/bin/sh", "-c", c.script}, "", base::Environ()});
    ASSERT_TRUE(t);
    // Waits for the end of the process; a non-zero exit code comes back as an error whose text
    // names it.
    auto r = (*t)->exited();
    if (c.exit.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.exit);
    }
    // The tail is complete once the end is reported.
    EXPECT_EQ((*t)->stderr_tail(), c.tail);
  }
}

TEST(Transport, EndOfTheAdapterEndsItsGroup) {
  base::TempDir dir("agent-group");
  std::string pidfile = dir / "pid";
  // The shell records the pid of its background sleep before it exits, so the file is complete
  // once exited() returns.
  auto t = StartProcess(LaunchCommand{
      {"/bin/sh", "-c", "sleep 60 & echo $! > " + pidfile + "; exit 0"}, "", base::Environ()});
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->exited());
  auto text = base::ReadFile(pidfile);
  ASSERT_TRUE(text);
  auto pid = base::ParseInt(base::TrimSpace(*text));
  ASSERT_TRUE(pid) << *text;
  // Left alone, the sleep would run for 60 seconds, so its early disappearance shows that the rest
  // of the group was ended with the shell. That may take a moment after the exit is reported,
  // hence the polling.
  EXPECT_TRUE(testing::Eventually([&] { return testing::Gone(static_cast<pid_t>(*pid)); })) << *pid;
}

}  // namespace
}  // namespace agent
