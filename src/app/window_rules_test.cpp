/*
 * Runs the window's rules against tables of inputs and expected answers, without a window. The
 * tables cover the check an address passes before the system browser gets it, navigations of
 * frames, links and new windows, resize borders, dialog patterns and dropped files. Many rows are
 * near misses, just beyond what is accepted, so a loosened comparison shows up as a failing row.
 */
#include "app/window_rules.h"

#include <gtest/gtest.h>

#include "app/shell.h"
#include "base/gofmt.h"

namespace app {
namespace {

// What reaches the system browser, and why anything else does not.
TEST(ExternalAddresses, OnlyHttpAndHttpsReachTheSystemBrowser) {
  struct Case {
    std::string in;
    std::string want;  // the address opened, or the refusal's reason
    bool ok;
  };
  // These reasons are the part of the message after the quoted input; the loop below adds the
  // rest.
  const std::string other = "only http and https addresses can be opened";
  const std::string control = "the address holds a control character";
  const std::string no_host = "the address names no host";
  const std::string spaced_host = "a host name cannot hold a space";
  // Existing percent signs are left alone, so %20 does not become %2520 and "100% sure" turns into
  // 100%%20sure. Spaces around the address are trimmed, but a line break at its end is refused as
  // a control character. A space before the first slash, question mark or hash falls in the host
  // part, user name included, and is refused instead of escaped.
  const Case cases[] = {
      {"https://example.com", "https://example.com", true},
      {"http://example.com/a?b#c", "http://example.com/a?b#c", true},
      {"HTTPS://Example.com/x", "HTTPS://Example.com/x", true},
      {"https://accounts.example.com/oauth/authorize?code_challenge=x&state=y",
       "https://accounts.example.com/oauth/authorize?code_challenge=x&state=y", true},
      // Spaces in the path, query and fragment are escaped, once.
      {"https://example.com/a b/c d.pdf", "https://example.com/a%20b/c%20d.pdf", true},
      {"https://example.com/search?q=red shoes&x=1 2", "https://example.com/search?q=red%20shoes&x=1%202", true},
      {"https://example.com/a#b c", "https://example.com/a#b%20c", true},
      {"https://example.com?q=a b", "https://example.com?q=a%20b", true},
      {"https://example.com/a%20b c%2Fd", "https://example.com/a%20b%20c%2Fd", true},
      {"https://example.com/100% sure", "https://example.com/100%%20sure", true},
      {"  https://example.com/a b  ", "https://example.com/a%20b", true},
      {"https://exa mple.com", spaced_host, false},
      {"https://user name@example.com/", spaced_host, false},
      {"https://example.com/\n", control, false},
      {"https://example.com/a\tb", control, false},
      {std::string("https://example.com/a\x7f"), control, false},
      {"https://", no_host, false},
      {"http:///x", no_host, false},
      {"https://?q=1", no_host, false},
      {"file:///etc/passwd", other, false},
      {"javascript:alert(1)", other, false},
      {"data:text/html,x", other, false},
      {"lumarel://app/", other, false},
      {"ftp://example.com", other, false},
      {"mailto:a@b.c", other, false},
      {"https:/example.com", other, false},
      {"", other, false},
      {"xdg-open https://example.com", other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = CheckExternalURL(c.in);
    if (c.ok) {
      // A failed assertion ends the whole test, so the next line does not read a value that r does
      // not hold.
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().Text(), "open " + base::Quote(c.in) + ": " + c.want);
    }
  }
  // Written out in full because the loop builds its expectation with base::Quote and would not
  // notice a change in the quoting itself.
  EXPECT_EQ(CheckExternalURL("file:///etc/passwd").error().Text(),
            "open \"file:///etc/passwd\": only http and https addresses can be opened");
}

TEST(Navigation, OwnPagesAndPosterFramesLoadWebLinksOpenOutside) {
  struct Case {
    const char* uri;
    bool new_window;
    bool clicked;
    Navigation want;
  };
  using N = Navigation;
  const Case cases[] = {
      {"lumarel://app/home", false, false, N::kAllow},
      {"lumarel://app", false, false, N::kAllow},
      {"lumarel://app/lumarel?p=1", false, true, N::kAllow},
      {"about:blank", false, false, N::kAllow},
      {"about:srcdoc", false, false, N::kAllow},
      // Frames load the tool server's own origin only; a poster may steer
      // its frame anywhere, so other services of this machine are refused.
      {"http://127.0.0.1:41234/t/abc/live/key/d_01", false, false, N::kAllow},
      {"HTTP://127.0.0.1:41234/t/abc/live/key/d_01", false, false, N::kAllow},
      {"http://127.0.0.1:41234?x", false, false, N::kAllow},
      {"http://127.0.0.1:47811/selfnav", false, false, N::kRefuse},
      {"http://127.0.0.1:47811/selfnav", false, true, N::kRefuse},
      {"http://127.0.0.1:47811/selfnav", true, true, N::kRefuse},
      {"http://127.0.0.1:41234/t/abc/live/key/d_01", true, false, N::kRefuse},
      {"http://127.0.0.1:412345/x", false, false, N::kRefuse},
      {"http://127.0.0.1/x", false, false, N::kRefuse},
      {"https://127.0.0.1:41234/x", false, false, N::kRefuse},
      {"http://localhost:41234/x", false, false, N::kRefuse},
      {"http://localhost:8080/x", false, false, N::kRefuse},
      {"http://[::1]:9/x", false, false, N::kRefuse},
      {"http://127.0.0.1.evil.com/x", false, false, N::kRefuse},
      {"http://user@127.0.0.1/x", false, false, N::kRefuse},
      {"https://example.com/", false, false, N::kRefuse},
      {"https://example.com/", false, true, N::kOpenOutside},
      {"https://example.com/", true, false, N::kOpenOutside},
      {"lumarel://app/home", true, true, N::kRefuse},
      {"lumarel://other/x", false, false, N::kRefuse},
      {"lumarel://apps/x", false, false, N::kRefuse},
      {"file:///etc/passwd", false, true, N::kRefuse},
      {"file:///etc/passwd", true, true, N::kRefuse},
      {"data:text/html,<script>1</script>", false, false, N::kRefuse},
      {"javascript:alert(1)", false, true, N::kRefuse},
      {"blob:lumarel://app/1234", false, false, N::kRefuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeNavigation(c.uri, c.new_window, c.clicked, "http://127.0.0.1:41234"), c.want)
        << c.uri << " new_window=" << c.new_window << " clicked=" << c.clicked;
  }
  // Before the tool server runs, no address of it loads.
  EXPECT_EQ(JudgeNavigation("http://127.0.0.1:41234/t/abc/live/key/d_01", false, false, ""), N::kRefuse);
  EXPECT_TRUE(TopLevelAllowed("lumarel://app/home"));
  EXPECT_FALSE(TopLevelAllowed("http://127.0.0.1:41234/t/abc/live/key/d_01"));
  EXPECT_FALSE(TopLevelAllowed("lumarel://application/"));
}

TEST(ResizeBorder, CornersFirstThenSidesNothingInside) {
  struct Case {
    double x, y;
    std::optional<Edge> want;
  };
  // The window is 1440 x 900 with the default border of 6, so the borders are x < 6, x >= 1434, y
  // < 6 and y >= 894. The points at -1 and 1440 lie outside the window and give nothing, although
  // the border comparison alone would call them west and east.
  const Case cases[] = {
      {0, 0, Edge::kNorthWest},     {5.9, 5.9, Edge::kNorthWest}, {1439, 0, Edge::kNorthEast},
      {0, 899, Edge::kSouthWest},   {1439, 899, Edge::kSouthEast}, {700, 0, Edge::kNorth},
      {700, 899, Edge::kSouth},     {0, 450, Edge::kWest},         {1434, 450, Edge::kEast},
      {6, 6, std::nullopt},         {1433.9, 450, std::nullopt},   {700, 450, std::nullopt},
      {-1, 450, std::nullopt},      {1440, 450, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HitEdge(c.x, c.y, 1440, 900), c.want) << c.x << "," << c.y;
  EXPECT_EQ(HitEdge(1, 1, 0, 0), std::nullopt);
}

TEST(OpenDialog, FiltersMatchWithoutRegardToCase) {
  EXPECT_EQ(FilterPatterns("*.png;*.jpg;*.jpeg;*.webp;*.gif;*.svg"),
            (std::vector<std::string>{"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[wW][eE][bB][pP]",
                                      "*.[gG][iI][fF]", "*.[sS][vV][gG]"}));
  // The blank after the semicolon is dropped, and the digit 2 has no case, so it stays as it is.
  EXPECT_EQ(FilterPatterns("*.woff2; *.TTF"), (std::vector<std::string>{"*.[wW][oO][fF][fF]2", "*.[tT][tT][fF]"}));
  // "All files" keeps the files without a dot in their names.
  EXPECT_EQ(FilterPatterns("*.*"), (std::vector<std::string>{"*"}));
  // An empty filter gives no pattern at all, neither an empty one nor the catch-all.
  EXPECT_EQ(FilterPatterns(""), (std::vector<std::string>{}));
}

TEST(FileDrop, OnlyLocalFilesBecomePaths) {
  // Three of the seven are kept, in their order. Another scheme, another host, a decoded NUL and a
  // broken escape each drop their own item without affecting the rest. FILE is matched without
  // regard to case, while Caps.png keeps its capital.
  EXPECT_EQ(DroppedPaths({"file:///home/a/My%20photo%20%231.png", "file://localhost/tmp/x.png",
                          "https://example.com/x.png", "file://otherhost/x.png", "file:///a%00b", "file:///%zz",
                          "FILE:///Caps.png"}),
            (std::vector<std::string>{"/home/a/My photo #1.png", "/tmp/x.png", "/Caps.png"}));
}

}  // namespace
}  // namespace app
