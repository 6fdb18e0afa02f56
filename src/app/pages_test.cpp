/*
 * Checks how request paths map to bundle files, which content types they get, and which requests
 * reach the fallback. The tests use small file lists built in the program, so the outcome does not
 * depend on the real bundle. Two bundles matter: kFS has no "404.html", so a missing page goes on
 * to the fallback, while the second ServePage test has one and expects it as the answer. The
 * fallbacks record what reaches them, which shows the routing as well as the response.
 */
#include "app/pages.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Sorted by path, as the embed tool writes them.
const base::EmbeddedFile kFiles[] = {
    {"_next/static/chunks/main-1a2b.js", "chunk"},
    {"docs/index.html", "docs"},
    {"fonts/vorlin/Switzer-400.woff2", "font"},
    {"home.html", "home page"},
    {"index.html", "start page"},
    {"lumarel.html", "design page"},
    {"lumarel.txt", "payload"},
    {"site.webmanifest", "{}"},
};
const base::EmbeddedFS kFS(kFiles, std::size(kFiles));

TEST(PageFiles, OpensByThePageRule) {
  PageFiles pages(kFS);
  struct Case {
    const char* path;
    const char* want;  // file name, or "" for none
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/home", "home.html"},
      {"/home/", "home.html"},
      {"/home.html", "home.html"},
      {"/lumarel", "lumarel.html"},  // the .html page wins over "lumarel.txt"
      {"/lumarel.txt", "lumarel.txt"},
      {"/_next/static/chunks/main-1a2b.js", "_next/static/chunks/main-1a2b.js"},
      {"/fonts/vorlin/Switzer-400.woff2", "fonts/vorlin/Switzer-400.woff2"},
      {"/docs", "docs/index.html"},
      {"/settings", ""},
      {"/files/p 1/assets/x.png", ""},
      {"/home.htm", ""},
  };
  for (const Case& c : cases) {
    auto f = pages.Open(c.path);
    // An empty name stands for no file. The conditional yields a std::string, so the comparison is
    // by content and not by pointer.
    EXPECT_EQ(f ? f->name : "", c.want) << c.path;
  }
  EXPECT_TRUE(pages.Valid());
  // Other pages do not make a bundle valid: "index.html" itself must be there.
  const base::EmbeddedFile none[] = {{"home.html", "x"}};
  EXPECT_FALSE(PageFiles(base::EmbeddedFS(none, 1)).Valid());
}

TEST(PageFiles, ContentTypesComeFromOurTable) {
  struct Case {
    const char* name;
    const char* want;
  };
  // The last two rows get the default type: one name has no dot, the other has its dot only in the
  // folder part.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},   {"a/b.js", "text/javascript; charset=utf-8"},
      {"m.MJS", "text/javascript; charset=utf-8"}, {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"},              {"i.svg", "image/svg+xml"},
      {"f.woff2", "font/woff2"},                   {"p.png", "image/png"},
      {"favicon.ico", "image/x-icon"},             {"site.webmanifest", "application/manifest+json"},
      {"r.txt", "text/plain; charset=utf-8"},      {"v.wasm", "application/wasm"},
      {"noext", "application/octet-stream"},       {"dir.js/file", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentType(c.name), c.want) << c.name;
}

TEST(ServePage, BundleFirstThenTheFallback) {
  PageFiles pages(kFS);
  // The requests that reach the fallback, in order, as method and path.
  std::vector<std::string> fell;
  base::http::Handler fallback = [&](const base::http::Request& r, base::http::Response& w) {
    fell.push_back(r.method + " " + r.path);
    NotFound(r, w);
  };
  auto serve = [&](const std::string& method, const std::string& path) {
    base::http::Request r;
    r.method = method;
    r.path = path;
    // A fresh response for each call, so no header or body carries over from the one before.
    base::http::Response w;
    ServePage(pages, fallback, r, w);
    return w;
  };
  auto home = serve("GET", "/home");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "home page");
  EXPECT_EQ(home.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(home.Header("X-Content-Type-Options"), "nosniff");
  auto head = serve("HEAD", "/home");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The bundle lacks both this file and a "404.html", so the 404 comes from the fallback's
  // NotFound.
  auto missing = serve("GET", "/nope.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("Content-Type"), "text/plain; charset=utf-8");
  serve("POST", "/home");
  // The GET and HEAD of "/home" are absent, being answered from the bundle; POST falls through
  // although the page exists.
  EXPECT_EQ(fell, (std::vector<std::string>{"GET /nope.js", "POST /home"}));
}

TEST(ServePage, AMissingPageIsTheBundlesNotFoundPage) {
  const base::EmbeddedFile files[] = {{"404.html", "not found page"}, {"index.html", "start page"}};
  // PageFiles keeps a reference to this object, so it must live as long as pages does.
  const base::EmbeddedFS fs(files, std::size(files));
  PageFiles pages(fs);
  std::vector<std::string> fell;
  base::http::Handler fallback = [&](const base::http::Request& r, base::http::Response& w) {
    fell.push_back(r.path);
    NotFound(r, w);
  };
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/settings", 404, "not found page"},
      {"GET", "/assets/gone.js", 404, "not found page"},
      {"HEAD", "/settings", 404, ""},
      {"GET", "/", 200, "start page"},
      // Project files keep their own plain answer.
      {"GET", "/files/p1/assets/none.png", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    base::http::Request r;
    r.method = c.method;
    r.path = c.path;
    base::http::Response w;
    ServePage(pages, fallback, r, w);
    EXPECT_EQ(w.status, c.status) << c.path;
    EXPECT_EQ(w.body, c.body) << c.path;
    // The HEAD row has an empty body and so skips this check. The project file's row skips it too,
    // as its answer is plain text.
    if (c.status == 404 && std::string(c.body) == "not found page") {
      EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8");
    }
  }
  // The missing pages, even "/assets/gone.js", were answered by the bundle; only the path below
  // "/files/" was handed on.
  EXPECT_EQ(fell, std::vector<std::string>{"/files/p1/assets/none.png"});
}

TEST(SplitFilesPath, ProjectIdAndPath) {
  // The path is already decoded, so the space and the "#" are ordinary characters. The first slash
  // after the prefix ends the id; the later one stays in the path.
  auto p = SplitFilesPath("/files/p 1/assets/My photo #1.png");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->project_id, "p 1");
  EXPECT_EQ(p->rel, "assets/My photo #1.png");
  // In order: no id, no slash after the id, an empty path, an empty id, another prefix, and a page
  // path.
  for (const char* bad : {"/files/", "/files/p1", "/files/p1/", "/files//x.png", "/file/p1/x", "/home"}) {
    EXPECT_FALSE(SplitFilesPath(bad)) << bad;
  }
}

}  // namespace
}  // namespace app
