// The manager against a fake agent built on the official protocol SDK.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/testutil.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"

namespace agent {

// Reads private fields of Manager, which names this struct as a friend. It stands in namespace
// agent and not in the unnamed namespace below, where it would be a different type without access.
// Each read takes mu_, because the manager's own threads change these fields while a test polls
// them.
struct ManagerTestPeer {
  static bool HasSession(Manager& m, const std::string& key) {
    std::lock_guard<std::mutex> g(m.mu_);
    return m.sessions_.count(key) != 0;
  }
  static bool HasTurn(Manager& m) {
    std::lock_guard<std::mutex> g(m.mu_);
    return m.turn_ != nullptr;
  }
};

namespace {

using testing::AgentJs;
using testing::Count;
using testing::Eventually;
using testing::ReadLog;
using testing::Recorder;
using testing::TempLog;

// Builds a provider that runs the fake agent script under node. The args follow the script path on
// the command line and are the switches, such as "prompt=crash", by which a test picks the agent's
// behaviour. The version and default model are fixed because tests expect them again in the
// status.
std::shared_ptr<CommandProvider> Fake(std::vector<std::string> args, std::optional<bool> signed_in = std::nullopt) {
  CommandProvider::Config c;
  c.info = testing::TestInfo();
  c.argv = {"node", AgentJs()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.version = "1.2.3";
  c.signed_in = signed_in;
  c.default_model = "sonnet";
  return std::make_shared<CommandProvider>(c);
}

// The product's deadlines for starting and sessions (a loaded machine
// needs them as much as a user's), a short cut-off after a stop.
Timing Fast() {
  Timing t;
  // Only the grace period differs from the defaults. The clock stays the real one, so a test that
  // cuts off a turn through this setting really waits the 300 ms.
  t.stop_grace = std::chrono::milliseconds(300);
  return t;
}

// The same project gives an equal key, which is what lets a second Send find the session of the
// first. For "p1" the folder is "/tmp/p1.lumarel"; the tests of Resume and Sessions write that
// path out by hand, so both spellings must stay alike.
SessionKey Key(const std::string& project = "p1") { return {project, "", "/tmp/" + project + ".lumarel"}; }

// Reduces events to their kinds in order of arrival. Comparing the whole list also catches an
// event too many or in the wrong place, which a check of single events would let through.
std::vector<std::string> Kinds(const std::vector<OrderedJson>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e["kind"].get<std::string>());
  return out;
}



TEST(ManagerFake, ConnectSequenceAndInitializeParams) {
  TempLog log;
  Recorder rec;
  auto prov = Fake({log.Arg()});
  // Held by pointer so that the test can destroy the manager halfway and then read the recorder.
  // The recorder is declared first and so outlives it, as the manager's threads may call the
  // emitter until the destructor has joined them.
  auto owned = std::make_unique<Manager>(rec.Fn(), std::vector<std::shared_ptr<Provider>>{prov}, Fast());
  Manager& m = *owned;
  Status st = m.Connect(base::Context());
  EXPECT_EQ(st.state, "ready");
  EXPECT_EQ(st.version, "1.2.3");
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"checking", "starting", "ready"}));
  // A connect while ready changes and emits nothing.
  rec.Clear();
  EXPECT_EQ(m.Connect(base::Context()).state, "ready");
  EXPECT_TRUE(rec.All().empty());

  // Entry 0 is the first message the agent received, so the checks on it also show that nothing
  // was sent before "initialize".
  auto l = ReadLog(log.path);
  ASSERT_GE(l.size(), 1u);
  const auto& p = l[0]["params"];
  EXPECT_EQ(l[0]["method"], "initialize");
  EXPECT_EQ(p["protocolVersion"], 1);
  EXPECT_EQ(p["clientInfo"]["name"], "lumarel-by-ondrel");
  EXPECT_EQ(p["clientInfo"]["title"], "Lumarel by Ondrel");
  EXPECT_EQ(p["clientInfo"]["version"], "0.1.0");
  EXPECT_EQ(p["clientCapabilities"]["fs"]["readTextFile"], true);
  EXPECT_EQ(p["clientCapabilities"]["fs"]["writeTextFile"], true);
  EXPECT_EQ(p["clientCapabilities"]["terminal"], true);
  EXPECT_EQ(p["clientCapabilities"]["_meta"]["terminal_output"], true);

  // Close ends the adapter without a crash report: nothing follows, until
  // every thread of the manager has been joined.
  rec.Clear();
  m.Close();
  // The destructor closes once more, but the state is already "disconnected" then and is not
  // emitted again, so the list below holds it exactly once.
  owned.reset();
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"disconnected"}));
}

TEST(ManagerFake, AuthRequiredAtInitialize) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"init=auth"})}, Fast());
  // Connect returns the final status of the attempt, so no wait is needed before the recorded
  // states are compared. A demand to sign in has a state of its own, apart from "error", with a
  // sentence fit to show the user.
  Status st = m.Connect(base::Context());
  EXPECT_EQ(st.state, "auth_required");
  EXPECT_EQ(st.detail, "Sign in to Fake to continue.");
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"checking", "starting", "auth_required"}));
}

TEST(ManagerFake, ExitDuringInitializeIsAnError) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"init=crash"})}, Fast());
  Status st = m.Connect(base::Context());
  EXPECT_EQ(st.state, "error");
  // The part after the colon is why the pending "initialize" failed: the process ended and took
  // the connection with it.
  EXPECT_EQ(st.detail, "the agent did not start: the agent closed the connection");
}

TEST(ManagerFake, FullTurnEventsAndSummary) {
  TempLog log;
  Recorder rec;
  Manager m(rec.Fn(), {Fake({log.Arg()})}, Fast());
  Prompt p;
  p.text = "Make it blue";
  p.context = "[Lumarel] The user is on design designs/d_01/.";
  p.mode = "creative";
  p.layer_ids = {"h1", "sub"};
  // Send connects by itself when nothing is running yet, which is why the states further down
  // begin with "checking". It returns once the turn is under way; the rest arrives from another
  // thread and has to be waited for.
  ASSERT_TRUE(m.Send(base::Context(), Key(), p));
  ASSERT_TRUE(rec.WaitEvent("done"));
  // The first "ready" came from connecting, the second ends the turn. It follows the "done" event,
  // so without this wait the list of states could be read one entry short.
  ASSERT_TRUE(rec.WaitState("ready", 2));
  auto evs = rec.Events();
  EXPECT_EQ(Kinds(evs), (std::vector<std::string>{"user", "thought", "text", "text", "tool", "tool", "text", "plan",
                                                  "commands", "usage", "text", "done"}));
  EXPECT_EQ(evs[0]["text"], "Make it blue");
  EXPECT_TRUE(evs[0]["id"].get<std::string>().starts_with("u-"));
  EXPECT_TRUE(evs[1]["id"].get<std::string>().starts_with("th-"));
  EXPECT_EQ(evs[2]["id"], evs[3]["id"]);  // "Hel" + "lo" are one message
  EXPECT_EQ(evs[2]["text"], "Hel");
  EXPECT_EQ(evs[3]["text"], "lo");
  EXPECT_NE(evs[6]["id"], evs[2]["id"]);  // a new message after the tool call
  // Compared as text, so the order of the keys counts too. The second "tool" event describes the
  // whole call, with title, files, diff and output, and not just what changed since the first.
  EXPECT_EQ(base::Compact(evs[5]).value(),
            R"({"kind":"tool","id":"call-1","title":"Edit poster","status":"done","tool":"edit",)"
            R"("files":["designs/d_01/poster.tsx"],"diff":{"path":"designs/d_01/poster.tsx","before":"a","after":"b"},)"
            R"("output":"a\nbc"})");
  EXPECT_EQ(evs[8]["commands"][0]["hint"], "what to check");
  EXPECT_FALSE(evs[8]["commands"][1].contains("hint"));
  EXPECT_EQ(evs[9]["contextUsed"], 1200);
  EXPECT_EQ(evs[9]["contextSize"], 200000);
  // The agent repeats here the outcome of a permission it asked for during the turn. The test
  // never calls Permit and the kinds above hold no question, so the manager chose the answer
  // itself.
  EXPECT_EQ(evs[10]["text"], "permission selected always");
  EXPECT_EQ(evs[11]["summary"], "Done.");
  EXPECT_NE(evs[11]["id"], evs[0]["id"]);
  auto states = rec.States();
  EXPECT_EQ(states, (std::vector<std::string>{"checking", "starting", "ready", "running", "ready"}));

  // The agent got the marker block, then the context, a blank line and the words.
  auto l = ReadLog(log.path);
  // Stays null when no prompt was logged. A null value has size 0, so the size assertion then ends
  // the test before anything is indexed.
  base::Json prompt;
  for (const auto& e : l)
    if (e["method"] == "session/prompt") prompt = e["params"]["prompt"];
  ASSERT_EQ(prompt.size(), 2u);
  EXPECT_EQ(prompt[0]["text"], "[Lumarel] Mode: creative. Selected layers: h1, sub.");
  EXPECT_EQ(prompt[1]["text"], p.context + "\n\nMake it blue");

  // A second prompt to the same project reuses its session; another project
  // opens its own.
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "again"}));
  // The recorder is not cleared between the turns, so the counts add up: the second turn brings
  // the second "done" and the third "ready", one "ready" being that of the connect.
  ASSERT_TRUE(rec.WaitEvent("done", 2));
  ASSERT_TRUE(rec.WaitState("ready", 3));
  ASSERT_TRUE(m.Send(base::Context(), Key("p2"), Prompt{.text = "other"}));
  ASSERT_TRUE(rec.WaitEvent("done", 3));
  ASSERT_TRUE(rec.WaitState("ready", 4));
  // Three prompts, two sessions: "p1" opened one and used it twice, "p2" opened the other.
  EXPECT_EQ(Count(ReadLog(log.path), "session/new"), 2);
}

TEST(ManagerFake, SecondSendIsRefusedWhileBusy) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"prompt=honour"})}, Fast());
  // This agent keeps its turn open until it is cancelled, so the second Send is certain to meet a
  // running turn. That Send names another project on purpose: the limit of one turn holds for the
  // whole manager, not for each session.
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "one"}));
  ASSERT_TRUE(rec.WaitEvent("text"));
  auto r = m.Send(base::Context(), Key("p2"), Prompt{.text = "two"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrBusy));
  EXPECT_EQ(r.error().Text(), "the agent is still working; stop it first");
  EXPECT_EQ(rec.Events().size(), 2u);  // "user" and "waiting" only
  ASSERT_TRUE(m.Stop(base::Context()));
  ASSERT_TRUE(rec.WaitEvent("done"));
}

TEST(ManagerFake, StopHonouredAndIgnored) {
  // An agent that honours the cancel ends the turn itself while the cut-off
  // is still minutes away; one that ignores it is cut off after exactly the
  // grace period on the manager's clock.
  struct Case {
    const char* mode;
    bool fake_clock;
    int64_t min_ms, max_ms;
  };
  for (const Case& c : {Case{"prompt=honour", false, 0, 30000}, Case{"prompt=ignore", true, 0, 30000}}) {
    SCOPED_TRACE(c.mode);
    // Declared before the manager, which keeps only a pointer to it and may still wait on it while
    // being destroyed.
    base::FakeClock clock;
    Timing timing = Fast();
    // Ten minutes is far beyond the 30 s allowed below. The agent that honours the cancel can
    // therefore pass only by ending the turn itself, and the one that ignores it only because the
    // fake clock lets the period elapse without the time passing.
    timing.stop_grace = std::chrono::minutes(10);
    if (c.fake_clock) timing.clock = &clock;
    Recorder rec;
    Manager m(rec.Fn(), {Fake({c.mode})}, timing);
    ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "wait"}));
    // The text shows that the prompt has reached the agent. A Stop during the opening of the
    // session takes another path, on which Send itself fails and no "done" follows.
    ASSERT_TRUE(rec.WaitEvent("text"));
    int64_t t0 = base::MonotonicNano();
    ASSERT_TRUE(m.Stop(base::Context()));
    ASSERT_TRUE(rec.WaitEvent("done"));
    int64_t ms = (base::MonotonicNano() - t0) / 1'000'000;
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
    auto evs = rec.Events();
    EXPECT_EQ(evs.back()["summary"], "Stopped.");
    ASSERT_TRUE(rec.WaitState("ready", 2));
    if (c.fake_clock) {
      // Exactly one wait, of the full period: the cut-off neither polls in small steps nor starts
      // twice.
      EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::minutes(10)}));
    }
  }
}

TEST(ManagerFake, StopReasonsGiveSummaries) {
  struct Case {
    const char* reason;
    const char* summary;
  };
  const Case cases[] = {
      {"end_turn", "Done."},
      {"refusal", "The agent declined this request."},
      {"cancelled", "Stopped."},
      {"max_tokens", "Stopped: the reply hit its length limit."},
      {"max_turn_requests", "Stopped: too many steps in one turn."},
  };
  // One manager serves all the cases, so each turn also shows that the one before left it usable.
  // With "reason=text" the agent ends the turn with the prompt's own words as its stop reason.
  Recorder r;
  Manager m(r.Fn(), {Fake({"prompt=reason", "reason=text"})}, Fast());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = c.reason}));
    // The count goes up here and is used again on the next line, where connecting adds one more
    // "ready". The third case thus waits for the third "done" and the fourth "ready".
    ASSERT_TRUE(r.WaitEvent("done", ++n));
    ASSERT_TRUE(r.WaitState("ready", n + 1));
    EXPECT_EQ(r.Events().back()["summary"], c.summary);
  }
}

TEST(ManagerFake, AuthRequiredAtPrompt) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"prompt=auth"})}, Fast());
  // Send succeeds although the agent will refuse the prompt: the refusal comes inside the turn, so
  // it is reported as an "error" event and a state, not as the result of Send.
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitEvent("error"));
  ASSERT_TRUE(rec.WaitState("auth_required"));
  auto evs = rec.Events();
  EXPECT_EQ(evs.back()["message"], "Sign in to Fake to continue.");
  EXPECT_EQ(m.GetStatus().detail, "Sign in to Fake to continue.");
}

TEST(ManagerFake, CrashRestartsOnceThenErrors) {
  TempLog log;
  Recorder rec;
  auto prov = Fake({"prompt=crash", log.Arg()});
  Manager m(rec.Fn(), {prov}, Fast());
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitEvent("error"));
  // The crashed turn brings no "ready" of its own, so the second one belongs to the restarted
  // adapter.
  ASSERT_TRUE(rec.WaitState("ready", 2));
  // The session open before the crash is reopened with session/resume.
  ASSERT_TRUE(Eventually([&] { return ManagerTestPeer::HasSession(m, Key().Text()); }));
  EXPECT_EQ(Count(ReadLog(log.path), "session/resume"), 1);
  // The second sentence is the last line the adapter wrote to its error output. It is there only
  // because that output is read to its end before the crash is reported.
  std::string crash = "The agent stopped unexpectedly. adapter: lost the model connection";
  auto evs = rec.Events();
  EXPECT_EQ(Kinds(evs), (std::vector<std::string>{"user", "text", "error"}));
  EXPECT_EQ(evs.back()["message"], crash);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"checking", "starting", "ready", "running", "crashed", "checking",
                                                    "starting", "ready"}));
  EXPECT_EQ(m.GetStatus().state, "ready");

  // The resumed session is used by the next prompt; no new session.
  rec.Clear();
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "y"}));
  ASSERT_TRUE(rec.WaitState("error"));
  EXPECT_EQ(Count(ReadLog(log.path), "session/new"), 1);
  // No "checking" follows this crash, because the one restart was spent on the first. The two
  // launches counted below are the original start and that restart.
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"running", "crashed", "error"}));
  EXPECT_EQ(m.GetStatus().detail, crash + " Restart Lumarel, or reconnect Tamsel in Settings.");
  EXPECT_EQ(prov->Launches(), 2);
  EXPECT_EQ(Kinds(rec.Events()), (std::vector<std::string>{"user", "text", "error"}));
}

TEST(ManagerFake, CrashRestoreFallsBackToSilentLoad) {
  TempLog log;
  Recorder rec;
  // With "resume=0" the restart has to fall back to session/load. Loading makes the agent replay
  // the conversation, which Resume shows as events; after a crash the page still has it, so here
  // the replay must be swallowed.
  Manager m(rec.Fn(), {Fake({"prompt=crash", "resume=0", log.Arg()})}, Fast());
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitState("ready", 2));
  ASSERT_TRUE(Eventually([&] { return ManagerTestPeer::HasSession(m, Key().Text()); }));
  EXPECT_EQ(Count(ReadLog(log.path), "session/load"), 1);
  // The reloaded history is not shown again.
  EXPECT_EQ(Kinds(rec.Events()), (std::vector<std::string>{"user", "text", "error"}));
}

TEST(ManagerFake, HungSessionOpeningEndsByStopOrDeadline) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "deadline");
    Recorder rec;
    Timing t = Fast();
    // Each pass puts the other way out beyond reach: the stop runs against a deadline of ten
    // minutes, and the pass without a stop has 300 ms until its deadline.
    t.session = stop ? std::chrono::nanoseconds(std::chrono::minutes(10)) : std::chrono::milliseconds(300);
    Manager m(rec.Fn(), {Fake({"new=hang"})}, t);
    ASSERT_EQ(m.Connect(base::Context()).state, "ready");
    int64_t t0 = base::MonotonicNano();
    std::thread stopper;
    if (stop) {
      // The stop comes while the session is being opened.
      stopper = std::thread([&] {
        // Send blocks while the session is being opened, so the stop needs a thread of its own. It
        // waits until the turn is set, since an earlier Stop would find nothing to cancel.
        EXPECT_TRUE(Eventually([&] { return ManagerTestPeer::HasTurn(m); }));
        EXPECT_TRUE(m.Stop(base::Context()));
      });
    }
    auto r = m.Send(base::Context(), Key(), Prompt{.text = "x"});
    // Joined before the assertion, which leaves the function when it fails; destroying a thread
    // that is still joinable would end the whole test program.
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), stop ? base::ErrCanceled : base::ErrDeadlineExceeded)) << r.error().Text();
    EXPECT_LT(base::MonotonicNano() - t0, 60'000'000'000);
    // The "user" event goes out only once a turn has its session, so a turn that fails before that
    // leaves no trace in the conversation, and the state stays "ready".
    EXPECT_TRUE(rec.Events().empty());
    EXPECT_EQ(m.GetStatus().state, "ready");
  }
}

TEST(ManagerFake, ShutdownDuringTurnEndsItStopped) {
  enum Op { kClose, kReconnect, kSelect };
  for (Op op : {kClose, kReconnect, kSelect}) {
    SCOPED_TRACE(op);
    Recorder rec;
    auto owned = std::make_unique<Manager>(
        rec.Fn(),
        std::vector<std::shared_ptr<Provider>>{
            Fake({"prompt=ignore"}),
            std::make_shared<CommandProvider>(CommandProvider::Config{.info = testing::TestInfo("other")})},
        Fast());
    Manager& m = *owned;
    // The agent ignores cancels and would not end this turn itself, so the single "done" expected
    // below has to come from the shutdown.
    ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
    ASSERT_TRUE(rec.WaitEvent("text"));
    if (op == kClose) m.Close();
    if (op == kReconnect) m.Reconnect(base::Context());
    if (op == kSelect) {
      ASSERT_TRUE(m.Select("other"));
    }
    // Whatever the turn's own thread or the old adapter's watcher would
    // still say has been said once every thread is joined.
    owned.reset();
    auto evs = rec.Events();
    EXPECT_EQ(Kinds(evs), (std::vector<std::string>{"user", "text", "done"}));
    EXPECT_EQ(evs.back()["summary"], "Stopped.");
    auto states = rec.States();
    // The adapter did stop in the middle of a turn, but the manager ended it, so it must not count
    // as a crash or set off a restart.
    EXPECT_EQ(std::count(states.begin(), states.end(), "crashed"), 0);
    // No stale "ready" after the shutdown's "disconnected".
    auto last_disc = std::find(states.rbegin(), states.rend(), "disconnected");
    ASSERT_NE(last_disc, states.rend());
    if (op != kReconnect) {
      // On reverse iterators, equality with rbegin means that "disconnected" is the very last
      // state.
      EXPECT_EQ(last_disc, states.rbegin());
    }
  }
}

TEST(ManagerFake, FloodOfUpdatesIsHandledInOrderBeforeDone) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"prompt=flood", "n=10000"})}, Fast());
  // Connected beforehand so that the start of the adapter is not part of the measured time, which
  // is only recorded and has no limit of its own besides the wait.
  ASSERT_EQ(m.Connect(base::Context()).state, "ready");
  int64_t t0 = base::MonotonicNano();
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "flood"}));
  ASSERT_TRUE(rec.WaitEvent("done", 1, 120000));
  int64_t ms = (base::MonotonicNano() - t0) / 1'000'000;
  auto evs = rec.Events();
  // One "user", 10000 texts and one "done": updates are never merged, even when they arrive faster
  // than they are handled. The "user" event takes index 0, so the text "0 " is at index 1.
  ASSERT_EQ(evs.size(), 10002u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(evs[i + 1]["text"], std::to_string(i) + " ");
  EXPECT_EQ(evs.back()["kind"], "done");
  RecordProperty("flood_ms", static_cast<int>(ms));
  std::printf("10000 updates handled in %lld ms\n", static_cast<long long>(ms));
}

TEST(ManagerFake, ParkedUpdatesReplayInOrderAtRegistration) {
  Recorder rec;
  // Here the agent sends updates for a session before the manager has registered its id. They are
  // held until then and replayed in order, ahead of anything the turn emits.
  Manager m(rec.Fn(), {Fake({"parked=1", "prompt=reason"})}, Fast());
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitEvent("done"));
  auto evs = rec.Events();
  // The parked plan updates and text come first, in order, then the user's
  // message of this turn.
  ASSERT_GE(evs.size(), 5u);
  EXPECT_EQ(evs[0]["entries"][0]["content"], "step 0");
  EXPECT_EQ(evs[2]["entries"][0]["content"], "step 2");
  EXPECT_EQ(evs[3]["text"], "early");
  EXPECT_EQ(evs[4]["kind"], "user");
}

TEST(ManagerFake, ResumeReplaysHistory) {
  TempLog log;
  Recorder rec;
  Manager m(rec.Fn(), {Fake({log.Arg(), "prompt=reason"})}, Fast());
  // The events are read right after the call with no wait, so the replayed history must have been
  // emitted before Resume returns. It contains no "done", as no turn was run.
  ASSERT_TRUE(m.Resume(base::Context(), "p1", "/tmp/p1.lumarel", "old-thread"));
  auto evs = rec.Events();
  ASSERT_EQ(Kinds(evs), (std::vector<std::string>{"user", "text", "user"}));
  EXPECT_EQ(evs[0]["text"], "Make it blue");
  EXPECT_EQ(evs[1]["text"], "Done, it is blue.");
  EXPECT_EQ(evs[2]["text"], "And bigger");
  // The next prompt goes to the resumed thread.
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitEvent("done"));
  auto l = ReadLog(log.path);
  EXPECT_EQ(Count(l, "session/new"), 0);
  for (const auto& e : l)
    if (e["method"] == "session/prompt") {
      EXPECT_EQ(e["params"]["sessionId"], "old-thread");
    }
}

TEST(ManagerFake, ResumeWithoutLoadSupport) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"load=0"})}, Fast());
  auto r = m.Resume(base::Context(), "p1", "/tmp/p1.lumarel", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "this agent cannot reopen past threads");
}

TEST(ManagerFake, SessionsListing) {
  {
    Recorder rec;
    Manager m(rec.Fn(), {Fake({})}, Fast());
    auto [list, err] = m.Sessions(base::Context(), "/tmp/p1.lumarel");
    ASSERT_TRUE(err);
    // Each session becomes one string, so a mismatch prints readable rows. A row that ends in a
    // bar has no update time.
    std::vector<std::string> got;
    for (const auto& s : list) got.push_back(s.id + "|" + s.title + "|" + s.updated_at);
    // "c" differs only by case plus a suffix; paths are compared exactly.
    EXPECT_EQ(got, (std::vector<std::string>{"a|First|2026-01-02T03:04:05Z", "b|Untitled thread|", "e|No folder|"}));
  }
  {
    TempLog log;
    Recorder rec;
    Manager m(rec.Fn(), {Fake({"list=forever", log.Arg()})}, Fast());
    auto [list, err] = m.Sessions(base::Context(), "/tmp/x");
    ASSERT_TRUE(err);
    EXPECT_TRUE(list.empty());
    // An agent whose pages never end is asked ten times and no more. Reaching that limit is no
    // error: the caller gets what was found, here nothing for this folder.
    EXPECT_EQ(Count(ReadLog(log.path), "session/list"), 10);
  }
  {
    Recorder rec;
    Manager m(rec.Fn(), {Fake({"list=none"})}, Fast());
    auto [list, err] = m.Sessions(base::Context(), "/tmp/x");
    ASSERT_TRUE(err);
    EXPECT_TRUE(list.empty());
  }
}

TEST(ManagerFake, OptionsModelsThoughtsAndDefaults) {
  TempLog log;
  Recorder rec;
  auto prov = Fake({"options=1", "prompt=reason", log.Arg()});
  Manager m(rec.Fn(), {prov}, Fast());
  ASSERT_TRUE(m.SetThought(base::Context(), "high"));  // recorded while no session is open
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitTurnSettled());
  Status st = m.GetStatus();
  ASSERT_TRUE(st.models.has_value());
  EXPECT_EQ(*st.models, (std::vector<Model>{{"opus", "Opus"}, {"claude-sonnet", "Sonnet 4"}}));
  // The provider asks for "sonnet", which is not an id the agent offers; it is matched to the
  // offered "claude-sonnet", and that id is what is sent and reported.
  EXPECT_EQ(st.model, "claude-sonnet");  // the provider's default was applied
  EXPECT_EQ(*st.thoughts, (std::vector<Model>{{"low", "Low"}, {"high", "High"}, {"max", "Max"}}));
  EXPECT_EQ(st.thought, "high");
  std::vector<std::string> sets;
  for (const auto& e : ReadLog(log.path))
    if (e["method"] == "session/set_config_option")
      sets.push_back(e["params"]["configId"].get<std::string>() + "=" + e["params"]["value"].get<std::string>());
  // Both values are set once, the model before the thought level. The latter goes out under the
  // agent's own name for the option, "effort".
  EXPECT_EQ(sets, (std::vector<std::string>{"model=claude-sonnet", "effort=high"}));

  // A refused change returns the agent's error and sends no status.
  rec.Clear();
  auto r = m.SetModel(base::Context(), "refused");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "that value is not allowed");
  EXPECT_TRUE(rec.Statuses().empty());
  EXPECT_EQ(m.GetStatus().model, "refused");
  // A change the agent takes is applied to the last session.
  ASSERT_TRUE(m.SetModel(base::Context(), "opus"));
  EXPECT_EQ(m.GetStatus().model, "opus");
}

TEST(ManagerFake, SessionDefaultsAreApplied) {
  TempLog log;
  Recorder rec;
  CommandProvider::Config c;
  // Configured by hand because Fake sets a default model, which would add a model request to the
  // log, where the loop below accepts nothing but "mode".
  c.info = testing::TestInfo();
  c.argv = {"node", AgentJs(), "options=1", "prompt=reason", log.Arg()};
  // The agent offers no option called "absent", so that default is skipped without a request and
  // without failing the turn. This is why exactly one request is counted.
  c.session_defaults = {{"mode", "agent-full-access"}, {"absent", "x"}};
  Manager m(rec.Fn(), {std::make_shared<CommandProvider>(c)}, Fast());
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitEvent("done"));
  int mode_sets = 0;
  for (const auto& e : ReadLog(log.path))
    if (e["method"] == "session/set_config_option") {
      EXPECT_EQ(e["params"]["configId"], "mode");
      EXPECT_EQ(e["params"]["value"], "agent-full-access");
      ++mode_sets;
    }
  EXPECT_EQ(mode_sets, 1);
}

TEST(ManagerFake, UnknownAgentRequestGetsMethodNotFound) {
  Recorder rec;
  Manager m(rec.Fn(), {Fake({"prompt=unknown"})}, Fast());
  ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
  ASSERT_TRUE(rec.WaitEvent("done"));
  auto evs = rec.Events();
  // The agent writes the error it received into its reply. -32601 is the JSON-RPC code for an
  // unknown method, so the request was answered and not left hanging.
  EXPECT_EQ(evs[1]["text"], "code -32601 Method not found");
}

TEST(ManagerFake, ApiKeyReachesTheLaunchUnlessSubscribed) {
  struct Case {
    std::optional<bool> signed_in;
    std::string key;
    std::string state, auth, sent;
  };
  // A key is used only when the account is not signed in: with a subscription the same key is held
  // back and the launch gets an empty one. "bad-key" lacks the prefix "tk-" and ends in
  // "auth_required", as if there were no key.
  const Case cases[] = {
      {false, "tk-valid-key", "ready", "api_key", "tk-valid-key"},
      {true, "tk-valid-key", "ready", "subscription", ""},
      {false, "bad-key", "auth_required", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    CommandProvider::Config cfg;
    cfg.info = testing::TestInfo();
    cfg.argv = {"node", AgentJs(), "prompt=env"};
    cfg.signed_in = c.signed_in;
    cfg.key_prefix = "tk-";
    auto prov = std::make_shared<CommandProvider>(cfg);
    Recorder rec;
    Manager m(rec.Fn(), {prov}, Fast());
    m.SetKeySource([&](Provider&) { return c.key; });
    Status st = m.Connect(base::Context());
    EXPECT_EQ(st.state, c.state);
    EXPECT_EQ(st.auth, c.auth);
    if (c.state != "ready") continue;
    EXPECT_EQ(prov->LastLaunch().api_key, c.sent);
    ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
    ASSERT_TRUE(rec.WaitEvent("done"));
    // Checks the far end as well: the agent reports the key it found in its environment. For the
    // subscription case the text is "key= extra=".
    EXPECT_EQ(rec.Events()[1]["text"], "key=" + c.sent + " extra=");
  }
}

// A launch held until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  // Runs on the thread that is launching the adapter and holds it there. The flag is tested before
  // waiting, so an Open that came first lets it straight through, and after 60 s it goes on by
  // itself so that a failed test cannot hang for good.
  void Enter() {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(60), [&] { return open; });
  }
  // False when no launch arrived within 60 s.
  bool WaitEntered() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
};

// A Close while a connect attempt or a crash restart is under way ends it
// without a state of its own: "disconnected" stays the last state, never
// followed by a late "error" or a stale "ready", and no adapter is left.
TEST(ManagerFake, CloseEndsAConnectOrRestartUnderWay) {
  enum When { kLaunch, kInitialize, kRestart };
  struct Case {
    const char* name;
    When when;
    std::vector<std::string> states;
  };
  // The third list starts with the states of the first connect and its turn; the restart begins
  // after "crashed" and, like the other two attempts, gets no further than "starting".
  const Case cases[] = {
      {"while the adapter is being launched", kLaunch, {"checking", "starting", "disconnected"}},
      {"while initialize is unanswered", kInitialize, {"checking", "starting", "disconnected"}},
      {"while a crash restart initializes",
       kRestart,
       {"checking", "starting", "ready", "running", "crashed", "checking", "starting", "disconnected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempLog log;
    Gate gate;
    CommandProvider::Config cfg;
    cfg.info = testing::TestInfo();
    cfg.argv = {"node", AgentJs(), log.Arg()};
    // The hook refers to the gate on this stack frame, which is declared before the manager and so
    // outlives each launch.
    if (c.when == kLaunch) cfg.on_launch = [&] { gate.Enter(); };
    if (c.when == kInitialize) cfg.argv.push_back("init=hang");
    if (c.when == kRestart) {
      cfg.argv.push_back("prompt=crash");
      // Makes only a later start hang: the first adapter answers "initialize" and reaches the
      // crash, its successor leaves the request open.
      cfg.argv.push_back("hang-init-after=" + (log.dir / "started"));
    }
    auto prov = std::make_shared<CommandProvider>(cfg);
    Recorder rec;
    auto owned = std::make_unique<Manager>(rec.Fn(), std::vector<std::shared_ptr<Provider>>{prov}, Fast());
    Manager& m = *owned;
    // Written by the connecting thread and read only after the join, so it needs no lock. It stays
    // empty in the restart case, where nobody called Connect.
    std::optional<Status> connected;
    std::thread connector;
    if (c.when == kRestart) {
      ASSERT_TRUE(m.Send(base::Context(), Key(), Prompt{.text = "x"}));
      // The second "initialize" in the log shows that the restart's request has reached the agent,
      // so the Close below falls into the wait for its answer.
      ASSERT_TRUE(Eventually([&] { return Count(ReadLog(log.path), "initialize") == 2; }));
    } else {
      connector = std::thread([&] { connected = m.Connect(base::Context()); });
      if (c.when == kLaunch) {
        ASSERT_TRUE(gate.WaitEntered());
      } else {
        ASSERT_TRUE(Eventually([&] { return Count(ReadLog(log.path), "initialize") == 1; }));
      }
    }
    // Close has to come before the gate opens, while the launch is still held; the other way round
    // the attempt could run on to "initialize". This also means that Close must not wait for the
    // attempt, or it would sit here until the gate gives up after 60 s.
    m.Close();
    gate.Open();
    if (connector.joinable()) connector.join();
    owned.reset();
    EXPECT_EQ(rec.States(), c.states);
    if (connected) {
      EXPECT_EQ(connected->state, "disconnected");
    }
    // The launch that the Close overtook never reached initialize.
    if (c.when == kLaunch) {
      EXPECT_EQ(Count(ReadLog(log.path), "initialize"), 0);
    }
  }
}

TEST(ManagerFake, ConcurrentConnectsLaunchOnce) {
  Recorder rec;
  auto prov = Fake({});
  Manager m(rec.Fn(), {prov}, Fast());
  std::vector<std::thread> ts;
  // One connect attempt runs at a time: the first caller launches the adapter, and the others wait
  // their turn, find the state "ready" and return it.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { EXPECT_EQ(m.Connect(base::Context()).state, "ready"); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(prov->Launches(), 1);
}

}  // namespace
}  // namespace agent
