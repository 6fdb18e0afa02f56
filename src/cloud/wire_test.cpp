/*
 * Pins the exact output of the text helpers for addresses: escaping of single values and whole
 * forms, and removal of queries, fragments and user info from error texts. The tests walk tables
 * of inputs and expected results, and a failing row prints its input.
 */
#include "cloud/wire.h"

#include <gtest/gtest.h>

namespace cloud::wire {
namespace {

TEST(Wire, QueryEscapeAsGo) {
  // Outputs of Go's url.QueryEscape.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"red bicycle", "red+bicycle"},
      {"unsplash:a/b?c&d=e#f", "unsplash%3Aa%2Fb%3Fc%26d%3De%23f"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"caf\xc3\xa9+%", "caf%C3%A9%2B%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.want) << c.in;
  // Fields come out sorted by name, and an empty value keeps its name and '='.
  EXPECT_EQ(FormEncode({{"q", "a b"}, {"n", "3"}, {"orientation", ""}}), "n=3&orientation=&q=a+b");
}

TEST(Wire, ErrorTextsLoseQueriesAndUserInfo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(redirect to "https://evil.example/cb?code=abc&state=s" refused)",
       R"(redirect to "https://evil.example/cb" refused)"},
      {R"(Get "https://u:pw@api.example:8443/a/b?key=k#frag": timeout)", R"(Get "https://api.example:8443/a/b": timeout)"},
      {"no address here", "no address here"},
      {"two http://a.example?x=1 and https://b.example/p#t", "two http://a.example and https://b.example/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutQueries(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace cloud::wire
