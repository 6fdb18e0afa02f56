/*
 * Checks the bridge's text handling without a window: the form of the secret, which posted texts
 * decode to a message, how answers are written as replies, and how values are placed in the page
 * script. The tests share no state and call the bridge functions directly, comparing whole strings
 * where the exact text matters.
 */
#include "app/bridge.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Bridge, SecretsAreLongAndNewEachRun) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; i++) {
    std::string s = NewSecret();
    // Two hexadecimal digits for each of the 32 random bytes give 64 characters.
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Bridge, OnlyMessagesWithTheSecretAreTaken) {
  const std::string secret(64, 'a');
  struct Case {
    std::string text;
    bool taken;
  };
  const std::string n = "\"n\":\"" + secret + "\"";
  // The wrong secrets are one character short, one too long, and of equal length but different, so
  // neither a prefix match nor a length check alone would pass. The others have a wrong type, lack
  // a field or are no object.
  const Case cases[] = {
      {"{" + n + ",\"op\":\"Echo\",\"args\":[1]}", true},
      {"{" + n + ",\"op\":\"Echo\"}", true},
      {"{\"op\":\"Echo\",\"args\":[1]}", false},
      {"{\"n\":\"" + secret.substr(1) + "\",\"op\":\"Echo\"}", false},
      {"{\"n\":\"" + secret + "b\",\"op\":\"Echo\"}", false},
      {"{\"n\":\"" + std::string(64, 'b') + "\",\"op\":\"Echo\"}", false},
      {"{\"n\":42,\"op\":\"Echo\"}", false},
      {"{" + n + ",\"op\":7}", false},
      {"{" + n + "}", false},
      {"[\"" + secret + "\",\"Echo\"]", false},
      {"not json " + secret, false},
  };
  for (const Case& c : cases) {
    auto m = DecodeMessage(c.text, secret);
    EXPECT_EQ(m.has_value(), c.taken) << c.text;
  }
  auto m = DecodeMessage("{" + n + ",\"op\":\"Echo\"}", secret);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->op, "Echo");
  // A message without args decodes to an empty list, so callers can index by list size without a
  // null check.
  EXPECT_EQ(m->args, base::Json::array());
  // Whole numbers stay whole numbers for the registry's checks.
  m = DecodeMessage("{" + n + ",\"op\":\"Count\",\"args\":[9007199254740993]}", secret);
  ASSERT_TRUE(m);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; read as floating point it would
  // become 9007199254740992.
  EXPECT_TRUE(m->args[0].is_number_integer());
}

TEST(Bridge, RepliesCarryTheResultOrTheErrorText) {
  EXPECT_EQ(EncodeReply(base::OrderedJson::parse(R"({"b":1,"a":[]})")), R"({"ok":true,"result":{"b":1,"a":[]}})");
  EXPECT_EQ(EncodeReply(base::OrderedJson()), R"({"ok":true,"result":null})");
  // The expected text is a raw string, so it holds the escapes themselves: angle brackets and the
  // line separator U+2028 leave as backslash sequences.
  EXPECT_EQ(EncodeReply(base::OrderedJson("</script>\u2028")), R"({"ok":true,"result":"\u003c/script\u003e\u2028"})");
  EXPECT_EQ(EncodeReply(base::Fail(std::string("That \"name\" is taken.\n"))),
            R"({"ok":false,"error":"That \"name\" is taken.\n"})");
  // A result the writer cannot write becomes an error, never a broken reply.
  std::string bad = EncodeReply(base::OrderedJson(std::nan("")));
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(bad.rfind("{\"ok\":false,\"error\":", 0), 0u) << bad;
  EXPECT_TRUE(base::ParseJSON(bad));
}

TEST(Bridge, TheScriptHoldsTheSecretAsData) {
  std::string s = BridgeScript("ab\"</script>", "  const post = () => null;\n  const listen = () => {};\n");
  // The quote must be escaped or it would end the string constant early, and the angle brackets or
  // they could close a script element.
  EXPECT_NE(s.find("const secret = \"ab\\\"\\u003c/script\\u003e\";"), std::string::npos);
  EXPECT_NE(s.find("  const post = () => null;\n"), std::string::npos);
  EXPECT_EQ(s.find("@TRANSPORT@"), std::string::npos);
  EXPECT_EQ(s.find("@SECRET@"), std::string::npos);
}

}  // namespace
}  // namespace app
