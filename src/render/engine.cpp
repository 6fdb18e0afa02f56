#include "render/engine.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "image/image.h"
#include "render/browser.h"
#include "render/contrast.h"

namespace render {
namespace {

using namespace std::chrono_literals;
using devtools::Conn;
using devtools::Event;

// How long the browser may take to start and open its first tab.
constexpr auto kStartTimeout = 20s;
// Bounds on single DevTools steps that should be quick.
constexpr auto kCallTimeout = 30s;
// A capture or a print of a large poster takes longer.
constexpr auto kCaptureTimeout = 90s;
// Slack beyond the ready time-out before the host gives up on a page that
// no longer answers at all (an endless loop blocks the in-page poll).
constexpr auto kReadyGrace = 3s;
// Panoramas up to this many captured pixels are captured in one piece and
// cut here; larger ones are captured frame by frame.
constexpr int64_t kOneCapturePixels = 16'000'000;

base::SteadyTime after(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

base::Error wrap(std::string_view prefix, const base::Error& cause) { return base::Wrapf(cause, prefix); }

bool isJSON(std::string_view text) {
  base::ParseOptions opt;
  opt.numbers_as_double = true;
  return base::ParseJSON(text, opt).has_value();
}


// One tab of the browser, closed when the render ends by whatever path.
class Tab {
 public:
  Tab(std::shared_ptr<Conn> conn, const base::Context& ctx) : conn_(std::move(conn)), ctx_(ctx) {}
  ~Tab() {
    ctx_.RemoveOnCancel(hook_);
    if (!session_.empty()) conn_->Untrack(session_);
    if (!target_.empty()) (void)conn_->Send("", "Target.closeTarget", {{"targetId", target_}});
  }

  base::Result<void> Open() {
    auto created = conn_->Call(ctx_, "", "Target.createTarget", {{"url", "about:blank"}}, after(kCallTimeout));
    if (!created) return base::Fail(created.error());
    target_ = created->value("targetId", "");
    // The caller's end closes the tab at once, even mid-call.
    hook_ = ctx_.OnCancel([conn = conn_, target = target_] {
      (void)conn->Send("", "Target.closeTarget", {{"targetId", target}});
    });
    auto attached = conn_->Call(ctx_, "", "Target.attachToTarget", {{"targetId", target_}, {"flatten", true}},
                                after(kCallTimeout));
    if (!attached) return base::Fail(attached.error());
    session_ = attached->value("sessionId", "");
    events_ = conn_->Track(session_);
    return {};
  }

  base::Result<base::Json> Call(std::string_view method, base::Json params, std::chrono::nanoseconds limit = kCallTimeout) {
    return conn_->Call(ctx_, session_, method, std::move(params), after(limit));
  }

  // Evaluates expr in the page and returns its value. A page that does not
  // answer by the deadline has its script stopped.
  base::Result<base::Json> Evaluate(const std::string& expr, bool await, base::SteadyTime deadline) {
    base::Json params = {{"expression", expr}, {"returnByValue", true}, {"awaitPromise", await}};
    auto r = conn_->Call(ctx_, session_, "Runtime.evaluate", std::move(params), deadline);
    if (!r) {
      if (!ctx_.Done() && !conn_->Ended() && std::chrono::steady_clock::now() >= deadline) Stop();
      return base::Fail(r.error());
    }
    if (auto ex = r->find("exceptionDetails"); ex != r->end() && ex->is_object()) {
      std::string text = ex->value("text", "exception");
      if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) {
        if (auto d = e->find("description"); d != e->end() && d->is_string()) text = d->get<std::string>();
      }
      return base::Fail(base::Error(text));
    }
    auto res = r->find("result");
    if (res == r->end() || !res->is_object()) return base::Json();
    auto v = res->find("value");
    return v == res->end() ? base::Json() : *v;
  }

  // Stops whatever script the page is running (an endless loop included).
  void Stop() { (void)conn_->Send(session_, "Runtime.terminateExecution", base::Json::object()); }

  devtools::Session& Events() { return *events_; }
  const base::Context& Ctx() const { return ctx_; }

 private:
  std::shared_ptr<Conn> conn_;
  base::Context ctx_;
  std::string target_;
  std::string session_;
  std::shared_ptr<devtools::Session> events_;
  uint64_t hook_ = 0;
};

struct PageFailure {
  base::Error err;
  bool not_ready = false;
};

// Navigates and waits for the main frame's document to load.
std::optional<PageFailure> load(Tab& tab, const Job& job, const std::string& url) {
  base::SteadyTime deadline = after(job.ReadyTimeout + kReadyGrace);
  auto nav = tab.Call("Page.navigate", {{"url", url}});
  if (!nav) return PageFailure{nav.error()};
  if (auto t = nav->value("errorText", ""); !t.empty()) return PageFailure{base::Error("page load error " + t)};
  std::string frame = nav->value("frameId", "");
  std::string loader = nav->value("loaderId", "");
  bool started = loader.empty();  // same-document navigations have no loader
  auto ev = tab.Events().WaitEvent(tab.Ctx(), deadline, [&](const Event& e) {
    const base::Json& p = e.params;
    if (!p.is_object()) return false;
    if (e.method == "Page.lifecycleEvent") {
      if (p.value("loaderId", "") != loader || p.value("frameId", "") != frame) return false;
      std::string name = p.value("name", "");
      if (name == "init") started = true;
      return name == "load";
    }
    if (e.method == "Page.frameStoppedLoading") return started && p.value("frameId", "") == frame;
    if (e.method == "Page.navigatedWithinDocument") return p.value("frameId", "") == frame;
    return false;
  });
  if (!ev) {
    if (std::chrono::steady_clock::now() >= deadline) {
      tab.Stop();  // a script that never yields keeps the load from ending
      return PageFailure{ev.error(), true};
    }
    return PageFailure{ev.error()};
  }
  return std::nullopt;
}

std::string pollScript(std::chrono::nanoseconds limit) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return "new Promise(function(resolve){var end=Date.now()+" + std::to_string(ms) +
         ";function tick(){if(window.__lumarelReady===true||!!window.__lumarelError){resolve(true);return}"
         "if(Date.now()>=end){resolve(false);return}setTimeout(tick,25)}tick()})";
}

constexpr const char* kHideText =
    "new Promise(function(resolve){var s=document.createElement('style');"
    "s.textContent='#root *{color:transparent!important;-webkit-text-fill-color:transparent!important;"
    "text-shadow:none!important;-webkit-text-stroke:0!important;text-decoration-color:transparent!important}';"
    "(document.head||document.documentElement).appendChild(s);"
    "requestAnimationFrame(function(){requestAnimationFrame(function(){resolve(true)})})})";

base::Result<std::string> screenshot(Tab& tab, double x, double w, double h, bool jpeg, int quality) {
  base::Json params = {{"format", jpeg ? "jpeg" : "png"},
                       {"fromSurface", true},
                       {"clip", {{"x", x}, {"y", 0}, {"width", w}, {"height", h}, {"scale", 1}}}};
  if (jpeg) params["quality"] = quality;
  else params["optimizeForSpeed"] = true;
  auto r = tab.Call("Page.captureScreenshot", std::move(params), kCaptureTimeout);
  if (!r) return base::Fail(r.error());
  auto data = base::Unbase64(r->value("data", ""));
  if (!data || data->empty()) return base::Fail("the browser sent no image");
  return std::move(*data);
}

// Captured width of the whole design, as the browser sizes it.
int64_t captureWidth(const Job& job) { return std::llround(static_cast<double>(job.Width) * job.Scale); }
int64_t captureHeight(const Job& job) { return std::llround(static_cast<double>(job.Height) * job.Scale); }

// Frames are captured one by one when one capture of the whole would be big.
bool byFrame(const Job& job) {
  return job.Frames > 1 && (captureWidth(job) > kMaxSide || captureWidth(job) * captureHeight(job) > kOneCapturePixels);
}

base::Result<std::vector<std::string>> capture(Tab& tab, const Job& job) {
  if (job.Format == "pdf") {
    base::Json params = {{"printBackground", true},
                         {"paperWidth", static_cast<double>(job.Width) / 96.0},
                         {"paperHeight", static_cast<double>(job.Height) / 96.0},
                         {"pageRanges", "1"},
                         // The browser's default margins would shrink the poster
                         // inside a white border.
                         {"marginTop", 0},
                         {"marginBottom", 0},
                         {"marginLeft", 0},
                         {"marginRight", 0}};
    auto r = tab.Call("Page.printToPDF", std::move(params), kCaptureTimeout);
    if (!r) return base::Fail(wrap("render: print pdf", r.error()));
    auto data = base::Unbase64(r->value("data", ""));
    if (!data) return base::Fail(wrap("render: print pdf", base::Error("the browser sent no document")));
    return std::vector<std::string>{std::move(*data)};
  }
  if (auto r = tab.Call("Page.bringToFront", base::Json::object()); !r) {
    return base::Fail(wrap("render: capture", r.error()));
  }
  double w = static_cast<double>(job.Width), h = static_cast<double>(job.Height);
  if (job.Frames == 1) {
    auto shot = screenshot(tab, 0, w, h, job.Format == "jpg", job.Quality);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    return std::vector<std::string>{std::move(*shot)};
  }
  if (!byFrame(job)) {
    auto shot = screenshot(tab, 0, w, h, false, 0);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    return cutPanorama(*shot, job.Frames, job.Format, job.Quality);
  }
  int64_t cw = captureWidth(job);
  if (cw % job.Frames != 0) {
    return base::Fail(base::Errorf("render: capture width {} does not split into {} frames", cw, job.Frames));
  }
  double fw = w / job.Frames;
  std::vector<std::string> frames;
  for (int i = 0; i < job.Frames; ++i) {
    auto shot = screenshot(tab, fw * i, fw, h, job.Format == "jpg", job.Quality);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    frames.push_back(std::move(*shot));
  }
  return frames;
}

base::Result<std::vector<Issue>> pixelChecks(Tab& tab, const Job& job) {
  auto text = tab.Evaluate("JSON.stringify(window.__lumarelText)??\"[]\"", false, after(kCallTimeout));
  if (!text) return base::Fail(wrap("render: read text lines", text.error()));
  std::optional<std::vector<TextLine>> lines;
  if (text->is_string()) lines = parseTextLines(text->get<std::string>());
  if (!lines || lines->empty()) return std::vector<Issue>{};
  if (auto hidden = tab.Evaluate(kHideText, true, after(kCallTimeout)); !hidden) {
    return base::Fail(wrap("render: hide text", hidden.error()));
  }
  Job bg = job;
  bg.Format = "png";
  bg.Frames = 1;
  double frame_width = static_cast<double>(job.Width) / (job.Frames > 0 ? job.Frames : 1);
  // A wide panorama's background comes in frame-sized pieces, so the whole
  // never sits in memory at once.
  int pieces = 1;
  if (job.Frames > 1 && byFrame(job)) pieces = job.Frames;
  if (auto r = tab.Call("Page.bringToFront", base::Json::object()); !r) {
    return base::Fail(wrap("render: capture", r.error()));
  }
  double w = static_cast<double>(job.Width) / pieces, h = static_cast<double>(job.Height);
  std::optional<ContrastSampler> sampler;
  int x0 = 0;
  for (int i = 0; i < pieces; ++i) {
    auto shot = screenshot(tab, w * i, w, h, false, 0);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    auto decoded = image::Decode(std::string_view(*shot));
    if (!decoded) return base::Fail(wrap("render: decode background capture", decoded.error()));
    if (!sampler) {
      int total_w = pieces == 1 ? decoded->image.Width() : decoded->image.Width() * pieces;
      sampler.emplace(*lines, job.Scale, total_w, decoded->image.Height());
    }
    sampler->Add(decoded->image, x0);
    x0 += decoded->image.Width();
  }
  return sampler->Findings(frame_width);
}

}  // namespace

// ---------------------------------------------------------------- Job

base::Result<void> Job::normalise() {
  if (HTML.empty() == PageURL.empty()) return base::Fail("render: set exactly one of PageURL or HTML");
  auto badSize = [&] { return base::Fail(base::Errorf("render: bad size {}x{}", Width, Height)); };
  if (Width <= 0 || Height <= 0) return badSize();
  if (Scale == 0) Scale = 1;
  if (!(Scale >= 0.25 && Scale <= 4)) {
    return base::Fail("render: scale " + base::FormatG(Scale) + " outside 0.25..4");
  }
  if (Format.empty()) Format = "png";
  if (Format != "png" && Format != "jpg" && Format != "pdf") {
    return base::Fail("render: unknown format " + base::Quote(Format));
  }
  if (Frames <= 0) Frames = 1;
  if (Frames > 1) {
    if (Format == "pdf") return base::Fail("render: panorama PDF is not supported yet");
    if (Width % Frames != 0) {
      return base::Fail(base::Errorf("render: width {} does not split into {} frames", Width, Frames));
    }
  }
  // What one tab can lay out and capture: each frame within the browser's
  // largest surface, in CSS pixels and in captured pixels.
  int64_t frame_w = Width / Frames;
  if (Frames > kMaxFrames || frame_w > kMaxSide || Height > kMaxSide ||
      static_cast<double>(frame_w) * Scale > kMaxSide || static_cast<double>(Height) * Scale > kMaxSide) {
    return badSize();
  }
  if (Quality < 1 || Quality > 100) Quality = 92;
  if (ReadyTimeout <= std::chrono::nanoseconds(0)) ReadyTimeout = 20s;
  if (!Scene.empty() && !isJSON(Scene)) return base::Fail("render: scene is not valid JSON");
  return {};
}

base::Result<std::string> Job::injectScript() const {
  std::string scene = !Scene.empty() && isJSON(Scene) ? Scene : "null";
  std::string brand = !Brand.empty() && isJSON(Brand) ? Brand : "null";
  base::Json layers = base::Json::object();
  for (const auto& [k, v] : Layers) layers[k] = v;
  auto layers_text = base::Compact(layers);
  if (!layers_text) return base::Fail(layers_text.error());
  return "window.__lumarelScene=" + scene + ";window.__lumarelLayers=" + *layers_text +
         ";window.__lumarelBrand=" + brand + ";window.__lumarelFiles=" + base::QuoteJSON(Files) + ";";
}

// ---------------------------------------------------------------- helpers

bool BrowserGone(const base::Error& err) {
  std::string t = base::ToLowerASCII(err.Text());
  for (const char* k : {"context canceled", "target closed", "websocket", "connection", "eof", "no such target",
                        "invalid context", "browser closed"}) {
    if (t.find(k) != std::string::npos) return true;
  }
  return false;
}

base::Result<Result> RenderWithRestart(const base::Context& ctx, const Job& job, const std::shared_ptr<Engine>& engine,
                                       const std::function<base::Result<std::shared_ptr<Engine>>()>& restart) {
  auto r = engine->Render(ctx, job);
  if (r || ctx.Done() || !BrowserGone(r.error())) return r;
  engine->Close();
  auto fresh = restart();
  if (!fresh) return base::Fail(fresh.error());
  return (*fresh)->Render(ctx, job);
}

std::string AddIssues(std::string_view checks, const std::vector<Issue>& issues) {
  if (issues.empty()) return std::string(checks);
  base::OrderedJson list = base::OrderedJson::array();
  if (auto parsed = base::ParseOrderedJSON(checks); parsed && parsed->is_array()) {
    for (const auto& o : *parsed) {
      base::OrderedJson item = base::OrderedJson::object();
      auto field = [&](const char* k) {
        auto it = o.is_object() ? o.find(k) : o.end();
        item[k] = (o.is_object() && it != o.end() && it->is_string()) ? it->get<std::string>() : std::string();
      };
      field("layer");
      field("kind");
      field("message");
      list.push_back(std::move(item));
    }
  }
  for (const auto& i : issues) {
    base::OrderedJson item = base::OrderedJson::object();
    item["layer"] = i.Layer;
    item["kind"] = i.Kind;
    item["message"] = i.Message;
    list.push_back(std::move(item));
  }
  auto out = base::Compact(list);
  return out ? *out : std::string(checks);
}

base::Result<std::vector<std::string>> writeFrames(const std::string& out, const std::vector<std::string>& frames) {
  if (auto r = base::MkdirAll(base::Dir(out), base::kDirMode); !r) return base::Fail(r.error());
  std::vector<std::string> names;
  if (frames.size() == 1) {
    names.push_back(out);
  } else {
    size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string stem = has_ext ? out.substr(0, dot) : out;
    std::string ext = has_ext ? out.substr(dot) : "";
    for (size_t i = 0; i < frames.size(); ++i) names.push_back(stem + "-" + std::to_string(i + 1) + ext);
  }
  std::vector<std::string> written;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Through a temporary file, so a crash never leaves a cut frame behind
    // that a later export would take as done.
    if (auto r = base::WriteFileAtomic(names[i], frames[i], base::kFileMode); !r) {
      return base::Fail(wrap("render: write " + names[i], r.error()));
    }
    written.push_back(names[i]);
  }
  return written;
}

base::Result<std::vector<std::string>> cutPanorama(std::string_view png, int frames, std::string_view format,
                                                   int quality) {
  auto decoded = image::Decode(png);
  if (!decoded) return base::Fail(wrap("render: decode panorama", decoded.error()));
  const image::Image& img = decoded->image;
  if (frames <= 0 || img.Width() % frames != 0) {
    return base::Fail(base::Errorf("render: capture width {} does not split into {} frames", img.Width(), frames));
  }
  int sw = img.Width() / frames;
  std::vector<std::string> out;
  for (int i = 0; i < frames; ++i) {
    image::Image frame(image::ColorModel::kNRGBA, sw, img.Height());
    for (int y = 0; y < img.Height(); ++y) {
      std::memcpy(frame.Row(y), img.At(sw * i, y), static_cast<size_t>(sw) * 4);
    }
    auto enc = format == "jpg" ? image::EncodeJPEG(frame, quality) : image::EncodePNG(frame);
    if (!enc) return base::Fail(wrap("render: encode frame " + std::to_string(i + 1), enc.error()));
    out.emplace_back(enc->begin(), enc->end());
  }
  return out;
}

// ---------------------------------------------------------------- Engine

base::Result<std::shared_ptr<Engine>> Engine::New(const base::Context& ctx, std::string path, bool software_gl,
                                                  std::string pid_file) {
  if (path.empty()) {
    auto found = FindBrowser();
    if (!found) return base::Fail(found.error());
    path = *found;
  }
  if (!pid_file.empty()) CleanStale(base::Dir(pid_file));
  std::string exe = resolveBrowser(path);
  base::Error last("no attempt");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) (void)base::RealClock().Sleep(ctx, 1s);
    if (auto e = ctx.Err(); !e) return base::Fail(e.error());
    auto bp = BrowserProcess::Start(exe, software_gl);
    if (!bp) {
      last = bp.error();
      continue;
    }
    auto [to, from] = (*bp)->TakePipes();
    auto conn = Conn::Open(to, from);
    // The browser outlives this call: the caller's cancellation does not
    // reach it, only the start time-out.
    base::Context start;
    auto first = conn->Call(start, "", "Target.createTarget", {{"url", "about:blank"}}, after(kStartTimeout));
    if (first) {
      (void)conn->Send("", "Target.closeTarget", {{"targetId", first->value("targetId", "")}});
      std::shared_ptr<Engine> e(new Engine());
      e->pid_file_ = std::move(pid_file);
      e->path_ = path;
      e->proc_ = std::move(*bp);
      e->conn_ = std::move(conn);
      if (!e->pid_file_.empty()) {
        (void)base::WriteFileAtomic(e->pid_file_, std::to_string(::getpid()) + " " + std::to_string(e->proc_->Pid()),
                                    base::kFileMode);
      }
      return e;
    }
    conn->Close();
    (*bp)->Stop();
    conn->Join();
    last = first.error();
    if (std::string tail = (*bp)->LogTail(); !tail.empty()) {
      auto lines = base::Split(tail, "\n");
      last = base::Error::Wrap(last.Text() + " (" + std::string(base::TrimSpace(lines.back())) + ")", last);
    }
  }
  return base::Fail(wrap("render: the preview browser (" + base::BaseName(path) +
                             ") did not start; this usually means the disk is full, so free some space and try again",
                         last));
}

Engine::~Engine() { Close(); }

int Engine::BrowserPid() const { return proc_ ? proc_->Pid() : -1; }

void Engine::Close() {
  std::call_once(close_once_, [this] {
    if (conn_) conn_->Close();
    if (proc_) proc_->Stop();
    if (conn_) conn_->Join();
    if (!pid_file_.empty()) (void)base::RemoveAll(pid_file_);
  });
}

base::Result<Result> Engine::Render(const base::Context& ctx, Job job) const {
  if (auto r = job.normalise(); !r) return base::Fail(r.error());
  auto script = job.injectScript();
  if (!script) return base::Fail(script.error());
  std::string url = !job.PageURL.empty() ? job.PageURL : "data:text/html;base64," + base::Base64(job.HTML);

  Tab tab(conn_, ctx);
  // Any failure once the caller's context has ended is the caller's own.
  auto fail = [&](base::Error e) -> base::Result<Result> {
    if (auto c = ctx.Err(); !c) return base::Fail(c.error());
    return base::Fail(std::move(e));
  };
  auto loadFailed = [&](base::Error e) { return fail(wrap("render: load page", e)); };
  auto notReady = [&] {
    return fail(base::Error("render: page not ready after " + base::FormatDuration(job.ReadyTimeout) +
                            " (window.__lumarelReady never set)"));
  };

  if (auto r = tab.Open(); !r) return loadFailed(r.error());
  for (auto& [method, params] : std::vector<std::pair<std::string, base::Json>>{
           {"Page.enable", base::Json::object()},
           {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
           {"Page.addScriptToEvaluateOnNewDocument", {{"source", *script}}},
           {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
           {"Emulation.setDeviceMetricsOverride",
            {{"width", job.Width}, {"height", job.Height}, {"deviceScaleFactor", job.Scale}, {"mobile", false}}},
       }) {
    if (auto r = tab.Call(method, std::move(params)); !r) return loadFailed(r.error());
  }
  if (auto f = load(tab, job, url)) {
    if (f->not_ready) return notReady();
    return loadFailed(f->err);
  }
  base::SteadyTime poll_deadline = after(job.ReadyTimeout + kReadyGrace);
  auto ready = tab.Evaluate(pollScript(job.ReadyTimeout), true, poll_deadline);
  if (!ready) {
    if (std::chrono::steady_clock::now() >= poll_deadline) return notReady();
    return loadFailed(ready.error());
  }
  if (!ready->is_boolean() || !ready->get<bool>()) return notReady();

  Result res;
  auto state = tab.Evaluate("String(window.__lumarelError||\"\")", false, after(kCallTimeout));
  if (!state) return fail(wrap("render: read page state", state.error()));
  if (state->is_string() && !state->get<std::string>().empty()) {
    return fail(base::Error("render: page error: " + state->get<std::string>()));
  }
  auto checks = tab.Evaluate("JSON.stringify(window.__lumarelChecks)??\"\"", false, after(kCallTimeout));
  if (!checks) return fail(wrap("render: read checks", checks.error()));
  if (checks->is_string()) res.Checks = checks->get<std::string>();

  if (job.NoCapture) return res;
  auto frames = capture(tab, job);
  if (!frames) return fail(frames.error());
  res.Frames = std::move(*frames);
  if (job.PixelChecks && job.Format != "pdf") {
    auto found = pixelChecks(tab, job);
    if (!found) return fail(found.error());
    res.Checks = AddIssues(res.Checks, *found);
  }
  if (!job.Out.empty()) {
    auto written = writeFrames(job.Out, res.Frames);
    if (!written) return fail(written.error());
    res.Files = std::move(*written);
  }
  return res;
}

}  // namespace render
