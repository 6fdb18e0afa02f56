#include "render/page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/fd_io.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/http_file.h"
#include "base/json.h"
#include "base/ordered.h"
#include "base/strings.h"
#include "render/bundle.h"

#ifdef LUMAREL_HAVE_WOFF2
#include "woff2/woff2.h"
#endif

#ifndef LUMAREL_PAGE_SOURCE_DIR
#define LUMAREL_PAGE_SOURCE_DIR ""
#endif

namespace render {

const std::string_view kPageTemplate =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Lumarel render</title>\n"
    "<style>\n"
    "html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }\n"
    "* { -webkit-font-smoothing: antialiased; }\n"
    "@font-face { font-family: \"Switzer\"; src: url(\"fonts/Switzer-400.woff2\") format(\"woff2\"); "
    "font-weight: 400; font-display: block; }\n"
    "@font-face { font-family: \"Switzer\"; src: url(\"fonts/Switzer-500.woff2\") format(\"woff2\"); "
    "font-weight: 500; font-display: block; }\n"
    "@font-face { font-family: \"Switzer\"; src: url(\"fonts/Switzer-600.woff2\") format(\"woff2\"); "
    "font-weight: 600; font-display: block; }\n"
    "@font-face { font-family: \"Switzer\"; src: url(\"fonts/Switzer-700.woff2\") format(\"woff2\"); "
    "font-weight: 700; font-display: block; }\n"
    "@font-face { font-family: \"Switzer\"; src: url(\"fonts/Switzer-800.woff2\") format(\"woff2\"); "
    "font-weight: 800; font-display: block; }\n"
    "@font-face { font-family: \"Switzer\"; src: url(\"fonts/Switzer-900.woff2\") format(\"woff2\"); "
    "font-weight: 900; font-display: block; }\n"
    "@font-face { font-family: \"Stack Sans Headline\"; src: url(\"fonts/StackSansHeadline-400.woff2\") format(\"woff2\"); "
    "font-weight: 400; font-display: block; }\n"
    "@font-face { font-family: \"Stack Sans Headline\"; src: url(\"fonts/StackSansHeadline-500.woff2\") format(\"woff2\"); "
    "font-weight: 500; font-display: block; }\n"
    "@font-face { font-family: \"Stack Sans Headline\"; src: url(\"fonts/StackSansHeadline-600.woff2\") format(\"woff2\"); "
    "font-weight: 600; font-display: block; }\n"
    "@font-face { font-family: \"Stack Sans Headline\"; src: url(\"fonts/StackSansHeadline-700.woff2\") format(\"woff2\"); "
    "font-weight: 700; font-display: block; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div id=\"root\"></div>\n"
    "<script src=\"render.js\"></script>\n"
    // The app faces load while the script does, not after it asks for them.
    "<link rel=\"preload\" href=\"fonts/Switzer-400.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/Switzer-500.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/Switzer-600.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/Switzer-700.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/Switzer-800.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/Switzer-900.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/StackSansHeadline-400.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/StackSansHeadline-500.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/StackSansHeadline-600.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "<link rel=\"preload\" href=\"fonts/StackSansHeadline-700.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
    "</body>\n"
    "</html>\n";

Page::Page(std::string root, PageOptions opt) : root_(std::move(root)), opt_(opt) {}

const std::vector<std::string>& PageFlags() {
  static const std::vector<std::string> flags = {
#include "render_page_flags.inc"
  };
  return flags;
}

namespace {

// One script of the page: entry (beneath root) built with the page's flags
// and extra.
base::Result<std::string> bundleOne(Esbuild& es, const std::string& root, const char* entry,
                                    std::initializer_list<const char*> extra) {
  std::vector<std::string> flags = PageFlags();
  flags.insert(flags.end(), extra.begin(), extra.end());
  flags.push_back("--log-level=silent");
  flags.push_back("--log-limit=0");
  auto out = es.Build(base::JoinPath(root, entry), root, flags);
  if (!out) return base::Fail(base::Wrapf(out.error(), "render: bundle the render page"));
  if (!out->errors.empty()) {
    std::string text;
    for (size_t i = 0; i < out->errors.size() && i < 5; ++i) {
      const auto& m = out->errors[i];
      if (!m.file.empty()) text += m.file + ":" + std::to_string(m.line) + ": ";
      text += m.text + "\n";
    }
    return base::Fail("render: bundle the render page: " + std::string(base::TrimSpace(text)));
  }
  if (out->files.empty()) return base::Fail("render: bundle the render page: no output");
  return std::move(out->files.front());
}

}  // namespace

base::Result<PageScripts> bundlePage(Esbuild& es, const std::string& root) {
  auto page = bundleOne(es, root, "packages/render-page/src/main.tsx", {});
  if (!page) return base::Fail(page.error());
  // A module, which the page script imports by its name.
  auto draw3d = bundleOne(es, root, "packages/kit/src/scene3d-draw.ts", {"--format=esm"});
  if (!draw3d) return base::Fail(draw3d.error());
  PageScripts out;
  out.emplace(kPageScript, std::move(*page));
  out.emplace(kScene3DScript, std::move(*draw3d));
  return out;
}

base::Result<const PageScripts*> Page::Scripts() {
  std::call_once(once_, [this] {
    base::Result<PageScripts> r = base::Fail("render: bundle the render page: no esbuild");
    if (bundler_) {
      r = bundler_(root_);
    } else if (opt_.esbuild) {
      r = bundlePage(*opt_.esbuild, root_);
    }
    if (r) js_ = std::move(*r);
    else err_ = r.error();
  });
  if (err_) return base::Fail(*err_);
  return &js_;
}

base::Result<std::string> Page::Script() {
  auto all = Scripts();
  if (!all) return base::Fail(all.error());
  auto it = (*all)->find(kPageScript);
  if (it == (*all)->end()) return base::Fail("render: bundle the render page: no output");
  return it->second;
}

base::Result<std::string> ConvertFont(std::string_view woff2) {
#ifdef LUMAREL_HAVE_WOFF2
  return woff2::ToTTF(woff2);
#else
  (void)woff2;
  return base::Fail("woff2: not a font Lumarel can read");
#endif
}

namespace {

void text(base::http::Response& resp, int status, std::string body) {
  resp.status = status;
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.body = std::move(body);
}

void notFound(base::http::Response& resp) { text(resp, 404, "404 page not found"); }

// The port of a Host header that names a loopback server by one of its own
// names, or "".
std::string loopbackPort(std::string_view host_header) {
  const std::string host = base::ToLowerASCII(host_header);
  for (std::string_view name : {"127.0.0.1:", "localhost:"}) {
    if (host.size() <= name.size() || !host.starts_with(name)) continue;
    std::string_view port = std::string_view(host).substr(name.size());
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return "";
    return std::string(port);
  }
  return "";
}

}  // namespace

std::string PagePolicy(const base::http::Request& req, std::string_view scope) {
  std::string self = "'self'";
  if (std::string port = loopbackPort(req.Header("Host")); !port.empty()) {
    const std::string names =
        "http://127.0.0.1:" + port + std::string(scope) + " http://localhost:" + port + std::string(scope);
    self = scope.empty() ? self + " " + names : names;
  }
  const std::string any = self + " data: blob:";
  return "default-src " + any + "; script-src " + any + " 'unsafe-inline' 'wasm-unsafe-eval'; style-src " + any +
         " 'unsafe-inline'; base-uri 'self'; form-action 'none'";
}

void ServeLive(const base::http::Request& req, std::string html, base::http::Response& resp, std::string_view scope) {
  resp.status = 200;
  resp.SetHeader("Content-Type", "text/html; charset=utf-8");
  resp.SetHeader("Cache-Control", "no-store");
  resp.SetHeader("Content-Security-Policy", PagePolicy(req, scope));
  resp.body = std::move(html);
}

void Page::ServeHTTP(const base::http::Request& req, base::http::Response& resp) {
  std::string_view path = req.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty() || path == "index.html") {
    resp.status = 200;
    resp.SetHeader("Content-Type", "text/html; charset=utf-8");
    resp.SetHeader("Cache-Control", "no-store");
    resp.SetHeader("Content-Security-Policy", PagePolicy(req));
    resp.body = std::string(kPageTemplate);
    return;
  }
  if (path == kPageScript || path == kScene3DScript) {
    auto js = Scripts();
    if (!js) return text(resp, 500, js.error().Text());
    auto it = (*js)->find(path);
    if (it == (*js)->end()) return notFound(resp);
    resp.status = 200;
    resp.SetHeader("Content-Type", "text/javascript; charset=utf-8");
    // The scripts never change while the process runs and their address
    // holds a per-run part, so the browser may keep them (and their
    // compiled code) for the run instead of parsing megabytes again in
    // every tab.
    resp.SetHeader("Cache-Control", "private, max-age=86400, immutable");
    resp.body = it->second;
    return;
  }
  constexpr std::string_view kFonts = "fonts/";
  if (path.starts_with(kFonts)) {
    std::string_view name = path.substr(kFonts.size());
    bool plain = !name.empty() && name.find('/') == std::string_view::npos && name.ends_with(".woff2") &&
                 name != ".woff2" && name.find('\0') == std::string_view::npos && name != ".." && name != ".";
    if (plain) {
      std::optional<std::string> bytes;
      if (opt_.fonts) {
        if (auto f = opt_.fonts->Find(name)) bytes = std::string(*f);
      } else if (!root_.empty()) {
        auto r = base::ReadFile(base::JoinPath(root_, "packages/tokens/fonts/" + std::string(name)));
        if (r) bytes = std::move(*r);
      }
      if (bytes) {
        auto q = req.query.find("ttf");
        if (q != req.query.end() && q->second == "1") {
          // The app fonts do not change while the process runs: convert
          // each once.
          std::string key(name);
          {
            std::lock_guard<std::mutex> l(ttf_mu_);
            if (auto hit = ttf_.find(key); hit != ttf_.end()) {
              resp.status = 200;
              resp.SetHeader("Content-Type", "font/ttf");
              resp.body = hit->second;
              return;
            }
          }
          auto ttf = ConvertFont(*bytes);
          if (!ttf) return text(resp, 422, "this font could not be unpacked");
          if (opt_.fonts) {
            std::lock_guard<std::mutex> l(ttf_mu_);
            ttf_.emplace(key, *ttf);
          }
          resp.status = 200;
          resp.SetHeader("Content-Type", "font/ttf");
          resp.body = std::move(*ttf);
          return;
        }
        resp.status = 200;
        resp.SetHeader("Content-Type", "font/woff2");
        resp.body = std::move(*bytes);
        return;
      }
    }
  }
  notFound(resp);
}

#ifdef LUMAREL_EMBED_RENDER_PAGE
LUMAREL_EMBEDDED_DECLARE(render_page);
LUMAREL_EMBEDDED_DECLARE(render_fonts);
#endif

std::unique_ptr<Page> Embedded() {
#ifdef LUMAREL_EMBED_RENDER_PAGE
  const base::EmbeddedFS& tree = LUMAREL_EMBEDDED(render_page);
  auto js = tree.Find(kPageScript);
  if (!js || js->empty()) return nullptr;
  std::unique_ptr<Page> p(new Page());
  p->js_.emplace(kPageScript, *js);
  if (auto draw3d = tree.Find(kScene3DScript); draw3d && !draw3d->empty()) p->js_.emplace(kScene3DScript, *draw3d);
  p->opt_.fonts = &LUMAREL_EMBEDDED(render_fonts);
  std::call_once(p->once_, [] {});
  return p;
#else
  return nullptr;
#endif
}

base::Result<std::string> FindRoot(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    std::string dir = base::CleanPath(c);
    for (;;) {
      if (base::IsRegular(base::JoinPath(dir, "packages/render-page/src/main.tsx"))) return dir;
      std::string up = base::Dir(dir);
      if (up == dir) break;
      dir = up;
    }
  }
  return base::Fail("render: render page source not found (packages/render-page)");
}

std::vector<std::string> SourceRootCandidates() {
  // Fixed when the build was configured: the working folder (and whoever
  // controls the folders above it) never decides what runs as the page.
  std::string configured = LUMAREL_PAGE_SOURCE_DIR;
  if (configured.empty()) return {};
  return {configured};
}

base::Result<std::string> LiveHTML(const std::string& base_url, const Job& job) {
  auto inject = job.injectScript();
  if (!inject) return base::Fail(inject.error());
  // Inside an inline script the HTML parser ends the element at "</script"
  // and enters its escaped states at "<!--"; neither may appear. Both only
  // occur inside JSON strings here, where the escapes mean the same text.
  std::string s;
  s.reserve(inject->size() + 64);
  const std::string& in = *inject;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '<' && i + 1 < in.size() && in[i + 1] == '/') {
      s += "<\\/";
      ++i;
    } else if (in.compare(i, 4, "<!--") == 0) {
      s += "\\u003c!--";
      i += 3;
    } else {
      s += in[i];
    }
  }
  std::string page(kPageTemplate);
  size_t at = page.find("<head>");
  std::string head = "<head><base href=\"" + base_url + "\"><script>" + s + "</script>";
  if (at != std::string::npos) page.replace(at, 6, head);
  return page;
}

}  // namespace render

namespace render {

namespace {

const base::Json* member(const base::Json& o, const char* k) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(k);
  return it == o.end() ? nullptr : &*it;
}

}  // namespace


namespace {

// A scene or brand document is never near this size.
constexpr uint64_t kMaxProjectJSON = uint64_t{64} << 20;

// Reads a file's bytes from its descriptor (size known from fstat).
base::Result<std::string> readAt(int fd, uint64_t size, const std::string& shown) {
  std::string out(size, '\0');
  auto got = base::PreadFull(fd, out.data(), out.size(), 0, shown);
  if (!got) return base::Fail(got.error());
  out.resize(*got);
  return out;
}

// The files route's own checks of a path as the page asks for it, before
// any file system call: not empty, each element a plain name (none empty,
// none starting with "."), no backslash or colon.
bool plainPath(std::string_view rel) {
  if (rel.empty() || rel.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  for (const std::string& el : base::Split(rel, "/")) {
    if (el.empty() || el.front() == '.') return false;
  }
  return true;
}

std::string contentType(std::string_view rel) {
  static const std::map<std::string, std::string> kTypes = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".gif", "image/gif"},   {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"},    {".otf", "font/otf"},
  };
  auto t = kTypes.find(base::ToLowerASCII(base::Ext(rel)));
  return t == kTypes.end() ? std::string() : t->second;
}

}  // namespace

void ServeFile(const base::Root& project, std::string_view rel, const base::http::Request& req,
               base::http::Response& resp) {
  // A project file opened on its own (an SVG, an HTML file the agent
  // wrote) runs no script at the server's origin, where the page token is.
  resp.SetHeader("Content-Security-Policy", "sandbox");
  if ((req.method != "GET" && req.method != "HEAD") || !plainPath(rel)) return notFound(resp);
  struct stat st{};
  auto fd = project.OpenRead(rel, &st);
  if (!fd || static_cast<uint64_t>(st.st_size) > kMaxServedFile) return notFound(resp);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  resp.SetHeader("Cache-Control", "no-store");
  auto q = req.query.find("ttf");
  if (q != req.query.end() && q->second == "1" && base::ToLowerASCII(base::Ext(rel)) == ".woff2") {
    if (size > kMaxFontFile) return text(resp, 422, "this font could not be unpacked");
    auto bytes = readAt(fd->Get(), size, std::string(rel));
    if (!bytes) return notFound(resp);
    auto ttf = ConvertFont(*bytes);
    if (!ttf) return text(resp, 422, "this font could not be unpacked");
    resp.status = 200;
    resp.SetHeader("Content-Type", "font/ttf");
    resp.body = std::move(*ttf);
    return;
  }
  if (std::string type = contentType(rel); !type.empty()) resp.SetHeader("Content-Type", type);
  auto span = base::http::PrepareFileAnswer(req, resp, size, static_cast<int64_t>(st.st_mtim.tv_sec));
  if (!span) return;
  // The descriptor opened here is the one read from, however the name
  // changes meanwhile.
  resp.stream = base::http::FileBody(std::make_shared<base::UniqueFd>(std::move(*fd)), *span);
}

namespace {

// The poster layer that a design with a "poster.tsx" gets in front.
constexpr std::string_view kPosterLayer = R"({"id":"poster","name":"Poster","type":"code:poster.tsx"})";

// One of canvas's whole numbers: 0 when absent or null; an error when it is
// anything but a whole number.
base::Result<double> canvasNumber(const base::Json* canvas, const char* key) {
  const base::Json* v = canvas ? member(*canvas, key) : nullptr;
  if (!v || v->is_null()) return 0.0;
  if (!v->is_number() || !std::isfinite(v->get<double>()) || std::floor(v->get<double>()) != v->get<double>()) {
    return base::Fail(std::string("scene.json is not valid JSON: canvas.") + key + " is not a whole number");
  }
  return v->get<double>();
}

// The scene with the poster layer first in its "layers" (a "layers" that
// is not a list is replaced), written compactly with its top-level keys in
// byte order. Every other value keeps its text, so no number is rounded.
base::Result<std::string> posterScene(std::string_view text) {
  auto obj = base::Ordered::Parse(text);
  if (!obj) return base::Fail(obj.error());
  std::string list = "[" + std::string(kPosterLayer);
  if (std::string old = obj->Raw("layers"); !old.empty()) {
    auto parsed = base::ParseJSON(old);
    if (parsed && parsed->is_array() && !parsed->empty()) {
      auto compact = base::CompactRaw(old);
      if (!compact) return base::Fail(compact.error());
      list += "," + compact->substr(1, compact->size() - 2);
    }
  }
  obj->Set("layers", list + "]");
  std::vector<std::string> keys = obj->Keys();
  std::sort(keys.begin(), keys.end());
  std::string out = "{";
  for (const auto& k : keys) {
    auto raw = base::CompactRaw(obj->Raw(k));
    if (!raw) return base::Fail(raw.error());
    if (out.size() > 1) out += ",";
    out += base::QuoteJSON(k) + ":" + *raw;
  }
  return out + "}";
}

}  // namespace

base::Result<Job> DesignJob(Esbuild& es, const base::Root& project, std::string_view design_rel,
                            const std::string& page_url, const std::string& files_url) {
  const std::string design(design_rel);
  std::string id = base::BaseName(design);
  auto text = project.ReadFile(base::JoinPath(design, "scene.json"), kMaxProjectJSON);
  if (!text) return base::Fail(base::Error("no scene for design " + base::Quote(id), ErrNoScene));
  auto scene = base::ParseJSON(*text);
  if (!scene) return base::Fail("scene.json is not valid JSON: " + scene.error().Text());
  const base::Json* canvas = member(*scene, "canvas");
  if (canvas && !canvas->is_object() && !canvas->is_null()) {
    return base::Fail("scene.json is not valid JSON: canvas is not an object");
  }
  auto w = canvasNumber(canvas, "w"), h = canvasNumber(canvas, "h"), fr = canvasNumber(canvas, "frames");
  for (const auto* n : {&w, &h, &fr}) {
    if (!*n) return base::Fail(n->error());
  }
  if (*w <= 0 || *h <= 0) return base::Fail("scene.json needs canvas.w and canvas.h");
  // The scene is the agent's: its sizes are checked while they are still
  // doubles, before any arithmetic on them.
  if (*w > double(kMaxSide) || *h > double(kMaxSide) || *fr > double(kMaxFrames)) {
    return base::Fail(base::Errorf("scene.json needs canvas.w and canvas.h of at most {} and canvas.frames of at most {}",
                                   kMaxSide, kMaxFrames));
  }
  const int64_t frames = *fr >= 1 ? int64_t(*fr) : 1;

  Job job;
  job.design = id;
  job.page_url = page_url;
  job.files = files_url;
  job.width = int64_t(*w) * frames;
  job.height = int64_t(*h);
  job.frames = int(frames);

  auto layers = BundleLayers(es, project, design);
  if (!layers) return base::Fail(base::Wrapf(layers.error(), "a code layer does not build").WithId(ErrBundle));
  if (layers->errors) {
    return base::Fail(base::Error("a code layer does not build: " + layers->errors->Text(), ErrBundle));
  }
  job.layers = std::move(layers->modules);

  const std::string poster = base::JoinPath(design, "poster.tsx");
  if (project.Stat(poster)) {
    auto mod = BundleFile(es, project, poster);
    if (!mod) return base::Fail(base::Wrapf(mod.error(), "poster.tsx does not build").WithId(ErrBundle));
    job.layers["poster.tsx"] = std::move(*mod);
    auto with_poster = posterScene(*text);
    if (!with_poster) return base::Fail(with_poster.error());
    job.scene = std::move(*with_poster);
  } else {
    job.scene = std::move(*text);
  }
  // The brand sits beside designs/ at the project's top.
  auto brand = project.ReadFile("brand/brand.json", kMaxProjectJSON);
  if (brand) job.brand = std::move(*brand);
  return job;
}

PageServer::PageServer(Page* page, base::Root project) : page_(page), project_(std::move(project)),
    server_(base::http::ServerOptions{.loopback_host_only = true}) {}

PageServer::~PageServer() { Shutdown(); }

base::Result<void> PageServer::Start() {
  auto port = server_.Start([this](const base::http::Request& req, base::http::Response& resp) { serve(req, resp); });
  if (!port) return base::Fail(port.error());
  return {};
}

void PageServer::SetLive(std::string html) {
  std::lock_guard<std::mutex> l(mu_);
  live_ = std::move(html);
}

std::string PageServer::Base() const {
  return "http://127.0.0.1:" + std::to_string(server_.Port()) + token_.Prefix();
}

void PageServer::Shutdown() { server_.Shutdown(); }

void PageServer::serve(const base::http::Request& req, base::http::Response& resp) {
  constexpr std::string_view kRender = "/render/", kFiles = "/files/";
  auto path = token_.Strip(req.path);
  if (!path) return notFound(resp);
  if (path->starts_with(kRender)) {
    base::http::Request sub = req;
    sub.path = std::string(path->substr(kRender.size() - 1));
    page_->ServeHTTP(sub, resp);
    return;
  }
  if (*path == "/live") {
    std::string html;
    {
      std::lock_guard<std::mutex> l(mu_);
      html = live_;
    }
    if (!html.empty()) return ServeLive(req, std::move(html), resp);
  }
  if (path->starts_with(kFiles)) {
    if (req.query.count("fx") || req.query.count("fxw") || req.query.count("svg")) {
      resp.SetHeader("X-Content-Type-Options", "nosniff");
      resp.SetHeader("Cache-Control", "no-store");
      return text(resp, 501, "photo treatments are not served here");
    }
    return ServeFile(project_, path->substr(kFiles.size()), req, resp);
  }
  notFound(resp);
}

}  // namespace render
