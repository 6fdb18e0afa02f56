// lumarel-dev fx: photo recipes from the shell.
//   fx validate RECIPE                       the canonical form, or the refusal
//   fx apply PHOTO RECIPE OUT [--width W]    renders through a cache, copies the entry to OUT
//   fx serve-query FOLDER REL QUERY          a file request with QUERY, answered over loopback HTTP
// RECIPE is JSON text or the path of a file holding it. --cache DIR keeps the
// entries in DIR (default: a temporary folder, removed afterwards).
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "base/http.h"
#include "base/strings.h"
#include "dev.h"
#include "fx/cache.h"
#include "image/image.h"

namespace {

std::string RecipeText(const std::string& arg) {
  if (base::IsRegular(arg)) {
    if (auto text = base::ReadFile(arg)) return *text;
  }
  return arg;
}

// Options may come anywhere among the words.
struct Words {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

base::Result<Words> Split(const std::vector<std::string>& rest, std::initializer_list<const char*> names) {
  Words w;
  for (size_t i = 0; i < rest.size(); i++) {
    bool option = false;
    for (const char* n : names) {
      if (rest[i] != std::string("--") + n) continue;
      if (i + 1 >= rest.size()) return base::Fail(rest[i] + " needs a value");
      w.options[n] = rest[++i];
      option = true;
    }
    if (!option) w.positional.push_back(rest[i]);
  }
  return w;
}

// A cache in --cache DIR, or in a temporary folder removed on exit.
class DevCache {
 public:
  base::Result<fx::Cache*> Open(const Words& w) {
    std::string dir;
    if (auto it = w.options.find("cache"); it != w.options.end()) {
      dir = it->second;
    } else {
      char tmpl[] = "/tmp/lumarel-dev-fx-XXXXXX";
      if (!mkdtemp(tmpl)) return base::Fail("cannot make a temporary folder");
      temp_ = dir = tmpl;
    }
    auto c = fx::NewCache(dir);
    if (!c) return base::Fail(c.error());
    cache_ = std::move(*c);
    return cache_.get();
  }
  ~DevCache() {
    cache_.reset();
    if (!temp_.empty()) (void)base::RemoveAll(temp_);
  }

 private:
  std::string temp_;
  std::shared_ptr<fx::Cache> cache_;
};

int Validate(const dev::Args& a) {
  if (a.rest.size() != 1) return dev::Usage(a);
  auto steps = fx::Parse(RecipeText(a.rest[0]));
  if (!steps) return dev::Fail(steps.error());
  std::printf("%s\n", fx::Canonical(*steps).c_str());
  return 0;
}

int Apply(const dev::Args& a) {
  auto w = Split(a.rest, {"width", "cache"});
  if (!w) return dev::Fail(w.error());
  if (w->positional.size() != 3) return dev::Usage(a);
  int width = 0;
  if (auto it = w->options.find("width"); it != w->options.end()) {
    auto n = base::ParseInt(it->second);
    if (!n || *n < 0 || *n > 1 << 20) return dev::Fail("--width must be a number of pixels");
    width = int(*n);
  }
  DevCache dc;
  auto cache = dc.Open(*w);
  if (!cache) return dev::Fail(cache.error());
  const std::string& out = w->positional[2];
  const bool svg = base::ToLowerASCII(base::Ext(out)) == ".svg";
  const auto start = std::chrono::steady_clock::now();
  auto entry = svg ? (*cache)->TraceSVG(w->positional[0], RecipeText(w->positional[1]))
                   : (*cache)->RenderSized(w->positional[0], RecipeText(w->positional[1]), width);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!entry) return dev::Fail(entry.error());
  if (auto ok = base::CopyFile(*entry, out); !ok) return dev::Fail(ok.error());
  base::OrderedJson result = base::OrderedJson::object();
  result["out"] = out;
  if (!svg) {
    auto info = image::DecodeFile(out);
    if (!info) return dev::Fail(info.error());
    result["width"] = info->image.Width();
    result["height"] = info->image.Height();
  }
  result["ms"] = std::round(ms * 10) / 10;
  return dev::PrintJSON(result);
}

int ServeQuery(const dev::Args& a) {
  auto w = Split(a.rest, {"cache"});
  if (!w) return dev::Fail(w.error());
  if (w->positional.size() != 3) return dev::Usage(a);
  auto photo = base::SafeJoin(w->positional[0], w->positional[1]);
  if (!photo) return dev::Fail(photo.error());
  if (!base::IsRegular(*photo)) return dev::Fail(*photo + " is not a file");
  DevCache dc;
  auto cache = dc.Open(*w);
  if (!cache) return dev::Fail(cache.error());
  // The query is parsed by the loopback server, as a real request's is.
  base::http::Server server;
  auto port = server.Start([&](const base::http::Request& req, base::http::Response& resp) {
    if (!fx::Serve(*cache, req, resp, *photo)) {
      resp.status = 200;
      resp.SetHeader("Content-Type", "application/octet-stream");
      resp.body = "(the plain file)";
    }
  });
  if (!port) return dev::Fail(port.error());
  base::http::Client client;
  auto resp = client.Get(base::Context(), "http://127.0.0.1:" + std::to_string(*port) + "/photo?" + w->positional[2]);
  server.Shutdown();
  if (!resp) return dev::Fail(resp.error());
  std::printf("%d %s %zu\n", resp->status, resp->Header("Content-Type").c_str(), resp->body.size());
  if (resp->status != 200) std::printf("%s", resp->body.c_str());
  return 0;
}

LUMAREL_DEV_COMMAND("fx", "validate", "RECIPE", Validate);
LUMAREL_DEV_COMMAND("fx", "apply", "PHOTO RECIPE OUT [--width W] [--cache DIR]", Apply);
LUMAREL_DEV_COMMAND("fx", "serve-query", "FOLDER REL QUERY [--cache DIR]", ServeQuery);

}  // namespace
