// Sign-in end to end with real peers: Debian's chromium plays the person's
// browser (it follows the authorisation redirect to our callback page) and
// the tokens land in a real Secret Service, read back with secret-tool.
#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "cloud/client.h"
#include "cloud/fake_service_testing.h"
#include "secure/keychain.h"
#include "secure/test_session.h"

namespace cloud {
namespace {

// Tries the two program names in order and returns the first path found. An empty string means
// neither was found, and the test turns that into a failure, not a skip.
std::string Chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto p = base::LookPath(name)) return *p;
  }
  return "";
}

// The suite shares one session bus through the static bus_. SecretTool runs with that bus's
// environment, so it reads back what was stored there.
class SignInWithPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = secure::testing::SessionBus::Start(true);
    ASSERT_TRUE(s) << s.error().Text();
    bus_ = std::move(*s);
  }
  static void TearDownTestSuite() { bus_.reset(); }

  // A run that fails to give a result yields -1 and the error's text, so the caller can tell it
  // from an exit code of secret-tool itself.
  std::pair<int, std::string> SecretTool(std::vector<std::string> args) {
    base::SpawnOptions o;
    o.argv = {"secret-tool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = bus_->Env();
    o.pipe_stdout = true;
    auto r = base::Run(base::Context(), o, 1 << 20);
    if (!r) return {-1, r.error().Text()};
    return {r->exit.code, r->out};
  }

  static inline std::unique_ptr<secure::testing::SessionBus> bus_;
};

TEST_F(SignInWithPeers, ChromiumSignsInAndTheKeychainKeepsTheTokens) {
  const std::string chromium = Chromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed";
  // Declared ahead of the browser thread, which uses the directory by reference, so it is still
  // there while chromium runs.
  base::TempDir profile("signin-chromium");

  testing::FakeService fake;
  Options o;
  o.base = fake.Base();
  o.store = secure::New();
  // The page's font stylesheets stay on this computer: the test needs no
  // network.
  o.font_switzer = fake.Base() + "/fonts/switzer.css";
  o.font_switzer_origin = fake.Base();
  o.font_headline = fake.Base() + "/fonts/headline.css";
  // Written on the browser thread and read only after the join below, so it needs no lock.
  std::string dom;
  std::thread browser;
  o.open_browser = [&](const std::string& url) -> base::Result<void> {
    // Chromium runs on a thread of its own so that the opener can return to SignIn while the page
    // is still loading. The address is copied because the parameter may be gone by the time the
    // thread reads it.
    browser = std::thread([&, url] {
      base::SpawnOptions s;
      s.argv = {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--user-data-dir=" + profile.path(), "--dump-dom", url};
      s.pipe_stdout = true;
      auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(2)), s, 4 << 20);
      if (r) dom = r->out;
    });
    return {};
  };
  Client client(std::move(o));
  auto ctx = base::Context::WithTimeout(base::Context(), std::chrono::minutes(2));
  auto account = client.SignIn(ctx);
  // This join comes before the first fatal assertion after the thread starts: such an assertion
  // returns from the test, and destroying a joinable std::thread ends the process.
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(account) << account.error().Text();
  EXPECT_EQ(account->name, "Ada Lovelace");
  EXPECT_TRUE(fake.Faults().empty()) << fake.Faults()[0];
  EXPECT_NE(dom.find("You're signed in"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Head back to Lumarel. You can close this tab."), std::string::npos);

  auto [code, stored] = SecretTool({"lookup", "service", "lumarel-by-ondrel", "account", "tokens"});
  ASSERT_EQ(code, 0);
  auto tokens = secure::DecodeTokens(stored);
  ASSERT_TRUE(tokens) << stored;
  EXPECT_TRUE(tokens->access.starts_with("at-")) << stored;
  EXPECT_TRUE(tokens->refresh.starts_with("rt-")) << stored;
  // Twenty characters is a UTC time to the second, such as 2026-01-31T09:30:00Z.
  EXPECT_EQ(tokens->expiry.size(), 20u) << stored;

  // Signed in through the keychain: a stale access token is renewed and
  // the new one stored.
  fake.ExpireAccess();
  ASSERT_TRUE(client.Me(base::Context()));
  auto renewed = secure::DecodeTokens(SecretTool({"lookup", "service", "lumarel-by-ondrel", "account", "tokens"}).second);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->access, tokens->access);
  EXPECT_EQ(fake.Refreshes(), 1);

  ASSERT_TRUE(client.SignOut());
  // secret-tool exits with 1 when a lookup finds nothing, so the entry is gone from the keyring
  // itself and not just from the client's memory.
  EXPECT_EQ(SecretTool({"lookup", "service", "lumarel-by-ondrel", "account", "tokens"}).first, 1);
  EXPECT_EQ(fake.Count("/lumarel/v1/auth/desktop/revoke"), 1);
  EXPECT_TRUE(base::Is(client.Me(base::Context()).error(), ErrSignedOut));
}

}  // namespace
}  // namespace cloud
