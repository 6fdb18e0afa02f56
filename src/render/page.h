#pragma once
// The render page server: the page template, its script and the app fonts,
// mounted by the tool server under its render route (it sees paths such as
// "/index.html"), and the live page of one design.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/embed.h"
#include "base/error.h"
#include "base/http.h"
#include "render/engine.h"

namespace render {

// The fixed page template.
extern const std::string_view kPageTemplate;

class Page {
 public:
  // A page built from the source tree at root; its script is bundled at the
  // first request for it. fonts, when set, is where the app fonts are read
  // from instead of "<root>/packages/tokens/fonts".
  explicit Page(std::string root, const base::EmbeddedFS* fonts = nullptr);

  // The page script, or the error of its one-time build.
  base::Result<std::string> Script();

  // Answers one request (any method); the path is the one under the route.
  void ServeHTTP(const base::http::Request& req, base::http::Response& resp);

  const std::string& Root() const { return root_; }

  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // For tests: replaces the bundler used by the one-time build.
  using Bundler = std::function<base::Result<std::string>(const std::string& root)>;
  void SetBundlerForTest(Bundler b) { bundler_ = std::move(b); }

 private:
  friend std::unique_ptr<Page> Embedded();
  Page() = default;

  std::string root_;
  const base::EmbeddedFS* fonts_ = nullptr;
  std::once_flag once_;
  std::string js_;
  std::optional<base::Error> err_;
  Bundler bundler_;
  std::mutex ttf_mu_;
  std::map<std::string, std::string> ttf_;  // converted compiled-in fonts
};

// The compiled-in page (script and fonts), or null when the build has no
// page script.
std::unique_ptr<Page> Embedded();

// The first candidate folder (or parent of one) holding the page sources,
// or "render: render page source not found (packages/render-page)".
base::Result<std::string> FindRoot(const std::vector<std::string>& candidates);

// Where a development build looks for a source tree: the folder of the
// running program only, and only when the build was configured with its
// source tree; installed builds never take page code from the disk.
std::vector<std::string> SourceRootCandidates();

// Builds the page script from the source tree with esbuild.
base::Result<std::string> bundlePage(const std::string& root);

// The live page of one design: the template with a base element and the
// job's injection script, escaped for an inline script element.
base::Result<std::string> LiveHTML(const std::string& base, const Job& job);

// WOFF2 to TrueType for "?ttf=1" (the woff2 component's converter when it
// is built in).
base::Result<std::string> ConvertFont(std::string_view woff2);

// The render job of one design folder, as the tool server builds it: its
// scene (with the poster layer first when it has a "poster.tsx"), its
// built code layers and the project's brand, pointed at a page address and
// a files base.
base::Result<Job> DesignJob(const std::string& design_dir, const std::string& page_url,
                            const std::string& files_url);

// A loopback server for one project during development and tests: the
// render page under "/render/", the project's files under "/files/" (WOFF2
// fonts converted with "?ttf=1") and, when set, one live page at "/live".
class PageServer {
 public:
  PageServer(Page* page, std::string project_dir);
  ~PageServer();
  base::Result<void> Start();
  void SetLive(std::string html);
  std::string Base() const;  // "http://127.0.0.1:<port>/"
  void Shutdown();

 private:
  void serve(const base::http::Request& req, base::http::Response& resp);
  Page* page_;
  std::string project_;
  std::mutex mu_;
  std::string live_;
  base::http::Server server_;
};

}  // namespace render
