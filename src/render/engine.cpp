#include "render/engine.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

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
#include "render/engine_internal.h"

namespace render {
namespace {

// Panoramas up to this many captured pixels are captured in one piece and
// cut here; larger ones are captured frame by frame.
constexpr int64_t kOneCapturePixels = 16'000'000;

base::Error wrap(std::string_view prefix, const base::Error& cause) { return base::Wrapf(cause, prefix); }

bool isJSON(std::string_view text) { return base::ParseJSON(text).has_value(); }

// Waits inside the page, with limit as the page's own clock, until it is
// ready or has failed, then reads its error, its findings and (with_text)
// its text lines in the same turn: {"timeout":true}, or {"ready":true,
// "error":..., "checks":..., "text":...} with "stateError", "checksError"
// or "textError" for a read that threw, or {"progress":n} as soon as the
// page's performance timeline (its marks at each step, the fonts and
// pictures it loads) holds other than seen entries, so that the host can
// move its deadline on; a negative seen takes the first count. Setting
// either flag wakes the wait at once; the 25 ms poll is there for pages
// that define the flags themselves.
std::string readyScript(std::chrono::nanoseconds limit, bool with_text, int64_t seen) {
  int64_t ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  std::string text =
      with_text ? "try{var t=JSON.stringify(window.__lumarelText);r.text=t===undefined?null:JSON.parse(t)}"
                  "catch(e){r.textError=String(e&&e.stack||e)}"
                : "";
  return "new Promise(function(resolve){var end=Date.now()+" + std::to_string(ms) +
         ",done=false,seen=" + std::to_string(seen) + ";"
         "function read(){var r={ready:true,error:''};"
         "try{r.error=String(window.__lumarelError||'')}catch(e){r.stateError=String(e&&e.stack||e);return r}"
         "if(r.error)return r;"
         "try{var c=JSON.stringify(window.__lumarelChecks);r.checks=c===undefined?null:JSON.parse(c)}"
         "catch(e){r.checksError=String(e&&e.stack||e);return r}" +
         text +
         "return r}"
         "function tick(){if(done)return;"
         "if(window.__lumarelReady===true||!!window.__lumarelError){done=true;resolve(read());return}"
         "var p=0;try{p=performance.getEntries().length}catch(e){}"
         "if(seen<0)seen=p;else if(p!==seen){done=true;resolve({progress:p});return}"
         "if(Date.now()>=end){done=true;resolve({timeout:true});return}setTimeout(tick,25)}"
         "['__lumarelReady','__lumarelError'].forEach(function(n){"
         "var d=Object.getOwnPropertyDescriptor(window,n);if(d&&(!d.configurable||d.get||d.set))return;"
         "var v=window[n];Object.defineProperty(window,n,{configurable:true,enumerable:true,"
         "get:function(){return v},set:function(x){v=x;Promise.resolve().then(tick)}})});"
         "tick()})";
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
  auto r = tab.Call("Page.captureScreenshot", std::move(params), after(kCaptureTimeout));
  if (!r) return base::Fail(r.error());
  auto data = base::Unbase64(r->value("data", ""));
  if (!data || data->empty()) return base::Fail("the browser sent no image");
  return std::move(*data);
}

// Captured width of the whole design, as the browser sizes it.
int64_t captureWidth(const Job& job) { return std::llround(static_cast<double>(job.width) * job.scale); }
int64_t captureHeight(const Job& job) { return std::llround(static_cast<double>(job.height) * job.scale); }

// Frames are captured one by one when one capture of the whole would be big.
bool byFrame(const Job& job) {
  return job.frames > 1 && (captureWidth(job) > kMaxSide || captureWidth(job) * captureHeight(job) > kOneCapturePixels);
}

base::Result<std::vector<std::string>> capture(Tab& tab, const Job& job) {
  if (job.format == Format::kPDF) {
    base::Json params = {{"printBackground", true},
                         {"paperWidth", static_cast<double>(job.width) / 96.0},
                         {"paperHeight", static_cast<double>(job.height) / 96.0},
                         {"pageRanges", "1"},
                         // The browser's default margins would shrink the poster
                         // inside a white border.
                         {"marginTop", 0},
                         {"marginBottom", 0},
                         {"marginLeft", 0},
                         {"marginRight", 0}};
    auto r = tab.Call("Page.printToPDF", std::move(params), after(kCaptureTimeout));
    if (!r) return base::Fail(wrap("render: print pdf", r.error()));
    auto data = base::Unbase64(r->value("data", ""));
    if (!data) return base::Fail(wrap("render: print pdf", base::Error("the browser sent no document")));
    return std::vector<std::string>{std::move(*data)};
  }
  if (auto r = tab.Call("Page.bringToFront", base::Json::object(), after(kCallTimeout)); !r) {
    return base::Fail(wrap("render: capture", r.error()));
  }
  double w = static_cast<double>(job.width), h = static_cast<double>(job.height);
  bool jpeg = job.format == Format::kJPG;
  if (job.frames == 1) {
    auto shot = screenshot(tab, 0, w, h, jpeg, job.quality);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    return std::vector<std::string>{std::move(*shot)};
  }
  if (!byFrame(job)) {
    auto shot = screenshot(tab, 0, w, h, false, 0);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    return cutPanorama(*shot, job.frames, job.format, job.quality);
  }
  int64_t cw = captureWidth(job);
  if (cw % job.frames != 0) {
    return base::Fail(base::Errorf("render: capture width {} does not split into {} frames", cw, job.frames));
  }
  double fw = w / job.frames;
  std::vector<std::string> frames;
  for (int i = 0; i < job.frames; ++i) {
    auto shot = screenshot(tab, fw * i, fw, h, jpeg, job.quality);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    frames.push_back(std::move(*shot));
  }
  return frames;
}

// The contrast check on lines the page reported (read with its state).
base::Result<std::vector<Issue>> pixelChecks(Tab& tab, const Job& job, const std::vector<TextLine>& lines) {
  if (lines.empty()) return std::vector<Issue>{};
  if (auto hidden = tab.Evaluate(kHideText, true, after(kCallTimeout)); !hidden) {
    return base::Fail(wrap("render: hide text", hidden.error()));
  }
  double frame_width = static_cast<double>(job.width) / (job.frames > 0 ? job.frames : 1);
  // A wide panorama's background comes in frame-sized pieces, so the whole
  // never sits in memory at once.
  int pieces = 1;
  if (job.frames > 1 && byFrame(job)) pieces = job.frames;
  if (auto r = tab.Call("Page.bringToFront", base::Json::object(), after(kCallTimeout)); !r) {
    return base::Fail(wrap("render: capture", r.error()));
  }
  double w = static_cast<double>(job.width) / pieces, h = static_cast<double>(job.height);
  std::optional<ContrastSampler> sampler;
  int x0 = 0;
  for (int i = 0; i < pieces; ++i) {
    auto shot = screenshot(tab, w * i, w, h, false, 0);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    auto decoded = image::Decode(std::string_view(*shot));
    if (!decoded) return base::Fail(wrap("render: decode background capture", decoded.error()));
    if (!sampler) {
      int total_w = pieces == 1 ? decoded->image.Width() : decoded->image.Width() * pieces;
      sampler.emplace(lines, job.scale, total_w, decoded->image.Height());
    }
    sampler->Add(decoded->image, x0);
    x0 += decoded->image.Width();
  }
  return sampler->Findings(frame_width);
}

// What the page said once it was ready (or failed).
struct PageState {
  std::vector<Issue> checks;
  std::vector<TextLine> text;
  std::optional<base::Error> text_error;  // reported only when the check runs
};

std::string member(const base::Json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Asks the pool for tabs for the next render of a page once this render,
// and its tab, have ended.
class WantAfter {
 public:
  WantAfter(TabPool* pool, const std::string& url) : pool_(pool), url_(url) {}
  ~WantAfter() {
    if (pool_ && !url_.empty()) pool_->Want(url_);
  }

 private:
  TabPool* pool_;
  const std::string& url_;
};

}  // namespace

// ---------------------------------------------------------------- formats and findings

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::kJPG:
      return "jpg";
    case Format::kPDF:
      return "pdf";
    case Format::kPNG:
      break;
  }
  return "png";
}

base::Result<Format> ParseFormat(std::string_view text) {
  if (text.empty() || text == "png") return Format::kPNG;
  if (text == "jpg") return Format::kJPG;
  if (text == "pdf") return Format::kPDF;
  return base::Fail("render: unknown format " + base::Quote(text));
}

std::optional<std::vector<Issue>> IssuesFromJSON(const base::Json& json) {
  if (!json.is_array()) return std::nullopt;
  std::vector<Issue> out;
  out.reserve(json.size());
  for (const auto& o : json) {
    if (!o.is_object()) {
      out.push_back(Issue{});
      continue;
    }
    out.push_back(Issue{member(o, "layer"), member(o, "kind"), member(o, "message")});
  }
  return out;
}

std::string IssuesJSON(const std::vector<Issue>& issues) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& i : issues) {
    base::OrderedJson item = base::OrderedJson::object();
    item["layer"] = i.layer;
    item["kind"] = i.kind;
    item["message"] = i.message;
    list.push_back(std::move(item));
  }
  auto out = base::Compact(list);
  return out ? *out : "[]";
}

// ---------------------------------------------------------------- Job

base::Result<void> Job::normalise() {
  if (html.empty() == page_url.empty()) return base::Fail("render: set exactly one of PageURL or HTML");
  auto badSize = [&] { return base::Fail(base::Errorf("render: bad size {}x{}", width, height)); };
  if (width <= 0 || height <= 0) return badSize();
  if (scale == 0) scale = 1;
  if (!(scale >= 0.25 && scale <= 4)) {
    return base::Fail("render: scale " + base::FormatG(scale) + " outside 0.25..4");
  }
  if (frames <= 0) frames = 1;
  if (frames > 1) {
    if (format == Format::kPDF) return base::Fail("render: panorama PDF is not supported yet");
    if (width % frames != 0) {
      return base::Fail(base::Errorf("render: width {} does not split into {} frames", width, frames));
    }
  }
  // What one tab can lay out and capture: each frame within the browser's
  // largest surface, in CSS pixels and in captured pixels.
  int64_t frame_w = width / frames;
  if (frames > kMaxFrames || frame_w > kMaxSide || height > kMaxSide ||
      static_cast<double>(frame_w) * scale > kMaxSide || static_cast<double>(height) * scale > kMaxSide) {
    return badSize();
  }
  if (quality < 1 || quality > 100) quality = 92;
  if (ready_timeout <= std::chrono::nanoseconds(0)) ready_timeout = 20s;
  if (!scene.empty() && !isJSON(scene)) return base::Fail("render: scene is not valid JSON");
  // A half-written brand file must not turn the page's script into a
  // syntax error: the page works without a brand instead.
  if (!brand.empty() && !isJSON(brand)) brand.clear();
  checked_ = true;
  return {};
}

base::Result<std::string> Job::injectScript() const {
  auto doc = [&](const std::string& text) -> const std::string& {
    static const std::string null = "null";
    if (text.empty()) return null;
    return checked_ || isJSON(text) ? text : null;
  };
  base::Json mods = base::Json::object();
  for (const auto& [k, v] : layers) mods[k] = v;
  auto layers_text = base::Compact(mods);
  if (!layers_text) return base::Fail(layers_text.error());
  return "window.__lumarelScene=" + doc(scene) + ";window.__lumarelLayers=" + *layers_text +
         ";window.__lumarelBrand=" + doc(brand) + ";window.__lumarelFiles=" + base::QuoteJSON(files) + ";";
}

// ---------------------------------------------------------------- helpers

bool BrowserGone(const base::Error& err) { return base::Is(err, ErrBrowserClosed) || base::Is(err, ErrTargetClosed); }

base::Result<Result> RenderWithRestart(const base::Context& ctx, const Job& job, const std::shared_ptr<Engine>& engine,
                                       const std::function<base::Result<std::shared_ptr<Engine>>()>& restart) {
  auto r = engine->Render(ctx, job);
  if (r || ctx.Done() || !BrowserGone(r.error())) return r;
  engine->Close();
  auto fresh = restart();
  if (!fresh) return base::Fail(fresh.error());
  return (*fresh)->Render(ctx, job);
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

base::Result<std::vector<std::string>> cutPanorama(std::string_view png, int frames, Format format, int quality) {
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
    auto enc = format == Format::kJPG ? image::EncodeJPEG(frame, quality) : image::EncodePNG(frame);
    if (!enc) return base::Fail(wrap("render: encode frame " + std::to_string(i + 1), enc.error()));
    out.emplace_back(enc->begin(), enc->end());
  }
  return out;
}

// ---------------------------------------------------------------- Engine

base::Result<std::shared_ptr<Engine>> Engine::New(const base::Context& ctx, EngineOptions options) {
  std::string path = options.browser_path;
  if (path.empty()) {
    auto found = FindBrowser();
    if (!found) return base::Fail(found.error());
    path = *found;
  }
  if (!options.pid_file.empty()) CleanStale(base::Dir(options.pid_file));
  CleanStaleProfiles(profileParent());
  auto refusing = RefusingPort::Open();
  if (!refusing) return base::Fail(refusing.error());
  base::Clock& clock = options.clock ? *options.clock : base::RealClock();
  std::string exe = resolveBrowser(path);
  base::Error last("no attempt");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      if (auto s = clock.Sleep(ctx, 1s); !s) return base::Fail(s.error());
    }
    if (auto e = ctx.Err(); !e) return base::Fail(e.error());
    auto bp = BrowserProcess::Start(exe, options.software_gl);
    if (!bp) {
      last = bp.error();
      continue;
    }
    auto [to, from] = (*bp)->TakePipes();
    auto conn = devtools::Conn::Open(to, from);
    // The browser outlives this call: the caller's cancellation does not
    // reach it, only the start time-outs. First the browser itself answers,
    // then its first tab opens (a renderer process starts).
    base::Context start;
    auto first = conn->Call(start, "", "Browser.getVersion", base::Json::object(), after(kStartTimeout));
    if (first) first = conn->Call(start, "", "Target.createTarget", {{"url", "about:blank"}}, after(kOpenTimeout));
    if (first) {
      (void)conn->Send("", "Target.closeTarget", {{"targetId", first->value("targetId", "")}});
      std::shared_ptr<Engine> e(new Engine());
      e->pid_file_ = std::move(options.pid_file);
      e->path_ = path;
      e->proc_ = std::move(*bp);
      e->conn_ = std::move(conn);
      e->refusing_ = std::make_unique<RefusingPort>(std::move(*refusing));
      if (options.prepared_tabs > 0) {
        e->pool_ = std::make_unique<TabPool>(e->conn_, options.prepared_tabs, e->refusing_->ProxyServer());
      }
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
                         last)
                        .WithId(ErrBrowserStart));
}

Engine::~Engine() { Close(); }

int Engine::BrowserPid() const { return proc_ ? proc_->Pid() : -1; }

int Engine::PreparedUsed() const { return pool_ ? pool_->Used() : 0; }

base::Result<void> Engine::AwaitPrepared(const base::Context& ctx) const {
  if (!pool_) return base::Fail("render: no tabs are prepared ahead");
  return pool_->AwaitFull(ctx);
}

void Engine::Close() {
  std::call_once(close_once_, [this] {
    if (pool_) pool_->Close();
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
  std::string url = !job.page_url.empty() ? job.page_url : "data:text/html;base64," + base::Base64(job.html);

  // Any failure once the caller's context has ended is the caller's own.
  auto fail = [&](base::Error e) -> base::Result<Result> {
    if (auto c = ctx.Err(); !c) return base::Fail(c.error());
    return base::Fail(std::move(e));
  };
  auto loadFailed = [&](base::Error e) { return fail(wrap("render: load page", e)); };
  auto notReady = [&] {
    return fail(base::Error("render: page not ready after " + base::FormatDuration(job.ready_timeout) +
                                " (window.__lumarelReady never set)",
                            ErrPageNotReady));
  };

  // The ready time-out counts from here: navigation, load and drawing all
  // fall in it, but each event of a loading tab, its loaded document and
  // each new entry on the page's timeline start it afresh, so a page that
  // works slowly on a busy machine is not cut off; the cap still ends a
  // page that keeps marking forever. The host gives the page a little
  // longer before it stops waiting for a page that no longer answers.
  base::SteadyTime cap_by = after(std::max<std::chrono::nanoseconds>(kReadyCap, job.ready_timeout));
  base::SteadyTime ready_by = after(job.ready_timeout);
  base::SteadyTime host_by = ready_by + kReadyGrace;
  bool with_text = job.pixel_checks && !job.no_capture && job.format != Format::kPDF;
  std::string prefix;

  WantAfter want(pool_.get(), job.page_url);  // runs after the tab below is closed
  std::unique_ptr<Tab> tab = pool_ ? pool_->Take(job, ctx, ready_by) : nullptr;
  // The first render of a page has the pool prepare for the next ones while
  // it draws.
  if (pool_ && !tab) pool_->Want(job.page_url);
  if (tab) {
    // A prepared tab: the page is loaded and waits for its design.
    if (auto r = tab->Call("Emulation.setDeviceMetricsOverride",
                           {{"width", job.width}, {"height", job.height}, {"deviceScaleFactor", job.scale},
                            {"mobile", false}},
                           after(kCallTimeout));
        !r) {
      return loadFailed(r.error());
    }
    prefix = *script + "window.__lumarelDraw();";
  } else {
    // No compiled code is handed to a fresh tab: sending it costs more on
    // the render's path than compiling the script takes.
    std::vector<std::pair<std::string, base::Json>> steps;
    steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", base::Json{{"source", *script}});
    steps.emplace_back("Emulation.setFocusEmulationEnabled", base::Json{{"enabled", true}});
    steps.emplace_back("Emulation.setDeviceMetricsOverride",
                       base::Json{{"width", job.width},
                                  {"height", job.height},
                                  {"deviceScaleFactor", job.scale},
                                  {"mobile", false}});
    auto opened = Tab::Open(conn_, ctx, Sandbox::For(job), refusing_->ProxyServer(), std::move(steps));
    if (!opened) return loadFailed(opened.error());
    tab = std::move(*opened);
    if (auto f = tab->Navigate(url, cap_by, {}, job.ready_timeout + kReadyGrace)) {
      if (f->timed_out) return notReady();
      return loadFailed(f->err);
    }
    // The loaded document is progress: the wait for ready starts afresh.
    ready_by = std::min(after(job.ready_timeout), cap_by);
    host_by = ready_by + kReadyGrace;
  }
  base::Result<base::Json> state = base::Json();
  for (int64_t seen = -1;;) {
    state = tab->Evaluate(prefix + readyScript(ready_by - std::chrono::steady_clock::now(), with_text, seen), true,
                          host_by);
    prefix.clear();
    if (!state) {
      if (std::chrono::steady_clock::now() >= host_by && !ctx.Done()) return notReady();
      return loadFailed(state.error());
    }
    auto p = state->is_object() ? state->find("progress") : state->end();
    if (p == state->end() || !p->is_number()) break;
    seen = p->get<int64_t>();
    ready_by = std::min(after(job.ready_timeout), cap_by);
    host_by = ready_by + kReadyGrace;
  }
  if (!state->is_object() || state->value("timeout", false) || !state->value("ready", false)) return notReady();

  if (auto e = member(*state, "stateError"); !e.empty()) return fail(wrap("render: read page state", base::Error(e)));
  if (auto e = member(*state, "error"); !e.empty()) return fail(base::Error("render: page error: " + e));
  if (auto e = member(*state, "checksError"); !e.empty()) return fail(wrap("render: read checks", base::Error(e)));
  Result res;
  if (auto c = state->find("checks"); c != state->end() && !c->is_null()) {
    auto issues = IssuesFromJSON(*c);
    if (!issues) return fail(wrap("render: read checks", base::Error("the findings are not a list")));
    res.checks = std::move(*issues);
  }
  if (job.no_capture) return res;

  auto frames = capture(*tab, job);
  if (!frames) return fail(frames.error());
  res.frames = std::move(*frames);
  if (with_text) {
    if (auto e = member(*state, "textError"); !e.empty()) return fail(wrap("render: read text lines", base::Error(e)));
    std::vector<TextLine> lines;
    if (auto t = state->find("text"); t != state->end()) lines = readTextLines(*t).value_or(std::vector<TextLine>{});
    auto found = pixelChecks(*tab, job, lines);
    if (!found) return fail(found.error());
    res.checks.insert(res.checks.end(), found->begin(), found->end());
  }
  if (!job.out.empty()) {
    auto written = writeFrames(job.out, res.frames);
    if (!written) return fail(written.error());
    res.files = std::move(*written);
  }
  return res;
}

}  // namespace render
