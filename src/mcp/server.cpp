#include "mcp/server.h"

#include <optional>

#include "base/crypto.h"
#include "mcp/protocol.h"
#include "mcp/tools.h"
#include "mcp/transport.h"

namespace mcp {
namespace {

using base::http::Request;
using base::http::Response;

// The project key of an endpoint address: what follows "/mcp", without
// slashes around it.
std::string KeyOf(std::string_view path) {
  std::string_view rest = path.substr(4);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return std::string(rest);
}

// Why a request to a project's endpoint is refused, judged from its head
// before any of its body is read; nothing when it may go on.
std::optional<Response> Refusal(const Server& server, const std::string& key, const Request& head) {
  std::string given = head.Header("Authorization");
  if (given.starts_with("Bearer ")) given.erase(0, 7);
  Response resp;
  // The token of the key in the address, checked before the key is looked
  // up: another project's token and an unknown key are refused alike, so
  // the answer tells nobody which keys exist.
  if (!base::ConstantTimeEqual(given, server.MCPToken(key))) {
    resp.SetPlainText(401, "unauthorized");
    return resp;
  }
  // A browser sends Origin with every POST; the agent sends none. A page
  // never gets to talk to the agent's tools, whatever address it learned.
  if (head.headers.count("Origin")) {
    resp.SetPlainText(403, "forbidden: requests from web pages are refused");
    return resp;
  }
  if (!server.Dir(key)) {
    resp.SetPlainText(404, "404 page not found");
    return resp;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Server> Server::New(Deps deps, Options opt, std::shared_ptr<pages::Server> pages) {
  // One finder for the server's life: its download notices outlive a call.
  if (!deps.photos) deps.photos = DefaultPhotos();
  if (!pages) pages = std::make_shared<pages::Server>(pages::Options{.fx = deps.fx, .esbuild = deps.esbuild});
  return std::unique_ptr<Server>(new Server(std::move(deps), opt, std::move(pages)));
}

Server::Server(Deps deps, Options opt, std::shared_ptr<pages::Server> pages)
    : deps_(std::move(deps)), opt_(opt), pages_(std::move(pages)) {
  const TransportOptions transport{.max_sessions = opt_.max_sessions, .ping_interval = opt_.ping_interval};
  transport_ = std::make_unique<Transport>([this](const std::string& key) { return serverFor(key); }, transport);
  // The token, the origin and the key are checked from the head, so that a
  // refused request's body is never read; a message is read up to the most
  // the transport takes.
  pages_->Mount(
      "/mcp/", [this](const Request& req, Response& resp) { serveMCP(req.path, req, resp); },
      [this, max_body = transport.max_body](const Request& head) {
        return base::http::HeadVerdict{.refusal = Refusal(*this, KeyOf(head.path), head), .max_body = max_body};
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

void Server::serveMCP(std::string_view path, const Request& req, Response& resp) {
  // The head check let it through (Refusal).
  transport_->Serve(KeyOf(path), req, resp);
}

}  // namespace mcp
