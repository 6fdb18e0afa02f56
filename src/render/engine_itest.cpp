// The engine against Debian's chromium (one browser for the whole binary),
// and against a stand-in browser for the failures a real one rarely shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "image/image.h"
#include "render/browser.h"
#include "render/engine.h"

namespace render {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Engine> g_engine;

class BrowserEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    auto e = NewEngine(base::Context(), "", false, "");
    ASSERT_TRUE(e) << e.error().Text();
    g_engine = *e;
  }
  void TearDown() override {
    if (g_engine) g_engine->Close();
    g_engine.reset();
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BrowserEnv);

// A page that draws a flat colour and says it is ready.
std::string readyPage(const std::string& body_style = "background:#ff0000", const std::string& extra = "") {
  return "<!doctype html><html><head><style>html,body{margin:0;height:100%}</style></head><body style=\"" +
         body_style + "\"><div id=\"root\"></div><script>" + extra +
         "requestAnimationFrame(function(){window.__lumarelReady=true})</script></body></html>";
}

Job job(const std::string& html, int64_t w, int64_t h) {
  Job j;
  j.HTML = html;
  j.Width = w;
  j.Height = h;
  return j;
}

image::Decoded decode(const std::string& bytes) {
  auto d = image::Decode(std::string_view(bytes));
  EXPECT_TRUE(d) << (d ? "" : d.error().Text());
  return d ? std::move(*d) : image::Decoded{};
}

void expectColor(const image::Image& img, int x, int y, image::Color want, int tol = 6) {
  image::Color c = img.ColorAt(x, y);
  EXPECT_NEAR(c.r, want.r, tol) << x << "," << y;
  EXPECT_NEAR(c.g, want.g, tol) << x << "," << y;
  EXPECT_NEAR(c.b, want.b, tol) << x << "," << y;
}

class TempDirTest : public ::testing::Test {
 protected:
  base::TempDir tmp_{"render-itest"};
  std::string dir_ = tmp_.path();
};

TEST(Render, PngAtTheDesignSizeTimesScale) {
  Job j = job(readyPage(), 400, 300);
  j.Scale = 2;
  j.Scene = R"({"layers":[]})";
  auto r = g_engine->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Frames.size(), 1u);
  auto d = decode(r->Frames[0]);
  EXPECT_EQ(d.format, image::Format::kPNG);
  EXPECT_EQ(d.image.Width(), 800);
  EXPECT_EQ(d.image.Height(), 600);
  expectColor(d.image, 0, 0, {255, 0, 0});
  expectColor(d.image, 799, 599, {255, 0, 0});
  EXPECT_TRUE(r->Checks.empty());
  EXPECT_TRUE(r->Files.empty());
}

TEST(Render, PageGlobalsAreSetBeforeThePageRuns) {
  // The page draws the globals it found into its findings.
  std::string html = readyPage("", "window.__lumarelChecks=[{layer:String(window.__lumarelScene.id),kind:"
                                   "Object.keys(window.__lumarelLayers).join(','),message:window.__lumarelFiles+"
                                   "'|'+JSON.stringify(window.__lumarelBrand)}];");
  Job j = job(html, 100, 100);
  j.Scene = R"({"id":"s1","layers":[]})";
  j.Layers = {{"poster.tsx", "x"}, {"layers/a.tsx", "</script>"}};
  j.Brand = "{broken";
  j.Files = "http://127.0.0.1:1/files/p/";
  j.NoCapture = true;
  auto r = g_engine->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Checks, R"([{"layer":"s1","kind":"layers/a.tsx,poster.tsx","message":"http://127.0.0.1:1/files/p/|null"}])");
}

TEST(Render, JpegFramesAndPanoramas) {
  // Three slides of three colours.
  auto slides = [](int64_t slide_w) {
    std::string w = std::to_string(slide_w);
    return "<!doctype html><html><body style=\"margin:0\"><div id=\"root\" style=\"display:flex;height:100vh\">"
           "<div style=\"width:" + w + "px;background:#ff0000\"></div><div style=\"width:" + w +
           "px;background:#00ff00\"></div><div style=\"width:" + w + "px;background:#0000ff\"></div></div>"
           "<script>window.__lumarelReady=true</script></body></html>";
  };
  struct Case {
    const char* name;
    int64_t slide_w, h;
    double scale;
    const char* format;
  };
  // The small ones are captured whole and cut here; one wider than the
  // browser's largest capture, frame by frame in the browser.
  const Case cases[] = {{"one capture, png", 300, 200, 1, "png"},
                        {"one capture, jpg", 300, 200, 1, "jpg"},
                        {"frame by frame", 6000, 60, 1, "jpg"}};
  for (const auto& c : cases) {
    Job j = job(slides(c.slide_w), c.slide_w * 3, c.h);
    j.Frames = 3;
    j.Scale = c.scale;
    j.Format = c.format;
    auto r = g_engine->Render(base::Context(), j);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    ASSERT_EQ(r->Frames.size(), 3u) << c.name;
    const image::Color want[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
      auto d = decode(r->Frames[i]);
      EXPECT_EQ(d.format, std::string(c.format) == "jpg" ? image::Format::kJPEG : image::Format::kPNG) << c.name;
      EXPECT_EQ(d.image.Width(), c.slide_w * c.scale) << c.name;
      EXPECT_EQ(d.image.Height(), c.h * c.scale) << c.name;
      expectColor(d.image, 2, 2, want[i], 12);
      expectColor(d.image, d.image.Width() - 3, d.image.Height() - 3, want[i], 12);
    }
  }
  Job single = job(readyPage(), 120, 80);
  single.Format = "jpg";
  single.Quality = 50;
  auto r = g_engine->Render(base::Context(), single);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Frames.size(), 1u);
  EXPECT_EQ(r->Frames[0].substr(0, 3), "\xFF\xD8\xFF");
}

using Files = TempDirTest;

TEST_F(Files, WritesFramesAndNothingWithoutCapture) {
  Job j = job(readyPage(), 200, 100);
  j.Frames = 2;
  j.Out = base::JoinPath(dir_, "out/poster.png");
  auto r = g_engine->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Files, (std::vector<std::string>{base::JoinPath(dir_, "out/poster-1.png"),
                                                base::JoinPath(dir_, "out/poster-2.png")}));
  EXPECT_EQ(*base::ReadFile(r->Files[1]), r->Frames[1]);

  Job none = job(readyPage("", "window.__lumarelChecks=[{layer:'a',kind:'overflow',message:'m'}];"), 200, 100);
  none.NoCapture = true;
  none.Out = base::JoinPath(dir_, "none/poster.png");
  auto n = g_engine->Render(base::Context(), none);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_TRUE(n->Frames.empty());
  EXPECT_TRUE(n->Files.empty());
  EXPECT_EQ(n->Checks, R"([{"layer":"a","kind":"overflow","message":"m"}])");
  EXPECT_FALSE(base::Exists(base::JoinPath(dir_, "none")));
}

TEST_F(Files, PdfIsExactlyThePosterWithoutMargins) {
  Job j = job(readyPage("background:#0000ff"), 600, 300);
  j.Format = "pdf";
  j.Out = base::JoinPath(dir_, "poster.pdf");
  auto r = g_engine->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Frames.size(), 1u);
  EXPECT_EQ(r->Frames[0].substr(0, 5), "%PDF-");
  base::SpawnOptions info;
  info.argv = {"pdfinfo", j.Out};
  info.pipe_stdout = true;
  auto out = base::Run(base::Context::WithTimeout({}, 20s), info);
  ASSERT_TRUE(out && out->exit.Success());
  // 600x300 CSS pixels at 96 per inch: 450x225 points (the browser keeps
  // page sizes in 1/300 inch, 0.24 point), one page.
  double pw = 0, ph = 0;
  int pages = 0;
  for (const auto& l : base::Split(out->out, "\n")) {
    if (base::HasPrefix(l, "Pages:")) pages = static_cast<int>(base::ParseInt(base::TrimSpace(l.substr(6))).value_or(0));
    if (base::HasPrefix(l, "Page size:")) {
      auto words = base::Split(std::string(base::TrimSpace(l.substr(10))), " ");
      ASSERT_GE(words.size(), 3u) << l;
      pw = base::ParseDouble(words[0]).value_or(0);
      ph = base::ParseDouble(words[2]).value_or(0);
    }
  }
  EXPECT_EQ(pages, 1);
  EXPECT_NEAR(pw, 450, 0.25);
  EXPECT_NEAR(ph, 225, 0.25);
  // Drawn at 96 dpi the page is the poster edge to edge: blue corners, no
  // white border.
  base::SpawnOptions ppm;
  ppm.argv = {"pdftoppm", "-r", "96", "-png", "-singlefile", j.Out, base::JoinPath(dir_, "page")};
  auto drawn = base::Run(base::Context::WithTimeout({}, 20s), ppm);
  ASSERT_TRUE(drawn && drawn->exit.Success());
  auto img = image::DecodeFile(base::JoinPath(dir_, "page.png"));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->image.Width(), 600);
  EXPECT_EQ(img->image.Height(), 300);
  expectColor(img->image, 1, 1, {0, 0, 255}, 10);
  expectColor(img->image, 598, 298, {0, 0, 255}, 10);
}

TEST(Render, ContrastFindingsFollowThePageFindings) {
  // Black text on black fails; white text on black passes. The text lines
  // are what the page reports; the check hides the text itself.
  std::string lines =
      "window.__lumarelChecks=[{layer:'p',kind:'overflow',message:'page'}];"
      "window.__lumarelText=[{layer:'dark',text:'Dark',x:10,y:10,w:120,h:30,color:[0,0,0,1],size:20,weight:400},"
      "{layer:'light',text:'Light',x:10,y:60,w:120,h:30,color:[255,255,255,1],size:20,weight:400}];";
  std::string html = "<!doctype html><html><body style=\"margin:0;background:#000\"><div id=\"root\">"
                     "<p style=\"color:#000;margin:10px;font-size:20px\">Dark</p></div><script>" +
                     lines + "window.__lumarelReady=true</script></body></html>";
  Job j = job(html, 390, 200);
  j.PixelChecks = true;
  auto r = g_engine->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Checks,
            R"([{"layer":"p","kind":"overflow","message":"page"},{"layer":"dark","kind":"contrast","message":"\"Dark\" has 1.0:1 contrast against what is behind it (needs 4.5:1 at feed size); change its colour, or calm or darken what sits behind it"}])");
  // A page that reports no lines gets no contrast findings.
  Job quiet = job(readyPage(), 100, 100);
  quiet.PixelChecks = true;
  auto q = g_engine->Render(base::Context(), quiet);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_TRUE(q->Checks.empty());
}

// A loopback port that accepts connections and never answers.
class StalledServer {
 public:
  StalledServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~StalledServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/photo.png"; }

 private:
  int fd_;
  int port_;
};

TEST(Render, ErrorTexts) {
  StalledServer stalled;
  struct Case {
    const char* name;
    Job j;
    const char* want;  // whole text, or prefix when it ends in "*"
  };
  auto withTimeout = [](Job j, std::chrono::nanoseconds d) {
    j.ReadyTimeout = d;
    return j;
  };
  Job missing;
  missing.PageURL = "file:///nonexistent/lumarel/index.html";
  missing.Width = missing.Height = 100;
  Job uneven = job("<script>window.__lumarelReady=true</script>", 3000, 100);
  uneven.Frames = 3;
  uneven.Scale = 0.3333;
  const Case cases[] = {
      {"never ready", withTimeout(job("<p>no flag</p>", 100, 100), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      {"endless loop", withTimeout(job("<script>setTimeout(function(){for(;;){}},0)</script>", 100, 100), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      {"endless loop while loading",
       withTimeout(job("<script>for(;;){}</script>", 100, 100), 1500ms),
       "render: page not ready after 1.5s (window.__lumarelReady never set)"},
      {"load that never ends", withTimeout(job("<img src=\"" + stalled.url() + "\">", 100, 100), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      {"page error", job("<script>window.__lumarelError='window.__lumarelScene is missing'</script>", 100, 100),
       "render: page error: window.__lumarelScene is missing"},
      {"document fails", missing, "render: load page: page load error net::ERR_FILE_NOT_FOUND"},
      {"state unreadable",
       job("<script>window.__lumarelError={toString:function(){throw new Error('bad state')}}</script>", 100, 100),
       "render: read page state: Error: bad state*"},
      {"checks unreadable",
       job("<script>window.__lumarelChecks={toJSON:function(){throw new Error('bad checks')}};"
           "window.__lumarelReady=true</script>", 100, 100),
       "render: read checks: Error: bad checks*"},
      {"capture width", uneven, "render: capture width * does not split into 3 frames"},
  };
  std::vector<std::future<void>> running;
  for (const auto& c : cases) {
    running.push_back(std::async(std::launch::async, [&c] {
      int64_t t0 = base::MonotonicNano();
      auto r = g_engine->Render(base::Context(), c.j);
      double secs = (base::MonotonicNano() - t0) / 1e9;
      ASSERT_FALSE(r) << c.name;
      std::string want = c.want;
      const std::string& got = r.error().Text();
      if (size_t star = want.find('*'); star != std::string::npos) {
        EXPECT_TRUE(base::HasPrefix(got, want.substr(0, star)) && base::HasSuffix(got, want.substr(star + 1)))
            << c.name << ": " << got;
      } else {
        EXPECT_EQ(got, want) << c.name;
      }
      EXPECT_LT(secs, 60) << c.name;  // bounded, with room for a loaded machine
    }));
  }
  for (auto& f : running) f.get();
}

TEST(Render, CallerCancelDuringLoadIsTheCallersError) {
  StalledServer stalled;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  int64_t t0 = base::MonotonicNano();
  auto r = g_engine->Render(ctx, job("<img src=\"" + stalled.url() + "\">", 100, 100));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context canceled");
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  EXPECT_LT((base::MonotonicNano() - t0) / 1e9, 3);
  base::Context timed = base::Context::WithTimeout(base::Context(), 300ms);
  auto t = g_engine->Render(timed, job("<img src=\"" + stalled.url() + "\">", 100, 100));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "context deadline exceeded");
  // The engine still renders afterwards.
  EXPECT_TRUE(g_engine->Render(base::Context(), job(readyPage(), 50, 50)));
}

TEST(Render, EightAtOnce) {
  auto one = [] {
    Job j = job(readyPage(), 1080, 1440);
    return g_engine->Render(base::Context(), j);
  };
  ASSERT_TRUE(one());
  int64_t t0 = base::MonotonicNano();
  ASSERT_TRUE(one());
  int64_t single = base::MonotonicNano() - t0;
  std::vector<std::future<base::Result<Result>>> all;
  t0 = base::MonotonicNano();
  for (int i = 0; i < 8; ++i) all.push_back(std::async(std::launch::async, one));
  for (auto& f : all) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(decode(r->Frames[0]).image.Width(), 1080);
  }
  int64_t eight = base::MonotonicNano() - t0;
  RecordProperty("single_ms", static_cast<int>(single / 1000000));
  RecordProperty("eight_ms", static_cast<int>(eight / 1000000));
}

// Engines of their own (not the shared one).

// Alive and not a zombie waiting to be reaped by its engine.
bool processExists(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] != 'Z';
}

using Lifecycle = TempDirTest;

TEST_F(Lifecycle, RecordProfileAndCloseTwice) {
  std::string record = base::JoinPath(dir_, "preview-browser-" + std::to_string(::getpid()) + ".pid");
  auto e = NewEngine(base::Context(), "", false, record);
  ASSERT_TRUE(e) << e.error().Text();
  pid_t pid = (*e)->BrowserPid();
  EXPECT_EQ(*base::ReadFile(record), std::to_string(::getpid()) + " " + std::to_string(pid));
  auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  ASSERT_TRUE(cmdline);
  size_t at = cmdline->find("--user-data-dir=");
  ASSERT_NE(at, std::string::npos);
  std::string profile = cmdline->substr(at + 16, cmdline->find('\0', at) - at - 16);
  EXPECT_TRUE(base::IsDir(profile));
  EXPECT_EQ(cmdline->find("remote-debugging-port"), std::string::npos);
  (*e)->Close();
  (*e)->Close();
  EXPECT_FALSE(processExists(pid));
  EXPECT_FALSE(base::Exists(profile));
  EXPECT_FALSE(base::Exists(record));
  auto after = (*e)->Render(base::Context(), job(readyPage(), 10, 10));
  ASSERT_FALSE(after);
  EXPECT_TRUE(BrowserGone(after.error())) << after.error().Text();
}

TEST_F(Lifecycle, BrowserKilledMidRender) {
  auto e = NewEngine(base::Context(), "", false, "");
  ASSERT_TRUE(e) << e.error().Text();
  pid_t pid = (*e)->BrowserPid();
  std::thread killer([pid] {
    std::this_thread::sleep_for(500ms);
    ::kill(pid, SIGKILL);
  });
  Job j = job("<p>never ready</p>", 100, 100);
  j.ReadyTimeout = 10s;
  auto r = (*e)->Render(base::Context(), j);
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("browser closed"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(BrowserGone(r.error()));
  auto later = (*e)->Render(base::Context(), job(readyPage(), 10, 10));
  ASSERT_FALSE(later);
  EXPECT_TRUE(BrowserGone(later.error())) << later.error().Text();
  (*e)->Close();
}

TEST_F(Lifecycle, LostBrowserIsRestartedOnceNotForever) {
  auto first = NewEngine(base::Context(), "", false, "");
  ASSERT_TRUE(first);
  ::kill((*first)->BrowserPid(), SIGKILL);
  int restarts = 0;
  std::shared_ptr<Engine> current = *first;
  auto restart = [&]() -> base::Result<std::shared_ptr<Engine>> {
    ++restarts;
    auto e = NewEngine(base::Context(), "", false, "");
    if (e) current = *e;
    return e;
  };
  auto r = RenderWithRestart(base::Context(), job(readyPage(), 40, 40), current, restart);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(restarts, 1);
  EXPECT_NE(current, *first);
  // A browser that dies again right after its restart: one restart, then
  // the error.
  ::kill(current->BrowserPid(), SIGKILL);
  auto again = [&]() -> base::Result<std::shared_ptr<Engine>> {
    ++restarts;
    auto e = NewEngine(base::Context(), "", false, "");
    if (e) {
      ::kill((*e)->BrowserPid(), SIGKILL);
      current = *e;
    }
    return e;
  };
  auto failed = RenderWithRestart(base::Context(), job(readyPage(), 40, 40), current, again);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(BrowserGone(failed.error())) << failed.error().Text();
  EXPECT_EQ(restarts, 2);
  current->Close();
  // Failures of the page itself are not a lost browser: no restart.
  auto page_error = RenderWithRestart(base::Context(), job("<script>window.__lumarelError='x'</script>", 10, 10), g_engine,
                                      [&]() -> base::Result<std::shared_ptr<Engine>> {
                                        ++restarts;
                                        return base::Fail("no");
                                      });
  ASSERT_FALSE(page_error);
  EXPECT_EQ(page_error.error().Text(), "render: page error: x");
  EXPECT_EQ(restarts, 2);
}

TEST_F(Lifecycle, StaleBrowserOfADeadRunIsEnded) {
  // A browser started for a "previous run" whose owner is gone.
  auto old = NewEngine(base::Context(), "", false, "");
  ASSERT_TRUE(old);
  pid_t orphan = (*old)->BrowserPid();
  base::SpawnOptions t;
  t.argv = {"/bin/true"};
  auto gone = base::Process::Spawn(t);
  pid_t dead = gone->Pid();
  gone->Wait();
  ASSERT_TRUE(base::WriteFile(base::JoinPath(dir_, "preview-browser-1.pid"),
                              std::to_string(dead) + " " + std::to_string(orphan)));
  auto fresh = NewEngine(base::Context(), "", false, base::JoinPath(dir_, "preview-browser-2.pid"));
  ASSERT_TRUE(fresh) << fresh.error().Text();
  for (int i = 0; i < 100 && processExists(orphan); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(processExists(orphan));
  EXPECT_FALSE(base::Exists(base::JoinPath(dir_, "preview-browser-1.pid")));
  EXPECT_TRUE(base::Exists(base::JoinPath(dir_, "preview-browser-2.pid")));
  (*old)->Close();
  EXPECT_TRUE((*fresh)->Render(base::Context(), job(readyPage(), 20, 20)));
  (*fresh)->Close();
}

// The stand-in browser: failures that a real browser shows only rarely.
class FakeBrowser : public ::testing::Test {
 protected:
  static std::string path() { return std::string(LUMAREL_SOURCE_DIR) + "/testdata/render/fake_browser.py"; }
  base::Result<std::shared_ptr<Engine>> start(const char* mode) {
    ::setenv("FAKE_BROWSER_MODE", mode, 1);
    auto e = NewEngine(base::Context(), path(), false, "");
    ::unsetenv("FAKE_BROWSER_MODE");
    return e;
  }
};

TEST_F(FakeBrowser, FailuresOfCaptureAndChecks) {
  struct Case {
    const char* mode;
    const char* format;
    int frames;
    bool checks;
    const char* want;
  };
  const Case cases[] = {
      {"printfail", "pdf", 1, false, "render: print pdf: Printing failed"},
      {"capturefail", "png", 1, false, "render: capture: Unable to capture screenshot"},
      {"textfail", "png", 1, true, "render: read text lines: Error: no text lines"},
      {"hidefail", "png", 1, true, "render: hide text: Error: no head"},
      {"badpng", "png", 1, true, "render: decode background capture: *"},
      {"badpng", "png", 2, false, "render: decode panorama: *"},
  };
  for (const auto& c : cases) {
    auto e = start(c.mode);
    ASSERT_TRUE(e) << c.mode << ": " << e.error().Text();
    Job j = job("<p></p>", 200, 100);
    j.Format = c.format;
    j.Frames = c.frames;
    j.PixelChecks = c.checks;
    auto r = (*e)->Render(base::Context(), j);
    ASSERT_FALSE(r) << c.mode;
    std::string want = c.want;
    if (want.back() == '*') {
      EXPECT_TRUE(base::HasPrefix(r.error().Text(), want.substr(0, want.size() - 1))) << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), want);
    }
    (*e)->Close();
  }
}

TEST_F(FakeBrowser, BrowserThatDoesNotStart) {
  int64_t t0 = base::MonotonicNano();
  auto e = start("exit");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(),
            "render: the preview browser (fake_browser.py) did not start; this usually means the disk is full, so "
            "free some space and try again: browser closed (fake browser: cannot start here)");
  // Two attempts, one second apart, and no more.
  double secs = (base::MonotonicNano() - t0) / 1e9;
  EXPECT_GE(secs, 1);
  EXPECT_LT(secs, 5);
}

}  // namespace
}  // namespace render
