/*
 * Checks three things the page relies on: the context line put before a person's words, the saved
 * provider choice, and the account and agent operations. The first two are called directly as
 * functions. The operations run through a whole App built over a temporary folder, an in-memory
 * keychain and a fake account service. Nothing here calls startup, so no window, library or early
 * agent connect takes part. Tokens must be in the shared keychain backend before the operation
 * that reads them is called.
 */
#include "app/agent_ops.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/testing/test_ops.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "cloud/fake_service_testing.h"
#include "secure/keychain.h"

namespace app {
namespace {

using base::Json;

TEST(ContextLine, DesignsAndSelectedParts) {
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> designs, layers;
    std::string want;
  };
  const Case cases[] = {
      {"the design on screen", "creative", {}, {}, "[Lumarel] The user is on design designs/d_02/."},
      {"one picked design is still the one on screen",
       "strict",
       {"d_07"},
       {},
       "[Lumarel] The user is on design designs/d_02/."},
      {"several designs in the page's order",
       "creative",
       {"d_03", "d_01"},
       {},
       "[Lumarel] Designs (the user picked these together; apply the request to each): designs/d_03/, designs/d_01/."},
      {"selected parts",
       "strict",
       {},
       {"h1", "sub"},
       "[Lumarel] The user is on design designs/d_02/. The user selected these parts of the poster (data-layer ids in "
       "its code): h1, sub. Apply the request to them and keep the rest as it is."},
  };
  for (const Case& c : cases) {
    agent::Prompt p;
    p.mode = c.mode;
    p.design_ids = c.designs;
    p.layer_ids = c.layers;
    // With no or one picked design the line names the first argument, so picking d_07 still gives
    // d_02. From two picks on it lists the picks in their given order, d_03 before d_01, and d_02
    // drops out.
    EXPECT_EQ(ContextLine("d_02", p), c.want) << c.name;
    // The agent is told the mode once, in the marker block before it; the
    // context leads the person's words as the session sends them.
    p.text = ContextLine("d_02", p) + "\n\nwords";
    auto blocks = agent::promptBlocks(p);
    ASSERT_TRUE(blocks) << c.name;
    std::string all;
    for (const auto& b : *blocks) all += b["text"].get<std::string>() + "\n";
    size_t first = all.find("Mode: " + c.mode + ".");
    ASSERT_NE(first, std::string::npos) << c.name;
    // Searching from one past the first hit finds any second marker, whatever mode it names, so a
    // context line that repeated the mode would fail here.
    EXPECT_EQ(all.find("Mode:", first + 1), std::string::npos) << c.name;
  }
}

TEST(ProviderChoice, SavedPrivatelyAndReadBack) {
  base::TempDir tmp("choice");
  const std::string folder = tmp / "config/LumarelByOndrel";
  EXPECT_EQ(LoadChoice(folder), "");
  // The folder does not exist yet, so saving has to create it along with its parent.
  ASSERT_TRUE(SaveChoice(folder, "codex"));
  EXPECT_EQ(LoadChoice(folder), "codex");
  EXPECT_EQ(*base::ReadFile(folder + "/tamsel.json"), R"({"provider":"codex"})");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/tamsel.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Text that does not parse, a list in place of an object and a number in place of a name all
  // read as no choice.
  for (const char* bad : {"not json", "[]", R"({"provider":3})"}) {
    ASSERT_TRUE(base::WriteFile(folder + "/tamsel.json", bad));
    EXPECT_EQ(LoadChoice(folder), "") << bad;
  }
  // No configuration folder: nothing to read, nothing written.
  EXPECT_EQ(LoadChoice(""), "");
  EXPECT_TRUE(SaveChoice("", "codex"));
}

class AccountOps : public ::testing::Test {
 protected:
  std::unique_ptr<App> Make(const std::string& api) {
    AppOptions o = testkit::OptionsUnder(tmp_.path());
    // Left unset, this would make App use the desktop's real secret service.
    o.keychain_backend = keys_;
    o.api_base = api;
    // An empty list differs from an unset function, for which App would build the default
    // providers.
    o.agent_providers = [] { return std::vector<std::shared_ptr<agent::Provider>>(); };
    return std::make_unique<App>(std::move(o));
  }
  void SignedIn() {
    auto [access, refresh] = fake_.IssueTokens();
    // A second Keychain over the same backend, so what it saves is visible to the App's own.
    secure::Keychain k(keys_);
    ASSERT_TRUE(k.SaveTokens({access, refresh, "2099-01-01T00:00:00Z"}));
  }
  base::TempDir tmp_{"account-ops"};
  std::shared_ptr<secure::Backend> keys_ = secure::MemoryBackend();
  cloud::testing::FakeService fake_;
};

TEST_F(AccountOps, AuthWithoutTokensAsksNobody) {
  auto app = Make(fake_.Base());
  auto r = app->Call("Auth", Json::array());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->dump(), R"({"signedIn":false})");
  // The reply alone would not prove this, since a refused refresh also ends as signed out.
  EXPECT_TRUE(fake_.Log().empty());
}

TEST_F(AccountOps, AuthSignedInAndSignedOut) {
  SignedIn();
  auto app = Make(fake_.Base());
  auto in = app->Call("Auth", Json::array());
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->dump(),
            R"({"signedIn":true,"account":{"id":"u-1","name":"Ada Lovelace","email":"ada@example.com",)"
            R"("avatar":"https://example.com/a.png"}})");
  // The service no longer knows the tokens: signed out, and no error.
  fake_.ExpireAccess();
  // Both steps are needed: an expired access token alone could be renewed with the refresh token.
  fake_.Edit([](auto& s) { s.refresh_status = 400; });
  auto out = app->Call("Auth", Json::array());
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->dump(), R"({"signedIn":false})");
}

// An unreachable service says nothing about the tokens, so the answer must be an error and not
// signed out.
TEST_F(AccountOps, AuthOfflineIsAnError) {
  SignedIn();
  // A port that nothing listens on.
  auto app = Make("http://127.0.0.1:1");
  auto r = app->Call("Auth", Json::array());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("127.0.0.1"), std::string::npos) << r.error().Text();
}

TEST_F(AccountOps, AgentOperationsWithoutAProviderSaySo) {
  auto app = Make(fake_.Base());
  // These operations are registered even with no providers, so the page gets this explanation from
  // them.
  for (const char* op : {"AgentStatus", "AgentInstallHelp", "Stop"}) {
    auto r = app->Call(op, Json::array());
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().Text(), kNoAgent) << op;
  }
}

}  // namespace
}  // namespace app
