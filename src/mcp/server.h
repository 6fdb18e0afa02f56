#pragma once
// The tool server: one loopback HTTP server through which the outside
// coding agent reaches the application's own tools, and which serves the
// pages a rendered design needs.
//
//   /mcp/<key>                         Model Context Protocol endpoint of one
//                                      project ("Authorization: Bearer
//                                      <MCP token>")
//   /t/<path token>/render/...         the render page
//   /t/<path token>/files/<key>/<path> the project's files
//   /t/<path token>/live/<key>/<id>    the live page of one design
//
// The run's secret and the MCP token are independent, 24 random bytes
// each, new on every run and held in memory only. Each project's path
// token is an HMAC of its key under the secret, and the files and live
// routes answer only the token of the key in their address: design code
// can read its own page's address, so it holds its own project's token
// and can compute no other's. The render route answers any registered
// project's token. The MCP token never appears in any address, so code
// running in a page cannot call the agent's tools. MCP requests that carry
// an Origin header (every browser's POST does) are refused, and every
// route answers only Host "127.0.0.1:<port>" or "localhost:<port>".
//
// A project key names a registered project folder in every address: the
// first 8 bytes of the SHA-256 of its absolute path, as it is (folders that
// differ only in letter case are two projects here), in 16 hex digits.
//
// Each registered project gets its own protocol server with the eight
// tools, made on the first session for its key. Tool calls run on threads
// of their own; Stop cancels them and returns within the stop grace.
// Safe for concurrent use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/path_token.h"
#include "cloud/client.h"
#include "fx/cache.h"
#include "lumarel/kits.h"
#include "photos/finder.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace mcp {

class Transport;
class ProtocolServer;
struct Tools;

// Dir's error for a key that no folder was registered under.
inline const base::ErrorId ErrUnknownProject{"mcp: unknown project"};

// A question for the person, as the agent asks it and the page shows it.
struct Choice {
  std::string id;
  std::string label;
  std::string image;  // optional
};
struct Question {
  std::string id;
  std::string text;
  std::vector<Choice> choices;
  bool free = false;  // the person may answer in their own words
};
// Question id to the chosen choice's id or the person's own words.
using Answers = std::map<std::string, std::string>;

// Stock photos for the photo tools.
class PhotoSource {
 public:
  virtual ~PhotoSource() = default;
  // The full-size image of a found photo and its record.
  virtual base::Result<std::pair<std::string, photos::Photo>> Download(const base::Context& ctx,
                                                                       const std::string& id) = 0;
  virtual base::Result<std::vector<photos::Photo>> Search(const base::Context& ctx, const std::string& query,
                                                          const std::string& orientation, int count) = 0;
  // A small preview image.
  virtual base::Result<std::string> Thumb(const base::Context& ctx, const std::string& url) = 0;
};

// What the shell plugs in; never changes after New.
struct Deps {
  // Renders a job in the headless browser.
  std::function<base::Result<render::Result>(const base::Context&, const render::Job&)> render;
  // Shows questions to the person and waits for the answer or ctx's end
  // (then ctx's error). Absent: ask_user refuses.
  std::function<base::Result<Answers>(const base::Context&, const std::string& intro, const std::vector<Question>&)>
      ask;
  // Background removal by the account service.
  std::function<base::Result<cloud::CutoutResult>(const base::Context&, const std::string& file_name,
                                                  std::string_view image)>
      cutout;
  // Stock photos; absent: a finder with the keys of the environment.
  std::shared_ptr<PhotoSource> photos;
  // The photo-effects cache; absent: files are served plain.
  std::shared_ptr<fx::Cache> fx;
  // Builds code layers; absent: the server starts its own at the first job.
  std::shared_ptr<render::Esbuild> esbuild;
  // Saved brand kits; absent: the user's kits folder.
  std::shared_ptr<const lumarel::Kits> kits;
};

// A photo finder as the photo tools' source.
std::shared_ptr<PhotoSource> FinderPhotos(photos::Keys keys, photos::Settings settings = {});
// FinderPhotos with LUMAREL_UNSPLASH_KEY and LUMAREL_PIXABAY_KEY.
std::shared_ptr<PhotoSource> DefaultPhotos();

// The built-in reference posters for the project brief, one line each:
// "- `<name>` (<tags>): <why>\n".
std::string RefsList();

struct Options {
  // How long ask_user waits for the person.
  std::chrono::nanoseconds ask_timeout = std::chrono::minutes(15);
  // How long the cutout tool waits for background removal.
  std::chrono::nanoseconds cutout_timeout = std::chrono::minutes(3);
  // How long Stop waits for running requests and calls.
  std::chrono::milliseconds stop_grace = std::chrono::seconds(2);
  // Open protocol sessions; the least recently used idle one makes room.
  size_t max_sessions = 64;
  // A running call's event stream carries a comment this often, so that a
  // client that went away is noticed and its call cancelled.
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(15);
};

// The key of an absolute project folder path.
std::string ProjectKey(std::string_view abs_path);

class Server {
 public:
  // Makes the two tokens; never fails.
  static std::unique_ptr<Server> New(Deps deps, Options opt = {});
  // Stops, then waits for every call still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The token of one project's page routes ("/t/<token>/") and the MCP
  // route's bearer token.
  std::string PathToken(const std::string& key) const { return path_token_.For(key).Hex(); }
  const std::string& MCPToken() const { return mcp_token_; }

  // Records a project folder (made absolute against the working folder)
  // under its key, replacing any earlier folder of that key; the folder
  // need not exist. Registering the same folder again gives the same key.
  std::string Register(const std::string& folder);
  // The folder registered under key; ErrUnknownProject otherwise.
  base::Result<std::string> Dir(const std::string& key) const;

  // Listens on 127.0.0.1 at a port the system picks and serves the routes,
  // the render route by page (may be null: no render route). Answers the
  // base address "http://127.0.0.1:<port>". Once only.
  base::Result<std::string> Start(render::Page* page);
  // Refuses new requests, cancels every tool call, and shuts the HTTP
  // server down gracefully, returning within the stop grace even while
  // event streams are open. Idempotent.
  void Stop();

  // "" until Start succeeded.
  std::string Base() const;
  // The MCP endpoint of a project: base + "/mcp/" + key.
  std::string URL(const std::string& key) const;
  // Registers the folder and answers its live page address:
  // base + "/t/" + the project's path token + "/live/" + key + "/" + design.
  std::string LiveURL(const std::string& folder, const std::string& design);
  // The render job of one design at a scale (export, thumbnails): the
  // folder is registered first.
  base::Result<render::Job> Job(const std::string& folder, const std::string& design, double scale);

  // Open protocol sessions (tests).
  size_t Sessions() const;

 private:
  friend struct Tools;
  Server(Deps deps, Options opt);

  void serve(const base::http::Request& req, base::http::Response& resp);
  // "/t/<the project's path token>/".
  std::string pagesPrefix(const std::string& key) const { return path_token_.For(key).Prefix(); }
  // The page route behind a path token that fits: for the files and live
  // routes the token of the key in the address, for the render route any
  // registered project's token. nullopt otherwise.
  std::optional<std::string_view> pageRoute(std::string_view path) const;
  void serveMCP(std::string_view rest, const base::http::Request& req, base::http::Response& resp);
  void serveFiles(std::string_view rest, const base::http::Request& req, base::http::Response& resp);
  void serveLive(std::string_view rest, const base::http::Request& req, base::http::Response& resp);
  // The protocol server of a registered project, made on first use.
  base::Result<std::shared_ptr<const ProtocolServer>> serverFor(const std::string& key);
  // The bundler: the one given, or one started at the first job.
  base::Result<render::Esbuild*> esbuild();

  const Deps deps_;
  const Options opt_;
  const base::PathToken path_token_;  // the run's secret; never in an address
  const std::string mcp_token_;

  mutable std::mutex mu_;
  std::string base_;                                                            // guarded by mu_
  std::map<std::string, std::string> dirs_;                                     // guarded by mu_
  std::map<std::string, std::shared_ptr<const ProtocolServer>> servers_;        // guarded by mu_
  std::unique_ptr<render::Esbuild> own_esbuild_;                                // guarded by mu_
  render::Page* page_ = nullptr;  // set before serving starts

  std::mutex life_mu_;  // Start and Stop
  bool started_ = false, stopped_ = false;  // guarded by life_mu_
  std::unique_ptr<Transport> transport_;
  base::http::Server http_;
};

}  // namespace mcp
