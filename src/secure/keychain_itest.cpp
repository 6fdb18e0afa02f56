// The keychain against a real Secret Service (gnome-keyring on a private
// session bus), with secret-tool as the independent reader and writer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/process.h"
#include "secure/keychain.h"
#include "secure/test_session.h"

namespace secure {
namespace {

class OnSecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = testing::SessionBus::Start(true);
    ASSERT_TRUE(s) << s.error().Text();
    bus_ = std::move(*s);
  }
  static void TearDownTestSuite() { bus_.reset(); }

  // secret-tool ARGS...: its exit code and standard output.
  static std::pair<int, std::string> Tool(std::vector<std::string> args, std::string input = "") {
    base::SpawnOptions o;
    o.argv = {"secret-tool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = bus_->Env();
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    auto r = base::Run(base::Context(), o, 1 << 20, input);
    if (!r) return {-1, r.error().Text()};
    return {r->exit.code, r->out};
  }

  static inline std::unique_ptr<testing::SessionBus> bus_;
};

TEST_F(OnSecretService, TokensAreReadBackBySecretTool) {
  Keychain k(SecretService());
  ASSERT_TRUE(k.SaveTokens({"acc-1", "ref-1", "2026-01-31T09:30:00Z"}));
  auto [code, out] = Tool({"lookup", "service", "lumarel-by-ondrel", "account", "tokens"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, R"({"access":"acc-1","refresh":"ref-1","expiry":"2026-01-31T09:30:00Z"})");
  EXPECT_EQ(*k.LoadTokens(), (Tokens{"acc-1", "ref-1", "2026-01-31T09:30:00Z"}));

  // Replacing keeps one item.
  ASSERT_TRUE(k.SaveTokens({"acc-2", "", ""}));
  EXPECT_EQ(Tool({"lookup", "service", "lumarel-by-ondrel", "account", "tokens"}).second, R"({"access":"acc-2"})");

  ASSERT_TRUE(k.ClearTokens());
  EXPECT_EQ(Tool({"lookup", "service", "lumarel-by-ondrel", "account", "tokens"}).first, 1);
  EXPECT_TRUE(base::Is(k.LoadTokens().error(), ErrNotFound));
  EXPECT_TRUE(k.ClearTokens());
}

TEST_F(OnSecretService, ItemsWrittenBySecretToolAreReadAndReplaced) {
  Keychain k(SecretService());
  const std::string key = "sk-ant-api03-\xc3\xa9-key";
  ASSERT_EQ(Tool({"store", "--label=x", "service", "lumarel-by-ondrel", "account", "anthropic-api-key"}, key).first, 0);
  EXPECT_EQ(*k.Get("anthropic-api-key"), key);

  ASSERT_TRUE(k.Set("anthropic-api-key", "sk-2"));
  auto [code, listing] =
      Tool({"search", "--all", "service", "lumarel-by-ondrel", "account", "anthropic-api-key"});
  EXPECT_EQ(code, 0);
  size_t items = 0;
  for (size_t at = listing.find("\n["); at != std::string::npos; at = listing.find("\n[", at + 1)) ++items;
  if (listing.starts_with("[")) ++items;
  EXPECT_EQ(items, 1u) << listing;
  EXPECT_EQ(*k.Get("anthropic-api-key"), "sk-2");

  ASSERT_TRUE(k.Delete("anthropic-api-key"));
  EXPECT_EQ(Tool({"lookup", "service", "lumarel-by-ondrel", "account", "anthropic-api-key"}).first, 1);
  EXPECT_TRUE(base::Is(k.Get("anthropic-api-key").error(), ErrNotFound));
  EXPECT_TRUE(k.Delete("anthropic-api-key"));
}

TEST_F(OnSecretService, UserPrefixAndOtherServicesStayApart) {
  Keychain alice(SecretService(), kService, "alice");
  ASSERT_TRUE(alice.SaveTokens({"alice-token", "", ""}));
  EXPECT_EQ(Tool({"lookup", "service", "lumarel-by-ondrel", "account", "alice:tokens"}).second,
            R"({"access":"alice-token"})");
  Keychain plain(SecretService());
  EXPECT_TRUE(base::Is(plain.LoadTokens().error(), ErrNotFound));
  Keychain other(SecretService(), "another-app");
  ASSERT_TRUE(other.Set("openai-api-key", "theirs"));
  EXPECT_TRUE(base::Is(plain.Get("openai-api-key").error(), ErrNotFound));
  ASSERT_TRUE(alice.ClearTokens());
  ASSERT_TRUE(other.Delete("openai-api-key"));
}

TEST_F(OnSecretService, ConcurrentSavesEachLeaveAWholeValue) {
  Keychain k(SecretService());
  std::vector<std::thread> threads;
  std::vector<bool> ok(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] { ok[i] = k.SaveTokens({"a" + std::to_string(i), "r", ""}).has_value(); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ok[i]) << i;
  auto t = k.LoadTokens();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access.size(), 2u);
  EXPECT_EQ(t->refresh, "r");
  ASSERT_TRUE(k.ClearTokens());
}

// Each case runs in a fresh process (a process keeps its first session bus).
class WithoutSecretService : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // True when every operation answers ErrUnavailable.
  static bool AllUnavailable() {
    Keychain k(SecretService());
    return base::Is(k.Set("openai-api-key", "v").error(), ErrUnavailable) &&
           base::Is(k.Get("openai-api-key").error(), ErrUnavailable) &&
           base::Is(k.Delete("openai-api-key").error(), ErrUnavailable) &&
           base::Is(k.LoadTokens().error(), ErrUnavailable) && base::Is(k.SaveTokens({"a", "", ""}).error(), ErrUnavailable);
  }
};

TEST_F(WithoutSecretService, BusWithoutKeyring) {
  EXPECT_EXIT(
      {
        auto s = testing::SessionBus::Start(false);
        bool ok = s && AllUnavailable();
        if (s) s->reset();  // std::exit skips destructors: stop the bus here
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WithoutSecretService, NoSessionBusAtAll) {
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumarel-test-bus", 1);
        std::exit(AllUnavailable() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace secure
