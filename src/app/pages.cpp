/*
 * Answers page requests from the files embedded in the program. ServePage tries Open first, then
 * Missing, and hands whatever is left to the fallback, including methods other than GET and HEAD.
 * The content type follows the name of the file found, not the path asked for, so "/home" is sent
 * as HTML. SplitFilesPath and the plain-text answers serve handlers of project files.
 */
#include "app/pages.h"

#include <string>

#include "base/files.h"
#include "base/strings.h"

namespace app {

std::string_view ContentType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  };
  // The base name is taken first, so a dot in a folder name does not count: "dir.js/file" has no
  // extension and gets the default type. Lower case lets "m.MJS" match ".mjs".
  std::string ext = base::ToLowerASCII(base::Ext(base::BaseName(name)));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<PageFiles::File> PageFiles::Open(std::string_view path) const {
  std::string name(path);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name == ".") name = "index.html";
  auto find = [&](std::string n) -> std::optional<File> {
    auto data = fs_.Find(n);
    if (!data) return std::nullopt;
    return File{std::move(n), *data};
  };
  // A view into name, which therefore must stay unchanged while last is in use.
  std::string_view last = name;
  if (size_t slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  // For "docs" the tries are "docs.html", "docs", then "docs/index.html". A last element with a
  // dot skips the first try.
  if (last.find('.') == std::string_view::npos) {
    if (auto f = find(name + ".html")) return f;
  }
  if (auto f = find(name)) return f;
  return find(name + "/index.html");
}

std::optional<PageFiles::File> PageFiles::Missing(std::string_view path) const {
  // With nullopt here, ServePage passes a project file's request on to the fallback instead of
  // answering with the bundle's page.
  if (base::HasPrefix(path, "/files/")) return std::nullopt;
  auto data = fs_.Find("404.html");
  if (!data) return std::nullopt;
  return File{"404.html", *data};
}

base::http::Response BundleResponse(const PageFiles::File& file) {
  base::http::Response resp;
  resp.status = 200;
  resp.SetHeader("Content-Type", std::string(ContentType(file.name)));
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  resp.SetHeader("Cache-Control", "no-cache");
  return resp;
}

void ServePage(const PageFiles& pages, const base::http::Handler& fallback, const base::http::Request& req,
               base::http::Response& resp) {
  if (req.method == "GET" || req.method == "HEAD") {
    if (auto f = pages.Open(req.path)) {
      resp = BundleResponse(*f);
      // HEAD gets the same status and headers, with the body left empty.
      if (req.method == "GET") resp.body.assign(f->data);
      return;
    }
    if (auto f = pages.Missing(req.path)) {
      resp = BundleResponse(*f);
      resp.status = 404;
      if (req.method == "GET") resp.body.assign(f->data);
      return;
    }
  }
  fallback(req, resp);
}

std::optional<FilesPath> SplitFilesPath(std::string_view path) {
  constexpr std::string_view kPrefix = "/files/";
  if (!base::HasPrefix(path, kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  size_t slash = path.find('/');
  // Refuses no slash at all ("p1"), an empty id ("/x.png") and an empty path ("p1/"). The cut is
  // at the first slash, so the path may hold more of them.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return std::nullopt;
  return FilesPath{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

void PlainText(base::http::Response& resp, int status, std::string_view text) {
  resp.status = status;
  resp.stream.reset();
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  resp.body = std::string(text) + "\n";
}

void NotFound(const base::http::Request&, base::http::Response& resp) {
  // Cleared before PlainText sets its own headers, so nothing set earlier on the response goes out
  // with the refusal.
  resp.headers.clear();
  PlainText(resp, 404, "404 page not found");
}

}  // namespace app
