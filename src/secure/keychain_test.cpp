#include "secure/keychain.h"

#include <gtest/gtest.h>

namespace secure {
namespace {

TEST(Tokens, StoredForm) {
  struct Case {
    Tokens in;
    std::string want;
  } cases[] = {
      {{"a1", "", ""}, R"({"access":"a1"})"},
      {{"", "", ""}, R"({"access":""})"},
      {{"a1", "r1", "2026-01-31T09:30:00Z"}, R"({"access":"a1","refresh":"r1","expiry":"2026-01-31T09:30:00Z"})"},
      {{"a1", "", "2026-01-31T09:30:00Z"}, R"({"access":"a1","expiry":"2026-01-31T09:30:00Z"})"},
      {{"a<b>&\"", "r", ""}, R"({"access":"a\u003cb\u003e\u0026\"","refresh":"r"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeTokens(c.in), c.want);
    auto back = DecodeTokens(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.in) << c.want;
  }
}

TEST(Tokens, ReadingStoredText) {
  struct Case {
    std::string text;
    bool ok;
    Tokens want;
  } cases[] = {
      {R"({"refresh":"r","access":"a","other":[1]})", true, {"a", "r", ""}},
      {R"({"access":null,"refresh":"r"})", true, {"", "r", ""}},
      {R"({})", true, {}},
      {R"({"access":5})", false, {}},
      {R"(["a"])", false, {}},
      {R"({"access":"a")", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto t = DecodeTokens(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (t && c.ok) {
      EXPECT_EQ(*t, c.want) << c.text;
    }
  }
}

TEST(Keychain, ItemsAndNames) {
  auto mem = MemoryBackend();
  Keychain k(mem);
  EXPECT_EQ(k.Service(), "lumarel-by-ondrel");

  // Nothing stored: clearing succeeds, loading is the not-found error.
  EXPECT_TRUE(k.ClearTokens());
  auto none = k.LoadTokens();
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotFound));
  EXPECT_TRUE(base::Is(k.Get("openai-api-key").error(), ErrNotFound));
  EXPECT_TRUE(k.Delete("openai-api-key"));

  ASSERT_TRUE(k.SaveTokens({"a1", "", ""}));
  EXPECT_EQ(*mem->Lookup("lumarel-by-ondrel", "tokens"), R"({"access":"a1"})");
  ASSERT_TRUE(k.SaveTokens({"a2", "r2", ""}));
  EXPECT_EQ(*k.LoadTokens(), (Tokens{"a2", "r2", ""}));
  ASSERT_TRUE(k.ClearTokens());
  EXPECT_FALSE(mem->Lookup("lumarel-by-ondrel", "tokens"));

  // A user prefix files every item as "<user>:<name>".
  Keychain alice(mem, kService, "alice");
  ASSERT_TRUE(alice.SaveTokens({"a", "", ""}));
  EXPECT_TRUE(mem->Lookup("lumarel-by-ondrel", "alice:tokens"));
  EXPECT_FALSE(mem->Lookup("lumarel-by-ondrel", "tokens"));
  EXPECT_TRUE(base::Is(k.LoadTokens().error(), ErrNotFound));
}

TEST(Keychain, RefusesWhatTheStoreWouldNotKeepExactly) {
  auto mem = MemoryBackend();
  Keychain k(mem);
  for (std::string bad : {std::string("a\0b", 3), std::string("\xff\xfe"), std::string("caf\xc3")}) {
    auto r = k.Set("anthropic-api-key", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "keychain: the value is not valid UTF-8 text");
  }
  EXPECT_FALSE(k.Set(std::string("a\0b", 3), "v"));
  EXPECT_TRUE(base::Is(k.Get("anthropic-api-key").error(), ErrNotFound));
  ASSERT_TRUE(k.Set("anthropic-api-key", "sk-ant-é ✓"));
  EXPECT_EQ(*k.Get("anthropic-api-key"), "sk-ant-é ✓");
}

// Failures other than "not found" reach the caller unchanged.
TEST(Keychain, StoreFailuresPassThrough) {
  struct Broken : Backend {
    base::Result<void> Store(const std::string&, const std::string&, const std::string&,
                             const std::string&) override {
      return base::Fail(ErrUnavailable);
    }
    base::Result<std::string> Lookup(const std::string&, const std::string&) override {
      return base::Fail(std::string("keychain: locked"));
    }
    base::Result<void> Remove(const std::string&, const std::string&) override {
      return base::Fail(std::string("keychain: locked"));
    }
  };
  Keychain k(std::make_shared<Broken>());
  EXPECT_TRUE(base::Is(k.SaveTokens({"a", "", ""}).error(), ErrUnavailable));
  EXPECT_EQ(k.LoadTokens().error().Text(), "keychain: locked");
  EXPECT_EQ(k.ClearTokens().error().Text(), "keychain: locked");
  EXPECT_EQ(k.Delete("openai-api-key").error().Text(), "keychain: locked");
}

}  // namespace
}  // namespace secure
