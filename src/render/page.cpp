#include "render/page.h"

#include <unistd.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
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
    "@font-face { font-family: \"Stack Sans Headline\"; src: url(\"fonts/StackSansHeadline-400.woff2\") "
    "format(\"woff2\"); font-weight: 400; font-display: block; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div id=\"root\"></div>\n"
    "<script src=\"render.js\"></script>\n"
    "</body>\n"
    "</html>\n";

Page::Page(std::string root, const base::EmbeddedFS* fonts) : root_(std::move(root)), fonts_(fonts) {}

base::Result<std::string> bundlePage(const std::string& root) {
  auto es = SharedEsbuild();
  if (!es) return base::Fail(base::Wrapf(es.error(), "render: bundle the render page"));
  std::vector<std::string> flags = {
      "--bundle",
      "--format=iife",
      "--platform=browser",
      "--target=es2022",
      "--minify-whitespace",
      "--minify-syntax",
      "--jsx=automatic",
      "--define:process.env.NODE_ENV=\"production\"",
      "--alias:@lumarel/kit=./packages/kit/src/index.ts",
      "--alias:@lumarel/scene=./packages/scene/src/index.ts",
      "--alias:@lumarel/scene/messages=./packages/scene/src/messages.ts",
      "--alias:@lumarel/tokens=./packages/tokens/src/index.ts",
      "--alias:@lumarel/vector=./packages/vector/src/index.ts",
      "--loader:.wasm=binary",
      "--resolve-extensions=.tsx,.ts,.jsx,.js,.mjs,.json",
      "--log-level=silent",
      "--log-limit=0",
  };
  auto out = (*es)->Build(base::JoinPath(root, "packages/render-page/src/main.tsx"), root, flags);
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

base::Result<std::string> Page::Script() {
  std::call_once(once_, [this] {
    auto r = bundler_ ? bundler_(root_) : bundlePage(root_);
    if (r) js_ = std::move(*r);
    else err_ = r.error();
  });
  if (err_) return base::Fail(*err_);
  return js_;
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

}  // namespace

void Page::ServeHTTP(const base::http::Request& req, base::http::Response& resp) {
  std::string_view path = req.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty() || path == "index.html") {
    resp.status = 200;
    resp.SetHeader("Content-Type", "text/html; charset=utf-8");
    resp.SetHeader("Cache-Control", "no-store");
    resp.body = std::string(kPageTemplate);
    return;
  }
  if (path == "render.js") {
    auto js = Script();
    if (!js) return text(resp, 500, js.error().Text());
    resp.status = 200;
    resp.SetHeader("Content-Type", "text/javascript; charset=utf-8");
    // The script never changes while the process runs and its address
    // holds a per-run part, so the browser may keep it (and its compiled
    // code) for the run instead of parsing 1 MB again in every tab.
    resp.SetHeader("Cache-Control", "private, max-age=86400, immutable");
    resp.body = std::move(*js);
    return;
  }
  constexpr std::string_view kFonts = "fonts/";
  if (path.starts_with(kFonts)) {
    std::string_view name = path.substr(kFonts.size());
    bool plain = !name.empty() && name.find('/') == std::string_view::npos && name.ends_with(".woff2") &&
                 name != ".woff2" && name.find('\0') == std::string_view::npos && name != ".." && name != ".";
    if (plain) {
      std::optional<std::string> bytes;
      if (fonts_) {
        if (auto f = fonts_->Find(name)) bytes = std::string(*f);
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
          if (fonts_) {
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
  text(resp, 404, "404 page not found");
}

#ifdef LUMAREL_EMBED_RENDER_PAGE
LUMAREL_EMBEDDED_DECLARE(render_page);
LUMAREL_EMBEDDED_DECLARE(render_fonts);
#endif

std::unique_ptr<Page> Embedded() {
#ifdef LUMAREL_EMBED_RENDER_PAGE
  const base::EmbeddedFS& tree = LUMAREL_EMBEDDED(render_page);
  auto js = tree.Find("render.js");
  if (!js || js->empty()) return nullptr;
  std::unique_ptr<Page> p(new Page());
  p->js_ = std::string(*js);
  p->fonts_ = &LUMAREL_EMBEDDED(render_fonts);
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

base::Result<Job> DesignJob(const std::string& design_dir, const std::string& page_url,
                            const std::string& files_url) {
  std::string id = base::BaseName(design_dir);
  auto text = base::ReadFile(base::JoinPath(design_dir, "scene.json"));
  if (!text) return base::Fail("no scene for design " + base::Quote(id));
  auto scene = base::ParseJSON(*text);
  if (!scene) return base::Fail("scene.json is not valid JSON: " + scene.error().Text());
  const base::Json* canvas = member(*scene, "canvas");
  const base::Json* w = canvas ? member(*canvas, "w") : nullptr;
  const base::Json* h = canvas ? member(*canvas, "h") : nullptr;
  if (!w || !h || !w->is_number() || !h->is_number() || w->get<double>() < 1 || h->get<double>() < 1) {
    return base::Fail("scene.json needs canvas.w and canvas.h");
  }
  const base::Json* fr = member(*canvas, "frames");
  int64_t frames = fr && fr->is_number() ? int64_t(fr->get<double>()) : 1;
  if (frames < 1) frames = 1;

  Job job;
  job.PageURL = page_url;
  job.Files = files_url;
  job.Width = int64_t(w->get<double>()) * frames;
  job.Height = int64_t(h->get<double>());
  job.Frames = int(frames);

  auto layers = BundleLayers(design_dir);
  if (!layers) return base::Fail("a code layer does not build: " + layers.error().Text());
  if (layers->errors) return base::Fail("a code layer does not build: " + layers->errors->Text());
  job.Layers = std::move(layers->modules);

  std::string poster = base::JoinPath(design_dir, "poster.tsx");
  if (base::IsRegular(poster)) {
    auto mod = BundleFile(poster);
    if (!mod) return base::Fail("poster.tsx does not build: " + mod.error().Text());
    job.Layers["poster.tsx"] = std::move(*mod);
    base::Json entry = {{"id", "poster"}, {"name", "Poster"}, {"type", "code:poster.tsx"}};
    base::Json list = base::Json::array({entry});
    if (const base::Json* old = member(*scene, "layers"); old && old->is_array()) {
      for (const auto& l : *old) list.push_back(l);
    }
    (*scene)["layers"] = std::move(list);
    auto out = base::Compact(*scene);
    if (!out) return base::Fail(out.error());
    job.Scene = std::move(*out);
  } else {
    job.Scene = std::move(*text);
  }
  auto brand = base::ReadFile(base::JoinPath(base::Dir(base::Dir(design_dir)), "brand/brand.json"));
  if (brand) job.Brand = std::move(*brand);
  return job;
}

PageServer::PageServer(Page* page, std::string project_dir) : page_(page), project_(std::move(project_dir)) {}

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

std::string PageServer::Base() const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/"; }

void PageServer::Shutdown() { server_.Shutdown(); }

void PageServer::serve(const base::http::Request& req, base::http::Response& resp) {
  constexpr std::string_view kRender = "/render/", kFiles = "/files/";
  if (req.path.starts_with(kRender)) {
    base::http::Request sub = req;
    sub.path = req.path.substr(kRender.size() - 1);
    page_->ServeHTTP(sub, resp);
    return;
  }
  if (req.path == "/live") {
    std::lock_guard<std::mutex> l(mu_);
    if (!live_.empty()) {
      resp.status = 200;
      resp.SetHeader("Content-Type", "text/html; charset=utf-8");
      resp.SetHeader("Cache-Control", "no-store");
      resp.body = live_;
      return;
    }
  }
  if (req.path.starts_with(kFiles) && (req.method == "GET" || req.method == "HEAD")) {
    resp.SetHeader("X-Content-Type-Options", "nosniff");
    resp.SetHeader("Cache-Control", "no-store");
    if (req.query.count("fx") || req.query.count("fxw") || req.query.count("svg")) {
      return text(resp, 501, "photo treatments are not served here");
    }
    auto path = base::SafeJoin(project_, req.path.substr(kFiles.size()));
    if (path && base::IsRegular(*path)) {
      auto bytes = base::ReadFile(*path);
      if (bytes) {
        auto q = req.query.find("ttf");
        if (q != req.query.end() && q->second == "1" && base::Ext(*path) == ".woff2") {
          auto ttf = ConvertFont(*bytes);
          if (!ttf) return text(resp, 422, "this font could not be unpacked");
          resp.SetHeader("Content-Type", "font/ttf");
          resp.body = std::move(*ttf);
          return;
        }
        static const std::map<std::string, std::string> kTypes = {
            {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
            {".gif", "image/gif"},   {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
            {".ttf", "font/ttf"},    {".otf", "font/otf"},
        };
        std::string ext = base::Ext(*path);
        for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (auto t = kTypes.find(ext); t != kTypes.end()) resp.SetHeader("Content-Type", t->second);
        resp.status = 200;
        resp.body = std::move(*bytes);
        return;
      }
    }
  }
  text(resp, 404, "404 page not found");
}

}  // namespace render
