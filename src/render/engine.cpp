#include "render/engine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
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

// The read-back, as one expression whose arguments are the time left (ms),
// the timeline entries seen (a negative count takes the first one) and
// whether to read the text lines. It waits inside the page, with the page's
// own clock, until the page is ready or has failed, then reads its error,
// its findings and (with text) its text lines in the same turn. It answers
// with JSON text of its own making: {"timeout":true}; {"progress":n} as
// soon as the page's performance timeline (its marks at each step, the
// fonts and pictures it loads) holds other than seen entries, so that the
// host can move its deadline on; or {"ready":true, "error":..., "checks":
// ..., "text":...} with "stateError", "checksError" or "textError" for a
// read that threw and "overflow" naming the bound a page went past.
// Setting either flag wakes the wait at once; the 25 ms poll is there for
// pages that define the flags themselves.
//
// Design code runs in the same page and may have replaced the globals with
// getters, proxies, toJSON methods, endless lists or deep nesting: the
// read-back trusts none of them to serialise themselves. It copies only
// texts and numbers, measures each (a primitive string's length cannot be
// faked) and stops at the first bound it would pass; its answer must be a
// text within the bounds, whatever the page did to the built-ins.
constexpr const char* kReadBack = R"JS((async function(ms,seen,withText){
var E=@ESCAPES@,used=0,over='';
function q(s){var o='"',n=s.length,i,c,d;for(i=0;i<n;i++){c=s[i];
if(c<' '||c==='"'||c==='\\'){o+=E[c];continue}
if(c>='\ud800'&&c<='\udfff'){d=s[i+1];if(c<='\udbff'&&d>='\udc00'&&d<='\udfff'){o+=c+d;i++}else o+='\ufffd';continue}
o+=c}return o+'"'}
function cut(s,n){if(s.length<=n)return s;var o='',i;for(i=0;i<n;i++)o+=s[i];return o+'...'}
function exc(e){var s;try{s=e&&e.stack||e;if(typeof s!=='string')s=String(s)}catch(x){s=''}
return typeof s==='string'&&s?cut(s,@PAGETEXT@):'an exception'}
function js(x){if(x!==null&&typeof x==='object'&&typeof x.toJSON==='function')x=x.toJSON();return x}
function str(x,w){x=js(x);if(typeof x!=='string')return '""';if(x.length>@CHARS@){over=over||w;return '""'}return q(x)}
function num(x){x=js(x);return typeof x==='number'&&x-x===0?''+x:'null'}
function list(v,max,item,w){v=js(v);
if(v===undefined||v===null||typeof v==='function'||typeof v==='symbol')return 'null';
if(typeof v!=='object'||!Array.isArray(v))return '{}';
var n=v.length,o='[',i,t;if(typeof n!=='number'||!(n>0))n=0;
if(n>max){over=w;return ''}
for(i=0;i<n;i++){t=item(js(v[i]));if(over)return '';used+=t.length+1;if(used>@TOTAL@){over='total';return ''}o+=(i?',':'')+t}
return o+']'}
function issue(x){if(x===null||typeof x!=='object')return '{}';
return '{"layer":'+str(x.layer,'finding')+',"kind":'+str(x.kind,'finding')+',"message":'+str(x.message,'finding')+'}'}
function line(x){if(x===null||typeof x!=='object')return 'null';
var c=js(x.color),k,j,o='null';
if(c!==null&&typeof c==='object'&&Array.isArray(c)){k=c.length;if(typeof k!=='number'||!(k>0))k=0;
if(k>4){over=over||'colour';return ''}o='[';for(j=0;j<k;j++)o+=(j?',':'')+num(c[j]);o+=']'}
return '{"layer":'+str(x.layer,'line')+',"text":'+str(x.text,'line')+',"x":'+num(x.x)+',"y":'+num(x.y)+
',"w":'+num(x.w)+',"h":'+num(x.h)+',"color":'+o+',"size":'+num(x.size)+',"weight":'+num(x.weight)+'}'}
function read(){var e,c,t='null',te='';
try{e=window.__lumarelError||'';if(typeof e!=='string')e=String(e);if(typeof e!=='string')e=''}
catch(x){return '{"ready":true,"error":"","stateError":'+q(exc(x))+'}'}
if(e)return '{"ready":true,"error":'+q(cut(e,@PAGETEXT@))+'}';
try{c=list(window.__lumarelChecks,@FINDINGS@,issue,'findings')}
catch(x){return '{"ready":true,"error":"","checksError":'+q(exc(x))+'}'}
if(!over&&withText){try{t=list(window.__lumarelText,@LINES@,line,'lines')}catch(x){te=exc(x);t='null'}}
if(over)return '{"ready":true,"error":"","overflow":"'+over+'"}';
return '{"ready":true,"error":"","checks":'+c+',"text":'+t+(te?',"textError":'+q(te):'')+'}'}
var v=await new Promise(function(resolve){var end=Date.now()+ms,done=false;
function tick(){if(done)return;var f=false,p=0,now=0;
try{f=window.__lumarelReady===true||!!window.__lumarelError}catch(x){}
if(f){done=true;resolve(read());return}
try{p=performance.getEntries().length}catch(x){}
if(typeof p!=='number'||!(p>=0&&p<1e15))p=0;
if(seen<0)seen=p;else if(p!==seen){done=true;resolve('{"progress":'+p+'}');return}
try{now=Date.now()}catch(x){}
if(now>=end){done=true;resolve('{"timeout":true}');return}setTimeout(tick,25)}
try{['__lumarelReady','__lumarelError'].forEach(function(n){
var d=Object.getOwnPropertyDescriptor(window,n);if(d&&(!d.configurable||d.get||d.set))return;
var v=window[n];Object.defineProperty(window,n,{configurable:true,enumerable:true,
get:function(){return v},set:function(x){v=x;Promise.resolve().then(tick)}})})}catch(x){}
tick()});
return typeof v==='string'&&v.length<=@ANSWER@?v:'{"ready":true,"error":"","overflow":"answer"}'}))JS";

// The read-back with its bounds and its table of escapes filled in.
const std::string& readBack() {
  static const std::string text = [] {
    // JSON's escapes for the characters below a space, the quote and the
    // backslash, as a JavaScript object without a prototype (nothing the
    // page added to Object.prototype answers a lookup).
    std::string e = R"({__proto__:null,'"':'\\"','\\':'\\\\')";
    const char* shorts[] = {"", "", "", "", "", "", "", "", "b", "t", "n", "", "f", "r"};
    for (int c = 0; c < 0x20; ++c) {
      char key[8], val[12];
      std::snprintf(key, sizeof key, "\\x%02x", c);
      if (c < 14 && shorts[c][0]) {
        std::snprintf(val, sizeof val, "\\\\%s", shorts[c]);
      } else {
        std::snprintf(val, sizeof val, "\\\\u%04x", c);
      }
      e += std::string(",'") + key + "':'" + val + "'";
    }
    e += "}";
    std::string s = kReadBack;
    auto fill = [&](std::string_view token, const std::string& value) {
      for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size())) {
        s.replace(at, token.size(), value);
      }
    };
    fill("@ESCAPES@", e);
    fill("@PAGETEXT@", std::to_string(kMaxPageText));
    fill("@CHARS@", std::to_string(kReadChars));
    fill("@TOTAL@", std::to_string(kReadTotal));
    fill("@FINDINGS@", std::to_string(kReadFindings));
    fill("@LINES@", std::to_string(kReadLines));
    // The whole answer: the findings and lines, the page's error escaped
    // (up to 6 characters each) and the keys around them.
    fill("@ANSWER@", std::to_string(kReadTotal + 6 * (kMaxPageText + 3) + 4096));
    return s;
  }();
  return text;
}

std::string readyScript(std::chrono::nanoseconds limit, bool with_text, int64_t seen) {
  int64_t ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  return readBack() + "(" + std::to_string(ms) + "," + std::to_string(seen) + "," + (with_text ? "true" : "false") +
         ")";
}

// What each bound the read-back reports means, in the words of its error.
std::string overflowText(std::string_view bound) {
  auto n = [](int v) { return std::to_string(v); };
  if (bound == "findings") return "more than " + n(kReadFindings) + " findings";
  if (bound == "finding") return "a finding's layer, kind or message over " + n(kReadChars) + " characters";
  if (bound == "lines") return "more than " + n(kReadLines) + " text lines";
  if (bound == "line") return "a text line's layer or text over " + n(kReadChars) + " characters";
  if (bound == "colour") return "a text line's colour of more than 4 values";
  if (bound == "total") return "more than " + n(kReadTotal >> 20) + " MiB of findings and text lines";
  if (bound == "reply") return "an answer over " + n(static_cast<int>(kMaxEvaluateReply >> 20)) + " MiB";
  return "an answer the render page did not make";
}

// The design a read-back refusal names, since the person and the agent
// both see it.
std::string who(const Job& job) { return job.design.empty() ? "the page" : "design " + base::Quote(job.design); }

// A page that handed back more than a render reads.
base::Error overflowError(const Job& job, std::string_view bound) {
  return base::Error("render: " + who(job) + " hands back more than a render reads (" + overflowText(bound) +
                         "); its code must leave window.__lumarelChecks and window.__lumarelText to the render page",
                     ErrReadBack);
}

// Findings that are not a list (the read-back hands back an object for
// any such value), in the same words.
base::Error notListError(const Job& job) {
  return base::Error("render: " + who(job) +
                         " hands back findings that are not a list; its code must leave window.__lumarelChecks and "
                         "window.__lumarelText to the render page",
                     ErrReadBack);
}

constexpr const char* kHideText =
    "new Promise(function(resolve){var s=document.createElement('style');"
    "s.textContent='#root *{color:transparent!important;-webkit-text-fill-color:transparent!important;"
    "text-shadow:none!important;-webkit-text-stroke:0!important;text-decoration-color:transparent!important}';"
    "(document.head||document.documentElement).appendChild(s);"
    "requestAnimationFrame(function(){requestAnimationFrame(function(){resolve(true)})})})";

// The largest reply a capture of w x h CSS pixels at the given scale can
// take: its image in base64, at most 5 bytes a pixel, and room for the
// headers. A PNG of noise takes 3 (an 8192-pixel square of it is 199 MB),
// 4 where it has alpha; a JPEG less. Only the browser encodes it, so no
// page makes it larger.
size_t captureCap(double w, double h, double scale) {
  double bytes = (w * scale * h * scale * 5 + (1 << 20)) * 4 / 3 + (64 << 10);
  return std::max(devtools::kMaxMessage, static_cast<size_t>(bytes));
}

base::Result<std::string> screenshot(Tab& tab, double x, double w, double h, double scale, bool jpeg, int quality) {
  base::Json params = {{"format", jpeg ? "jpeg" : "png"},
                       {"fromSurface", true},
                       {"clip", {{"x", x}, {"y", 0}, {"width", w}, {"height", h}, {"scale", 1}}}};
  if (jpeg) params["quality"] = quality;
  else params["optimizeForSpeed"] = true;
  auto r = tab.Call("Page.captureScreenshot", std::move(params), after(kCaptureTimeout), captureCap(w, h, scale));
  if (!r) return base::Fail(r.error());
  auto data = base::Unbase64(r->value("data", ""));
  if (!data || data->empty()) return base::Fail("the browser sent no image");
  return std::move(*data);
}

// The PDF comes as a stream read in pieces: a document (its photos whole)
// has no size a cap could foresee.
base::Result<std::string> printPDF(Tab& tab, base::Json params) {
  constexpr int kPiece = 4 << 20;
  base::SteadyTime deadline = after(kCaptureTimeout);
  params["transferMode"] = "ReturnAsStream";
  auto r = tab.Call("Page.printToPDF", std::move(params), deadline);
  if (!r) return base::Fail(r.error());
  std::string handle = r->value("stream", "");
  if (handle.empty()) return base::Fail("the browser sent no document");
  std::string pdf;
  for (;;) {
    auto piece = tab.Call("IO.read", {{"handle", handle}, {"size", kPiece}}, deadline);
    if (!piece) return base::Fail(piece.error());
    std::string data = piece->value("data", "");
    if (piece->value("base64Encoded", false)) {
      auto raw = base::Unbase64(data);
      if (!raw) return base::Fail("the browser sent a damaged document");
      pdf += *raw;
    } else {
      pdf += data;
    }
    if (piece->value("eof", false)) break;
    if (data.empty()) return base::Fail("the browser's document ended early");
  }
  (void)tab.Call("IO.close", {{"handle", handle}}, deadline);
  if (pdf.empty()) return base::Fail("the browser sent no document");
  return pdf;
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
    auto pdf = printPDF(tab, std::move(params));
    if (!pdf) return base::Fail(wrap("render: print pdf", pdf.error()));
    return std::vector<std::string>{std::move(*pdf)};
  }
  if (auto r = tab.Call("Page.bringToFront", base::Json::object(), after(kCallTimeout)); !r) {
    return base::Fail(wrap("render: capture", r.error()));
  }
  double w = static_cast<double>(job.width), h = static_cast<double>(job.height);
  bool jpeg = job.format == Format::kJPG;
  if (job.frames == 1) {
    auto shot = screenshot(tab, 0, w, h, job.scale, jpeg, job.quality);
    if (!shot) return base::Fail(wrap("render: capture", shot.error()));
    return std::vector<std::string>{std::move(*shot)};
  }
  if (!byFrame(job)) {
    auto shot = screenshot(tab, 0, w, h, job.scale, false, 0);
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
    auto shot = screenshot(tab, fw * i, fw, h, job.scale, jpeg, job.quality);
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
    auto shot = screenshot(tab, w * i, w, h, job.scale, false, 0);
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
  base::Json state;
  for (int64_t seen = -1;;) {
    auto answer = tab->Evaluate(prefix + readyScript(ready_by - std::chrono::steady_clock::now(), with_text, seen),
                                true, host_by);
    prefix.clear();
    if (!answer) {
      if (base::Is(answer.error(), ErrReplyTooLarge)) return fail(overflowError(job, "reply"));
      if (std::chrono::steady_clock::now() >= host_by && !ctx.Done()) return notReady();
      return loadFailed(answer.error());
    }
    // The read-back answers with JSON text of its own making.
    std::optional<base::Json> parsed;
    if (answer->is_string()) {
      if (auto j = base::ParseJSON(answer->get_ref<const std::string&>(), {.max_depth = 8}); j && j->is_object()) {
        parsed = std::move(*j);
      }
    }
    if (!parsed) return fail(overflowError(job, "answer"));
    state = std::move(*parsed);
    auto p = state.find("progress");
    if (p == state.end() || !p->is_number()) break;
    seen = static_cast<int64_t>(p->get<double>());
    ready_by = std::min(after(job.ready_timeout), cap_by);
    host_by = ready_by + kReadyGrace;
  }
  if (state.value("timeout", false) || !state.value("ready", false)) return notReady();

  if (auto e = member(state, "stateError"); !e.empty()) return fail(wrap("render: read page state", base::Error(e)));
  if (auto e = member(state, "error"); !e.empty()) return fail(base::Error("render: page error: " + e));
  if (auto e = member(state, "checksError"); !e.empty()) return fail(wrap("render: read checks", base::Error(e)));
  if (auto o = member(state, "overflow"); !o.empty()) return fail(overflowError(job, o));
  Result res;
  if (auto c = state.find("checks"); c != state.end() && !c->is_null()) {
    auto issues = IssuesFromJSON(*c);
    if (!issues) return fail(notListError(job));
    res.checks = std::move(*issues);
  }
  if (job.no_capture) return res;

  auto frames = capture(*tab, job);
  if (!frames) return fail(frames.error());
  res.frames = std::move(*frames);
  if (with_text) {
    if (auto e = member(state, "textError"); !e.empty()) return fail(wrap("render: read text lines", base::Error(e)));
    std::vector<TextLine> lines;
    if (auto t = state.find("text"); t != state.end()) lines = readTextLines(*t).value_or(std::vector<TextLine>{});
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
