#pragma once
// The page server: one loopback HTTP server with the pages a rendered design
// needs, and the render jobs of designs (export, thumbnails, the agent's
// look tool) whose pages load from it.
//
//   /t/<path token>/render/...         the render page
//   /t/<path token>/files/<key>/<path> the project's files
//   /t/<path token>/live/<key>/<id>    the live page of one design
//
// Other routes are mounted on the same server before it starts: the agent's
// MCP endpoint (mcp/server.h) lives beside these pages on one port.
//
// The run's secret is 24 random bytes, new on every run and held in memory
// only. Each project's path token is an HMAC of its key under the secret,
// and the files and live routes answer only the token of the key in their
// address: design code can read its own page's address, so it holds its
// own project's token and can compute no other's. The render route answers
// any registered project's token. Every route answers only Host
// "127.0.0.1:<port>" or "localhost:<port>". A request is judged from its
// head before any of its body is read: the page routes take no body, and
// an address that names no route is answered 404 at once.
//
// A project key names a registered project folder in every address: the
// first 8 bytes of the SHA-256 of its absolute path, as it is (folders that
// differ only in letter case are two projects here), in 16 hex digits.
//
// Safe for concurrent use.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/path_token.h"
#include "fx/cache.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace pages {

// Dir's error for a key that no folder was registered under.
inline const base::ErrorId ErrUnknownProject{"unknown project"};

// The key of an absolute project folder path.
std::string ProjectKey(std::string_view abs_path);

struct Options {
  // The photo-effects cache; absent: files are served plain.
  std::shared_ptr<fx::Cache> fx;
  // Builds code layers; absent: the server starts its own at the first job.
  std::shared_ptr<render::Esbuild> esbuild;
};

class Server {
 public:
  explicit Server(Options opt);
  // Stops at once.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The token of one project's page routes ("/t/<token>/").
  std::string PathToken(const std::string& key) const { return path_token_.For(key).Hex(); }
  // "/t/<the project's path token>/".
  std::string Prefix(const std::string& key) const { return path_token_.For(key).Prefix(); }

  // Records a project folder (made absolute against the working folder)
  // under its key, replacing any earlier folder of that key; the folder
  // need not exist. Registering the same folder again gives the same key.
  std::string Register(const std::string& folder);
  // The folder registered under key; ErrUnknownProject otherwise.
  base::Result<std::string> Dir(const std::string& key) const;
  // The keys registered so far.
  std::vector<std::string> Keys() const;

  // Serves every request whose path starts with prefix by handler instead,
  // judging its head by check (absent: bodies up to the server's default
  // limit); before Start only.
  void Mount(std::string prefix, base::http::Handler handler, base::http::HeadCheck check = {});
  // Listens on 127.0.0.1 at a port the system picks and serves the routes,
  // the render route by page (may be null: no render route). Answers the
  // base address "http://127.0.0.1:<port>". Once only.
  base::Result<std::string> Start(render::Page* page);
  // Shuts the HTTP server down gracefully, returning by deadline even while
  // responses are still streaming. Idempotent.
  void Stop(std::chrono::steady_clock::time_point deadline);

  // "" until Start succeeded.
  std::string Base() const;
  // Registers the folder and answers its live page address:
  // base + "/t/" + the project's path token + "/live/" + key + "/" + design.
  std::string LiveURL(const std::string& folder, const std::string& design);
  // The render job of one design at a scale (export, thumbnails): the
  // folder is registered first.
  base::Result<render::Job> Job(const std::string& folder, const std::string& design, double scale);
  // The render job of a design of the project registered as key in dir,
  // at a scale, and its number of frames.
  base::Result<std::pair<int, render::Job>> DesignJob(const std::string& key, const std::string& dir,
                                                      std::string_view design, double scale);

 private:
  void serve(const base::http::Request& req, base::http::Response& resp);
  base::http::HeadVerdict judge(const base::http::Request& head) const;
  // The page route behind a path token that fits: for the files and live
  // routes the token of the key in the address, for the render route any
  // registered project's token. nullopt otherwise.
  std::optional<std::string_view> pageRoute(std::string_view path) const;
  void serveFiles(std::string_view rest, const base::http::Request& req, base::http::Response& resp);
  void serveLive(std::string_view rest, const base::http::Request& req, base::http::Response& resp);
  // The bundler: the one given, or one started at the first job.
  base::Result<render::Esbuild*> esbuild();

  const Options opt_;
  const base::PathToken path_token_;  // the run's secret; never in an address

  mutable std::mutex mu_;
  std::string base_;                              // guarded by mu_
  std::map<std::string, std::string> dirs_;       // guarded by mu_
  std::unique_ptr<render::Esbuild> own_esbuild_;  // guarded by mu_
  // Set before serving starts.
  render::Page* page_ = nullptr;
  struct Mounted {
    std::string prefix;
    base::http::Handler handler;
    base::http::HeadCheck check;
  };
  std::vector<Mounted> mounts_;

  std::mutex life_mu_;                      // Start and Stop
  bool started_ = false, stopped_ = false;  // guarded by life_mu_
  base::http::Server http_;
};

}  // namespace pages
