/*
 * Table-driven checks of the escapers, the unescapers and the two address readers. Most rows feed
 * one input through related functions, and the table loops print that input with a failure so the
 * row can be found. The functions keep no state, so neither rows nor tests depend on their order.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Url, EscapesAsGoDoes) {
  struct Case {
    std::string in, query, path, file;
  };
  // query and path are Go's url.QueryEscape and url.PathEscape outputs. A
  // file address keeps "/" (it is a whole path, not one segment) and escapes
  // the sub-delimiters a segment may keep, so it never carries "'" "," or
  // "[" into the text it is quoted in.
  const Case cases[] = {
      {"red vintage bicycle", "red+vintage+bicycle", "red%20vintage%20bicycle", "red%20vintage%20bicycle"},
      {"café & tea/50%+", "caf%C3%A9+%26+tea%2F50%25%2B", "caf%C3%A9%20&%20tea%2F50%25+",
       "caf%C3%A9%20%26%20tea/50%25%2B"},
      {"a~b_c.d-e09", "a~b_c.d-e09", "a~b_c.d-e09", "a~b_c.d-e09"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"x;y,z?#", "x%3By%2Cz%3F%23", "x%3By%2Cz%3F%23", "x%3By%2Cz%3F%23"},
      {"/home/me/It's [1].png", "%2Fhome%2Fme%2FIt%27s+%5B1%5D.png", "%2Fhome%2Fme%2FIt%27s%20%5B1%5D.png",
       "/home/me/It%27s%20%5B1%5D.png"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF", "%00%7F%FF"},
      {"", "", "", ""},
  };
  // The row with the NUL byte gives its length explicitly, as a string made from the bare literal
  // would end at the NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(FileURI(c.in), "file://" + c.file) << c.in;
    // Each escape reads back as what went in.
    EXPECT_EQ(QueryUnescape(c.query), c.in) << c.in;
    // Comparing an optional with a string also fails on nullopt, so no separate has_value check is
    // needed.
    EXPECT_EQ(PathUnescape(c.path), c.in) << c.in;
    EXPECT_EQ(PathUnescape(c.file), c.in) << c.in;
  }
  // The map sorts its keys, so n comes first although q is listed first, and an empty value keeps
  // its "=".
  EXPECT_EQ(FormEncode({{"q", "red bicycle"}, {"orientation", ""}, {"n", "3"}}), "n=3&orientation=&q=red+bicycle");
  EXPECT_EQ(FormEncode({}), "");
}

TEST(Url, UnescapeRefusesMalformedEscapes) {
  struct Case {
    std::string in;
    std::optional<std::string> path, query;
  };
  // "%%41" fails at its first percent sign, because the second one isn't a hex digit. %6a and %6A
  // both give 106, "j".
  const Case cases[] = {
      {"a+b%20c", "a+b c", "a b c"},
      {"%41%6a%6A", "Ajj", "Ajj"},
      {"%", std::nullopt, std::nullopt},
      {"%4", std::nullopt, std::nullopt},
      {"x%zz", std::nullopt, std::nullopt},
      {"%%41", std::nullopt, std::nullopt},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUnescape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryUnescape(c.in), c.query) << c.in;
  }
}

TEST(Url, ParseQueryKeepsTheFirstOfEachKeyAndDropsMalformedPairs) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string raw;
    Map want;
  };
  // Only the first "=" splits a pair, so "v=w" stays whole. A semicolon drops everything up to the
  // next "&", here both semi and x.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=two+words&c=%26", {{"a", "1"}, {"b", "two words"}, {"c", "&"}}},
      {"a=1&a=2", {{"a", "1"}}},
      {"flag&&x=", {{"flag", ""}, {"x", ""}}},
      {"bad=%zz&ok=1", {{"ok", "1"}}},
      {"semi=1;x=2&ok=1", {{"ok", "1"}}},
      {"k%20ey=v=w", {{"k ey", "v=w"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQuery(c.raw), c.want) << c.raw;
}

TEST(Url, ErrorTextsKeepOnlyHosts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(Get "https://pixabay.com/api/?key=SECRET&q=x": timed out)", R"(Get "https://pixabay.com": timed out)"},
      {R"(redirect to "file:///etc/passwd?x=1" refused)", R"(redirect to "file://" refused)"},
      {"at https://u:pw@host.example:81/a?b c", "at https://host.example:81 c"},
      {"two http://a.example/x?k=1 and https://b.example/y", "two http://a.example and https://b.example"},
      {"no address here", "no address here"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostsOnly(c.in), c.out) << c.in;
}

TEST(Url, ParsesHostWithPortAndWithoutUserInfo) {
  auto a = ParseAddress("HTTPS://me:pw@Images.Example:8443/p?q#f");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "Images.Example:8443");
  EXPECT_TRUE(a->user_info);
  // The first two have no "://", the third starts its scheme with a digit, the next two hold a
  // blank or line break, and the last has no scheme.
  for (const char* bad : {"", "/relative/path", "1http://a/", "http://a b/", "http://a\n/", "://a/"}) {
    EXPECT_FALSE(ParseAddress(bad).has_value()) << bad;
  }
  for (const char* hostless : {"http://", "http:///x", "file:///etc/passwd", "http://user@/x"}) {
    auto h = ParseAddress(hostless);
    ASSERT_TRUE(h.has_value()) << hostless;
    EXPECT_EQ(h->host, "") << hostless;
  }
}

}  // namespace
}  // namespace base
