// The agent's connect begun at start for a signed-in person, and
// the landing's AgentStatus that meets it.
#include <future>

#include <gtest/gtest.h>

#include "agent/provider.h"
#include "app/app.h"
#include "app/headless_shell.h"
#include "app/testing/test_ops.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "secure/keychain.h"

namespace app {
namespace {

constexpr auto kWait = std::chrono::seconds(30);

// An agent that is nowhere on the computer and cannot be set up; its
// detection waits until the test opens the gate.
class GatedProvider : public agent::Provider {
 public:
  explicit GatedProvider(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  std::vector<std::string> BriefFiles() override { return {}; }
  base::Result<void> CheckKey(const std::string&) override { return base::Fail(std::string("no keys")); }
  std::string DefaultModel(const std::vector<agent::Model>&) override { return ""; }
  agent::Detection Detect(const base::Context&) override {
    if (detects_.fetch_add(1) == 0) detecting_.set_value();
    gate_.wait();
    return {};
  }
  agent::ProviderInfo Info() override { return {.id = "gated", .name = "Gated"}; }
  std::string InstallHelp(const agent::Detection&) override { return ""; }
  base::Result<std::shared_ptr<agent::Transport>> Launch(const agent::Detection&) override {
    return base::Fail(std::string("not installed"));
  }
  std::map<std::string, std::string> SessionDefaults() override { return {}; }
  base::Result<void> Setup(const base::Context&, const agent::Detection&,
                           const std::function<void(const std::string&)>&) override {
    return base::Fail(std::string("no installer here"));
  }
  base::Result<void> SignIn(const base::Context&, const agent::Detection&, agent::Login&) override {
    return base::Fail(std::string("no sign-in"));
  }
  base::Result<void> WriteBrief(const base::Root&, const std::string&, const std::string&,
                                const std::vector<std::string>&) override {
    return {};
  }

  int Detects() const { return detects_.load(); }
  std::future<void> Detecting() { return detecting_.get_future(); }

 private:
  std::shared_future<void> gate_;
  std::atomic<int> detects_{0};
  std::promise<void> detecting_;
};

struct Started {
  std::unique_ptr<App> app;
  std::shared_ptr<GatedProvider> agent;
};

Started Start(const std::string& dir, bool signed_in, std::shared_future<void> gate) {
  AppOptions o = testkit::OptionsUnder(dir);
  auto keys = secure::MemoryBackend();
  if (signed_in) EXPECT_TRUE(secure::Keychain(keys).SaveTokens({"access", "refresh", "2099-01-01T00:00:00Z"}));
  o.keychain_backend = keys;
  auto agent = std::make_shared<GatedProvider>(std::move(gate));
  o.agent_providers = [agent] { return std::vector<std::shared_ptr<agent::Provider>>{agent}; };
  return {std::make_unique<App>(std::move(o)), agent};
}

std::string State(const std::string& reply) {
  auto j = base::ParseJSON(reply);
  if (!j || !(*j)["ok"].get<bool>()) return "reply " + reply;
  return (*j)["result"]["state"].get<std::string>();
}

// The connect begun at the start hook, or before any window exists as the
// program does: the landing's question takes its outcome, and neither the
// hook nor the page begins a second one.
TEST(AppStart, TheLandingsAgentStatusJoinsTheConnectBegunAtStart) {
  for (bool before_window : {false, true}) {
    SCOPED_TRACE(before_window ? "begun before the window" : "begun at the start hook");
    base::TempDir tmp("app-start");
    std::promise<void> open;
    auto [app, agent] = Start(tmp.path(), true, open.get_future().share());
    auto detecting = agent->Detecting();
    if (before_window) app->ConnectAgent();
    HeadlessShell shell;
    app->startup(shell);
    // The connect is under way before the page asks.
    ASSERT_EQ(detecting.wait_for(kWait), std::future_status::ready);
    std::promise<std::string> reply;
    app->Dispatch("AgentStatus", base::Json::array(), [&](std::string r) { reply.set_value(std::move(r)); });
    open.set_value();
    auto answer = reply.get_future();
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    // That connect's outcome, not "checking", and not a second connect.
    EXPECT_EQ(State(answer.get()), "install_required");
    EXPECT_EQ(agent->Detects(), 1);
    EXPECT_TRUE(app->shutdown());
  }
}

TEST(AppStart, NoAgentIsLookedForAtTheStartOfASignedOutPerson) {
  base::TempDir tmp("app-start");
  std::promise<void> open;
  open.set_value();
  auto [app, agent] = Start(tmp.path(), false, open.get_future().share());
  HeadlessShell shell;
  app->startup(shell);
  EXPECT_TRUE(app->shutdown());
  EXPECT_EQ(agent->Detects(), 0);
}

}  // namespace
}  // namespace app
