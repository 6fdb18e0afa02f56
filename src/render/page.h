#pragma once
// The render page server: the page template, its script and the app fonts,
// mounted by the application's page server (pages/server.h) under its
// render route (it sees paths such as "/index.html"), the live page of one
// design, and the project files a rendered design loads. The handlers
// stand alone so that the page server mounts them on its own routes
// ("/t/<token>/render/", "/t/<token>/files/<key>/<path>",
// "/t/<token>/live/<key>/<design>"); PageServer mounts them for one
// project during development and tests.
//
// The render and live pages run a design's code, which is hostile: they
// carry a Content-Security-Policy that lets scripts and connections reach
// only the page server's own origin, data: and blob: addresses.
// Project files are answered with "Content-Security-Policy: sandbox", so an
// SVG or HTML file opened on its own runs no script at the server's
// origin, and are streamed from the descriptor checked beneath the
// project, so a large file costs no memory and a name flipped to a link
// meanwhile changes nothing.
//
// The page script is built from packages/render-page by esbuild at build
// time (the options in page_flags.txt) and compiled into the program; only
// a development build configured with LUMAREL_PAGE_FROM_SOURCE rebuilds it
// from the source tree. No build-tree path is compiled in: the build copies
// esbuild beside the programs that need it (LocateEsbuild).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/embed.h"
#include "base/error.h"
#include "base/http.h"
#include "base/path_token.h"
#include "base/root.h"
#include "render/bundle.h"
#include "render/engine.h"

namespace render {

// The fixed page template.
extern const std::string_view kPageTemplate;

// The largest project file the files route serves (streamed, never read
// whole), and the largest font it converts for "?ttf=1".
inline constexpr uint64_t kMaxServedFile = uint64_t{1} << 30;
inline constexpr uint64_t kMaxFontFile = uint64_t{64} << 20;

// The Content-Security-Policy of the render and live pages: everything from
// the page server's own origin, data: and blob: addresses only (scripts
// also inline, for the live page's globals, and WebAssembly). The origin is
// 'self'; a request whose Host is one of a loopback server's own names
// ("127.0.0.1:<port>", "localhost:<port>") adds both names of that port.
// With a scope (a path such as "/t/<token>/"), such a request gets those
// two names below the scope alone, without 'self': the page reaches the
// routes of its own project and nothing else of the server.
std::string PagePolicy(const base::http::Request& req, std::string_view scope = "");

// The page's scripts by the names the page asks for them: the page script
// and the 3D drawing (three.js), a module the page imports only when a
// design has a 3D layer. Only these names are ever served as scripts.
inline constexpr std::string_view kPageScript = "render.js";
inline constexpr std::string_view kScene3DScript = "scene3d-draw.js";
using PageScripts = std::map<std::string, std::string, std::less<>>;

struct PageOptions {
  // Where the app fonts are read from instead of
  // "<root>/packages/tokens/fonts".
  const base::EmbeddedFS* fonts = nullptr;
  // Builds the script from the source tree; the caller owns it.
  Esbuild* esbuild = nullptr;
};

class Page {
 public:
  // A page built from the source tree at root; its scripts are bundled at
  // the first request for one.
  explicit Page(std::string root, PageOptions opt = {});

  // The page's scripts, or the error of their one-time build.
  base::Result<const PageScripts*> Scripts();
  // The page script alone.
  base::Result<std::string> Script();

  // Answers one request (any method); the path is the one under the route.
  void ServeHTTP(const base::http::Request& req, base::http::Response& resp);

  const std::string& Root() const { return root_; }

  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // For tests: replaces the bundler used by the one-time build.
  using Bundler = std::function<base::Result<PageScripts>(const std::string& root)>;
  void SetBundlerForTest(Bundler b) { bundler_ = std::move(b); }

 private:
  friend std::unique_ptr<Page> Embedded();
  Page() = default;

  std::string root_;
  PageOptions opt_;
  std::once_flag once_;
  PageScripts js_;
  std::optional<base::Error> err_;
  Bundler bundler_;
  std::mutex ttf_mu_;
  std::map<std::string, std::string> ttf_;  // converted compiled-in fonts
};

// The compiled-in page (script and fonts), or null when the build has no
// page script (configured with LUMAREL_RENDER_PAGE off).
std::unique_ptr<Page> Embedded();

// The first candidate folder (or parent of one) holding the page sources,
// or "render: render page source not found (packages/render-page)".
base::Result<std::string> FindRoot(const std::vector<std::string>& candidates);

// Where a development build looks for a source tree: the folder of the
// running program only, and only when the build was configured with its
// source tree; installed builds never take page code from the disk.
std::vector<std::string> SourceRootCandidates();

// esbuild's options for the page script, the one list that the build and
// bundlePage share (src/render/page_flags.txt).
const std::vector<std::string>& PageFlags();

// Builds the page's scripts from the source tree with esbuild.
base::Result<PageScripts> bundlePage(Esbuild& es, const std::string& root);

// The live page of one design: the template with a base element and the
// job's injection script, escaped for an inline script element.
base::Result<std::string> LiveHTML(const std::string& base, const Job& job);

// Answers a request for a live page with its HTML: no-store, and the page
// policy (of the scope, when one is given).
void ServeLive(const base::http::Request& req, std::string html, base::http::Response& resp,
              std::string_view scope = "");

// Answers one request of the files route for rel beneath the project (GET
// and HEAD; "404 page not found" for every refusal). The file is opened
// beneath the project's Root without following links, checked on its
// descriptor (a regular file up to kMaxServedFile) and streamed from it,
// with one byte range and conditional requests honoured; no element may
// start with "." or be empty, and no backslash or colon may appear. A WOFF2
// font asked for with "?ttf=1" is answered as TrueType. Every answer
// carries "Content-Security-Policy: sandbox".
void ServeFile(const base::Root& project, std::string_view rel, const base::http::Request& req,
               base::http::Response& resp);

// WOFF2 to TrueType for "?ttf=1" (the woff2 component's converter when it
// is built in).
base::Result<std::string> ConvertFont(std::string_view woff2);

// The design has no readable scene: "no scene for design %q".
inline const base::ErrorId ErrNoScene{"no scene"};

// The render job of one design folder (design_rel beneath the project), as
// the tool server builds it: its scene (with the poster layer first when it
// has a "poster.tsx"), its built code layers and the project's brand, all
// read beneath the project, pointed at a page address and a files base,
// and named after the design's folder for its errors.
// Code that does not build fails with identity ErrBundle.
base::Result<Job> DesignJob(Esbuild& es, const base::Root& project, std::string_view design_rel,
                            const std::string& page_url, const std::string& files_url);

// A loopback server for one project during development and tests, at
// "http://127.0.0.1:<port>/t/<token>/": the render page under "render/",
// the project's files under "files/" (no photo treatments) and, when set,
// one live page at "live". It answers only its own loopback names.
class PageServer {
 public:
  PageServer(Page* page, base::Root project);
  ~PageServer();
  base::Result<void> Start();
  void SetLive(std::string html);
  std::string Base() const;  // "http://127.0.0.1:<port>/t/<token>/"
  const base::Root& Project() const { return project_; }
  void Shutdown();

 private:
  void serve(const base::http::Request& req, base::http::Response& resp);
  Page* page_;
  base::Root project_;
  base::PathToken token_;
  std::mutex mu_;
  std::string live_;  // guarded by mu_
  base::http::Server server_;
};

}  // namespace render
