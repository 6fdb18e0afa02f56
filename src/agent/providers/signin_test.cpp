// Both providers' sign-ins through the manager, as the page drives them:
// Claude's runs its command line's "auth login" and takes a pasted code;
// Codex's asks the adapter to "authenticate" with ChatGPT.
#include <gtest/gtest.h>

#include <thread>

#include "agent/manager.h"
#include "agent/providers/claude.h"
#include "agent/providers/codex.h"
#include "agent/providers/fakes.h"
#include "agent/testutil.h"
#include "runtimes/testutil.h"

namespace agent {
namespace {

using testing::Fakes;
using testing::Recorder;

// Gives the login payloads as JSON text in the order they were recorded, so a test can compare the
// whole sequence, including its length, in one step.
std::vector<std::string> Logins(Recorder& rec) {
  std::vector<std::string> out;
  for (const auto& e : rec.All())
    if (e.name == "agent:login") out.push_back(e.payload.dump());
  return out;
}

// Each case connects, starts the sign-in and then either pastes a code or cancels. All three end
// in auth_required, so the status detail is what tells them apart.
TEST(ClaudeSignIn, ThroughTheAdaptersCommandLineWithAPastedCode) {
  const std::string url = "https://claude.example/oauth/authorize?code=true&state=s1";
  struct Case {
    std::string name;
    std::string code;    // pasted; "" pastes nothing and the caller gives up
    std::string detail;  // the status detail afterwards
  } cases[] = {
      {"the right code, trimmed", "  c0de \n", "Sign in to Claude to continue."},
      {"a wrong code", "nope", "Sign-in did not finish: exit status 3"},
      {"the caller gives up while the code is awaited", "", "Sign-in did not finish: it took too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.NodeOnPath(22);
    f.vars[kEnvAdapterDir] = f.tmp / "adapter";
    f.ClaudeAdapter(f.tmp / "adapter");
    // The fake goes on reporting that nobody is signed in, which is why even the right code leaves
    // the state at auth_required.
    f.vars["FAKE_CLAUDE_AUTH"] = R"({"loggedIn": false})";
    Recorder rec;
    Manager m(rec.Fn(), {NewClaude(f.Env(), std::nullopt, f.tmp / "config")});
    ASSERT_EQ(m.Connect(base::Context()).state, "auth_required");

    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    Status st;
    // SignIn blocks until the code has been handled or its context ends, so it needs its own
    // thread. The thread writes st, which may be read only after the join.
    std::thread t([&, ctx = ctx] { st = m.SignIn(ctx); });
    // The first login event carries just the url. Waiting for the one with "code" makes sure the
    // sign-in is ready to take a pasted code.
    const bool asked = rec.WaitItem("agent:login", [](const OrderedJson& p) { return p.contains("code"); });
    if (asked && !c.code.empty()) {
      EXPECT_TRUE(m.SignInCode(c.code));
    } else {
      // This branch also runs when the wait above failed; without the cancel SignIn could go on
      // waiting and the join would hang.
      cancel();
    }
    t.join();
    // Asserted only after the join: leaving the test with a thread still joinable would terminate
    // the whole program.
    ASSERT_TRUE(asked);
    EXPECT_EQ(st.state, "auth_required");
    EXPECT_EQ(st.detail, c.detail);
    // The adapter's command line ran Claude's browser sign-in with
    // Lumarel's own configuration folder.
    auto runs = f.ClaudeRuns();
    EXPECT_EQ(std::count(runs.begin(), runs.end(),
                         "auth login --claudeai|" + f.tmp / "config/LumarelByOndrel/claude"),
              1);
    // The url comes first, then the url again with the request for a code. The closing "done" is
    // expected in every case, also after a wrong code or a cancel.
    EXPECT_EQ(Logins(rec), (std::vector<std::string>{R"({"url":")" + url + R"("})",
                                                     R"({"url":")" + url + R"(","code":true})", R"({"done":true})"}));
    bool waited = false;
    for (const auto& s : rec.Statuses())
      waited |= s.value("detail", "") == "Finish signing in to Claude in your browser.";
    EXPECT_TRUE(waited);
  }
}

TEST(ClaudeSignIn, NothingToSignInWithSetsTheAgentUpInstead) {
  Fakes f;
  Recorder rec;
  Manager m(rec.Fn(), {NewClaude(f.Env(), std::nullopt, "")});
  Status st = m.SignIn(base::Context());
  // Connect ran: no Node.js, and nothing to install it with.
  EXPECT_EQ(st.state, "install_required");
  // The single "done" ends the sign-in on the page even though no url was ever sent.
  EXPECT_EQ(Logins(rec), std::vector<std::string>{R"({"done":true})"});
}

TEST(CodexSignIn, AsksTheAdapterToAuthenticateWithChatGPT) {
  Fakes f;
  f.NodeOnPath(22);
  f.OnPath("codex");
  f.vars["CODEX_HOME"] = f.tmp / "codex-home";
  testing::TempLog log;
  // Hands the fake agent its log argument as a JSON array; the requests are read back from that
  // log after the sign-in.
  f.vars["FAKE_AGENT_ARGS"] = base::Json::array({log.Arg()}).dump();
  runtimes::Runtimes rt = runtimes::testing::Fresh(f.tmp / "runtimes");
  // Puts the adapter in the folder the runtimes use for its npm package, so Connect gets as far as
  // asking for a sign-in.
  f.Package(rt.NpmDir(runtimes::kCodexAdapter), runtimes::kCodexAdapter.Name, R"({"codex-acp": "dist/index.js"})",
            "dist/index.js");
  Recorder rec;
  Manager m(rec.Fn(), {std::make_shared<Codex>(Codex::Options{.env = f.Env(), .rt = rt})});
  Status st = m.Connect(base::Context());
  ASSERT_EQ(st.state, "auth_required");
  EXPECT_EQ(st.detail, "Sign in to Codex to continue.");

  st = m.SignIn(base::Context());
  auto requests = testing::ReadLog(log.path);
  std::vector<std::string> auth;
  for (const auto& r : requests)
    if (r.value("method", "") == "authenticate") auth.push_back(r["params"].dump());
  // Comparing the whole list also proves that authenticate was sent exactly once.
  EXPECT_EQ(auth, std::vector<std::string>{R"({"methodId":"chat-gpt"})"});
  bool waited = false;
  for (const auto& s : rec.Statuses()) waited |= s.value("detail", "") == "Finish signing in to ChatGPT in your browser.";
  EXPECT_TRUE(waited);
  EXPECT_EQ(Logins(rec), std::vector<std::string>{R"({"done":true})"});
  // Codex keeps its sign-in in its own folder, which the fake leaves empty.
  EXPECT_EQ(st.state, "auth_required");
}

}  // namespace
}  // namespace agent
