// The project files handler: curl against its loopback form in the
// lumarel-call harness, fontTools on the TrueType it unpacks, and the
// handler itself under a planted link that keeps changing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/files_handler.h"
#include "app/testing/call_session.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/swap_at_open.h"
#include "base/testing/temp_dir.h"
#include "fx/cache.h"
#include "fx/testing.h"

namespace app::testkit {
namespace {

using base::Json;
using ::testing::HasSubstr;

constexpr auto kLimit = std::chrono::seconds(120);

// A tool that ran but exited with an error is still a result, so callers check both the result and
// its exit.
base::Result<base::RunResult> RunTool(std::vector<std::string> argv) {
  base::SpawnOptions o;
  o.argv = std::move(argv);
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  return base::Run(base::Context::WithTimeout(base::Context(), kLimit), o);
}

struct Answer {
  int status = 0;
  // Reading an absent name with [] gives an empty string, which the tests below use to mean "no
  // such header".
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request by curl; extra are curl's own arguments.
Answer Curl(const std::string& url, std::vector<std::string> extra = {}) {
  base::TempDir out("curl");
  // curl would normally tidy ".." out of a URL before sending it; --path-as-is sends it untouched,
  // so the climbing case reaches the handler. Head and body go to separate files, which keeps
  // binary bodies whole.
  std::vector<std::string> argv = {"curl", "-s", "--path-as-is", "-D", out / "head", "-o", out / "body"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto r = RunTool(argv);
  // curl counts a 404 as success unless told otherwise, so this fails only when no answer came at
  // all.
  EXPECT_TRUE(r && r->exit.Success()) << url << (r ? r->err : r.error().Text());
  Answer a;
  a.body = base::ReadFile(out / "body").value_or("");
  // The head file can hold more than one block, for example an interim answer before the final
  // one. Each status line clears the headers gathered so far, so the last block is what remains.
  for (const std::string& line : base::Split(base::ReadFile(out / "head").value_or(""), "\r\n")) {
    if (base::HasPrefix(line, "HTTP/")) {
      // "HTTP/1.1 " is nine characters long, so the three digits of the status start at position
      // 9.
      a.status = std::stoi(line.substr(9, 3));
      a.headers.clear();
    } else if (size_t colon = line.find(':'); colon != std::string::npos) {
      // Splits at the first colon alone, because values such as dates contain colons themselves.
      a.headers[base::ToLowerASCII(line.substr(0, colon))] = std::string(base::TrimSpace(line.substr(colon + 1)));
    }
  }
  return a;
}

// A WOFF2 font made by Google's encoder from a DejaVu font.
std::string MakeWoff2(const std::string& dir) {
  const std::string ttf = dir + "/font.ttf";
  EXPECT_TRUE(base::CopyFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", ttf));
  // The tool writes its result beside the input with the extension changed, which is the file read
  // below. A failure leaves an empty string.
  auto r = RunTool({"woff2_compress", ttf});
  EXPECT_TRUE(r && r->exit.Success());
  return base::ReadFile(dir + "/font.woff2").value_or("");
}

int64_t ProcKB(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmRSS:" the field includes the colon. The number is read after skipping one more
    // character; stoll passes over further blanks and stops before " kB". A field that is not
    // listed gives -1.
    if (base::HasPrefix(line, field)) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

class FilesOverLoopback : public ::testing::Test {
 protected:
  // Each test gets a harness process and a project of its own, so files planted by one are not
  // seen by another.
  void SetUp() override {
    auto s = CallSession::Start({LUMAREL_CALL, tmp_.path(), true, {}});
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
    auto p = s_->CreateProject("Poster");
    ASSERT_FALSE(p.id.empty());
    id_ = p.id;
    dir_ = p.path;
  }
  // The token always comes first, so a further query is joined with "&". rel goes in as it is: the
  // caller escapes it, and "My photo #1.png" has to be asked for as "My%20photo%20%231.png".
  std::string URL(const std::string& rel, const std::string& query = "") const {
    return s_->URL() + "/files/" + id_ + "/" + rel + "?token=" + s_->Token() + (query.empty() ? "" : "&" + query);
  }
  // Writes straight into the project folder on disk, so rel is the plain name here, not the
  // escaped one.
  void Put(const std::string& rel, std::string_view data) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(dir_ + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(dir_ + "/" + rel, data));
  }

  // Members are destroyed in reverse order, so the session goes before the folder it works in.
  base::TempDir tmp_{"files"};
  std::unique_ptr<CallSession> s_;
  std::string id_, dir_;
};

TEST_F(FilesOverLoopback, StatusesAndHeaders) {
  // Just the eight signature bytes are real. That is enough, because the type is taken from the
  // extension and the content is not looked at.
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(1000, 'p');
  Put("assets/photo.png", png);
  Put("assets/My photo #1.png", png);
  Put("assets/Logo.SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  Put("brand/guide.md", "# Guide");
  Put("brand/parts.tsx", "export {}");
  Put("assets/noext", "x");
  ASSERT_TRUE(base::WriteFile(tmp_ / "secret.txt", "outside"));
  // Three kinds of link: to a file outside, to a file inside and to a folder outside. All their
  // targets exist, so a 404 comes from refusing the link and not from a missing target.
  ASSERT_EQ(::symlink((tmp_ / "secret.txt").c_str(), (dir_ + "/assets/out.txt").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ + "/assets/photo.png").c_str(), (dir_ + "/assets/inside.png").c_str()), 0);
  ASSERT_EQ(::symlink(tmp_.path().c_str(), (dir_ + "/assets/up").c_str()), 0);

  // The curl arguments choose the method: -I sends HEAD and -d sends POST. Rows that expect 404
  // leave the type empty, since the loop checks only their body.
  struct Case {
    std::string name, url;
    std::vector<std::string> curl;
    int status;
    std::string type;
  } cases[] = {
      {"a photo", URL("assets/photo.png"), {}, 200, "image/png"},
      {"an escaped name", URL("assets/My%20photo%20%231.png"), {}, 200, "image/png"},
      {"SVG in upper case", URL("assets/Logo.SVG"), {}, 200, "image/svg+xml"},
      {"markdown", URL("brand/guide.md"), {}, 200, "text/plain; charset=utf-8"},
      {"a code file", URL("brand/parts.tsx"), {}, 200, "application/octet-stream"},
      {"no extension", URL("assets/noext"), {}, 200, "application/octet-stream"},
      {"HEAD", URL("assets/photo.png"), {"-I"}, 200, "image/png"},
      {"POST", URL("assets/photo.png"), {"-d", "x"}, 404, ""},
      {"PUT", URL("assets/photo.png"), {"-X", "PUT", "-d", "x"}, 404, ""},
      {"no slash after the id", s_->URL() + "/files/" + id_ + "?token=" + s_->Token(), {}, 404, ""},
      {"an empty id", s_->URL() + "/files//assets/photo.png?token=" + s_->Token(), {}, 404, ""},
      {"nothing after the id", s_->URL() + "/files/" + id_ + "/?token=" + s_->Token(), {}, 404, ""},
      {"an unknown project", s_->URL() + "/files/nope/assets/photo.png?token=" + s_->Token(), {}, 404, ""},
      {"climbing out", URL("assets/../../secret.txt"), {}, 404, ""},
      {"an unclean path", URL("assets//photo.png"), {}, 404, ""},
      {"the agent's brief folder", URL(".lumarel/brief/README.md"), {}, 404, ""},
      {"a folder", URL("assets"), {}, 404, ""},
      {"a missing file", URL("assets/none.png"), {}, 404, ""},
      {"a link out of the project", URL("assets/out.txt"), {}, 404, ""},
      {"a link inside the project", URL("assets/inside.png"), {}, 404, ""},
      {"a linked folder", URL("assets/up/secret.txt"), {}, 404, ""},
  };
  for (const Case& c : cases) {
    Answer a = Curl(c.url, c.curl);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 404) {
      // One body for every refusal: a link, a hidden folder and an unknown project cannot be told
      // apart from a missing file.
      EXPECT_EQ(a.body, "404 page not found\n") << c.name;
      continue;
    }
    EXPECT_EQ(a.headers["content-type"], c.type) << c.name;
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << c.name;
    EXPECT_EQ(a.headers["cache-control"], "no-cache") << c.name;
    EXPECT_FALSE(a.headers["last-modified"].empty()) << c.name;
    // Checked in both directions: SVG carries the policy, and no other type does.
    EXPECT_EQ(a.headers.count("content-security-policy"), c.type == "image/svg+xml" ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(Curl(URL("assets/Logo.SVG")).headers["content-security-policy"],
            "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  EXPECT_EQ(Curl(URL("assets/photo.png")).body, png);
  // HEAD has to state the length of the full file, 8 + 1000 = 1008 bytes, although it sends none
  // of them.
  EXPECT_EQ(Curl(URL("assets/photo.png"), {"-I"}).headers["content-length"], std::to_string(png.size()));
}

TEST_F(FilesOverLoopback, RangesAndConditions) {
  std::string data;
  // The alphabet repeats every 26 bytes, so a range that starts one byte off shows up: byte 190 is
  // "i" and byte 195 is "n".
  for (int i = 0; i < 200; i++) data += static_cast<char>('a' + i % 26);
  Put("assets/photo.png", data);
  // Taken from the handler's own answer, so it is exactly the date a browser would send back. HTTP
  // dates hold whole seconds, and the handler passes whole seconds to match.
  const std::string modified = Curl(URL("assets/photo.png")).headers["last-modified"];
  const std::string earlier = "Thu, 01 Jan 2015 00:00:00 GMT";
  const std::string later = "Fri, 01 Jan 2100 00:00:00 GMT";
  // An empty range means that the answer must have no Content-Range. "-5" counts from the end, 200
  // - 5 = 195, so bytes 195 to 199. An If-Range that no longer matches drops the range and gives
  // the whole file with 200, so a browser cannot join parts of two versions.
  struct Case {
    std::string name;
    std::vector<std::string> curl;
    int status;
    std::string body, range;
  } cases[] = {
      {"the first ten bytes", {"-r", "0-9"}, 206, data.substr(0, 10), "bytes 0-9/200"},
      {"from 190 on", {"-r", "190-"}, 206, data.substr(190), "bytes 190-199/200"},
      {"the last five", {"-r", "-5"}, 206, data.substr(195), "bytes 195-199/200"},
      {"past the end", {"-r", "300-400"}, 416, "invalid range: failed to overlap\n", "bytes */200"},
      {"several ranges: the whole file", {"-r", "0-1,5-6"}, 200, data, ""},
      {"unchanged since", {"-H", "If-Modified-Since: " + modified}, 304, "", ""},
      {"unchanged since later", {"-H", "If-Modified-Since: " + later}, 304, "", ""},
      {"changed since", {"-H", "If-Modified-Since: " + earlier}, 200, data, ""},
      {"unmodified since long ago", {"-H", "If-Unmodified-Since: " + earlier}, 412, "", ""},
      {"a range if unchanged", {"-r", "0-1", "-H", "If-Range: " + modified}, 206, data.substr(0, 2), "bytes 0-1/200"},
      {"a range if changed", {"-r", "0-1", "-H", "If-Range: " + earlier}, 200, data, ""},
  };
  for (const Case& c : cases) {
    Answer a = Curl(URL("assets/photo.png"), c.curl);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_EQ(a.headers["content-range"], c.range) << c.name;
  }
}

TEST_F(FilesOverLoopback, FontsUnpackedAndPhotosTreated) {
  const std::string woff2 = MakeWoff2(tmp_.path());
  ASSERT_FALSE(woff2.empty());
  Put("brand/fonts/Deja/Light.woff2", woff2);
  // Half of a real font keeps a valid beginning, so the 422 comes from the conversion and not from
  // a missing file.
  Put("brand/fonts/Deja/Broken.woff2", woff2.substr(0, woff2.size() / 2));
  Put("brand/fonts/Deja/Upper.WOFF2", woff2);

  Answer ttf = Curl(URL("brand/fonts/Deja/Light.woff2", "ttf=1"));
  EXPECT_EQ(ttf.status, 200);
  EXPECT_EQ(ttf.headers["content-type"], "font/ttf");
  EXPECT_EQ(ttf.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(ttf.headers["cache-control"], "no-cache");
  ASSERT_TRUE(base::WriteFile(tmp_ / "served.ttf", ttf.body));
  // An independent reader lists the tables of the served font: it has to be a font that others can
  // open, not merely an answer with the right type.
  auto listed = RunTool({"/usr/bin/python3", "-m", "fontTools.ttx", "-l", tmp_ / "served.ttf"});
  ASSERT_TRUE(listed && listed->exit.Success()) << (listed ? listed->err : "");
  EXPECT_THAT(listed->out, HasSubstr("glyf"));
  EXPECT_THAT(listed->out, HasSubstr("cmap"));
  EXPECT_EQ(Curl(URL("brand/fonts/Deja/Upper.WOFF2", "ttf=1")).headers["content-type"], "font/ttf");

  // Any other value, or another file, is served as it is.
  for (std::string_view q : {"ttf=0", "ttf=true", "ttf="}) {
    Answer a = Curl(URL("brand/fonts/Deja/Light.woff2", std::string(q)));
    EXPECT_EQ(a.headers["content-type"], "font/woff2") << q;
    // Compared as a condition so that a failure prints the query and not two whole binary fonts.
    EXPECT_TRUE(a.body == woff2) << q;
  }
  Put("assets/photo.png", "not a font");
  // The name decides, not the query alone: ttf=1 on a file that does not end in .woff2 changes
  // nothing.
  EXPECT_EQ(Curl(URL("assets/photo.png", "ttf=1")).body, "not a font");
  Answer broken = Curl(URL("brand/fonts/Deja/Broken.woff2", "ttf=1"));
  EXPECT_EQ(broken.status, 422);
  EXPECT_EQ(broken.body, "this font could not be unpacked\n");

  // A recipe goes to the effects cache: a treated picture, or its refusal.
  base::SpawnOptions convert;
  // Replaces the text placed there above with a real picture, since the effects cache has to
  // decode it.
  convert.argv = {"convert", "-size", "64x48", "gradient:red-blue", dir_ + "/assets/photo.png"};
  ASSERT_TRUE(base::Run(base::Context::WithTimeout(base::Context(), kLimit), convert));
  // The recipe is a percent-escaped JSON list, here one blur of radius 4. The request further down
  // sends an empty list, which is refused with a reason instead of being served plain.
  Answer treated = Curl(URL("assets/photo.png", "fx=%5B%7B%22type%22%3A%22blur%22%2C%22radius%22%3A4%7D%5D"));
  EXPECT_EQ(treated.status, 200);
  EXPECT_EQ(treated.headers["content-type"], "image/png");
  EXPECT_NE(treated.body, *base::ReadFile(dir_ + "/assets/photo.png"));
  Answer refused = Curl(URL("assets/photo.png", "fx=%5B%5D"));
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, "fx: the recipe is empty\n");
}

TEST_F(FilesOverLoopback, ABigPhotoIsStreamedNotHeld) {
  // 30 MB of photo that do not compress into a few pages.
  std::string big(30u << 20, '\0');
  // A simple generator with a fixed start, so the bytes look random but are the same in each run.
  // The size is a multiple of 8, so the last copy ends exactly at the end of the string.
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < big.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&big[i], &x, 8);
  }
  Put("assets/big.jpg", big);
  big.clear();
  big.shrink_to_fit();
  // The harness's own peak so far is forgotten (the kernel's clear_refs 5).
  const std::string pid = std::to_string(s_->Pid());
  ASSERT_TRUE(base::WriteFile("/proc/" + pid + "/clear_refs", "5"));
  // Read after the peak was reset and before the request, so the difference from the later peak is
  // what this one answer cost.
  const int64_t before = ProcKB(s_->Pid(), "VmRSS:");
  Answer a = Curl(URL("assets/big.jpg"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), 30u << 20);
  const int64_t peak = ProcKB(s_->Pid(), "VmHWM:");
  // Both numbers are in kB: the harness may grow by less than 8 MiB, while holding the photo whole
  // would take 30 MiB.
  EXPECT_LT(peak - before, 8 * 1024) << "peak " << peak << " kB after " << before << " kB";
}

// The handler itself, on a project folder of its own.
class FilesHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::MkdirAll(project_ + "/assets")); }
  // The handler contains mutexes and can be neither copied nor moved; it is built directly in the
  // caller's variable, which works only while it is returned as one expression. The lookup keeps a
  // pointer to the fixture and knows the single id "p", the one that Get puts in its paths.
  FilesHandler Handler(fx::Cache* effects = nullptr) {
    return FilesHandler(
        [this](const std::string& id) -> base::Result<lumarel::ProjectFolder> {
          if (id != "p") return base::Fail("project " + id + ": not found");
          return lumarel::ProjectFolder::Open(project_);
        },
        effects);
  }
  // Drains a streamed body as a server would. A read may give less than was asked for, so it goes
  // on from where the last one ended; an end or an error before the promised length gives a text
  // that no test expects.
  static std::string Body(base::http::Response& resp) {
    if (!resp.stream) return resp.body;
    std::string body(size_t(resp.stream->length), '\0');
    for (size_t done = 0; done < body.size();) {
      int64_t got = resp.stream->read(done, body.data() + done, body.size() - done);
      if (got <= 0) return "(cut short)";
      done += size_t(got);
    }
    return body;
  }
  // Calls the handler directly, with no network or token between, so the test can look at its
  // counters and race against it in the same process.
  base::http::Response Get(FilesHandler& h, const std::string& rel, const std::string& query = "") {
    base::http::Request req;
    EXPECT_TRUE(base::http::ParseTarget("/files/p/" + rel + (query.empty() ? "" : "?" + query), req));
    base::http::Response resp;
    h.Serve(req, resp);
    return resp;
  }

  base::TempDir tmp_{"handler"};
  // Uses tmp_ in its initializer, so it has to stay declared after it.
  const std::string project_ = tmp_ / "Poster.lumarel";
};

TEST_F(FilesHandlerTest, AFontIsUnpackedOncePerVersionOfItsFile) {
  const std::string woff2 = MakeWoff2(tmp_.path());
  ASSERT_TRUE(base::WriteFile(project_ + "/assets/a.woff2", woff2));
  ASSERT_TRUE(base::WriteFile(project_ + "/assets/b.woff2", woff2));
  FilesHandler h = Handler();
  auto first = Get(h, "assets/a.woff2", "ttf=1");
  ASSERT_EQ(first.status, 200);
  for (int i = 0; i < 3; i++) {
    auto again = Get(h, "assets/a.woff2", "ttf=1");
    EXPECT_EQ(Body(again), first.body);
  }
  // Four requests so far and one conversion: the other three came from the cache.
  EXPECT_EQ(h.Conversions(), 1u);
  // Another file, and the same file changed, are unpacked anew.
  EXPECT_EQ(Get(h, "assets/b.woff2", "ttf=1").body, first.body);
  // The bytes equal those of a.woff2, but the inode differs, and the key is the file's identity
  // and not its content.
  EXPECT_EQ(h.Conversions(), 2u);
  // Changes the modification time alone and leaves the access time as it is. Inode and size stay
  // the same, so the third conversion shows that the time is part of the key.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ + "/assets/a.woff2").c_str(), times, 0), 0);
  EXPECT_EQ(Get(h, "assets/a.woff2", "ttf=1").body, first.body);
  EXPECT_EQ(h.Conversions(), 3u);
}

TEST_F(FilesHandlerTest, ALinkSwappedInWhileServingNeverReachesOutside) {
  const std::string secret = tmp_ / "secret.png";
  ASSERT_TRUE(base::WriteFile(secret, "SECRET"));
  // The staged file lies in the same folder, so the rename replaces the photo in one step. The
  // name always leads to either the photo or the link, and a refusal therefore means a link was
  // met, not a gap.
  const std::string file = project_ + "/assets/photo.png", staged = project_ + "/assets/staged";
  ASSERT_TRUE(base::WriteFile(file, "photo"));
  std::atomic<bool> done{false};
  std::atomic<int> flips{0};
  // The agent swaps the photo for a link out of the project and back.
  std::thread agent([&] {
    // Even rounds plant the link and odd ones the photo. The rename at the end of each round frees
    // the staged name, which symlink needs because it does not replace an existing file.
    for (int i = 0; !done; i++) {
      if (i % 2 == 0) {
        (void)::symlink(secret.c_str(), staged.c_str());
      } else {
        (void)base::WriteFile(staged, "photo");
      }
      (void)::rename(staged.c_str(), file.c_str());
      flips++;
    }
  });
  FilesHandler h = Handler();
  int served = 0, refused = 0;
  // How the two threads interleave is the scheduler's: go on until both
  // outcomes were seen, so that a loaded machine that runs one thread for
  // a long stretch still tries both.
  const auto until = std::chrono::steady_clock::now() + kLimit;
  auto more = [&](int i) {
    // At least 3000 requests and 3000 swaps take place in any case; the time limit counts only
    // after that, while one of the two outcomes is still unseen.
    if (i < 3000 || flips < 3000) return true;
    return (served == 0 || refused == 0) && std::chrono::steady_clock::now() < until;
  };
  for (int i = 0; more(i); i++) {
    base::http::Response resp = Get(h, "assets/photo.png");
    std::string body = Body(resp);
    ASSERT_NE(body, "SECRET");
    (resp.status == 200 ? served : refused)++;
  }
  // Has to come before the join, because the agent's loop ends on nothing else.
  done = true;
  agent.join();
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

// The same swapping while recipes are asked for: the effects cache renders
// the photo the gate opened, never the picture the link leads to.
TEST_F(FilesHandlerTest, APhotoSwappedForALinkIsNeverRenderedFromOutside) {
  auto cache = fx::NewCache(tmp_ / "fx");
  ASSERT_TRUE(cache) << cache.error().Text();
  // The two pictures differ in width, 40 against 77. A grade changes colours but not the size, so
  // the width of an answer tells which one was rendered.
  const std::string inside = fx::testing::PNG(fx::testing::Solid(40, 30, {255, 0, 0, 255}));
  const std::string outside = tmp_ / "outside.png";
  ASSERT_TRUE(base::WriteFile(outside, fx::testing::PNG(fx::testing::Solid(77, 55, {0, 0, 255, 255}))));
  ASSERT_TRUE(base::WriteFile(project_ + "/lumarel.json", "{}"));
  const std::string file = project_ + "/assets/r.png";
  ASSERT_TRUE(base::WriteFile(file, inside));
  FilesHandler h = Handler(cache->get());
  // Goes into the recipe as the exposure: request 12 sends 12e-4, which is 0.0012. It starts over
  // after 30000 requests, so the exposure stays below 3.
  int i = 0;
  auto rounds = base::testing::SwapPhotoForLink(file, inside, 40, outside, [&] {
    // A new recipe each time, so each answer is a render of its own.
    const std::string exposure = std::to_string(i++ % 30000) + "e-4";
    base::http::Response resp =
        Get(h, "assets/r.png", "fx=%5B%7B%22type%22%3A%22grade%22%2C%22exposure%22%3A" + exposure + "%7D%5D");
    // The PNG header's width.
    std::string body = Body(resp);
    // A PNG keeps its width in bytes 16 to 19, the highest first; the last two are enough for such
    // small pictures, so 0 and 40 give 40. A body under 24 bytes, such as the 19 of the 404 text,
    // has no full header and gives -1.
    int width = body.size() < 24 ? -1 : int(uint8_t(body[18])) << 8 | uint8_t(body[19]);
    return base::testing::PhotoAnswer{resp.status, width};
  });
  EXPECT_EQ(rounds.fault, "");
  // Without enough swaps landing within a request, a run with no fault would prove nothing.
  EXPECT_GE(rounds.races, 500) << "swaps within a request in " << rounds.rounds << " rounds";
}

}  // namespace
}  // namespace app::testkit
