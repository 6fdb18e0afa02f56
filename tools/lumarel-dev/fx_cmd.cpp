// lumarel-dev fx: photo recipes from the shell: list the kinds and their
// parameters, validate a recipe, apply one to a photo through the effects
// cache, and ask for a photo with a query the way the page does.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/files.h"
#include "base/http.h"
#include "base/strings.h"
#include "base/temp_folder.h"
#include "dev.h"
#include "fx/cache.h"
#include "fx/recipe.h"
#include "image/image.h"

namespace {

// Runs photo recipes through the effects library. A recipe argument is either a file holding JSON
// or the JSON itself, and RecipeText settles which. Validate only parses it, while Apply and
// ServeQuery open a DevCache, which owns the cache and, when no folder was named, the temporary
// folder under it. Apply calls the cache directly and copies the entry out; ServeQuery sends a
// real HTTP request to a server it starts itself, so the query takes the same path as one from a
// page.
std::string RecipeText(const std::string& arg) {
  if (base::IsRegular(arg)) {
    // A file that exists but cannot be read falls through, and its path is then treated as recipe
    // text, so the error comes from the recipe parser.
    if (auto text = base::ReadFile(arg)) return *text;
  }
  return arg;
}

// A cache in --cache DIR, or in a temporary folder removed on exit.
class DevCache {
 public:
  // Returns a pointer that this object owns, so the DevCache must outlive every use of it. Meant
  // to be called once per object.
  base::Result<fx::Cache*> Open(const dev::Call& c) {
    std::string dir;
    if (c.Has("--cache")) {
      dir = c.Text("--cache");
    } else {
      auto made = base::TempFolder::Make("lumarel-dev-fx", "/tmp");
      if (!made) return base::Fail(made.error());
      // The path is read before the folder object is moved into temp_, as the moved-from object
      // should not be asked for it.
      dir = made->Path();
      temp_.emplace(std::move(*made));
    }
    auto made = fx::NewCache(dir);
    if (!made) return base::Fail(made.error());
    cache_ = std::move(*made);
    return cache_.get();
  }
  // The cache goes before its temporary folder.
  ~DevCache() { cache_.reset(); }

 private:
  // Stays empty with --cache, so a folder named by the user is left in place. Otherwise it keeps
  // the temporary folder alive as long as the cache needs it.
  std::optional<base::TempFolder> temp_;
  std::shared_ptr<fx::Cache> cache_;
};

// Prints the parsed steps in canonical form, not the text that was given.
int Validate(const dev::Call& c) {
  auto steps = fx::Parse(RecipeText(c.Text("RECIPE")));
  if (!steps) return dev::Fail(steps.error());
  std::printf("%s\n", fx::Canonical(*steps).c_str());
  return 0;
}

// Written as it is: the page's table (fxkinds.gen.json) is this output.
int KindsTable(const dev::Call&) {
  // fputs adds no newline, so a file made from this output holds exactly the text of KindsJSON.
  std::fputs(fx::KindsJSON().c_str(), stdout);
  return 0;
}

// The extension of OUT chooses the work: .svg traces the photo, anything else renders it. The
// cache entry is copied, so the result remains when a temporary cache is removed on return.
int Apply(const dev::Call& c) {
  DevCache dc;
  auto cache = dc.Open(c);
  if (!cache) return dev::Fail(cache.error());
  const std::string& photo = c.Text("PHOTO");
  const std::string recipe = RecipeText(c.Text("RECIPE"));
  const std::string& out = c.Text("OUT");
  // Lowercased first, so OUT.SVG is a trace as well. A trace is not given the width.
  const bool svg = base::ToLowerASCII(base::Ext(out)) == ".svg";
  // Clamped before the narrowing, so 3000000000 becomes 2147483647 instead of wrapping to a
  // negative number.
  const int width = int(std::min<int64_t>(c.Int("--width"), INT32_MAX));
  const auto start = std::chrono::steady_clock::now();
  // The clock covers this call alone, not the opening of the cache, the copy or the decoding
  // below. With --cache, a run that finds its entry ready can therefore be told from one that
  // renders.
  auto entry = svg ? (*cache)->TraceSVG(photo, recipe) : (*cache)->RenderSized(photo, recipe, width);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!entry) return dev::Fail(entry.error());
  if (auto ok = base::CopyFile(*entry, out); !ok) return dev::Fail(ok.error());
  base::OrderedJson result = base::OrderedJson::object();
  result["out"] = out;
  // The size is read from the copied file because --width only bounds the longest side, and 0
  // means full size. A trace is not decoded, so its result has no width or height.
  if (!svg) {
    auto info = image::DecodeFile(out);
    if (!info) return dev::Fail(info.error());
    result["width"] = info->image.Width();
    result["height"] = info->image.Height();
  }
  // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
  result["ms"] = std::round(ms * 10) / 10;
  return dev::PrintJSON(result);
}

// Checks the path and the file before opening a cache or starting a server. Exits with 0 for any
// HTTP status, as the status is the result being asked for.
int ServeQuery(const dev::Call& c) {
  // SafeJoin has to accept REL inside FOLDER; its refusal is reported as the error.
  auto photo = base::SafeJoin(c.Text("FOLDER"), c.Text("REL"));
  if (!photo) return dev::Fail(photo.error());
  if (!base::IsRegular(*photo)) return dev::Fail(*photo + " is not a file");
  DevCache dc;
  auto cache = dc.Open(c);
  if (!cache) return dev::Fail(cache.error());
  // The query is parsed by the loopback server, as a real request's is.
  base::http::Server server;
  // Serve returns false when it leaves the request to the caller, and the fixed text then marks
  // that the plain photo would be sent. Such a call prints 200, application/octet-stream and 16,
  // the length of that text. The handler refers to the cache and the path by reference, so both
  // must live until Shutdown.
  auto port = server.Start([&](const base::http::Request& req, base::http::Response& resp) {
    if (!fx::Serve(*cache, req, resp, *photo)) {
      resp.status = 200;
      resp.SetHeader("Content-Type", "application/octet-stream");
      resp.body = "(the plain file)";
    }
  });
  if (!port) return dev::Fail(port.error());
  base::http::Client client;
  // QUERY is put into the URL unchanged, so the caller has to percent-encode it, JSON recipes
  // included.
  auto resp = client.Get(base::Context(), "http://127.0.0.1:" + std::to_string(*port) + "/photo?" + c.Text("QUERY"));
  // Stops the server before the response is examined, so the failing path below needs no stop of
  // its own.
  server.Shutdown();
  if (!resp) return dev::Fail(resp.error());
  std::printf("%d %s %zu\n", resp->status, resp->Header("Content-Type").c_str(), resp->body.size());
  // The body is shown only for other statuses, where it may hold the reason; for 200 it is usually
  // picture data.
  if (resp->status != 200) std::printf("%s", resp->body.c_str());
  return 0;
}

// This and kRecipe are shared by several commands and must be defined above them, because the
// registrations copy them during top-to-bottom static initialisation.
const dev::Arg kCache = {.name = "--cache",
                         .meta = "DIR",
                         .help = "keeps the entries in DIR (default: a temporary folder, removed afterwards)"};
const dev::Arg kRecipe = {.name = "RECIPE", .help = "the recipe as JSON text, or a file holding it"};

LUMAREL_DEV_COMMAND({.area = "fx",
                     .name = "kinds",
                     .help = "Prints every step kind with its parameters (kind, range, default, choices) as JSON.",
                     .run = KindsTable});
LUMAREL_DEV_COMMAND({.area = "fx",
                     .name = "validate",
                     .args = {kRecipe},
                     .help = "Prints a recipe's canonical form, or why it is refused.",
                     .run = Validate});
// The default of 0 means --width always has a value, so Apply reads it without asking Has, and the
// minimum of 0 rules out negative sizes.
LUMAREL_DEV_COMMAND({.area = "fx",
                     .name = "apply",
                     .args = {{.name = "--width",
                               .kind = dev::Kind::kInt,
                               .def = "0",
                               .meta = "W",
                               .min = 0,
                               .help = "the longest side of the result (0: full size)"},
                              kCache,
                              {.name = "PHOTO", .help = "a photo, inside its project folder"},
                              kRecipe,
                              {.name = "OUT", .help = "where to copy the result (.png, or .svg for a trace)"}},
                     .help = "Renders a recipe on a photo through the effects cache and copies the entry.",
                     .run = Apply});
LUMAREL_DEV_COMMAND({.area = "fx",
                     .name = "serve-query",
                     .args = {kCache,
                              {.name = "FOLDER", .help = "the project folder"},
                              {.name = "REL", .help = "the photo's path inside it"},
                              {.name = "QUERY", .help = "the request's query, as in a URL (fx=...&fxw=...)"}},
                     .help = "Asks for a photo with a query over loopback HTTP; prints status, type and body size.",
                     .run = ServeQuery});

}  // namespace
