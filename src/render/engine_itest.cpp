// The engine against Debian's chromium, and against a stand-in browser for
// the failures a real one rarely shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "image/image.h"
#include "render/browser.h"
#include "render/engine.h"
#include "render/engine_internal.h"

namespace render {
namespace {

using namespace std::chrono_literals;

// A generous bound for waits on events that take a second or two.
constexpr auto kEventBound = 60s;

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// A missing browser skips a test on a developer's machine; in CI a skip
// would let a build pass without its browser tests, so there it fails.
#define REQUIRE_BROWSER()                                                 \
  do {                                                                    \
    if (auto found = FindBrowser(); !found) {                             \
      if (!inCI()) GTEST_SKIP() << found.error().Text();                  \
      FAIL() << found.error().Text();                                     \
    }                                                                     \
  } while (0)

// Tests on one browser shared by every test of the process, started at
// first use. A browser that is there but does not start fails the test.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BROWSER();
    static std::mutex mu;
    static std::shared_ptr<Engine> engine;
    static std::optional<base::Error> failed;
    std::lock_guard lock(mu);
    if (!engine && !failed) {
      auto e = NewEngine(base::Context(), "", false, "");
      if (e) {
        engine = *e;
      } else {
        failed = e.error();
      }
    }
    ASSERT_TRUE(engine) << failed->Text();
    engine_ = engine;
  }
  std::shared_ptr<Engine> engine_;
};

// A page that draws a flat colour and says it is ready.
std::string readyPage(const std::string& body_style = "background:#ff0000", const std::string& extra = "") {
  return "<!doctype html><html><head><style>html,body{margin:0;height:100%}</style></head><body style=\"" +
         body_style + "\"><div id=\"root\"></div><script>" + extra +
         "requestAnimationFrame(function(){window.__lumarelReady=true})</script></body></html>";
}

Job job(const std::string& html, int64_t w, int64_t h) {
  Job j;
  j.html = html;
  j.width = w;
  j.height = h;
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

double secondsSince(int64_t t0) { return (base::MonotonicNano() - t0) / 1e9; }

// A loopback port that accepts connections (the kernel completes them)
// and never answers. Connects() counts the connections made so far.
// A non-blocking socket of the type bound to a free loopback port; the
// port is written to *port.
int boundLoopback(int type, int* port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

class StalledServer {
 public:
  StalledServer() {
    fd_ = boundLoopback(SOCK_STREAM, &port_);
    ::listen(fd_, 64);
  }
  ~StalledServer() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/photo.png"; }
  // Every connection that reached the port, taken from the queue.
  int Connects() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) break;
      accepted_.push_back(c);
    }
    return static_cast<int>(accepted_.size());
  }

 private:
  int fd_;
  int port_;
  std::vector<int> accepted_;
};

// A loopback UDP port that counts the datagrams sent to it and never
// answers.
class UdpSpy {
 public:
  UdpSpy() { fd_ = boundLoopback(SOCK_DGRAM, &port_); }
  ~UdpSpy() { ::close(fd_); }
  int port() const { return port_; }
  // Every datagram that reached the port so far.
  int Datagrams() {
    char buf[2048];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++got_;
    return got_;
  }

 private:
  int fd_;
  int port_;
  int got_ = 0;
};

// The scene of the stand-in page's "probe" mode.
std::string probeScene(StalledServer& spy, UdpSpy& udp) {
  return R"({"mode":"probe","spy":)" + std::to_string(spy.port()) + R"(,"udp":)" + std::to_string(udp.port()) + "}";
}

constexpr const char* kProbed = "fetch:blocked image:blocked rtc:gathered same:pong sw:blocked worker:blocked ws:blocked";

// The stand-in render page: draws what its scene says, follows the
// prepared-tab contract (window.__lumarelPrepare, __lumarelPrepared,
// __lumarelDraw), and reports in its findings how often it drew, what an
// earlier render left in its storage and the files base it was given.
// Mode "probe" tries to reach the port in scene.spy every way a page can,
// and WebRTC the UDP port in scene.udp.
constexpr const char* kStandInPage = R"JS(<!doctype html><html><head><style>html,body{margin:0;height:100%}</style></head>
<body><div id="root"></div><script>
(function(){
  var draws = 0;
  function probe(spy, udp){
    var o = 'http://127.0.0.1:' + spy, results = [];
    function settle(name, p){ return p.then(function(v){ results.push(name + ':' + v) }, function(){ results.push(name + ':blocked') }) }
    var tries = [
      settle('fetch', fetch(o + '/fetch').then(function(){ return 'reached' })),
      settle('ws', new Promise(function(res, rej){ var w = new WebSocket('ws://127.0.0.1:' + spy + '/ws'); w.onopen = function(){ res('reached') }; w.onerror = function(){ rej() } })),
      settle('image', new Promise(function(res, rej){ var i = new Image(); i.onload = function(){ res('reached') }; i.onerror = function(){ rej() }; i.src = o + '/img' })),
      settle('worker', new Promise(function(res, rej){
        var w = new Worker(URL.createObjectURL(new Blob(["fetch('" + o + "/worker').then(function(){ postMessage('reached') }, function(){ postMessage('blocked') })"], {type: 'text/javascript'})));
        w.onmessage = function(e){ e.data === 'reached' ? res('reached') : rej() } })),
      settle('sw', navigator.serviceWorker.register('sw.js').then(function(){ return navigator.serviceWorker.ready }).then(function(reg){
        return new Promise(function(res, rej){ navigator.serviceWorker.onmessage = function(e){ e.data === 'reached' ? res('reached') : rej() }; reg.active.postMessage(o) }) })),
      settle('same', fetch('ping').then(function(r){ return r.text() })),
      settle('rtc', new Promise(function(res){
        var pc = new RTCPeerConnection({iceServers: [{urls: 'stun:127.0.0.1:' + udp}, {urls: 'turn:127.0.0.1:' + spy + '?transport=tcp', username: 'u', credential: 'c'}]});
        pc.createDataChannel('x');
        pc.onicegatheringstatechange = function(){ if (pc.iceGatheringState === 'complete') { pc.close(); res('gathered') } };
        pc.createOffer().then(function(o){ return pc.setLocalDescription(o) }) })),
    ];
    navigator.sendBeacon(o + '/beacon', 'x');
    return Promise.all(tries).then(function(){ return results.sort().join(' ') });
  }
  function draw(){
    draws++;
    var s = window.__lumarelScene || {};
    document.body.style.background = s.bg || '#ff0000';
    var seen = localStorage.getItem('seen') || '';
    localStorage.setItem('seen', seen + (s.id || ''));
    if (s.mode === 'never') return;
    if (s.mode === 'stall') { fetch('/stall'); return; }
    if (s.mode === 'error') { window.__lumarelError = 'drawn wrong'; return; }
    if (s.mode === 'probe') {
      probe(s.spy, s.udp).then(function(r){ window.__lumarelChecks = [{layer: 'probe', kind: 'sandbox', message: r}]; window.__lumarelReady = true });
      return;
    }
    requestAnimationFrame(function(){
      window.__lumarelChecks = [{layer: String(s.id), kind: 'draw', message: 'draws=' + draws + ' seen=' + seen + ' files=' + window.__lumarelFiles}];
      window.__lumarelReady = true;
    });
  }
  if (window.__lumarelPrepare === true && window.__lumarelScene === undefined) {
    var used = false;
    window.__lumarelDraw = function(){ if (used) return; used = true; draw() };
    window.__lumarelPrepared = true;
  } else {
    draw();
  }
})();
</script></body></html>)JS";

constexpr const char* kServiceWorker =
    "self.addEventListener('message', function(e){ var src = e.source;"
    " fetch(e.data + '/sw').then(function(){ src.postMessage('reached') }, function(){ src.postMessage('blocked') }) });";

// A loopback page server for tests: the stand-in render page under
// "/render/", a page whose load never ends ("/stalling.html" waits on
// "/stall"), and whatever a test adds.
class PageHost {
 public:
  PageHost() {
    Add("/render/index.html", "text/html; charset=utf-8", kStandInPage);
    Add("/render/sw.js", "text/javascript", kServiceWorker);
    Add("/render/ping", "text/plain", "pong");
    Add("/stalling.html", "text/html", "<!doctype html><p>waiting</p><img src=\"/stall\">");
    auto port = server_.Start([this](const base::http::Request& req, base::http::Response& resp) { serve(req, resp); });
    EXPECT_TRUE(port) << (port ? "" : port.error().Text());
  }
  ~PageHost() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.Shutdown();
  }
  void Add(const std::string& path, const std::string& type, const std::string& body) {
    std::lock_guard lock(mu_);
    pages_[path] = {type, body};
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + path; }
  // Waits until n requests for "/stall" have arrived.
  bool AwaitStalled(int n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kEventBound, [&] { return stalled_ >= n; });
  }

 private:
  void serve(const base::http::Request& req, base::http::Response& resp) {
    if (req.path == "/late") {
      // A server that is slow to answer, as on a busy machine.
      std::this_thread::sleep_for(400ms);
      resp.SetHeader("Content-Type", "text/plain");
      resp.body = "late";
      return;
    }
    std::unique_lock lock(mu_);
    if (req.path == "/stall") {
      ++stalled_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return;
    }
    auto it = pages_.find(req.path);
    if (it == pages_.end()) {
      resp.status = 404;
      return;
    }
    resp.SetHeader("Content-Type", it->second.first);
    resp.body = it->second.second;
  }

  base::http::Server server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;  // guarded by mu_
  int stalled_ = 0;                                                   // guarded by mu_
  bool released_ = false;                                             // guarded by mu_
};

Job standIn(const PageHost& host, const std::string& scene) {
  Job j;
  j.page_url = host.Url("/render/index.html");
  j.files = host.Url("/files/p/");
  j.scene = scene;
  j.width = 120;
  j.height = 80;
  return j;
}

using Render = BrowserTest;

TEST_F(Render, PngAtTheDesignSizeTimesScale) {
  Job j = job(readyPage(), 400, 300);
  j.scale = 2;
  j.scene = R"({"layers":[]})";
  auto r = engine_->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->frames.size(), 1u);
  auto d = decode(r->frames[0]);
  EXPECT_EQ(d.format, image::Format::kPNG);
  EXPECT_EQ(d.image.Width(), 800);
  EXPECT_EQ(d.image.Height(), 600);
  expectColor(d.image, 0, 0, {255, 0, 0});
  expectColor(d.image, 799, 599, {255, 0, 0});
  EXPECT_TRUE(r->checks.empty());
  EXPECT_TRUE(r->files.empty());
}

TEST_F(Render, PageGlobalsAreSetBeforeThePageRuns) {
  // The page draws the globals it found into its findings.
  std::string html = readyPage("", "window.__lumarelChecks=[{layer:String(window.__lumarelScene.id),kind:"
                                   "Object.keys(window.__lumarelLayers).join(','),message:window.__lumarelFiles+"
                                   "'|'+JSON.stringify(window.__lumarelBrand)}];");
  Job j = job(html, 100, 100);
  j.scene = R"({"id":"s1","layers":[]})";
  j.layers = {{"poster.tsx", "x"}, {"layers/a.tsx", "</script>"}};
  j.brand = "{broken";
  j.files = "http://127.0.0.1:1/files/p/";
  j.no_capture = true;
  auto r = engine_->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(IssuesJSON(r->checks),
            R"([{"layer":"s1","kind":"layers/a.tsx,poster.tsx","message":"http://127.0.0.1:1/files/p/|null"}])");
}

TEST_F(Render, JpegFramesAndPanoramas) {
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
    Format format;
  };
  // The small ones are captured whole and cut here; one wider than the
  // browser's largest capture, frame by frame in the browser.
  const Case cases[] = {{"one capture, png", 300, 200, 1, Format::kPNG},
                        {"one capture, jpg", 300, 200, 1, Format::kJPG},
                        {"frame by frame", 6000, 60, 1, Format::kJPG}};
  for (const auto& c : cases) {
    Job j = job(slides(c.slide_w), c.slide_w * 3, c.h);
    j.frames = 3;
    j.scale = c.scale;
    j.format = c.format;
    auto r = engine_->Render(base::Context(), j);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    ASSERT_EQ(r->frames.size(), 3u) << c.name;
    const image::Color want[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
      auto d = decode(r->frames[i]);
      EXPECT_EQ(d.format, c.format == Format::kJPG ? image::Format::kJPEG : image::Format::kPNG) << c.name;
      EXPECT_EQ(d.image.Width(), c.slide_w * c.scale) << c.name;
      EXPECT_EQ(d.image.Height(), c.h * c.scale) << c.name;
      expectColor(d.image, 2, 2, want[i], 12);
      expectColor(d.image, d.image.Width() - 3, d.image.Height() - 3, want[i], 12);
    }
  }
  Job single = job(readyPage(), 120, 80);
  single.format = Format::kJPG;
  single.quality = 50;
  auto r = engine_->Render(base::Context(), single);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0].substr(0, 3), "\xFF\xD8\xFF");
}

class Files : public BrowserTest {
 protected:
  base::TempDir tmp_{"render-itest"};
  std::string dir_ = tmp_.path();
};

TEST_F(Files, WritesFramesAndNothingWithoutCapture) {
  Job j = job(readyPage(), 200, 100);
  j.frames = 2;
  j.out = base::JoinPath(dir_, "out/poster.png");
  auto r = engine_->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->files, (std::vector<std::string>{base::JoinPath(dir_, "out/poster-1.png"),
                                                base::JoinPath(dir_, "out/poster-2.png")}));
  EXPECT_EQ(*base::ReadFile(r->files[1]), r->frames[1]);

  Job none = job(readyPage("", "window.__lumarelChecks=[{layer:'a',kind:'overflow',message:'m'}];"), 200, 100);
  none.no_capture = true;
  none.out = base::JoinPath(dir_, "none/poster.png");
  auto n = engine_->Render(base::Context(), none);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_TRUE(n->frames.empty());
  EXPECT_TRUE(n->files.empty());
  EXPECT_EQ(IssuesJSON(n->checks), R"([{"layer":"a","kind":"overflow","message":"m"}])");
  EXPECT_FALSE(base::Exists(base::JoinPath(dir_, "none")));
}

TEST_F(Files, PdfIsExactlyThePosterWithoutMargins) {
  Job j = job(readyPage("background:#0000ff"), 600, 300);
  j.format = Format::kPDF;
  j.out = base::JoinPath(dir_, "poster.pdf");
  auto r = engine_->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0].substr(0, 5), "%PDF-");
  base::SpawnOptions info;
  info.argv = {"pdfinfo", j.out};
  info.pipe_stdout = true;
  auto out = base::Run(base::Context::WithTimeout({}, kEventBound), info);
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
  ppm.argv = {"pdftoppm", "-r", "96", "-png", "-singlefile", j.out, base::JoinPath(dir_, "page")};
  auto drawn = base::Run(base::Context::WithTimeout({}, kEventBound), ppm);
  ASSERT_TRUE(drawn && drawn->exit.Success());
  auto img = image::DecodeFile(base::JoinPath(dir_, "page.png"));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->image.Width(), 600);
  EXPECT_EQ(img->image.Height(), 300);
  expectColor(img->image, 1, 1, {0, 0, 255}, 10);
  expectColor(img->image, 598, 298, {0, 0, 255}, 10);
}

TEST_F(Render, ContrastFindingsFollowThePageFindings) {
  // Black text on black fails; white text on black passes. The text lines
  // are what the page reports; the check hides the text itself.
  std::string lines =
      "window.__lumarelChecks=[{layer:'p',kind:'overflow',message:'page'}];"
      "window.__lumarelText=[{layer:'dark',text:'Dark',x:10,y:10,w:120,h:30,color:[0,0,0,1],size:20,weight:400},"
      "{layer:'light',text:'Light',x:10,y:60,w:120,h:30,color:[255,255,255,1],size:20,weight:400},"
      // Numbers no font has: read without harm, and judged as bold.
      "{layer:'huge',text:'Huge',x:1e300,y:-1e300,w:1e300,h:1e300,color:[0,0,0],size:1e300,weight:1e300}];";
  std::string html = "<!doctype html><html><body style=\"margin:0;background:#000\"><div id=\"root\">"
                     "<p style=\"color:#000;margin:10px;font-size:20px\">Dark</p></div><script>" +
                     lines + "window.__lumarelReady=true</script></body></html>";
  Job j = job(html, 390, 200);
  j.pixel_checks = true;
  auto r = engine_->Render(base::Context(), j);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(IssuesJSON(r->checks),
            R"([{"layer":"p","kind":"overflow","message":"page"},{"layer":"dark","kind":"contrast","message":"\"Dark\" has 1.0:1 contrast against what is behind it (needs 4.5:1 at feed size); change its colour, or calm or darken what sits behind it"}])");
  // A page that reports no lines gets no contrast findings.
  Job quiet = job(readyPage(), 100, 100);
  quiet.pixel_checks = true;
  auto q = engine_->Render(base::Context(), quiet);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_TRUE(q->checks.empty());
}

TEST_F(Render, ErrorTexts) {
  StalledServer stalled;
  PageHost host;
  struct Case {
    const char* name;
    Job j;
    const char* want;  // whole text, or prefix when it ends in "*"
  };
  auto withTimeout = [](Job j, std::chrono::nanoseconds d) {
    j.ready_timeout = d;
    return j;
  };
  auto at = [](const std::string& url) {
    Job j;
    j.page_url = url;
    j.width = j.height = 100;
    return j;
  };
  Job uneven = job("<script>window.__lumarelReady=true</script>", 3000, 100);
  uneven.frames = 3;
  uneven.scale = 0.3333;
  const Case cases[] = {
      {"never ready", withTimeout(job("<p>no flag</p>", 100, 100), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      {"endless loop", withTimeout(job("<script>setTimeout(function(){for(;;){}},0)</script>", 100, 100), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      {"endless loop while loading",
       withTimeout(job("<script>for(;;){}</script>", 100, 100), 1500ms),
       "render: page not ready after 1.5s (window.__lumarelReady never set)"},
      {"load that never ends", withTimeout(at(host.Url("/stalling.html")), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      // The ready time-out covers the navigation too.
      {"main page never answers", withTimeout(at(stalled.url()), 1s),
       "render: page not ready after 1s (window.__lumarelReady never set)"},
      {"page error", job("<script>window.__lumarelError='window.__lumarelScene is missing'</script>", 100, 100),
       "render: page error: window.__lumarelScene is missing"},
      {"document fails", at("file:///nonexistent/lumarel/index.html"),
       "render: load page: page load error net::ERR_FILE_NOT_FOUND"},
      {"state unreadable",
       job("<script>window.__lumarelError={toString:function(){throw new Error('bad state')}}</script>", 100, 100),
       "render: read page state: Error: bad state*"},
      {"checks unreadable",
       job("<script>window.__lumarelChecks={toJSON:function(){throw new Error('bad checks')}};"
           "window.__lumarelReady=true</script>", 100, 100),
       "render: read checks: Error: bad checks*"},
      {"checks not a list",
       job("<script>window.__lumarelChecks={layer:'a'};window.__lumarelReady=true</script>", 100, 100),
       "render: the page hands back findings that are not a list; its code must leave window.__lumarelChecks and "
       "window.__lumarelText to the render page"},
      {"capture width", uneven, "render: capture width * does not split into 3 frames"},
  };
  std::vector<std::future<void>> running;
  for (const auto& c : cases) {
    running.push_back(std::async(std::launch::async, [this, &c] {
      int64_t t0 = base::MonotonicNano();
      auto r = engine_->Render(base::Context(), c.j);
      double secs = secondsSince(t0);
      ASSERT_FALSE(r) << c.name;
      std::string want = c.want;
      const std::string& got = r.error().Text();
      if (size_t star = want.find('*'); star != std::string::npos) {
        EXPECT_TRUE(base::HasPrefix(got, want.substr(0, star)) && base::HasSuffix(got, want.substr(star + 1)))
            << c.name << ": " << got;
      } else {
        EXPECT_EQ(got, want) << c.name;
      }
      EXPECT_FALSE(BrowserGone(r.error())) << c.name;
      EXPECT_LT(secs, 60) << c.name;  // bounded, with room for a loaded machine
    }));
  }
  for (auto& f : running) f.get();
}

// Design code can set the page's globals itself, with any value behind
// any getter. What the render reads back stays within its bounds whatever
// the page did: past them the render fails with one short sentence that
// names the design, and a page within them is read as it is.
TEST_F(Render, APageHandsBackNoMoreThanARenderReads) {
  const std::string who = "render: design \"d_hostile\" hands back more than a render reads (";
  const std::string tail = "); its code must leave window.__lumarelChecks and window.__lumarelText to the render page";
  std::vector<Issue> at_bounds;
  for (int i = 0; i < 1000; ++i) {
    std::string m;
    for (int k = 0; k < 500; ++k) m += "\u00e9";
    at_bounds.push_back({"l" + std::to_string(i), "k", m});
  }
  struct Case {
    const char* name;
    std::string script;  // runs before the page says it is ready
    bool text;           // with the contrast check, which reads the text lines
    std::string want;    // the error; for a render that succeeds, its findings as JSON
    bool ok = false;
  };
  const Case cases[] = {
      {"a 50 MB message behind a getter",
       "var big='x'.repeat(5e7);Object.defineProperty(window,'__lumarelChecks',{get:function(){"
       "return [{layer:'a',kind:'margin',message:big}]},set:function(){},configurable:false});",
       false, who + "a finding's layer, kind or message over 500 characters" + tail},
      {"100k findings",
       "window.__lumarelChecks=Array.from({length:1e5},function(_,i){return {layer:'l'+i,kind:'k',message:'m'}});",
       false, who + "more than 1000 findings" + tail},
      {"a proxy with an endless length",
       "window.__lumarelChecks=new Proxy([],{get:function(t,k){return k==='length'?1e12:{layer:'a',kind:'k',message:'m'}}});",
       false, who + "more than 1000 findings" + tail},
      {"toJSON handing back a huge finding",
       "window.__lumarelChecks={toJSON:function(){return [{layer:'a',kind:'k',message:'x'.repeat(5e7)}]}};", false,
       who + "a finding's layer, kind or message over 500 characters" + tail},
      {"findings past the total once escaped",
       "var m='\\u0001'.repeat(500);window.__lumarelChecks=Array.from({length:1000},function(){"
       "return {layer:'a',kind:'k',message:m}});",
       false, who + "more than 1 MiB of findings and text lines" + tail},
      {"a 50 MB text line", "window.__lumarelText=[{layer:'a',text:'x'.repeat(5e7),x:0,y:0,w:1,h:1,color:[0,0,0,1]}];",
       true, who + "a text line's layer or text over 500 characters" + tail},
      {"100k text lines",
       "window.__lumarelText=Array.from({length:1e5},function(){return {layer:'a',text:'t',x:0,y:0,w:1,h:1}});", true,
       who + "more than 2000 text lines" + tail},
      {"a colour of a million values",
       "window.__lumarelText=[{layer:'a',text:'t',x:0,y:0,w:1,h:1,color:new Array(1e6).fill(0)}];", true,
       who + "a text line's colour of more than 4 values" + tail},
      {"the built-ins replaced", "window.Promise=function(){return {then:function(r){r('x'.repeat(5e7))}}};", false,
       who + "an answer the render page did not make" + tail},
      {"a getter that throws a huge error",
       "Object.defineProperty(window,'__lumarelChecks',{get:function(){throw new Error('x'.repeat(5e7))}});", false,
       "render: read checks: Error: " + std::string(993, 'x') + "..."},
      {"a huge page error", "window.__lumarelError='x'.repeat(5e7);", false, "render: page error: " + std::string(1000, 'x') + "..."},
      {"a 50 MB text for the findings behind a getter",
       "var big='x'.repeat(5e7);Object.defineProperty(window,'__lumarelChecks',{get:function(){return big}});", false,
       "render: design \"d_hostile\" hands back findings that are not a list" + tail.substr(1)},
      {"deep nesting", "var d=[];for(var i=0;i<1e5;i++)d=[d];window.__lumarelChecks=[{layer:'a',kind:'k',message:d},d];",
       false, R"([{"layer":"a","kind":"k","message":""},{"layer":"","kind":"","message":""}])", true},
      {"at the bounds",
       "var m='\\u00e9'.repeat(500),t='\\u00e9'.repeat(60);"
       "window.__lumarelChecks=Array.from({length:1000},function(_,i){return {layer:'l'+i,kind:'k',message:m}});"
       "window.__lumarelText=Array.from({length:2000},function(){return {layer:'a',text:t,x:0,y:0,w:1,h:1,"
       "color:[0,0,0,1],size:10,weight:400}});",
       true, IssuesJSON(at_bounds), true},
  };
  std::vector<base::Result<Result>> results;
  for (size_t at = 0; at < std::size(cases); at += 4) {
    std::vector<std::future<base::Result<Result>>> wave;
    for (size_t k = at; k < std::min(std::size(cases), at + 4); ++k) {
      Job j = job(readyPage("background:#ffffff", cases[k].script), 100, 100);
      j.design = "d_hostile";
      j.pixel_checks = cases[k].text;
      wave.push_back(std::async(std::launch::async, [this, j] { return engine_->Render(base::Context(), j); }));
    }
    for (auto& f : wave) results.push_back(f.get());
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto& r = results[i];
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(IssuesJSON(r->checks), c.want);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(base::Is(r.error(), ErrReadBack), c.want.starts_with("render: design \"d_hostile\" hands back"));
    EXPECT_FALSE(BrowserGone(r.error()));
  }
}

// The ready time-out is time without progress: a page that marks its
// timeline more often than the time-out works on past it, one that falls
// silent fails as a page that never marked. Marks come twenty times a
// time-out, so a busy machine's late timers still count as progress.
TEST_F(Render, ReadyTimeOutCountsOnlyTimeWithoutProgress) {
  auto marking = [](int marks, bool ready) {
    Job j = job(std::string("<script>var n=0;function step(){if(n++<") + std::to_string(marks) +
                    "){performance.mark('step'+n);setTimeout(step,50);return}" +
                    (ready ? "window.__lumarelReady=true" : "") + "}step()</script>",
                100, 100);
    j.ready_timeout = 1s;
    return j;
  };
  struct Case {
    const char* name;
    Job j;
    bool ok;
  } cases[] = {
      {"marks for three time-outs, then ready", marking(60, true), true},
      {"marks, then silent", marking(30, false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = engine_->Render(base::Context(), c.j);
    if (c.ok) {
      EXPECT_TRUE(r) << (r ? "" : r.error().Text());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "render: page not ready after 1s (window.__lumarelReady never set)");
    EXPECT_TRUE(base::Is(r.error(), ErrPageNotReady));
  }
}

// Every picture the page waits for arrives well inside the time-out, the
// whole load takes longer than it and its grace.
TEST_F(Render, ALoadThatKeepsFetchingIsNotCutOff) {
  PageHost host;
  host.Add("/trickle.html", "text/html",
           "<!doctype html><script>var n=0;function next(){if(++n>15)return;var i=new Image();"
           "i.onload=i.onerror=next;i.src='/late?'+n;document.body.appendChild(i)}"
           "addEventListener('load',function(){window.__lumarelReady=n>15})</script><body><script>next()</script>");
  Job j;
  j.page_url = host.Url("/trickle.html");
  j.width = j.height = 100;
  j.ready_timeout = 1s;
  auto r = engine_->Render(base::Context(), j);
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
}

TEST_F(Render, CallerCancelDuringLoadIsTheCallersError) {
  PageHost host;
  Job stalling;
  stalling.page_url = host.Url("/stalling.html");
  stalling.width = stalling.height = 100;
  stalling.ready_timeout = 120s;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  // Cancelled once the page's load is under way (its picture was asked for).
  std::thread canceller([&host, cancel] {
    EXPECT_TRUE(host.AwaitStalled());
    cancel();
  });
  int64_t t0 = base::MonotonicNano();
  auto r = engine_->Render(ctx, stalling);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context canceled");
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  EXPECT_LT(secondsSince(t0), 60);  // long before the ready time-out
  base::Context timed = base::Context::WithTimeout(base::Context(), 300ms);
  auto t = engine_->Render(timed, stalling);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "context deadline exceeded");
  // The engine still renders afterwards.
  EXPECT_TRUE(engine_->Render(base::Context(), job(readyPage(), 50, 50)));
}

TEST_F(Render, EightAtOnce) {
  auto one = [this] {
    Job j = job(readyPage(), 1080, 1440);
    return engine_->Render(base::Context(), j);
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
    EXPECT_EQ(decode(r->frames[0]).image.Width(), 1080);
  }
  int64_t eight = base::MonotonicNano() - t0;
  RecordProperty("single_ms", static_cast<int>(single / 1000000));
  RecordProperty("eight_ms", static_cast<int>(eight / 1000000));
}

// A dialog the design opens is dismissed as it opens: the render goes on
// and ends with its picture long before the capture's limit, whether the
// dialog opens while the page loads or once it is ready.
TEST_F(Render, ADialogDoesNotHoldTheRender) {
  auto page = [](const std::string& before, const std::string& after) {
    return "<!doctype html><body style=\"margin:0;background:#00ff00\"><script>" + before +
           "requestAnimationFrame(function(){window.__lumarelReady=true;setTimeout(function(){" + after +
           "},0)})</script></body>";
  };
  const std::pair<const char*, std::string> cases[] = {
      {"an alert of 20 MB once ready", page("", "alert('A'.repeat(2e7))")},
      {"a confirm once ready", page("", "confirm('Leave?')")},
      {"a prompt once ready", page("", "prompt('Name?','x')")},
      {"an alert while loading", page("alert('hello');", "")},
      {"a question before leaving, then a reload",
       page("addEventListener('beforeunload',function(e){e.preventDefault();e.returnValue='stay'});",
            "if(!history.state){history.replaceState(1,'');location.reload()}")},
  };
  std::vector<std::future<void>> running;
  for (const auto& [name, html] : cases) {
    running.push_back(std::async(std::launch::async, [this, name, &html] {
      int64_t t0 = base::MonotonicNano();
      auto r = engine_->Render(base::Context(), job(html, 100, 100));
      double secs = secondsSince(t0);
      ASSERT_TRUE(r) << name << ": " << r.error().Text();
      ASSERT_EQ(r->frames.size(), 1u) << name;
      // The capture's limit is two minutes; a dismissed dialog costs a
      // round trip.
      EXPECT_LT(secs, 60) << name;
    }));
  }
  for (auto& f : running) f.get();
}

// Design code reaches its page's own origin, data: and blob:, and nothing
// else: a listener on another loopback port receives no connection, however
// the page tries. The two builds of chromium read their WebRTC policy from
// different switches, so each one installed is tried.
TEST_F(Render, DesignCodeReachesNothingBeyondItsPage) {
  PageHost host;
  std::vector<std::string> browsers;
  for (const char* b : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium/chromium"}) {
    if (base::IsRegular(b)) browsers.push_back(b);
  }
  if (browsers.empty()) browsers.push_back("");  // whichever FindBrowser picks
  for (const auto& b : browsers) {
    SCOPED_TRACE(b);
    auto e = NewEngine(base::Context(), b, false, "");
    ASSERT_TRUE(e) << e.error().Text();
    StalledServer spy;
    UdpSpy udp;
    auto r = (*e)->Render(base::Context(), standIn(host, probeScene(spy, udp)));
    (*e)->Close();
    EXPECT_EQ(spy.Connects(), 0);
    EXPECT_EQ(udp.Datagrams(), 0);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->checks.size(), 1u);
    EXPECT_EQ(r->checks[0].message, kProbed);
  }
}

// Engines of their own, with their own tab pools and browsers.
class Prepared : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BROWSER();
    auto e = NewEngine(base::Context(), "", false, "");
    ASSERT_TRUE(e) << e.error().Text();
    engine_ = *e;
  }
  void TearDown() override {
    if (engine_) engine_->Close();
  }
  base::Result<void> awaitPrepared() {
    return engine_->AwaitPrepared(base::Context::WithTimeout(base::Context(), kEventBound));
  }
  std::shared_ptr<Engine> engine_;
};

TEST_F(Prepared, EachRenderHasATabOfItsOwn) {
  PageHost host;
  struct Step {
    const char* scene;
    const char* want;  // the page's finding, or the render's error
    int prepared;      // renders that took a prepared tab so far
  };
  // The first render of a page loads it in a fresh tab; the next ones find
  // it prepared. Every tab draws once, and nothing one render stored is
  // there for the next.
  const Step steps[] = {
      {R"({"id":"a"})", "draws=1 seen= files=FILES", 0},
      {R"({"id":"b","bg":"#0000ff"})", "draws=1 seen= files=FILES", 1},
      {R"({"id":"c"})", "draws=1 seen= files=FILES", 2},
      {R"({"mode":"error"})", "render: page error: drawn wrong", 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.scene);
    if (s.prepared > 0) {
      ASSERT_TRUE(awaitPrepared());
    }
    Job j = standIn(host, s.scene);
    auto r = engine_->Render(base::Context(), j);
    EXPECT_EQ(engine_->PreparedUsed(), s.prepared);
    std::string want = s.want;
    if (size_t at = want.find("FILES"); at != std::string::npos) want.replace(at, 5, j.files);
    if (base::HasPrefix(want, "render:")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), want);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->checks.size(), 1u);
    EXPECT_EQ(r->checks[0].message, want);
    // Drawn at the job's size in the job's colours.
    auto d = decode(r->frames.at(0));
    EXPECT_EQ(d.image.Width(), 120);
    expectColor(d.image, 5, 5, std::string(s.scene).find("0000ff") != std::string::npos ? image::Color{0, 0, 255}
                                                                                          : image::Color{255, 0, 0});
  }
}

// Renders back to back must not find the pool empty: it fills while the
// first render of a page draws, and once renders have taken every prepared
// tab it refills while they still draw.
TEST_F(Prepared, TabsArePreparedWhileRendersDraw) {
  PageHost host;
  struct Phase {
    int renders;   // drawing at once, each held by its page's "/stall" request
    int prepared;  // renders that took a prepared tab so far
  };
  int stalled = 0;
  for (Phase p : {Phase{1, 0}, Phase{2, 2}}) {
    SCOPED_TRACE(p.renders);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    std::vector<std::future<base::Result<Result>>> drawing;
    for (int i = 0; i < p.renders; ++i) {
      drawing.push_back(std::async(std::launch::async, [&, ctx = ctx] {
        return engine_->Render(ctx, standIn(host, R"({"mode":"stall"})"));
      }));
    }
    stalled += p.renders;
    bool drawn = host.AwaitStalled(stalled);
    auto full = awaitPrepared();
    bool still = std::all_of(drawing.begin(), drawing.end(),
                             [](auto& d) { return d.wait_for(0s) == std::future_status::timeout; });
    cancel();
    for (auto& d : drawing) EXPECT_FALSE(d.get());
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(full) << full.error().Text();
    EXPECT_TRUE(still) << "the pool filled only once the renders had ended";
    EXPECT_EQ(engine_->PreparedUsed(), p.prepared);
  }
}

TEST_F(Prepared, ReadyTimeOutAndSandboxHoldInPreparedTabs) {
  PageHost host;
  ASSERT_TRUE(engine_->Render(base::Context(), standIn(host, "{}")));
  ASSERT_TRUE(awaitPrepared());
  Job never = standIn(host, R"({"mode":"never"})");
  never.ready_timeout = 1s;
  auto r = engine_->Render(base::Context(), never);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "render: page not ready after 1s (window.__lumarelReady never set)");
  EXPECT_EQ(engine_->PreparedUsed(), 1);

  ASSERT_TRUE(awaitPrepared());
  StalledServer spy;
  UdpSpy udp;
  auto probed = engine_->Render(base::Context(), standIn(host, probeScene(spy, udp)));
  EXPECT_EQ(spy.Connects(), 0);
  EXPECT_EQ(udp.Datagrams(), 0);
  ASSERT_TRUE(probed) << probed.error().Text();
  EXPECT_EQ(engine_->PreparedUsed(), 2);
  ASSERT_EQ(probed->checks.size(), 1u);
  EXPECT_EQ(probed->checks[0].message, kProbed);

  // Files on another origin: a prepared tab could not reach them, so the
  // render takes a fresh tab whose sandbox admits them.
  ASSERT_TRUE(awaitPrepared());
  PageHost other;
  Job elsewhere = standIn(host, R"({"id":"x"})");
  elsewhere.files = other.Url("/files/");
  auto e = engine_->Render(base::Context(), elsewhere);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(engine_->PreparedUsed(), 2);
}

// Alive and not a zombie waiting to be reaped by its engine.
bool processExists(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] != 'Z';
}

// Waits (polling /proc, the only news of a process that is not our child)
// until pid is gone; false after the bound.
bool awaitGone(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + kEventBound;
  while (processExists(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The profile folder on a browser's command line.
std::string profileOf(pid_t pid) {
  auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return "";
  size_t at = cmdline->find("--user-data-dir=");
  if (at == std::string::npos) return "";
  return cmdline->substr(at + 16, cmdline->find('\0', at) - at - 16);
}

// The process that started pid, or 0.
pid_t parentOf(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  size_t paren = stat->rfind(')');
  if (paren == std::string::npos || paren + 4 >= stat->size()) return 0;
  return std::atoi(stat->c_str() + paren + 4);  // after ") S "
}

// The highest renderer number the browser has handed out, read off its
// live renderers (started through its zygote, so descendants of it): each
// renderer process it starts takes the next number.
int lastRenderer(pid_t browser) {
  int top = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    // A renderer sets its own title: its arguments are parted by spaces.
    auto cmdline = base::ReadFile(entry.path().string() + "/cmdline");
    if (!cmdline || cmdline->find("--type=renderer") == std::string::npos) continue;
    size_t at = cmdline->find("--renderer-client-id=");
    if (at == std::string::npos) continue;
    pid_t up = pid;
    for (int hops = 0; up > 1 && up != browser && hops < 8; ++hops) up = parentOf(up);
    if (up == browser) top = std::max(top, std::atoi(cmdline->c_str() + at + 21));
  }
  return top;
}

// A render's browser context needs one renderer, its tab's. Anything more
// the browser starts per context (its address-bar pop-ups, a spare renderer
// no other tab of the context will take) costs each render as much again.
TEST_F(Prepared, EachRenderStartsOneRenderer) {
  PageHost host;
  ASSERT_TRUE(engine_->Render(base::Context(), standIn(host, R"({"id":"a"})")));
  ASSERT_TRUE(awaitPrepared());
  int before = lastRenderer(engine_->BrowserPid());
  ASSERT_GT(before, 0);
  constexpr int kRenders = 4;
  for (int i = 0; i < kRenders; ++i) {
    auto r = engine_->Render(base::Context(), standIn(host, R"({"id":"b"})"));
    ASSERT_TRUE(r) << r.error().Text();
  }
  ASSERT_TRUE(awaitPrepared());
  EXPECT_EQ(engine_->PreparedUsed(), kRenders);
  EXPECT_LE(lastRenderer(engine_->BrowserPid()) - before, kRenders + 2);
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BROWSER(); }
  base::TempDir tmp_{"render-itest"};
  std::string dir_ = tmp_.path();
};

TEST_F(Lifecycle, RecordProfileAndCloseTwice) {
  std::string record = base::JoinPath(dir_, "preview-browser-" + std::to_string(::getpid()) + ".pid");
  auto e = NewEngine(base::Context(), "", false, record);
  ASSERT_TRUE(e) << e.error().Text();
  pid_t pid = (*e)->BrowserPid();
  EXPECT_EQ(*base::ReadFile(record), std::to_string(::getpid()) + " " + std::to_string(pid));
  std::string profile = profileOf(pid);
  ASSERT_FALSE(profile.empty());
  EXPECT_TRUE(base::IsDir(profile));
  // Named for its owner, so that a later run can tell whether it is gone.
  EXPECT_TRUE(base::HasPrefix(base::BaseName(profile), "lumarel-preview-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(*ProcessStartTime(::getpid())) + "-"))
      << profile;
  auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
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

TEST_F(Lifecycle, NothingOfTheBrowserStaysBehind) {
  // Profiles, and whatever the browser puts in the temporary folder, are
  // made in $TMPDIR.
  const char* was = std::getenv("TMPDIR");
  std::string saved = was ? was : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto e = NewEngine(base::Context(), "", false, "");
  if (saved.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved.c_str(), 1);
  }
  ASSERT_TRUE(e) << e.error().Text();
  ASSERT_TRUE((*e)->Render(base::Context(), job(readyPage(), 20, 20)));
  auto during = base::ListDir(dir_);
  ASSERT_TRUE(during);
  EXPECT_TRUE(std::any_of(during->begin(), during->end(),
                          [](const base::DirEntry& d) { return base::HasPrefix(d.name, kProfilePrefix); }));
  (*e)->Close();
  auto left = base::ListDir(dir_);
  ASSERT_TRUE(left);
  for (const auto& entry : *left) ADD_FAILURE() << "left behind: " << entry.name;
}

TEST_F(Lifecycle, BrowserKilledMidRender) {
  auto e = NewEngine(base::Context(), "", false, "");
  ASSERT_TRUE(e) << e.error().Text();
  pid_t pid = (*e)->BrowserPid();
  PageHost host;
  // Killed while the page waits for its picture.
  std::thread killer([&host, pid] {
    EXPECT_TRUE(host.AwaitStalled());
    ::kill(pid, SIGKILL);
  });
  Job j;
  j.page_url = host.Url("/stalling.html");
  j.width = j.height = 100;
  j.ready_timeout = 120s;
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
  // Failures of the page itself are not a lost browser, whatever words they
  // use: no restart.
  auto live = NewEngine(base::Context(), "", false, "");
  ASSERT_TRUE(live) << live.error().Text();
  for (const char* said : {"x", "connection refused", "websocket eof", "Target closed", "browser closed"}) {
    std::string page = std::string("<script>window.__lumarelError='") + said + "'</script>";
    auto page_error = RenderWithRestart(base::Context(), job(page, 10, 10), *live,
                                        [&]() -> base::Result<std::shared_ptr<Engine>> {
                                          ++restarts;
                                          return base::Fail("no");
                                        });
    ASSERT_FALSE(page_error);
    EXPECT_EQ(page_error.error().Text(), std::string("render: page error: ") + said);
  }
  EXPECT_EQ(restarts, 2);
  (*live)->Close();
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
  EXPECT_TRUE(awaitGone(orphan));
  EXPECT_FALSE(base::Exists(base::JoinPath(dir_, "preview-browser-1.pid")));
  EXPECT_TRUE(base::Exists(base::JoinPath(dir_, "preview-browser-2.pid")));
  (*old)->Close();
  EXPECT_TRUE((*fresh)->Render(base::Context(), job(readyPage(), 20, 20)));
  (*fresh)->Close();
}

// ---------------------------------------------------------------- signals
//
// The child side runs in a copy of this test program started with
// LUMAREL_RENDER_SIGNAL_CHILD set, before the tests' own main: it starts an
// engine with the signal clean-up, says its browser's pid, and renders a
// page whose load never ends until the signal comes.

int signalChild() {
  InstallSignalCleanup();
  auto e = NewEngine(base::Context(), "", false, "");
  if (!e) {
    std::fprintf(stderr, "%s\n", e.error().Text().c_str());
    return 2;
  }
  std::printf("%d\n", (*e)->BrowserPid());
  std::fflush(stdout);
  Job j;
  j.page_url = std::getenv("LUMAREL_RENDER_SIGNAL_CHILD");
  j.width = j.height = 100;
  j.ready_timeout = 600s;
  (void)(*e)->Render(base::Context(), j);
  // The render fails once the clean-up has ended the browser; the clean-up
  // then ends the process with the signal.
  for (;;) ::pause();
}

const int g_child = [] {
  if (std::getenv("LUMAREL_RENDER_SIGNAL_CHILD") != nullptr) ::_exit(signalChild());
  return 0;
}();

TEST_F(Lifecycle, SignalDuringARenderRemovesTheProfile) {
  PageHost host;
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    base::TempDir profiles("render-profiles");
    base::SpawnOptions opt;
    opt.argv = {"/proc/self/exe"};
    opt.env = base::Environ();
    (*opt.env)["LUMAREL_RENDER_SIGNAL_CHILD"] = host.Url("/stalling.html");
    (*opt.env)["TMPDIR"] = profiles.path();
    opt.pipe_stdout = true;
    opt.new_process_group = false;
    auto child = base::Process::Spawn(opt);
    ASSERT_TRUE(child) << child.error().Text();
    // Its browser's pid, once it runs.
    std::string line;
    pollfd pfd{child->StdoutFd(), POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      ASSERT_GT(::poll(&pfd, 1, std::chrono::milliseconds(kEventBound).count()), 0) << "the child said nothing";
      char buf[64];
      ssize_t n = ::read(child->StdoutFd(), buf, sizeof buf);
      ASSERT_GT(n, 0) << "the child ended early";
      line.append(buf, static_cast<size_t>(n));
    }
    pid_t browser = static_cast<pid_t>(base::ParseInt(base::TrimSpace(line)).value_or(0));
    ASSERT_GT(browser, 0);
    std::string profile = profileOf(browser);
    ASSERT_TRUE(base::HasPrefix(profile, profiles.path())) << profile;
    ASSERT_TRUE(host.AwaitStalled());  // the render is under way

    ::kill(child->Pid(), sig);
    auto exit = child->Wait();
    EXPECT_EQ(exit.signal, sig) << exit.Text();
    EXPECT_TRUE(awaitGone(browser));
    EXPECT_FALSE(base::Exists(profile));
    auto left = base::ListDir(profiles.path());
    ASSERT_TRUE(left);
    for (const auto& entry : *left) {
      // The browser's shared memory is a file it unlinks as soon as it has
      // made it; a browser killed between the two leaves it, and the name
      // tells no browser's file from another's.
      if (entry.is_regular && base::HasPrefix(entry.name, ".org.chromium.Chromium.")) continue;
      ADD_FAILURE() << "left behind: " << entry.name;
    }
  }
}

// The stand-in browser: failures that a real browser shows only rarely.
// A tab of its own on a browser of its own, for what a render keeps
// inside: its queue of the tab's events.
class OwnTab : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BROWSER();
    auto proc = BrowserProcess::Start(resolveBrowser(*FindBrowser()), false);
    ASSERT_TRUE(proc) << proc.error().Text();
    proc_ = std::move(*proc);
    auto [to, from] = proc_->TakePipes();
    conn_ = devtools::Conn::Open(to, from);
    auto port = RefusingPort::Open();
    ASSERT_TRUE(port) << port.error().Text();
    port_ = std::move(*port);
    Sandbox box;
    box.origins.push_back(*OriginOf(host_.Url("/")));
    auto tab = Tab::Open(conn_, base::Context(), box, port_.ProxyServer());
    ASSERT_TRUE(tab) << tab.error().Text();
    tab_ = std::move(*tab);
  }
  void TearDown() override {
    tab_.reset();
    if (conn_) conn_->Close();
    if (proc_) proc_->Stop();
    if (conn_) conn_->Join();
  }
  PageHost host_;
  std::unique_ptr<BrowserProcess> proc_;
  std::shared_ptr<devtools::Conn> conn_;
  RefusingPort port_;
  std::unique_ptr<Tab> tab_;
};

// A design can have the browser report long addresses as often as it
// likes while the render waits on its read-back, where no event is taken:
// the tab holds no more of them than its queue's bounds. (The browser
// takes about a second a megabyte of addresses, so the flood is 19 MB.)
TEST_F(OwnTab, AFloodOfAddressesIsNotHeld) {
  host_.Add("/empty.html", "text/html", "<!doctype html><body></body>");
  ASSERT_FALSE(tab_->Navigate(host_.Url("/empty.html"), after(kEventBound)));
  uint64_t before = tab_->Events().Received();
  auto r = tab_->Evaluate("for(var i=0;i<1000;i++)history.pushState(null,'','#'+i+'x'.repeat(19e3));true", false,
                          after(2 * kEventBound));
  ASSERT_TRUE(r) << r.error().Text();
  // A tab's events come in order: what the flood caused is in before the
  // answer.
  EXPECT_GE(tab_->Events().Received() - before, 1000u);
  devtools::Session::Held held = tab_->Events().Queued();
  EXPECT_LE(held.events, devtools::kMaxQueuedEvents);
  EXPECT_LE(held.bytes, devtools::kMaxQueuedBytes);
  // What is held is the newest: the flood's last address is there.
  auto last = tab_->Events().WaitEvent(base::Context(), after(kEventBound), [](const devtools::Event& e) {
    return e.method == "Page.navigatedWithinDocument" && e.params.value("url", "").find("#999x") != std::string::npos;
  });
  EXPECT_TRUE(last) << last.error().Text();
}

class FakeBrowser : public ::testing::Test {
 protected:
  static std::string path() { return std::string(LUMAREL_SOURCE_DIR) + "/testdata/render/fake_browser.py"; }
  base::Result<std::shared_ptr<Engine>> start(const char* mode, base::Clock* clock = nullptr) {
    ::setenv("FAKE_BROWSER_MODE", mode, 1);
    ::setenv("FAKE_BROWSER_LOG", log_.c_str(), 1);
    auto e = Engine::New(base::Context(), EngineOptions{.browser_path = path(), .clock = clock});
    ::unsetenv("FAKE_BROWSER_MODE");
    ::unsetenv("FAKE_BROWSER_LOG");
    return e;
  }
  base::TempDir tmp_{"render-fake"};
  std::string log_ = tmp_ / "starts.log";
};

TEST_F(FakeBrowser, FailuresOfCaptureAndChecks) {
  struct Case {
    const char* mode;
    Format format;
    int frames;
    bool checks;
    const char* want;
  };
  const Case cases[] = {
      {"printfail", Format::kPDF, 1, false, "render: print pdf: Printing failed"},
      {"capturefail", Format::kPNG, 1, false, "render: capture: Unable to capture screenshot"},
      {"textfail", Format::kPNG, 1, true, "render: read text lines: Error: no text lines"},
      {"hidefail", Format::kPNG, 1, true, "render: hide text: Error: no head"},
      {"badpng", Format::kPNG, 1, true, "render: decode background capture: *"},
      {"badpng", Format::kPNG, 2, false, "render: decode panorama: *"},
  };
  for (const auto& c : cases) {
    auto e = start(c.mode);
    ASSERT_TRUE(e) << c.mode << ": " << e.error().Text();
    Job j = job("<p></p>", 200, 100);
    j.format = c.format;
    j.frames = c.frames;
    j.pixel_checks = c.checks;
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

// A browser that sends more than the pipe takes is given up as lost, so
// the caller starts another; the process never holds the message.
TEST_F(FakeBrowser, ABrowserThatFloodsThePipeIsLost) {
  auto e = start("flood");
  ASSERT_TRUE(e) << e.error().Text();
  // The render that met the message, then the next one on the same engine.
  for (const char* want : {"render: load page: browser closed: it sent a message over 16 MiB", ""}) {
    auto r = (*e)->Render(base::Context(), job("<p></p>", 200, 100));
    ASSERT_FALSE(r);
    EXPECT_TRUE(BrowserGone(r.error())) << r.error().Text();
    if (*want) {
      EXPECT_EQ(r.error().Text(), want);
    }
  }
  (*e)->Close();
}

TEST_F(FakeBrowser, BrowserThatDoesNotStart) {
  base::FakeClock clock;
  auto e = start("exit", &clock);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(),
            "render: the preview browser (fake_browser.py) did not start; this usually means the disk is full, so "
            "free some space and try again: browser closed (fake browser: cannot start here)");
  // Two attempts, one second apart, and no more.
  EXPECT_EQ(*base::ReadFile(log_), "start\nstart\n");
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{1s}));
}

}  // namespace
}  // namespace render
