// The tool server's routes over real HTTP (libcurl as the client): the two
// tokens, Host and Origin refusals, project keys, the files route and the
// live route.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/testing/swap_at_open.h"
#include "fx/cache.h"
#include "fx/testing.h"
#include "image/image.h"
#include "mcp/server_testing.h"

namespace mcp {
namespace {

using testing::ServerFixture;

// A query value with every byte but letters and digits escaped.
std::string Escaped(std::string_view v) {
  // Bytes are escaped one at a time, so a multi-byte character becomes several escapes. `[{` comes
  // out as `%5B%7B`, and `{:02X}` pads low values: a newline becomes `%0A`, not `%A`.
  std::string out;
  // The bytes are read as unsigned char because std::isalnum is undefined for negative values,
  // which a plain char above 0x7F can have.
  for (unsigned char c : v) {
    if (std::isalnum(c)) {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Adds nothing to the fixture; it only gives these tests a group of their own. Each test gets a
// new temporary folder and a new server, with Poster.lumarel already registered under key_, so
// keys and files never carry over between tests.
class Routes : public ServerFixture {};

// Each project's endpoint takes that project's token and no other: not
// another project's, not a page's, and an unknown key answers as a wrong
// token does until the token fits it.
TEST_F(Routes, EachEndpointWantsItsOwnProjectsTokenAndNoOrigin) {
  // Other.lumarel is never created on disk. Registering its path is enough to get a key, and with
  // it the tokens compared below.
  const std::string other = server_->Register(dir_ / "Other.lumarel");
  // Has the 16 characters of a real key but is never registered, so it can only fail for being
  // unknown.
  const std::string unknown = "0123456789abcdef";
  const std::string t = server_->MCPToken(key_), theirs = server_->MCPToken(other);
  ASSERT_EQ(t.size(), 48u);
  EXPECT_NE(t, theirs);
  EXPECT_NE(t, server_->PathToken(key_));
  struct Row {
    std::string name;
    base::http::Headers headers;
    std::string key;
    int status;
    std::string body;  // "" when the transport answered
  };
  // The rows pin the order of the checks. A wrong token gives 401 whether the key is known or not,
  // and only the token that fits an unknown key gets as far as the 404. An Origin header gives 403
  // even beside the right token, and even when it names the server's own address.
  const std::vector<Row> rows = {
      // Past the guard, a GET reaches the transport, which offers no stream.
      {"bearer", {{"Authorization", "Bearer " + t}}, key_, 405, ""},
      {"bare token", {{"Authorization", t}}, key_, 405, ""},
      {"key with a slash after it", {{"Authorization", "Bearer " + t}}, key_ + "/", 405, ""},
      {"the other project's own token", {{"Authorization", "Bearer " + theirs}}, other, 405, ""},
      {"another project's token", {{"Authorization", "Bearer " + theirs}}, key_, 401, "unauthorized\n"},
      {"this token on another project", {{"Authorization", "Bearer " + t}}, other, 401, "unauthorized\n"},
      {"lower-case scheme", {{"Authorization", "bearer " + t}}, key_, 401, "unauthorized\n"},
      {"two spaces", {{"Authorization", "Bearer  " + t}}, key_, 401, "unauthorized\n"},
      {"scheme alone", {{"Authorization", "Bearer "}}, key_, 401, "unauthorized\n"},
      {"no header", {}, key_, 401, "unauthorized\n"},
      {"the path token", {{"Authorization", "Bearer " + server_->PathToken(key_)}}, key_, 401, "unauthorized\n"},
      {"wrong token, unknown key", {{"Authorization", "Bearer x"}}, unknown, 401, "unauthorized\n"},
      {"a project's token, unknown key", {{"Authorization", "Bearer " + t}}, unknown, 401, "unauthorized\n"},
      {"the unknown key's token", {{"Authorization", "Bearer " + server_->MCPToken(unknown)}}, unknown, 404,
       "404 page not found\n"},
      {"from a web page", {{"Authorization", "Bearer " + t}, {"Origin", "http://127.0.0.1:" + std::to_string(port_)}},
       key_, 403, "forbidden: requests from web pages are refused\n"},
      {"opaque origin", {{"Authorization", "Bearer " + t}, {"Origin", "null"}}, key_, 403,
       "forbidden: requests from web pages are refused\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto resp = Do("GET", "/mcp/" + r.key, r.headers);
    EXPECT_EQ(resp.status, r.status);
    // The 405 rows leave body empty, so the plain-text body and its two headers are checked only
    // on the refusals.
    if (!r.body.empty()) {
      EXPECT_EQ(resp.body, r.body);
      EXPECT_EQ(resp.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(resp.Header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// A request is judged from its head, before any of its body is read: the
// token, a page's origin, the route and the most a route takes. Each head
// below is sent without its body and answered at once, and the connection
// ends with the answer.
TEST_F(Routes, RequestsAreJudgedBeforeTheirBodies) {
  ASSERT_TRUE(base::WriteFile(project_ + "/a.txt", "A"));
  const std::string t = server_->MCPToken(key_);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string endpoint = "POST /mcp/" + key_ + " HTTP/1.1\r\n" + host;
  const std::string bearer = "Authorization: Bearer " + t + "\r\n";
  // Two ways to announce a body that is never sent: a length of 300 MiB (300 * 1048576), or
  // chunks, which give no total up front. A server that waited for either would leave ReadHead
  // without an answer until its one-minute limit fails the test.
  const std::string huge = "Content-Length: 314572800\r\n", chunked = "Transfer-Encoding: chunked\r\n";
  struct Row {
    std::string name;
    std::string head;
    int status;
  };
  // Several rows break more than one rule, and the status shows which is judged first. A huge
  // length without a token is 401, not 413, and the same length on a missing route is 404. The
  // length 4194305 is 4 MiB plus one byte, just past the size that is accepted at the end of this
  // test.
  const std::vector<Row> rows = {
      {"no token", endpoint + huge, 401},
      {"another token, chunked", endpoint + "Authorization: Bearer " + server_->PathToken(key_) + "\r\n" + chunked,
       401},
      {"from a web page", endpoint + bearer + "Origin: null\r\n" + chunked, 403},
      {"past what the transport takes", endpoint + bearer + "Content-Length: 4194305\r\n", 413},
      {"without a length", endpoint + bearer, 411},
      {"a body for a page", "POST /t/" + server_->PathToken(key_) + "/files/" + key_ + "/a.txt HTTP/1.1\r\n" + host + huge,
       413},
      {"no route", "POST /nowhere HTTP/1.1\r\n" + host + huge, 404},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testing::RawConn conn(port_);
    // Each header in head already ends with its own line break, so this extra one makes the empty
    // line that closes the head.
    conn.Send(r.head + "\r\n");
    auto head = conn.ReadHead();
    EXPECT_EQ(head.status, r.status);
    // ReadHead lower-cases header names, hence the lower-case lookup. A missing header reads as ""
    // and fails the comparison. The connection has to close because the announced body was not
    // read, and bytes arriving later could be taken for the next request.
    EXPECT_EQ(head.headers["connection"], "close");
  }
  // A message of the most the transport takes still goes through.
  std::string message = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                        R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  // Pads the message with spaces to exactly 4194304 bytes. JSON allows white space after the
  // value, so the message stays valid while its size sits right on the limit.
  message.resize(4u << 20, ' ');
  auto opened = Post(key_, message);
  EXPECT_EQ(opened.status, 200) << opened.body;
  EXPECT_NE(opened.Header("Mcp-Session-Id"), "");
}

// No address the server hands out holds the MCP token.
TEST_F(Routes, AddressesCarryOnlyThePathToken) {
  const std::string t = server_->MCPToken(key_);
  // The endpoint's address holds the key but no token at all; a client has to send the token in
  // its Authorization header.
  EXPECT_EQ(server_->URL(key_), base_ + "/mcp/" + key_);
  const std::string live = server_->LiveURL(project_, "d_01-feed");
  EXPECT_EQ(live, base_ + "/t/" + server_->PathToken(key_) + "/live/" + key_ + "/d_01-feed");
  // The comparison above would still pass if both kinds of token were the same text; this line
  // rules that out.
  EXPECT_EQ(live.find(t), std::string::npos);
  ASSERT_TRUE(base::MkdirAll(project_ + "/designs/d_01-feed"));
  ASSERT_TRUE(base::WriteFile(project_ + "/designs/d_01-feed/scene.json", R"({"canvas":{"w":10,"h":10}})"));
  auto job = server_->Job(project_, "d_01-feed", 1);
  ASSERT_TRUE(job) << job.error().Text();
  for (const std::string& address : {job->page_url, job->files}) {
    EXPECT_TRUE(address.starts_with(base_ + "/t/" + server_->PathToken(key_) + "/")) << address;
    EXPECT_EQ(address.find(t), std::string::npos);
  }
}

// Sends the same request to three routes under different Host headers. Do always connects to
// base_, so only the header changes and the foreign name never has to resolve.
TEST_F(Routes, EveryRouteAnswersOnlyItsOwnLoopbackNames) {
  ASSERT_TRUE(base::WriteFile(project_ + "/a.txt", "A"));
  const std::string port = std::to_string(port_);
  const std::string pages = "/t/" + server_->PathToken(key_);
  const std::vector<std::string> paths = {"/mcp/" + key_, pages + "/files/" + key_ + "/a.txt",
                                          pages + "/live/" + key_ + "/x"};
  struct Row {
    std::string host;
    bool ok;
  };
  // The port is part of the name: the right address without a port, or localhost with another
  // port, is refused just like a foreign host.
  const std::vector<Row> hosts = {{"127.0.0.1:" + port, true},
                                  {"localhost:" + port, true},
                                  {"evil.example:" + port, false},
                                  {"127.0.0.1", false},
                                  {"localhost:1", false}};
  for (const auto& path : paths) {
    for (const auto& h : hosts) {
      SCOPED_TRACE(path + " via " + h.host);
      // The endpoint's token goes along on every request, so a missing token cannot be what stops
      // the accepted names at the endpoint.
      base::http::Headers headers = Auth();
      headers.emplace("Host", h.host);
      auto resp = Do("GET", path, headers);
      if (h.ok) {
        // Only 421 is ruled out here, because what lies behind the Host check answers differently
        // by route: the endpoint gives 405 to a GET, while the files route gives 200 for a.txt.
        EXPECT_NE(resp.status, 421);
      } else {
        EXPECT_EQ(resp.status, 421);
      }
    }
  }
}

// Every miss under the page routes, whether in the token, the route or the shape of the path, gets
// the same 404 and the same body, so the answer does not tell which part was wrong.
TEST_F(Routes, PageRoutesWantThePathToken) {
  ASSERT_TRUE(base::WriteFile(project_ + "/a.txt", "A"));
  const std::string good = "/t/" + server_->PathToken(key_);
  std::string other = server_->PathToken(key_);
  // Changes one character and keeps the length. The choice between 'a' and 'b' makes sure the
  // result differs from the real token whatever its first character is: 'a' becomes 'b', and
  // anything else becomes 'a'.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  // Shows first that a.txt is there and can be fetched, so the 404s for the same file below come
  // from the token or the path around it.
  EXPECT_EQ(Do("GET", good + "/files/" + key_ + "/a.txt").status, 200);
  for (const std::string& path :
       {"/t/" + other + "/files/" + key_ + "/a.txt", "/t/" + server_->MCPToken(key_) + "/files/" + key_ + "/a.txt",
        "/t/" + other + "/live/" + key_ + "/x", "/t/" + other + "/render/index.html", "/files/" + key_ + "/a.txt",
        good + "/files/" + key_, good + "/live/" + key_, good + "/other/", std::string("/")}) {
    SCOPED_TRACE(path);
    auto resp = Do("GET", path);
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(resp.body, "404 page not found\n");
  }
}

// Keys hash the path as it is: two folders that differ in letter case are
// two projects, each served its own files.
TEST_F(Routes, KeysTellLetterCaseApart) {
  // Differs from the fixture's Poster.lumarel only in its first letter. The test needs a file
  // system that tells case apart; otherwise both who.txt files would be one, and the second write
  // would replace "upper".
  const std::string lower = dir_ / "poster.lumarel";
  ASSERT_TRUE(base::MkdirAll(lower));
  ASSERT_TRUE(base::WriteFile(project_ + "/who.txt", "upper"));
  ASSERT_TRUE(base::WriteFile(lower + "/who.txt", "lower"));
  const std::string lower_key = server_->Register(lower);
  EXPECT_NE(lower_key, key_);
  // Registering a folder again returns the key it already has, so callers may register as often as
  // they like.
  EXPECT_EQ(server_->Register(project_), key_);
  EXPECT_EQ(server_->Register(project_ + "/designs/.."), key_);  // the same folder, cleaned
  // The key follows from the path alone: ProjectKey, which is given no server, arrives at the same
  // value.
  EXPECT_EQ(key_, ProjectKey(project_));
  EXPECT_EQ(key_.size(), 16u);
  EXPECT_EQ(*server_->Dir(key_), project_);
  EXPECT_EQ(*server_->Dir(lower_key), lower);
  EXPECT_EQ(server_->Dir("0123456789abcdef").error().Text(), "mcp: unknown project");
  EXPECT_EQ(Do("GET", "/t/" + server_->PathToken(key_) + "/files/" + key_ + "/who.txt").body, "upper");
  EXPECT_EQ(Do("GET", "/t/" + server_->PathToken(lower_key) + "/files/" + lower_key + "/who.txt").body, "lower");
  // A relative folder is made absolute against the working folder.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The folder does not exist, and need not. Both sides start from the same working folder, so
  // equal keys show that the relative path was joined to it before hashing.
  EXPECT_EQ(server_->Register("rel/Poster.lumarel"), ProjectKey(base::JoinPath(cwd, "rel/Poster.lumarel")));
}

// A live page knows its own address, so its project's token: with it, it
// reaches no other project, by any key it can compute.
TEST_F(Routes, APageReachesItsOwnProjectOnly) {
  const std::string other = dir_ / "B.lumarel";
  ASSERT_TRUE(base::MkdirAll(other + "/assets"));
  ASSERT_TRUE(base::WriteFile(other + "/assets/secret.txt", "TOPSECRET"));
  ASSERT_TRUE(base::MkdirAll(other + "/designs/d_01-feed"));
  ASSERT_TRUE(base::WriteFile(other + "/designs/d_01-feed/scene.json", R"({"canvas":{"w":10,"h":10}})"));
  const std::string other_key = server_->Register(other);
  const std::string own = server_->PathToken(key_), theirs = server_->PathToken(other_key);
  EXPECT_NE(own, theirs);
  // Proves that the file can be read with the fitting token, so the refusals below are not just
  // answers about a missing file.
  EXPECT_EQ(Do("GET", "/t/" + theirs + "/files/" + other_key + "/assets/secret.txt").body, "TOPSECRET");
  // The paths pair one project's token with the other's key. ProjectKey(other) gives the same key
  // as other_key, but worked out from the folder's path, so knowing a key must not be enough to
  // open its route.
  for (const std::string& path : {"/t/" + own + "/files/" + other_key + "/assets/secret.txt",
                                  "/t/" + own + "/files/" + ProjectKey(other) + "/assets/secret.txt",
                                  "/t/" + own + "/live/" + other_key + "/d_01-feed",
                                  "/t/" + theirs + "/files/" + key_ + "/a.txt"}) {
    SCOPED_TRACE(path);
    auto resp = Do("GET", path);
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(resp.body, "404 page not found\n");
  }
  // Its policy lets the page load from its own project's routes only.
  auto live = Do("GET", "/t/" + theirs + "/live/" + other_key + "/d_01-feed");
  ASSERT_EQ(live.status, 200);
  const std::string port = std::to_string(port_);
  // Both loopback names are listed because the server answers to either. Each source ends in a
  // slash after the token, which in a content security policy matches everything below that path
  // and nothing beside it. The closing semicolon matters to the check too: one more source in the
  // list would make the comparison fail.
  const std::string sources =
      "http://127.0.0.1:" + port + "/t/" + theirs + "/ http://localhost:" + port + "/t/" + theirs + "/ data: blob:;";
  EXPECT_TRUE(live.Header("Content-Security-Policy").starts_with("default-src " + sources))
      << live.Header("Content-Security-Policy");
  // The page's own address and what it loads carry its project's token only.
  auto job = server_->Job(other, "d_01-feed", 1);
  ASSERT_TRUE(job) << job.error().Text();
  for (const std::string& address : {job->page_url, job->files, server_->LiveURL(other, "d_01-feed")}) {
    EXPECT_TRUE(address.starts_with(base_ + "/t/" + theirs + "/")) << address;
  }
}

class FilesRoute : public ServerFixture {
 protected:
  // Ends in a slash, so tests append names without a leading one. It reads server_ and key_, so it
  // works only after SetUp has run.
  std::string files() { return "/t/" + server_->PathToken(key_) + "/files/" + key_ + "/"; }
};

// Covers what the files route hands out and what it hides. Everything it will not serve is a 404,
// whether the method, the name or the place is at fault, so a link out of the project looks the
// same as a missing file.
TEST_F(FilesRoute, ServesProjectFilesAndRefusesTheRest) {
  // A temporary folder of its own, apart from the project, so that the two links made below really
  // lead out of it.
  base::TempDir outside{"lumarel-mcp-outside"};
  ASSERT_TRUE(base::WriteFile(outside / "secret.png", "SECRET"));
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets/sub"));
  ASSERT_TRUE(base::WriteFile(project_ + "/assets/photo.png", "PNG"));
  ASSERT_TRUE(base::WriteFile(project_ + "/assets/page.svg", "<svg/>"));
  ASSERT_TRUE(base::MkdirAll(project_ + "/.lumarel/brief"));
  ASSERT_TRUE(base::WriteFile(project_ + "/.lumarel/brief/kit.md", "kit"));
  // One link is the file itself and the next is a folder on the way to a file. Both are needed: a
  // check of the last path part alone would miss assets/out/secret.png.
  ASSERT_EQ(::symlink((outside / "secret.png").c_str(), (project_ + "/assets/link.png").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (project_ + "/assets/out").c_str()), 0);

  auto ok = Do("GET", files() + "assets/photo.png");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "PNG");
  EXPECT_EQ(ok.Header("Content-Type"), "image/png");
  EXPECT_EQ(ok.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ok.Header("Cache-Control"), "no-store");
  // An SVG or HTML file opened on its own runs no script at our origin.
  EXPECT_EQ(Do("GET", files() + "assets/page.svg").Header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(ok.Header("Content-Security-Policy"), "sandbox");
  // HEAD reports the length a GET would send, here the 3 bytes of "PNG".
  auto head = Do("HEAD", files() + "assets/photo.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "3");

  struct Row {
    std::string method, rel;
  };
  // The last row would lead back to the existing photo if its escaped dots were resolved, so its
  // 404 shows that such a path is refused rather than tidied up.
  const std::vector<Row> refused = {{"POST", "assets/photo.png"},     {"PUT", "assets/photo.png"},
                                    {"GET", ".lumarel/brief/kit.md"}, {"GET", "assets/a%5Cb.png"},
                                    {"GET", "assets/a:b.png"},        {"GET", "assets/sub"},
                                    {"GET", "assets/link.png"},       {"GET", "assets/out/secret.png"},
                                    {"GET", "assets/missing.png"},    {"GET", "assets/%2E%2E/assets/photo.png"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.method + " " + r.rel);
    auto resp = Do(r.method, files() + r.rel);
    EXPECT_EQ(resp.status, 404);
    // The status alone is not enough: an error answer must not carry the linked file's content
    // either.
    EXPECT_EQ(resp.body.find("SECRET"), std::string::npos);
  }
}

TEST_F(FilesRoute, RangesAndConditionalRequests) {
  ASSERT_TRUE(base::WriteFile(project_ + "/photo.jpg", "0123456789"));
  // The first entry is the access time, the second the modification time, which Last-Modified is
  // made from. HTTP dates count whole seconds, so the nanoseconds are zero and the rows below can
  // sit exactly on the time or one second before it.
  struct timespec times[2] = {{1136214245, 0}, {1136214245, 0}};  // Mon, 02 Jan 2006 15:04:05 GMT
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ + "/photo.jpg").c_str(), times, 0), 0);
  struct Row {
    std::string name;
    base::http::Headers headers;
    int status;
    std::string body, range;
  };
  // The file has 10 bytes, at positions 0 to 9. "bytes=-3" means the last three, so 7-9, while
  // "bytes=10-" starts just past the end and gets 416 with the size alone. If-Modified-Since with
  // the file's exact time counts as unchanged. An If-Range date that does not match drops the
  // range and sends the whole file, so a client never joins parts of two versions.
  const std::vector<Row> rows = {
      {"whole", {}, 200, "0123456789", ""},
      {"a range", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"the end", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"open range", {{"Range", "bytes=8-"}}, 206, "89", "bytes 8-9/10"},
      {"beyond the end", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"several ranges: the whole file", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"unchanged since", {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 304, "", ""},
      {"changed since", {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:04 GMT"}}, 200, "0123456789", ""},
      {"changed after", {{"If-Unmodified-Since", "Mon, 02 Jan 2006 15:04:04 GMT"}}, 412, "", ""},
      {"range if unchanged", {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 206, "0",
       "bytes 0-0/10"},
      {"range if changed", {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 02 Jan 2006 15:04:00 GMT"}}, 200,
       "0123456789", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto resp = Do("GET", files() + "photo.jpg", r.headers);
    EXPECT_EQ(resp.status, r.status);
    EXPECT_EQ(resp.body, r.body);
    // An empty range in a row expects no Content-Range value, which also shows that the answer to
    // several ranges is a plain whole file.
    EXPECT_EQ(resp.Header("Content-Range"), r.range);
    // Only answers that carry file content are checked for these headers; the 304, 412 and 416
    // rows are left out.
    if (r.status == 200 || r.status == 206) {
      EXPECT_EQ(resp.Header("Last-Modified"), "Mon, 02 Jan 2006 15:04:05 GMT");
      EXPECT_EQ(resp.Header("Accept-Ranges"), "bytes");
    }
  }
}

#ifdef LUMAREL_HAVE_WOFF2
// Fonts asked for with "?ttf=1" arrive unpacked, as the web view's own
// files handler answers them, so headless renders draw the same text.
TEST_F(FilesRoute, WoffFontsAsTrueTypeOnRequest) {
  auto font = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/packages/tokens/fonts/Switzer-400.woff2");
  ASSERT_TRUE(font);
  ASSERT_TRUE(base::MkdirAll(project_ + "/brand/fonts"));
  ASSERT_TRUE(base::WriteFile(project_ + "/brand/fonts/Head.woff2", *font));
  auto plain = Do("GET", files() + "brand/fonts/Head.woff2");
  EXPECT_EQ(plain.Header("Content-Type"), "font/woff2");
  // Without the query the packed font goes out byte for byte.
  EXPECT_EQ(plain.body, *font);
  auto ttf = Do("GET", files() + "brand/fonts/Head.woff2?ttf=1");
  ASSERT_EQ(ttf.status, 200);
  EXPECT_EQ(ttf.Header("Content-Type"), "font/ttf");
  // These four bytes are the version tag that opens a TrueType font. The length is passed
  // explicitly because the text starts with a zero byte, and without it the string would be empty.
  EXPECT_EQ(ttf.body.substr(0, 4), std::string("\0\1\0\0", 4));
}
#endif

// A photo asked for with a recipe is served plain while there is no
// effects cache.
TEST_F(FilesRoute, RecipesWithoutACacheGetThePlainFile) {
  ASSERT_TRUE(base::WriteFile(project_ + "/photo.png", "PNG"));
  auto resp = Do("GET", files() + "photo.png?fx=%5B%7B%22type%22%3A%22mono%22%7D%5D");
  EXPECT_EQ(resp.status, 200);
  // The file's three bytes are not a picture that could be decoded, so getting them back with
  // status 200 shows that no effect was tried.
  EXPECT_EQ(resp.body, "PNG");
}

// With a cache, a request with a recipe is answered by it, before the
// plain file; without a recipe the file is served plain.
class FilesWithEffects : public FilesRoute {
 protected:
  // The cache has to exist before the base SetUp runs, because that calls more() while it gathers
  // what the server is built from. Set afterwards, cache_ would still be null when more() copies
  // it, and the server would serve plain files. If the cache cannot be made, the assertion returns
  // early and no server is started.
  void SetUp() override {
    auto cache = fx::NewCache(cache_dir_.path());
    ASSERT_TRUE(cache) << cache.error().Text();
    cache_ = *cache;
    FilesRoute::SetUp();
  }
  void more(Deps& deps) override { deps.fx = cache_; }
  // Declared before cache_, so it is destroyed after it: the fixture's hold on the cache ends
  // before the folder is removed.
  base::TempDir cache_dir_{"lumarel-mcp-fx"};
  std::shared_ptr<fx::Cache> cache_;
};

// Follows one real photo through the cache: treated with a recipe, untouched without one, and
// refused for an unknown effect, a link out of the project or a POST.
TEST_F(FilesWithEffects, RecipesAreAnsweredByTheCacheFirst) {
  base::TempDir outside{"lumarel-mcp-outside"};
  const std::string photo = fx::testing::PNG(fx::testing::Pattern(60, 40));
  ASSERT_TRUE(base::WriteFile(project_ + "/lumarel.json", "{}"));
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets"));
  ASSERT_TRUE(base::WriteFile(project_ + "/assets/beach.png", photo));
  ASSERT_TRUE(base::WriteFile(outside / "secret.png", photo));
  ASSERT_EQ(::symlink((outside / "secret.png").c_str(), (project_ + "/assets/link.png").c_str()), 0);
  const std::string blur = "?fx=%5B%7B%22type%22%3A%22blur%22%2C%22radius%22%3A6%7D%5D";

  auto treated = Do("GET", files() + "assets/beach.png" + blur);
  ASSERT_EQ(treated.status, 200) << treated.body;
  EXPECT_EQ(treated.Header("Content-Type"), "image/png");
  EXPECT_EQ(treated.Header("Content-Security-Policy"), "sandbox");
  // Different bytes show that the effect was applied, and the decoded width of 60 shows that the
  // picture kept its width.
  EXPECT_NE(treated.body, photo);
  auto decoded = image::Decode(treated.body);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->image.Width(), 60);

  EXPECT_EQ(Do("GET", files() + "assets/beach.png").body, photo);
  // An unknown effect is an error with status 422; the route does not fall back to the plain file
  // as it does without a cache.
  auto refused = Do("GET", files() + "assets/beach.png?fx=%5B%7B%22type%22%3A%22nope%22%7D%5D");
  EXPECT_EQ(refused.status, 422);
  // The path is checked before the cache sees it.
  EXPECT_EQ(Do("GET", files() + "assets/link.png" + blur).status, 404);
  EXPECT_EQ(Do("POST", files() + "assets/beach.png" + blur).status, 404);
}

// The photo is swapped for a link to a picture outside the project while
// recipes are asked for: what the gate let through is what gets rendered,
// never the picture the link leads to.
TEST_F(FilesWithEffects, APhotoSwappedForALinkIsNeverRenderedFromOutside) {
  base::TempDir outside{"lumarel-mcp-outside"};
  // The two pictures differ in width, 40 inside and 77 outside, so the width of a decoded answer
  // tells which one was rendered.
  const std::string inside = fx::testing::PNG(fx::testing::Solid(40, 30, {255, 0, 0, 255}));
  ASSERT_TRUE(base::WriteFile(project_ + "/lumarel.json", "{}"));
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets"));
  ASSERT_TRUE(base::WriteFile(project_ + "/assets/r.png", inside));
  ASSERT_TRUE(base::WriteFile(outside / "outside.png", fx::testing::PNG(fx::testing::Solid(77, 55, {0, 0, 255, 255}))));
  int i = 0;
  auto rounds = base::testing::SwapPhotoForLink(project_ + "/assets/r.png", inside, 40, outside / "outside.png", [&] {
    // A new recipe each time, so every answer is a render of its own.
    const std::string recipe = R"([{"type":"grade","exposure":)" + std::to_string(i++ % 30000) + "e-4}]";
    auto resp = Do("GET", files() + "assets/r.png?fx=" + Escaped(recipe));
    auto decoded = image::Decode(resp.body);
    // An answer that is not a picture, such as a refusal, is reported with width -1 and so cannot
    // be mistaken for either photo.
    return base::testing::PhotoAnswer{resp.status, decoded ? decoded->image.Width() : -1};
  });
  EXPECT_EQ(rounds.fault, "");
  // Without enough swaps landing inside a request, a run with no fault would prove little, so the
  // test also demands at least 500 of them.
  EXPECT_GE(rounds.races, 500) << "swaps within a request in " << rounds.rounds << " rounds";
}

// Texts the page gets name files within the project, never a folder.
TEST_F(FilesWithEffects, RefusalsNameNoFolder) {
  ASSERT_TRUE(base::WriteFile(project_ + "/lumarel.json", "{}"));
  ASSERT_TRUE(base::WriteFile(project_ + "/a.png", fx::testing::PNG(fx::testing::Pattern(8, 8))));
  // q.cube is never written, so the effect fails when it opens the file, and the system's own
  // error text ends up in the answer.
  auto resp = Do("GET", files() + "a.png?fx=" + Escaped(R"([{"type":"lut","file":"q.cube"}])"));
  EXPECT_EQ(resp.status, 422);
  // The file appears under the name the recipe gave it, even within the system's error, where a
  // full path would otherwise show.
  EXPECT_EQ(resp.body, "fx: lut: q.cube: open q.cube: no such file or directory\n");
  EXPECT_EQ(resp.body.find(project_), std::string::npos);
}

// Covers the page built for a design's live view: what is embedded in it, what it shows when the
// design cannot be built, and which addresses get a plain 404 instead.
TEST_F(Routes, LivePagesOfDesigns) {
  ASSERT_TRUE(base::MkdirAll(project_ + "/designs/d_01-feed"));
  ASSERT_TRUE(base::WriteFile(project_ + "/designs/d_01-feed/scene.json",
                              R"({"canvas":{"w":1080,"h":1350},"layers":[{"id":"t","type":"kit:Headline"}]})"));
  // The folder exists but holds no scene.json, which is the case that cannot be built further
  // down.
  ASSERT_TRUE(base::MkdirAll(project_ + "/designs/d_02-empty"));
  const std::string live = "/t/" + server_->PathToken(key_) + "/live/";

  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    auto page = Do(method, live + key_ + "/d_01-feed");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Header("Cache-Control"), "no-store");
    // Script and fonts from the render route; files from this key's route.
    EXPECT_NE(page.body.find("<head><base href=\"/t/" + server_->PathToken(key_) + "/render/\"><script>"),
              std::string::npos);
    // The files address is looked for as a quoted JSON string and in full, with host and port,
    // unlike the base address above, which is a path only.
    EXPECT_NE(page.body.find(base::QuoteJSON(base_ + "/t/" + server_->PathToken(key_) + "/files/" + key_ + "/")),
              std::string::npos);
    EXPECT_NE(page.body.find(R"("id":"t","type":"kit:Headline")"), std::string::npos);
  }
  // A design that cannot be built shows why, in the frame.
  auto broken = Do("GET", live + key_ + "/d_02-empty");
  // The failure is sent with status 200 as an ordinary page, so its text can be read where the
  // design would have been.
  EXPECT_EQ(broken.status, 200);
  EXPECT_EQ(broken.Header("Cache-Control"), "no-store");
  EXPECT_EQ(broken.Header("Content-Type"), "text/html; charset=utf-8");
  // The message is escaped for HTML: the quotes around the design's name arrive as `&#34;`. A name
  // with markup in it must not become part of the page.
  EXPECT_EQ(broken.body,
            "<!doctype html><body style=\"margin:0;font:28px system-ui;color:#b42318;background:#fff4f2;"
            "padding:48px\">no scene for design &#34;d_02-empty&#34;</body>");
  // The escaped slash does not split the path: "a/b" arrives as one design name and is refused as
  // such, with a text that explains it, not with the route's plain 404.
  EXPECT_NE(Do("GET", live + key_ + "/a%2Fb").body.find("design must be a design id"), std::string::npos);
  // An unknown key, or a path with no design after the key, never gets as far as a page.
  for (const std::string& path : {live + "0123456789abcdef/d_01-feed", live + key_}) {
    SCOPED_TRACE(path);
    auto resp = Do("GET", path);
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(resp.body, "404 page not found\n");
  }
}

}  // namespace
}  // namespace mcp
