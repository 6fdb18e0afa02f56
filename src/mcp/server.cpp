#include "mcp/server.h"

#include "base/crypto.h"
#include "mcp/protocol.h"
#include "mcp/tools.h"
#include "mcp/transport.h"

namespace mcp {
namespace {

using base::http::Request;
using base::http::Response;

}  // namespace

std::unique_ptr<Server> Server::New(Deps deps, Options opt, std::shared_ptr<pages::Server> pages) {
  // One finder for the server's life: its download notices outlive a call.
  if (!deps.photos) deps.photos = DefaultPhotos();
  if (!pages) pages = std::make_shared<pages::Server>(pages::Options{.fx = deps.fx, .esbuild = deps.esbuild});
  return std::unique_ptr<Server>(new Server(std::move(deps), opt, std::move(pages)));
}

Server::Server(Deps deps, Options opt, std::shared_ptr<pages::Server> pages)
    : deps_(std::move(deps)), opt_(opt), pages_(std::move(pages)) {
  transport_ = std::make_unique<Transport>(
      [this](const std::string& key) { return serverFor(key); },
      TransportOptions{.max_sessions = opt_.max_sessions, .ping_interval = opt_.ping_interval});
  pages_->Mount("/mcp/", [this](const Request& req, Response& resp) {
    serveMCP(std::string_view(req.path).substr(4), req, resp);
  });
}

Server::~Server() {
  Stop();
  transport_->Join();
}

base::Result<std::string> Server::Dir(const std::string& key) const {
  auto dir = pages_->Dir(key);
  if (!dir) return base::Fail(ErrUnknownProject);
  return dir;
}

std::string Server::URL(const std::string& key) const { return Base() + "/mcp/" + key; }

size_t Server::Sessions() const { return transport_->Sessions(); }

void Server::Stop() {
  std::lock_guard life(life_mu_);
  if (stopped_) return;
  stopped_ = true;
  const auto deadline = std::chrono::steady_clock::now() + opt_.stop_grace;
  transport_->Close(deadline);
  pages_->Stop(deadline);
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

void Server::serveMCP(std::string_view rest, const Request& req, Response& resp) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const std::string key(rest);
  std::string given = req.Header("Authorization");
  if (given.starts_with("Bearer ")) given.erase(0, 7);
  // The token of the key in the address, checked before the key is looked
  // up: another project's token and an unknown key are refused alike, so
  // the answer tells nobody which keys exist.
  if (!base::ConstantTimeEqual(given, MCPToken(key))) return resp.SetPlainText(401, "unauthorized");
  // A browser sends Origin with every POST; the agent sends none. A page
  // never gets to talk to the agent's tools, whatever address it learned.
  if (req.headers.count("Origin")) return resp.SetPlainText(403, "forbidden: requests from web pages are refused");
  if (!Dir(key)) return resp.SetPlainText(404, "404 page not found");
  transport_->Serve(key, req, resp);
}

}  // namespace mcp
