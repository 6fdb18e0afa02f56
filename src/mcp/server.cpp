#include "mcp/server.h"

#include <unistd.h>

#include <climits>

#include "base/crypto.h"
#include "base/files.h"
#include "base/root.h"
#include "base/strings.h"
#include "lumarel/project_file.h"
#include "lumarel/project_folder.h"
#include "mcp/protocol.h"
#include "mcp/tools.h"
#include "mcp/transport.h"

namespace mcp {
namespace {

using base::http::Request;
using base::http::Response;

// A plain-text error reply: the status, the text and a line feed.
void plain(Response& resp, int status, std::string_view text) {
  resp.status = status;
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  resp.body = std::string(text) + "\n";
  resp.stream.reset();
}

void notFound(Response& resp) { plain(resp, 404, "404 page not found"); }

// A path as the working folder makes it absolute, cleaned; unchanged when
// there is no working folder.
std::string absolute(const std::string& path) {
  if (base::IsAbs(path)) return base::CleanPath(path);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return path;
  return base::CleanPath(base::JoinPath(buf, path));
}

// "<key>/<rest>" split at its first "/"; nullopt without one.
std::optional<std::pair<std::string, std::string>> splitKey(std::string_view rest) {
  if (rest.starts_with('/')) rest.remove_prefix(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string>{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// The red page a live frame shows when its design cannot be built.
std::string errorPage(const std::string& text) {
  return "<!doctype html><body style=\"margin:0;font:28px system-ui;color:#b42318;background:#fff4f2;padding:48px\">" +
         base::EscapeHTML(text) + "</body>";
}

}  // namespace

std::string ProjectKey(std::string_view abs_path) { return base::Hex(base::Sha256(abs_path)).substr(0, 16); }

std::unique_ptr<Server> Server::New(Deps deps, Options opt) {
  // One finder for the server's life: its download notices outlive a call.
  if (!deps.photos) deps.photos = DefaultPhotos();
  return std::unique_ptr<Server>(new Server(std::move(deps), opt));
}

Server::Server(Deps deps, Options opt)
    : deps_(std::move(deps)),
      opt_(opt),
      mcp_token_(base::Hex(base::RandomBytes(24))),
      http_(base::http::ServerOptions{.loopback_host_only = true}) {
  transport_ = std::make_unique<Transport>(
      [this](const std::string& key) { return serverFor(key); },
      TransportOptions{.max_sessions = opt_.max_sessions, .ping_interval = opt_.ping_interval});
}

Server::~Server() {
  Stop();
  transport_->Join();
}

std::string Server::Register(const std::string& folder) {
  std::string abs = absolute(folder);
  std::string key = ProjectKey(abs);
  std::lock_guard l(mu_);
  dirs_[key] = std::move(abs);
  return key;
}

base::Result<std::string> Server::Dir(const std::string& key) const {
  std::lock_guard l(mu_);
  auto it = dirs_.find(key);
  if (it == dirs_.end()) return base::Fail(ErrUnknownProject);
  return it->second;
}

std::string Server::Base() const {
  std::lock_guard l(mu_);
  return base_;
}

std::string Server::URL(const std::string& key) const { return Base() + "/mcp/" + key; }

std::string Server::LiveURL(const std::string& folder, const std::string& design) {
  std::string key = Register(folder);
  return Base() + pagesPrefix(key) + "live/" + key + "/" + design;
}

base::Result<render::Job> Server::Job(const std::string& folder, const std::string& design, double scale) {
  Tools t{this, Register(folder), folder};
  auto built = t.job(design, scale);
  if (!built) return base::Fail(built.error());
  return std::move(built->second);
}

size_t Server::Sessions() const { return transport_->Sessions(); }

base::Result<std::string> Server::Start(render::Page* page) {
  std::lock_guard life(life_mu_);
  if (started_) return base::Fail(std::string("mcp: the tool server is already started"));
  started_ = true;
  page_ = page;
  auto port = http_.Start([this](const Request& req, Response& resp) { serve(req, resp); });
  if (!port) return base::Fail(port.error());
  std::lock_guard l(mu_);
  base_ = "http://127.0.0.1:" + std::to_string(*port);
  return base_;
}

void Server::Stop() {
  std::lock_guard life(life_mu_);
  if (stopped_) return;
  stopped_ = true;
  const auto deadline = std::chrono::steady_clock::now() + opt_.stop_grace;
  transport_->Close(deadline);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  http_.Shutdown(std::max(left, std::chrono::milliseconds(0)));
}

base::Result<std::shared_ptr<const ProtocolServer>> Server::serverFor(const std::string& key) {
  auto dir = Dir(key);
  if (!dir) return base::Fail(dir.error());
  // Held while the server is made, so two sessions opening at once for a
  // new key share one.
  std::lock_guard l(mu_);
  if (auto it = servers_.find(key); it != servers_.end()) return it->second;
  auto tools = std::make_shared<const Tools>(Tools{this, key, *dir});
  auto server = std::make_shared<const ProtocolServer>(ServerInfo(), ToolTable(tools));
  servers_[key] = server;
  return server;
}

base::Result<render::Esbuild*> Server::esbuild() {
  if (deps_.esbuild) return deps_.esbuild.get();
  std::lock_guard l(mu_);
  if (!own_esbuild_) {
    auto es = render::Esbuild::Start();
    if (!es) return base::Fail(es.error());
    own_esbuild_ = std::move(*es);
  }
  return own_esbuild_.get();
}

void Server::serve(const Request& req, Response& resp) {
  constexpr std::string_view kMCP = "/mcp/";
  if (std::string_view(req.path).starts_with(kMCP)) return serveMCP(std::string_view(req.path).substr(4), req, resp);
  auto rest = pageRoute(req.path);
  if (!rest) return notFound(resp);
  constexpr std::string_view kRender = "/render/", kFiles = "/files/", kLive = "/live/";
  if (rest->starts_with(kRender)) {
    if (!page_) return notFound(resp);
    Request sub = req;
    sub.path = std::string(rest->substr(kRender.size() - 1));
    page_->ServeHTTP(sub, resp);
    // The page reaches the routes of the token it came by, nothing else.
    if (auto csp = resp.headers.find("Content-Security-Policy");
        csp != resp.headers.end() && csp->second.starts_with("default-src ")) {
      const std::string_view scope = std::string_view(req.path).substr(0, req.path.size() - rest->size() + 1);
      resp.SetHeader("Content-Security-Policy", render::PagePolicy(req, scope));
    }
    return;
  }
  if (rest->starts_with(kFiles)) return serveFiles(rest->substr(kFiles.size() - 1), req, resp);
  if (rest->starts_with(kLive)) return serveLive(rest->substr(kLive.size() - 1), req, resp);
  notFound(resp);
}

std::optional<std::string_view> Server::pageRoute(std::string_view path) const {
  constexpr std::string_view kHead = "/t/";
  if (!path.starts_with(kHead)) return std::nullopt;
  const size_t end = path.find('/', kHead.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view route = path.substr(end);
  for (std::string_view scoped : {"/files/", "/live/"}) {
    if (!route.starts_with(scoped)) continue;
    auto parts = splitKey(route.substr(scoped.size() - 1));
    if (!parts) return std::nullopt;
    return path_token_.For(parts->first).Strip(path);
  }
  std::vector<std::string> keys;
  {
    std::lock_guard l(mu_);
    for (const auto& [key, dir] : dirs_) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    if (auto rest = path_token_.For(key).Strip(path)) return rest;
  }
  return std::nullopt;
}

void Server::serveMCP(std::string_view rest, const Request& req, Response& resp) {
  std::string given = req.Header("Authorization");
  if (given.starts_with("Bearer ")) given.erase(0, 7);
  if (!base::ConstantTimeEqual(given, mcp_token_)) return plain(resp, 401, "unauthorized");
  // A browser sends Origin with every POST; the agent sends none. A page
  // never gets to talk to the agent's tools, whatever address it learned.
  if (req.headers.count("Origin")) return plain(resp, 403, "forbidden: requests from web pages are refused");
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const std::string key(rest);
  if (!Dir(key)) return notFound(resp);
  transport_->Serve(key, req, resp);
}

void Server::serveFiles(std::string_view rest, const Request& req, Response& resp) {
  auto parts = splitKey(rest);
  if (!parts) return notFound(resp);
  auto dir = Dir(parts->first);
  if (!dir) return notFound(resp);
  auto project = lumarel::ProjectFolder::Open(*dir);
  if (!project) return notFound(resp);
  const std::string& rel = parts->second;
  if (deps_.fx && req.query.count("fx") && (req.method == "GET" || req.method == "HEAD")) {
    // The effects cache is handed the photo only once the gate has let it
    // through.
    auto photo = lumarel::OpenProjectFile(*project, rel);
    if (!photo) return notFound(resp);
    resp.SetHeader("Content-Security-Policy", "sandbox");
    resp.SetHeader("X-Content-Type-Options", "nosniff");
    resp.SetHeader("Cache-Control", "no-store");
    if (fx::Serve(deps_.fx.get(), req, resp, fx::GatedPhoto{photo->fd.Get(), &project->Root(), rel})) return;
  }
  render::ServeFile(project->Root(), rel, req, resp);
}

void Server::serveLive(std::string_view rest, const Request& req, Response& resp) {
  auto parts = splitKey(rest);
  if (!parts) return notFound(resp);
  auto dir = Dir(parts->first);
  if (!dir) return notFound(resp);
  Tools t{this, parts->first, *dir};
  auto built = t.job(parts->second, 1);
  const std::string scope = pagesPrefix(parts->first);
  if (!built) return render::ServeLive(req, errorPage(built.error().Text()), resp, scope);
  auto html = render::LiveHTML(scope + "render/", built->second);
  if (!html) {
    plain(resp, 500, html.error().Text());
    resp.SetHeader("Cache-Control", "no-store");
    return;
  }
  render::ServeLive(req, std::move(*html), resp, scope);
}

}  // namespace mcp
