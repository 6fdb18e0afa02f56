#include "photos/address.h"

#include <gtest/gtest.h>

namespace photos {
namespace {

TEST(PhotoAddress, EscapesAsGoDoes) {
  struct Case {
    std::string in, query, path;
  };
  // Expected texts are Go's url.QueryEscape and url.PathEscape outputs.
  const Case cases[] = {
      {"red vintage bicycle", "red+vintage+bicycle", "red%20vintage%20bicycle"},
      {"café & tea/50%+", "caf%C3%A9+%26+tea%2F50%25%2B", "caf%C3%A9%20&%20tea%2F50%25+"},
      {"a~b_c.d-e09", "a~b_c.d-e09", "a~b_c.d-e09"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
      {"x;y,z?#", "x%3By%2Cz%3F%23", "x%3By%2Cz%3F%23"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
  EXPECT_EQ(FormEncode({{"q", "red bicycle"}, {"orientation", ""}, {"n", "3"}}), "n=3&orientation=&q=red+bicycle");
}

TEST(PhotoAddress, DownloadNoticeHostMustBeTheApiHostExactly) {
  struct Case {
    std::string url;
    bool same;
  };
  const std::string base = "https://api.unsplash.com";
  const Case cases[] = {
      {"https://api.unsplash.com/photos/x/download?ixid=M3w", true},
      {"https://API.Unsplash.com/photos/x/download", true},
      {"https://api.unsplash.com:443/photos/x", true},
      {"http://api.unsplash.com/photos/x", false},
      {"https://api.unsplash.com:8443/photos/x", false},
      {"https://api.unsplash.com.evil.example/photos/x", false},
      {"https://evil.example/?u=https://api.unsplash.com", false},
      {"https://api.unsplash.com@evil.example/x", false},
      {"https://evil.example#@api.unsplash.com", false},
      {"https://user@api.unsplash.com/x", false},
      {"https://api.unsplash.com\\@evil.example/", false},
      {"https://api.unsplash.com%2f@evil.example/", false},
      {"https://api.unsplash.com /x", false},
      {"//api.unsplash.com/x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.url, base), c.same) << c.url;

  EXPECT_TRUE(SameOrigin("http://127.0.0.1:8080/photos/x", "http://127.0.0.1:8080"));
  EXPECT_FALSE(SameOrigin("http://127.0.0.1:8081/photos/x", "http://127.0.0.1:8080"));
  EXPECT_FALSE(SameOrigin("http://localhost:8080/photos/x", "http://127.0.0.1:8080"));
  EXPECT_TRUE(SameOrigin("http://[::1]:8080/x", "http://[::1]:8080"));
}

TEST(PhotoAddress, ErrorTextsKeepOnlyHosts) {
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

TEST(PhotoAddress, ParsesHostWithPortAndWithoutUserInfo) {
  auto a = ParseAddress("HTTPS://me:pw@Images.Example:8443/p?q#f");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "Images.Example:8443");
  EXPECT_TRUE(a->user_info);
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
}  // namespace photos
