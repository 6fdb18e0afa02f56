#pragma once
// The tool server: the Model Context Protocol endpoint through which the
// outside coding agent reaches the application's own tools, mounted on the
// page server (pages/server.h), whose project keys it shares:
//
//   /mcp/<key>   the endpoint of one project ("Authorization: Bearer
//                <the project's MCP token>")
//
// Each project's MCP token is an HMAC of its key under the run's MCP
// secret: 24 random bytes, new on every run, held in memory only and
// independent of the page server's secret. An endpoint takes its own
// project's token only, so an agent given one project's endpoint reaches
// no other project's tools, whatever key it computes. No MCP token appears
// in any address, so code running in a page cannot call the agent's tools.
// MCP requests that carry an Origin header (every browser's POST does) are
// refused.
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
#include "pages/server.h"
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
  // Used only when the server makes its own page server.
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
  // Open protocol sessions per project; the least recently used idle one
  // of that project makes room.
  size_t max_sessions = 64;
  // A running call's event stream carries a comment this often, so that a
  // client that went away is noticed and its call cancelled.
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(15);
};

// The key of an absolute project folder path.
inline std::string ProjectKey(std::string_view abs_path) { return pages::ProjectKey(abs_path); }

class Server {
 public:
  // Makes the MCP token and mounts the endpoint on pages, or on a page
  // server of its own (with the effects cache and bundler of deps) when
  // pages is null; never fails.
  static std::unique_ptr<Server> New(Deps deps, Options opt = {}, std::shared_ptr<pages::Server> pages = nullptr);
  // Stops, then waits for every call still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The page server the endpoint is mounted on.
  pages::Server& Pages() const { return *pages_; }
  // The token of one project's page routes ("/t/<token>/").
  std::string PathToken(const std::string& key) const { return pages_->PathToken(key); }
  // The bearer token of one project's MCP endpoint.
  std::string MCPToken(const std::string& key) const { return mcp_secret_.For(key).Hex(); }

  // Records a project folder (made absolute against the working folder)
  // under its key, replacing any earlier folder of that key; the folder
  // need not exist. Registering the same folder again gives the same key.
  std::string Register(const std::string& folder) { return pages_->Register(folder); }
  // The folder registered under key; ErrUnknownProject otherwise.
  base::Result<std::string> Dir(const std::string& key) const;

  // Starts the page server (pages::Server::Start), which serves the
  // endpoint from then on.
  base::Result<std::string> Start(render::Page* page) { return pages_->Start(page); }
  // Refuses new requests, cancels every tool call, and shuts the page
  // server down gracefully, returning within the stop grace even while
  // event streams are open. Idempotent.
  void Stop();

  // "" until the page server started.
  std::string Base() const { return pages_->Base(); }
  // The MCP endpoint of a project: base + "/mcp/" + key.
  std::string URL(const std::string& key) const;
  // The page server's live page address (pages::Server::LiveURL).
  std::string LiveURL(const std::string& folder, const std::string& design) {
    return pages_->LiveURL(folder, design);
  }
  // The page server's render job of one design (pages::Server::Job).
  base::Result<render::Job> Job(const std::string& folder, const std::string& design, double scale) {
    return pages_->Job(folder, design, scale);
  }

  // Open protocol sessions (tests).
  size_t Sessions() const;

 private:
  friend struct Tools;
  Server(Deps deps, Options opt, std::shared_ptr<pages::Server> pages);

  void serveMCP(std::string_view rest, const base::http::Request& req, base::http::Response& resp);
  // The protocol server of a registered project, made on first use.
  base::Result<std::shared_ptr<const ProtocolServer>> serverFor(const std::string& key);

  const Deps deps_;
  const Options opt_;
  const base::PathToken mcp_secret_;  // the run's MCP secret; never in an address or a header
  const std::shared_ptr<pages::Server> pages_;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const ProtocolServer>> servers_;  // guarded by mu_

  std::mutex life_mu_;   // Stop
  bool stopped_ = false;  // guarded by life_mu_
  std::unique_ptr<Transport> transport_;
};

}  // namespace mcp
