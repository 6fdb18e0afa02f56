#pragma once
// The agent's tool server as the preview uses it, and the stock-photo
// source its photo tools search.
#include <memory>
#include <string>

#include "app/preview.h"
#include "cloud/client.h"
#include "mcp/server.h"
#include "photos/finder.h"

namespace app {

// A started tool server: live pages and the agent's endpoint per project
// folder, each folder registered first.
class McpTools : public ToolServer {
 public:
  explicit McpTools(std::unique_ptr<mcp::Server> srv) : srv_(std::move(srv)) {}
  std::string LiveURL(const std::string& folder, const std::string& design_id) override;
  Endpoint MCP(const std::string& folder) override;
  base::Result<render::Job> Job(const std::string& folder, const std::string& design_id, double scale) override {
    return srv_->Job(folder, design_id, scale);
  }
  void Stop() override { srv_->Stop(); }

 private:
  std::unique_ptr<mcp::Server> srv_;
};

// The photo tools' source: the public services directly when the person
// set a service key of their own (either one), else the account service's
// search, with addresses fetched by a keyless finder; signed out, that
// finder searches Openverse by itself. account must outlive the source.
std::shared_ptr<mcp::PhotoSource> PhotoSourceFor(cloud::Client& account, const photos::Keys& keys,
                                                 photos::Settings settings = {});

}  // namespace app
