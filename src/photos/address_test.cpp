/*
 * Checks SameOrigin against a table of addresses that should or should not match one https base,
 * then against loopback bases with written ports.
 */
#include "photos/address.h"

#include <gtest/gtest.h>

namespace photos {
namespace {

TEST(PhotoAddress, DownloadNoticeHostMustBeTheApiHostExactly) {
  struct Case {
    std::string url;
    bool same;
  };
  // The base has no port, so the rows with :443 and in capitals match only after both sides are
  // brought to one form.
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
  // c.url is printed on failure, since every row shares this one line.
  for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.url, base), c.same) << c.url;

  EXPECT_TRUE(SameOrigin("http://127.0.0.1:8080/photos/x", "http://127.0.0.1:8080"));
  EXPECT_FALSE(SameOrigin("http://127.0.0.1:8081/photos/x", "http://127.0.0.1:8080"));
  EXPECT_FALSE(SameOrigin("http://localhost:8080/photos/x", "http://127.0.0.1:8080"));
  EXPECT_TRUE(SameOrigin("http://[::1]:8080/x", "http://[::1]:8080"));
}

}  // namespace
}  // namespace photos
