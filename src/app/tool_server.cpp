#include "app/tool_server.h"

#include <utility>
#include <vector>

namespace app {

namespace {

// Search and look-up go through the account service; the keyless finder
// only fetches the addresses it answers, within the finder's size limits.
class CloudPhotos : public mcp::PhotoSource {
 public:
  explicit CloudPhotos(cloud::Client& c) : c_(c), f_(photos::Keys{}) {}
  base::Result<std::pair<std::string, photos::Photo>> Download(const base::Context& ctx,
                                                               const std::string& id) override {
    auto resolved = c_.ResolvePhoto(ctx, id);
    if (!resolved) return base::Fail(resolved.error());
    auto bytes = f_.File(ctx, resolved->url);
    if (!bytes) return base::Fail(bytes.error());
    return std::pair{std::move(*bytes), std::move(resolved->photo)};
  }
  base::Result<std::vector<photos::Photo>> Search(const base::Context& ctx, const std::string& query,
                                                  const std::string& orientation, int count) override {
    return c_.SearchPhotos(ctx, query, orientation, count);
  }
  base::Result<std::string> Thumb(const base::Context& ctx, const std::string& url) override {
    return f_.Thumb(ctx, url);
  }

 private:
  cloud::Client& c_;
  photos::Finder f_;
};

}  // namespace

std::string McpTools::LiveURL(const std::string& folder, const std::string& design_id) {
  return srv_->LiveURL(folder, design_id);
}

ToolServer::Endpoint McpTools::MCP(const std::string& folder) {
  return Endpoint{srv_->URL(srv_->Register(folder)), "Bearer " + srv_->MCPToken()};
}

std::shared_ptr<mcp::PhotoSource> PhotoSourceFor(cloud::Client& account, const photos::Keys& keys) {
  if (!keys.unsplash.empty() || !keys.pixabay.empty()) return mcp::FinderPhotos(keys);
  return std::make_shared<CloudPhotos>(account);
}

}  // namespace app
