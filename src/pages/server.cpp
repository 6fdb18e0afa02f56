/*
 * Serves project files, a render page and live design pages from one HTTP server, and builds the
 * render jobs whose pages load from it. A request passes judge on its head and then serve; both
 * try mounts_ in order and then pageRoute, which checks the path token and hands back the route
 * behind it. The live route and Job meet in DesignJob, which needs the base address, so Start must
 * have succeeded first. mu_ guards the base address, the folders and the bundler, while life_mu_
 * keeps Start and Stop from overlapping.
 */
#include "pages/server.h"

#include <unistd.h>

#include <climits>

#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/root.h"
#include "base/strings.h"
#include "lumarel/project_file.h"
#include "lumarel/project_folder.h"

namespace pages {
namespace {

using base::http::Request;
using base::http::Response;


void notFound(Response& resp) { resp.SetPlainText(404, "404 page not found"); }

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
  // Callers pass the slash in front of the key along, so "/ab12/img/a.png" gives "ab12" and
  // "img/a.png".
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

// The callbacks given to http_ here and in Start hold this, which stays valid because a Server can
// be neither copied nor moved. http_ is declared last, so it is destroyed before the members those
// callbacks read.
Server::Server(Options opt)
    : opt_(std::move(opt)),
      http_(base::http::ServerOptions{.loopback_host_only = true,
                                      .check_head = [this](const Request& head) { return judge(head); }}) {}

Server::~Server() { Stop(std::chrono::steady_clock::now()); }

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

std::vector<std::string> Server::Keys() const {
  std::vector<std::string> keys;
  std::lock_guard l(mu_);
  for (const auto& [key, dir] : dirs_) keys.push_back(key);
  return keys;
}

std::string Server::Base() const {
  std::lock_guard l(mu_);
  return base_;
}

std::string Server::LiveURL(const std::string& folder, const std::string& design) {
  std::string key = Register(folder);
  return Base() + Prefix(key) + "live/" + key + "/" + design;
}

base::Result<render::Job> Server::Job(const std::string& folder, const std::string& design, double scale) {
  auto built = DesignJob(Register(folder), folder, design, scale);
  if (!built) return base::Fail(built.error());
  return std::move(built->second);
}

base::Result<std::pair<int, render::Job>> Server::DesignJob(const std::string& key, const std::string& dir,
                                                            std::string_view design, double scale) {
  const std::string base_url = Base();
  if (base_url.empty()) return base::Fail("the render server is not running");
  // A plain folder name under designs/.
  if (design.empty() || design.find('/') != std::string_view::npos || design.front() == '.') {
    return base::Fail("design must be a design id (a folder name under designs/)");
  }
  const std::string id(design);
  auto project = base::Root::Open(dir, {.refuse_hidden = true});
  if (!project) return base::Fail(base::Error("no scene for design " + base::Quote(id), render::ErrNoScene));
  auto es = esbuild();
  if (!es) return base::Fail(base::Wrapf(es.error(), "a code layer does not build").WithId(render::ErrBundle));
  const std::string pages = base_url + Prefix(key);
  auto job = render::DesignJob(**es, *project, "designs/" + id, pages + "render/index.html",
                               pages + "files/" + key + "/");
  if (!job) return base::Fail(job.error());
  job->scale = scale;
  // Copied out first, because *job is moved into the pair.
  int frames = job->frames;
  return std::pair<int, render::Job>{frames, std::move(*job)};
}

void Server::Mount(std::string prefix, base::http::Handler handler, base::http::HeadCheck check) {
  // mounts_ has no lock, yet judge and serve read it while requests run, so it must be complete
  // before Start. With overlapping prefixes the one mounted first wins.
  mounts_.push_back(Mounted{std::move(prefix), std::move(handler), std::move(check)});
}

base::Result<std::string> Server::Start(render::Page* page) {
  std::lock_guard life(life_mu_);
  if (started_) return base::Fail(std::string("pages: the page server is already started"));
  // Set before listening is tried, so a failed Start cannot be repeated. page_ is also set early,
  // because a request may arrive as soon as http_ listens.
  started_ = true;
  page_ = page;
  auto port = http_.Start([this](const Request& req, Response& resp) { serve(req, resp); });
  if (!port) return base::Fail(port.error());
  std::lock_guard l(mu_);
  base_ = "http://127.0.0.1:" + std::to_string(*port);
  return base_;
}

void Server::Stop(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard life(life_mu_);
  if (stopped_) return;
  stopped_ = true;
  // A deadline already past gives a negative wait, for example -5 ms, which is raised to 0.
  // life_mu_ is held through the shutdown, so a second caller returns once the first has finished.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  http_.Shutdown(std::max(left, std::chrono::milliseconds(0)));
}

base::Result<render::Esbuild*> Server::esbuild() {
  if (opt_.esbuild) return opt_.esbuild.get();
  // Holding mu_ through the start lets two first jobs share one bundler. A failed start leaves
  // own_esbuild_ null, so the next job tries again. The returned pointer outlives the lock because
  // nothing replaces a bundler once it is set.
  std::lock_guard l(mu_);
  if (!own_esbuild_) {
    auto es = render::Esbuild::Start();
    if (!es) return base::Fail(es.error());
    own_esbuild_ = std::move(*es);
  }
  return own_esbuild_.get();
}

base::http::HeadVerdict Server::judge(const Request& head) const {
  for (const Mounted& m : mounts_) {
    // The same order as in serve, so the check and the handler come from the same mount.
    if (std::string_view(head.path).starts_with(m.prefix)) return m.check ? m.check(head) : base::http::HeadVerdict{};
  }
  // The pages are only read.
  base::http::HeadVerdict verdict{.max_body = 0};
  if (!pageRoute(head.path)) {
    verdict.refusal = Response{};
    notFound(*verdict.refusal);
  }
  return verdict;
}

void Server::serve(const Request& req, Response& resp) {
  for (const Mounted& m : mounts_) {
    if (std::string_view(req.path).starts_with(m.prefix)) return m.handler(req, resp);
  }
  auto rest = pageRoute(req.path);
  if (!rest) return notFound(resp);
  constexpr std::string_view kRender = "/render/", kFiles = "/files/", kLive = "/live/";
  if (rest->starts_with(kRender)) {
    if (!page_) return notFound(resp);
    Request sub = req;
    // The last slash of kRender is kept: "/render/index.html" becomes "/index.html".
    sub.path = std::string(rest->substr(kRender.size() - 1));
    page_->ServeHTTP(sub, resp);
    // The page reaches the routes of the token it came by, nothing else.
    if (auto csp = resp.headers.find("Content-Security-Policy");
        csp != resp.headers.end() && csp->second.starts_with("default-src ")) {
      // rest is the tail of req.path, so this cuts the path after the slash that ends the token.
      // For "/t/T/render/index.html" the lengths are 22 and 18, and 22 - 18 + 1 = 5 leaves
      // "/t/T/".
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
    // The key is read from the address first, then its own token must fit the path. In
    // "/t/T/files/K/a.png" the key is K, and T has to be K's token. Whether K is registered is
    // left to Dir in serveFiles and serveLive.
    auto parts = splitKey(route.substr(scoped.size() - 1));
    if (!parts) return std::nullopt;
    return path_token_.For(parts->first).Strip(path);
  }
  // A render address holds no key, so the registered keys are tried in turn until a token fits.
  // Keys returns a copy, and mu_ is free while the tokens are computed.
  for (const std::string& key : Keys()) {
    if (auto rest = path_token_.For(key).Strip(path)) return rest;
  }
  return std::nullopt;
}

void Server::serveFiles(std::string_view rest, const Request& req, Response& resp) {
  auto parts = splitKey(rest);
  if (!parts) return notFound(resp);
  auto dir = Dir(parts->first);
  if (!dir) return notFound(resp);
  auto project = lumarel::ProjectFolder::Open(*dir);
  if (!project) return notFound(resp);
  const std::string& rel = parts->second;
  if (opt_.fx && req.query.count("fx") && (req.method == "GET" || req.method == "HEAD")) {
    // The effects cache is handed the photo only once the gate has let it
    // through.
    auto photo = lumarel::OpenProjectFile(*project, rel);
    if (!photo) return notFound(resp);
    resp.SetHeader("Content-Security-Policy", "sandbox");
    resp.SetHeader("X-Content-Type-Options", "nosniff");
    resp.SetHeader("Cache-Control", "no-store");
    // photo has to outlive this call, which is lent its descriptor. On false the plain file is
    // served below, with the headers above already on resp.
    if (fx::Serve(opt_.fx.get(), req, resp, fx::GatedPhoto{photo->fd.Get(), &project->Root(), rel})) return;
  }
  render::ServeFile(project->Root(), rel, req, resp);
}

void Server::serveLive(std::string_view rest, const Request& req, Response& resp) {
  auto parts = splitKey(rest);
  if (!parts) return notFound(resp);
  auto dir = Dir(parts->first);
  if (!dir) return notFound(resp);
  auto built = DesignJob(parts->first, *dir, parts->second, 1);
  const std::string scope = Prefix(parts->first);
  // A failed build still answers through ServeLive, so the frame shows the reason where the design
  // would be. An id that DesignJob refuses ends here too.
  if (!built) return render::ServeLive(req, errorPage(built.error().Text()), resp, scope);
  auto html = render::LiveHTML(scope + "render/", built->second);
  if (!html) {
    resp.SetPlainText(500, html.error().Text());
    resp.SetHeader("Cache-Control", "no-store");
    return;
  }
  render::ServeLive(req, std::move(*html), resp, scope);
}

}  // namespace pages
