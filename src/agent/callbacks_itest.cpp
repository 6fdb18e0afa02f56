// The agent's callbacks through the fake agent on the official protocol
// SDK: files, permissions, terminals, questions, failure texts and sign-in.
// A script turn runs steps on the agent's side and reports each result as
// one text piece.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "agent/ask_relay.h"
#include "agent/testutil.h"
#include "base/files.h"
#include "base/strings.h"

namespace agent {

// Gives the tests the manager's count of terminals. It stands outside the unnamed namespace,
// because inside it would be a different type from agent::ManagerTestPeer.
struct ManagerTestPeer {
  static size_t Terminals(Manager& m) { return m.terms_.Count(); }
};

namespace {

using testing::Count;
using testing::Eventually;
using testing::Gone;
using testing::ReadLog;
using testing::Recorder;
using testing::TempLog;

// Throws on malformed text, so a result that is not JSON fails the test instead of comparing as
// null.
base::Json J(std::string_view text) { return base::Json::parse(text); }

// Runs a manager against the fake agent in a project folder of its own. A test describes steps as
// JSON, Run sends them as one prompt and collects a result per step, and Expect compares those
// with the wanted JSON.
class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::MkdirAll(project_));
    // Five lines with no newline at the end, so a full read must not add one.
    ASSERT_TRUE(base::WriteFileAtomic(project_ + "/five.txt", "a\nb\nc\nd\ne"));
    // Lies beside the project folder, where "../secret.txt" reaches it.
    ASSERT_TRUE(base::WriteFileAtomic(dir_ / "secret.txt", "outside"));
  }
  void Start(std::vector<std::string> args = {}) {
    CommandProvider::Config c;
    c.info = testing::TestInfo();
    c.argv = {"node", testing::AgentJs(), "prompt=script", log_.Arg()};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    m_ = std::make_unique<Manager>(rec_.Fn(), std::vector<std::shared_ptr<Provider>>{std::make_shared<CommandProvider>(c)});
  }
  // Runs the steps in one turn; each step's result, in order.
  std::vector<base::Json> Run(const base::Json& steps) {
    size_t before = rec_.Events().size();
    int turns = 0;
    // The recorder keeps the events of earlier turns, so the wait below is for one "done" more
    // than there are now. After one finished turn it waits for the second.
    for (const auto& e : rec_.Events()) turns += e["kind"] == "done";
    EXPECT_TRUE(m_->Send(base::Context(), {"p", "", project_}, Prompt{.text = steps.dump()}));
    EXPECT_TRUE(rec_.WaitEvent("done", turns + 1));
    std::vector<base::Json> out;
    auto evs = rec_.Events();
    // Starts at the count taken before sending, which leaves out the results of earlier turns.
    for (size_t i = before; i < evs.size(); ++i)
      if (evs[i]["kind"] == "text") out.push_back(J(evs[i]["text"].get<std::string>()));
    return out;
  }
  // Runs the steps and compares each result with its expected JSON, in
  // which TERM stands for the id of the terminal created last.
  void Expect(const std::vector<std::pair<base::Json, std::string>>& steps) {
    base::Json list = base::Json::array();
    for (const auto& [step, want] : steps) list.push_back(step);
    auto got = Run(list);
    // Stops here on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), steps.size());
    std::string term = "TERM";
    for (size_t i = 0; i < steps.size(); ++i) {
      // Updated before this step's expectation is filled in, so a create can be compared with its
      // own new id. A refused create leaves the previous id in place for the steps after it.
      if (steps[i].first["op"] == "create" && got[i].contains("ok")) {
        term = got[i]["ok"]["terminalId"].get<std::string>();
        EXPECT_TRUE(base::HasPrefix(term, "term-")) << term;
      }
      std::string want = steps[i].second;
      for (size_t at; (at = want.find("TERM")) != std::string::npos;) want.replace(at, 4, term);
      // Compared as parsed JSON, so the order of keys in the expected text does not matter.
      EXPECT_EQ(got[i], J(want)) << steps[i].first.dump();
    }
  }
  // What the agent is told when a request fails with `text`.
  static std::string Failed(const std::string& text) {
    // The shape Reply::From gives a failure: a fixed message, with the actual text under
    // data.error.
    return base::Json{{"error", {{"code", -32603}, {"message", "Internal error"}, {"data", {{"error", text}}}}}}.dump();
  }

  base::TempDir dir_{"agent-cb"};
  std::string project_ = dir_ / "P.lumarel";
  TempLog log_;
  Recorder rec_;
  // Declared last and therefore destroyed first, while the recorder, the log and the folder it
  // works with still exist.
  std::unique_ptr<Manager> m_;
};

TEST_F(Callbacks, FilesReadAndWriteInsideTheProjectOnly) {
  // A link inside the project that leads out of it. The path "etc/passwd" looks local, so a check
  // of the text alone would let it through.
  ASSERT_EQ(symlink("/etc", (project_ + "/etc").c_str()), 0);
  Start();
  const std::string p = project_;
  Expect({
      {{{"op", "read"}, {"path", "five.txt"}, {"line", 3}, {"limit", 2}}, R"({"ok":{"content":"c\nd"}})"},
      {{{"op", "read"}, {"path", p + "/five.txt"}}, R"({"ok":{"content":"a\nb\nc\nd\ne"}})"},
      {{{"op", "read"}, {"path", "five.txt"}, {"line", 9}}, R"({"ok":{"content":""}})"},
      {{{"op", "read"}, {"path", "../secret.txt"}}, Failed(dir_.path() + "/secret.txt is outside the project folder")},
      {{{"op", "read"}, {"path", dir_ / "secret.txt"}}, Failed(dir_.path() + "/secret.txt is outside the project folder")},
      {{{"op", "read"}, {"path", "etc/passwd"}}, Failed(p + "/etc/passwd is outside the project folder")},
      {{{"op", "write"}, {"path", "designs/d_02/poster.tsx"}, {"content", "export {};\n"}}, R"({"ok":{}})"},
      {{{"op", "read"}, {"path", "designs/d_02/poster.tsx"}}, R"({"ok":{"content":"export {};\n"}})"},
      {{{"op", "write"}, {"path", "etc/passwd"}, {"content", "x"}}, Failed(p + "/etc/passwd is outside the project folder")},
      {{{"op", "raw"}, {"method", "fs/read_text_file"}, {"params", {{"sessionId", "nope"}, {"path", "five.txt"}}}},
       Failed("unknown session nope")},
      {{{"op", "raw"}, {"method", "x/unknown"}, {"params", base::Json::object()}},
       R"({"error":{"code":-32601,"message":"Method not found","data":{"method":"x/unknown"}}})"},
  });
  EXPECT_EQ(*base::ReadFile(project_ + "/designs/d_02/poster.tsx"), "export {};\n");
  EXPECT_EQ(*base::ReadFile(dir_ / "secret.txt"), "outside");
}

TEST_F(Callbacks, PermissionsAreAnsweredAtOnce) {
  Start();
  auto opt = [](const char* id, const char* kind) { return base::Json{{"optionId", id}, {"name", id}, {"kind", kind}}; };
  auto ask = [](base::Json options) { return base::Json{{"op", "permission"}, {"options", std::move(options)}}; };
  // allow_always wins although it is listed last, and between two allow_once options the first is
  // taken. With nothing that allows, or no options at all, the outcome is "cancelled" and no
  // reject option is selected.
  Expect({
      {ask({opt("r", "reject_once"), opt("o", "allow_once"), opt("a", "allow_always")}),
       R"({"ok":{"outcome":{"outcome":"selected","optionId":"a"}}})"},
      {ask({opt("o1", "allow_once"), opt("o2", "allow_once")}), R"({"ok":{"outcome":{"outcome":"selected","optionId":"o1"}}})"},
      {ask({opt("r1", "reject_once"), opt("r2", "reject_always")}), R"({"ok":{"outcome":{"outcome":"cancelled"}}})"},
      {ask(base::Json::array()), R"({"ok":{"outcome":{"outcome":"cancelled"}}})"},
  });
  // No question reached the page.
  for (const auto& e : rec_.Events()) EXPECT_NE(e["kind"], "question");
}

TEST_F(Callbacks, Terminals) {
  Start();
  const std::string pidfile = project_ + "/bg.pid";
  // The shell prints "hi" after it has started the background sleep, so seeing "hi" means there is
  // a background process to kill. The wait at the end keeps the shell itself running until then.
  base::Json create_bg = {{"op", "create"}, {"command", "sleep 60 & echo $! > bg.pid; echo hi; wait"}};
  // The steps share one turn and depend on their order. Of the ten characters printed, a limit of
  // 4 keeps the last four, "6789", and sets truncated. An exitStatus appears in the output once
  // the command has ended, so its absence after the cancelled wait shows that the sleep is still
  // running. A killed terminal stays readable until its release, after which its id is unknown.
  Expect({
      // Capped output, read after the end.
      {{{"op", "create"}, {"command", "printf 0123456789"}, {"limit", 4}}, R"({"ok":{"terminalId":"TERM"}})"},
      {{{"op", "wait"}}, R"({"ok":{"exitCode":0}})"},
      {{{"op", "output"}}, R"({"ok":{"output":"6789","truncated":true,"exitStatus":{"exitCode":0}}})"},
      {{{"op", "release"}}, R"({"ok":{}})"},
      // A kill takes what the shell started in the background too.
      {create_bg, R"({"ok":{"terminalId":"TERM"}})"},
      {{{"op", "output-until"}, {"contains", "hi"}}, R"({"ok":{"output":"hi\n","truncated":false}})"},
      {{{"op", "kill"}}, R"({"ok":{}})"},
      {{{"op", "wait"}}, R"({"ok":{"signal":"signal: killed"}})"},
      {{{"op", "output"}}, R"({"ok":{"output":"hi\n","truncated":false,"exitStatus":{"signal":"signal: killed"}}})"},
      {{{"op", "release"}}, R"({"ok":{}})"},
      {{{"op", "output"}}, Failed("unknown terminal TERM")},
      // A wait the agent gives up ends "Request cancelled"; the command runs on.
      {{{"op", "create"}, {"command", "sleep 60"}}, R"({"ok":{"terminalId":"TERM"}})"},
      {{{"op", "wait-cancel"}, {"afterMs", 100}}, R"({"error":{"code":-32800,"message":"Request cancelled","data":null}})"},
      {{{"op", "output"}}, R"({"ok":{"output":"","truncated":false}})"},
      {{{"op", "release"}}, R"({"ok":{}})"},
      // The project folder is the working folder; another must be inside it.
      {{{"op", "create"}, {"command", "pwd"}}, R"({"ok":{"terminalId":"TERM"}})"},
      {{{"op", "wait"}}, R"({"ok":{"exitCode":0}})"},
      {{{"op", "output"}}, base::Json{{"ok", {{"output", project_ + "\n"}, {"truncated", false}, {"exitStatus", {{"exitCode", 0}}}}}}.dump()},
      {{{"op", "create"}, {"command", "pwd"}, {"cwd", "../x"}}, Failed(dir_.path() + "/x is outside the project folder")},
  });
}

TEST_F(Callbacks, NoTerminalOutlivesTheAdapter) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "the adapter crashes" : "the manager closes");
    // A new folder for each round, so the second cannot read the pid files of the first. project_
    // is pointed at it because Start and Run use that field.
    base::TempDir dir("agent-cb-bg");
    project_ = dir / "P.lumarel";
    ASSERT_TRUE(base::MkdirAll(project_));
    Start();
    // $! is the pid of the background sleep and $$ that of the shell, so the test can follow both
    // the direct child and what it started.
    base::Json steps = {{{"op", "create"}, {"command", "sleep 60 & echo $! > bg.pid; echo $$ > sh.pid; wait"}}};
    auto got = Run(steps);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].contains("ok")) << got[0].dump();
    std::vector<pid_t> pids;
    for (const char* f : {"/bg.pid", "/sh.pid"}) {
      std::string text;
      ASSERT_TRUE(Eventually([&] {
        auto t = base::ReadFile(project_ + f);
        if (t) text = *t;
        // The file exists before its content is complete. The newline comes last, so waiting for
        // it keeps a half-written number from being parsed.
        return t && base::HasSuffix(*t, "\n");
      }));
      pids.push_back(static_cast<pid_t>(*base::ParseInt(base::TrimSpace(text))));
    }
    EXPECT_EQ(ManagerTestPeer::Terminals(*m_), 1u);
    if (crash) {
      // Sent directly because Run would go on to wait for the turn's "done" and its results, while
      // this step ends the adapter.
      ASSERT_TRUE(m_->Send(base::Context(), {"p", "", project_}, Prompt{.text = R"([{"op":"exit"}])"}));
      ASSERT_TRUE(rec_.WaitState("crashed"));
    } else {
      m_->Close();
    }
    // The manager must have dropped its terminals by now, while the processes may take a moment to
    // disappear and are polled for below.
    EXPECT_EQ(ManagerTestPeer::Terminals(*m_), 0u);
    for (pid_t p : pids) EXPECT_TRUE(Eventually([&] { return Gone(p); })) << p;
    // Destroyed before the recorder is cleared, so nothing this manager still reports ends up
    // among the next round's events.
    m_.reset();
    rec_.Clear();
  }
}

TEST_F(Callbacks, QuestionsAnsweredAndGivenUp) {
  Start();
  // Refers to the manager and is destroyed at the end of the test, before the fixture's m_. Its
  // destructor gives up open questions first.
  AskRelay relay(*m_);
  ASSERT_TRUE(relay.Start());
  m_->SetMCPServers([&](const std::string&) { return relay.Servers(); });
  base::Json questions = J(R"([{"id":"q1","text":"Colour?","choices":[{"id":"red","label":"Red"},{"id":"blue","label":"Blue","image":"b.png"}]},
                                {"id":"q2","text":"Anything else?","choices":[],"free":true}])");
  // The page answers the first question; nobody answers the second.
  std::string asked;
  // Run blocks until the turn is over and the turn blocks on the question, so the answer has to
  // come from another thread.
  std::thread page([&] {
    ASSERT_TRUE(rec_.WaitEvent("question"));
    for (const auto& e : rec_.Events())
      if (e["kind"] == "question") asked = e["id"];
    EXPECT_TRUE(m_->Answer(asked, {{"q1", "blue"}, {"q2", "bigger please"}}));
  });
  // The two asks run one after the other. The first has no timeout and is answered by the thread
  // above; the second ends by itself after 200 milliseconds.
  auto got = Run(base::Json::array({{{"op", "ask"}, {"intro", "Two things"}, {"questions", questions}},
                                    {{"op", "ask"}, {"intro", "Later"}, {"questions", questions}, {"timeoutMs", 200}}}));
  page.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], J(R"({"ok":{"answers":{"q1":"blue","q2":"bigger please"}}})"));
  // The error sits inside "ok" because the relay did answer the agent's request; it is the
  // question that failed.
  EXPECT_EQ(got[1], J(R"({"ok":{"error":"context deadline exceeded"}})"));
  std::vector<OrderedJson> qs;
  for (const auto& e : rec_.Events())
    if (e["kind"] == "question") qs.push_back(e);
  // An answered question reports no event of its own, which is why there are three and not four.
  ASSERT_EQ(qs.size(), 3u);  // the answered one, the one given up, and its end
  EXPECT_TRUE(base::HasPrefix(qs[0]["id"].get<std::string>(), "q-"));
  EXPECT_EQ(qs[0]["intro"], "Two things");
  // Compared as text, so this also fixes the order of the keys and that "image" and "free" are
  // left out where they were not given.
  EXPECT_EQ(base::Compact(qs[0]["questions"]).value(),
            R"([{"id":"q1","text":"Colour?","choices":[{"id":"red","label":"Red"},{"id":"blue","label":"Blue","image":"b.png"}]},)"
            R"({"id":"q2","text":"Anything else?","choices":[],"free":true}])");
  // The question given up is ended on the page and forgotten.
  std::string late = qs[1]["id"];
  EXPECT_EQ(base::Compact(qs[2]).value(), R"({"kind":"question","id":")" + late + R"(","status":"ended"})");
  EXPECT_EQ(m_->Answer(late, {{"q1", "red"}}).error().Text(), "no pending question " + late);
}

// An agent that ignores the cancel and keeps asking: the open question
// ends with "not answered", the next is refused unseen, a late answer from
// the page finds nothing, and the next prompt may ask again.
TEST_F(Callbacks, StopEndsTheTurnsQuestions) {
  // Both asks belong to the turn that is stopped, so the first is ended while open and the second
  // is refused on arrival.
  Start();
  AskRelay relay(*m_);
  ASSERT_TRUE(relay.Start());
  m_->SetMCPServers([&](const std::string&) { return relay.Servers(); });
  // Without timeoutMs the relay sets no deadline, so here it is the Stop that ends the question.
  base::Json ask = {{"op", "ask"}, {"questions", J(R"([{"id":"q1","text":"Colour?","choices":[{"id":"red","label":"Red"}]}])")}};
  std::string asked;
  std::thread page([&] {
    ASSERT_TRUE(rec_.WaitEvent("question"));
    asked = rec_.Events().back()["id"];
    EXPECT_TRUE(m_->Stop(base::Context()));
  });
  // The same step twice in one turn: the script moves on to the second after the first has failed.
  auto got = Run(base::Json::array({ask, ask}));
  page.join();
  const std::string refused = std::string(R"({"ok":{"error":")") + ErrNotAnswered.text + R"("}})";
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], J(refused));
  EXPECT_EQ(got[1], J(refused));
  std::vector<std::string> qs;
  for (const auto& e : rec_.Events())
    if (e["kind"] == "question") qs.push_back(base::Compact(e).value());
  ASSERT_EQ(qs.size(), 2u);  // the one asked, then its end; the second never showed
  EXPECT_EQ(qs[1], R"({"kind":"question","id":")" + asked + R"(","status":"ended"})");
  EXPECT_EQ(m_->Answer(asked, {{"q1", "red"}}).error().Text(), "no pending question " + asked);

  std::thread answerer([&] {
    // The first turn left two question events, the question and its end, so the new turn's
    // question is the third.
    ASSERT_TRUE(rec_.WaitEvent("question", 3));
    EXPECT_TRUE(m_->Answer(rec_.Events().back()["id"], {{"q1", "red"}}));
  });
  // A second turn, to show that the refusal ended with the stopped turn and does not carry over.
  got = Run(base::Json::array({ask}));
  answerer.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], J(R"({"ok":{"answers":{"q1":"red"}}})"));
}

TEST(AgentFailures, TurnErrorsBecomeSentences) {
  struct Case {
    std::string fail;  // the fake agent's fail= argument
    std::string message;
  };
  // The detail replaces the message for code -32603 or when the message is empty, and is trimmed.
  // So -32002 keeps "Resource not found" and ignores its details, while -32099 with an empty
  // message takes "plain words" from data. The array [1] holds no usable text, so "Internal error"
  // itself remains.
  const Case cases[] = {
      // A plain error in the agent becomes "Internal error" with its text as details.
      {"  model overloaded  ", "model overloaded"},
      {R"({"code":-32603,"message":"Internal error","data":{"details":{"message":" rate limited \n"}}})", "rate limited"},
      {R"({"code":-32002,"message":"Resource not found","data":{"details":"ignored"}})", "Resource not found"},
      {R"({"code":-32099,"message":"","data":"  plain words "})", "plain words"},
      {R"({"code":-32603,"message":"Internal error","data":[1]})", "Internal error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    CommandProvider::Config cfg;
    cfg.info = testing::TestInfo();
    cfg.argv = {"node", testing::AgentJs(), "prompt=fail", "fail=" + c.fail};
    Recorder rec;
    Manager m(rec.Fn(), {std::make_shared<CommandProvider>(cfg)});
    ASSERT_TRUE(m.Send(base::Context(), {"p", "", "/tmp"}, Prompt{.text = "x"}));
    ASSERT_TRUE(rec.WaitEvent("error"));
    // The first "ready" comes from connecting and the second follows the failed turn, so the agent
    // is usable again after the error.
    ASSERT_TRUE(rec.WaitState("ready", 2));
    EXPECT_EQ(rec.Events().back()["message"], c.message);
  }
}

// Sign-in through a program that shows an address and waits for a code, and
// through the protocol's "authenticate"; each attempt ends with "done" and,
// on success, a reconnect.
class SignIn : public ::testing::Test {
 protected:
  // Signed out, with the fake agent as its adapter unless `set_up` is false.
  std::shared_ptr<CommandProvider> Provider(CommandProvider::Config c, bool set_up = true) {
    c.info = testing::TestInfo();
    // Without a command line the provider has no adapter to launch, which is the "nothing set up"
    // case below.
    if (set_up) c.argv = {"node", testing::AgentJs(), log_.Arg()};
    c.signed_in = false;
    return std::make_shared<CommandProvider>(std::move(c));
  }
  // Whole payloads as compact text, so a test compares the exact sequence of sign-in events,
  // including fields that must not be there.
  std::vector<std::string> Logins() {
    std::vector<std::string> out;
    for (const auto& e : rec_.All())
      if (e.name == "agent:login") out.push_back(base::Compact(e.payload).value());
    return out;
  }
  base::TempDir dir_{"agent-signin"};
  TempLog log_;
  Recorder rec_;
};

TEST_F(SignIn, ProgramWithAPastedCodeThenReconnect) {
  std::string got = dir_ / "got";
  // The prompt ends without a newline, so it must be noticed before its line is complete. IFS= and
  // -r keep the input as it was typed, the "|" marks where the code ends in the file, and the exit
  // status says whether the code was exactly "abc".
  auto prov = Provider({.sign_in_argv = {"sh", "-c",
                                         "echo 'Open https://auth.test/x?c=1 to sign in'; printf 'Paste code here: '; "
                                         "IFS= read -r code; printf '%s|' \"$code\" > " + got + "; test \"$code\" = abc"}});
  Manager m(rec_.Fn(), {prov});
  ASSERT_EQ(m.Connect(base::Context()).state, "auth_required");
  std::thread page([&] {
    // Waits for the event that carries "code"; the address is announced earlier, before the
    // program asks for anything.
    ASSERT_TRUE(rec_.WaitItem("agent:login", [](const OrderedJson& p) { return p.contains("code"); }));
    EXPECT_TRUE(m.SignInCode("  abc \n"));
  });
  Status st = m.SignIn(base::Context());
  page.join();
  EXPECT_EQ(st.state, "ready");
  // The address is reported twice, first alone and then with "code":true once the program asks for
  // the code.
  EXPECT_EQ(Logins(), (std::vector<std::string>{R"({"url":"https://auth.test/x?c=1"})",
                                                R"({"url":"https://auth.test/x?c=1","code":true})", R"({"done":true})"}));
  // The code went in trimmed.
  EXPECT_EQ(*base::ReadFile(got), "abc|");
  // The first two states belong to Connect and the third to the running sign-in, which repeats
  // auth_required with a new detail. The remaining four are the reconnect after the program
  // succeeded.
  EXPECT_EQ(rec_.States(), (std::vector<std::string>{"checking", "auth_required", "auth_required", "disconnected",
                                                      "checking", "starting", "ready"}));
  // Index 2 is that repeated auth_required, reported while the program runs.
  EXPECT_EQ(rec_.Statuses()[2]["detail"], "Finish signing in to Fake in your browser.");
  EXPECT_EQ(m.SignInCode("again").error().Text(), "no sign-in is waiting for a code; start it again");
}

TEST_F(SignIn, FailuresEndWithDoneAndASentence) {
  std::string pidfile = dir_ / "pid";
  struct Case {
    const char* name;
    CommandProvider::Config cfg;
    bool set_up;
    std::string state, detail;
  };
  // Each case ends in a different state or sentence: the exit status of the program, the time
  // limit of 3 seconds, and a provider without an adapter, where the sign-in program does not
  // decide the result and the state becomes install_required.
  const Case cases[] = {
      {"the program fails", {.sign_in_argv = {"sh", "-c", "echo no; exit 3"}}, true, "auth_required",
       "Sign-in did not finish: exit status 3"},
      {"the program takes too long",
       // Long enough for a loaded machine to start the shell and write
       // the pid file before the limit passes.
       {.sign_in_argv = {"sh", "-c", "sleep 60 & echo $! > " + pidfile + "; wait"},
        .sign_in_limit = std::chrono::seconds(3)},
       true, "auth_required", "Sign-in did not finish: it took too long"},
      // Nothing to sign in with: the agent is set up instead.
      {"nothing set up", {.sign_in_argv = {"true"}}, false, "install_required",
       "Setting up Tamsel failed: this agent cannot be set up here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by the cases, and without this an earlier "done" could satisfy the
    // check below.
    rec_.Clear();
    Manager m(rec_.Fn(), {Provider(c.cfg, c.set_up)});
    Status st = m.SignIn(base::Context());
    EXPECT_EQ(st.state, c.state);
    EXPECT_EQ(st.detail, c.detail);
    auto logins = Logins();
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back(), R"({"done":true})");
  }
  // The program that took too long was ended with its group.
  auto text = base::ReadFile(pidfile);
  ASSERT_TRUE(text);
  pid_t bg = static_cast<pid_t>(*base::ParseInt(base::TrimSpace(*text)));
  // The sleep is a child of the shell and not of the test, so its end shows that more than the
  // shell was stopped.
  EXPECT_TRUE(Eventually([&] { return Gone(bg); })) << bg;
}

TEST_F(SignIn, OverTheProtocolLaunchesUnderTheConnectLockAndEndsThatAdapter) {
  // With a method name and no program, the sign-in goes through the adapter's "authenticate", so
  // an adapter must be running before the user is signed in.
  auto prov = Provider({.sign_in_method = "chat-gpt"});
  Manager m(rec_.Fn(), {prov});
  ASSERT_EQ(m.Connect(base::Context()).state, "auth_required");
  Status st = m.SignIn(base::Context());
  EXPECT_EQ(st.state, "ready");
  // No address and no code are announced on this path, just the end.
  EXPECT_EQ(Logins(), (std::vector<std::string>{R"({"done":true})"}));
  auto log = ReadLog(log_.path);
  ASSERT_EQ(Count(log, "authenticate"), 1);
  ASSERT_EQ(Count(log, "initialize"), 2);
  // One launch for the sign-in and one for the reconnect; the first Connect stopped at
  // auth_required without launching.
  EXPECT_EQ(prov->Launches(), 2);
  // The adapter launched for the sign-in was ended by the reconnect.
  pid_t first = 0, second = 0;
  for (const auto& l : log)
    if (l["method"] == "initialize") (first ? second : first) = l["pid"].get<pid_t>();
  EXPECT_NE(first, second);
  EXPECT_TRUE(Eventually([&] { return Gone(first); })) << first;
  EXPECT_FALSE(Gone(second));
  for (const auto& l : log)
    if (l["method"] == "authenticate") {
      EXPECT_EQ(l["params"]["methodId"], "chat-gpt");
      // The sign-in went to the adapter launched for it and not to the one that serves the
      // connection afterwards.
      EXPECT_EQ(l["pid"], first);
    }
}

}  // namespace
}  // namespace agent
