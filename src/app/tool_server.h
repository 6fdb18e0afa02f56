#pragma once
// The local servers as the preview uses them (the page server for live
// pages and render jobs, the agent's tool server for its endpoint), and the
// stock-photo source the tool server's photo tools search.
#include <memory>
#include <string>

#include "app/preview.h"
#include "cloud/client.h"
#include "mcp/server.h"
#include "pages/server.h"
#include "photos/finder.h"

namespace app {

// The started page server with the agent's tool server mounted on it: live
// pages and render jobs from the one, the agent's endpoint from the other,
// per project folder, each folder registered first.
class LocalServers : public ToolServer {
 public:
  LocalServers(std::shared_ptr<pages::Server> pages, std::unique_ptr<mcp::Server> tools)
      : pages_(std::move(pages)), tools_(std::move(tools)) {}
  std::string LiveURL(const std::string& folder, const std::string& design_id) override {
    return pages_->LiveURL(folder, design_id);
  }
  Endpoint MCP(const std::string& folder) override;
  base::Result<render::Job> Job(const std::string& folder, const std::string& design_id, double scale) override {
    return pages_->Job(folder, design_id, scale);
  }
  // The tool server stops the page server it is mounted on.
  void Stop() override { tools_->Stop(); }

 private:
  std::shared_ptr<pages::Server> pages_;
  std::unique_ptr<mcp::Server> tools_;
};

// The photo tools' source: the public services directly when the person
// set a service key of their own (either one), else the account service's
// search, with addresses fetched by a keyless finder; signed out, that
// finder searches Openverse by itself. account must outlive the source.
std::shared_ptr<mcp::PhotoSource> PhotoSourceFor(cloud::Client& account, const photos::Keys& keys,
                                                 photos::Settings settings = {});

}  // namespace app
