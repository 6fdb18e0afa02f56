#pragma once
// The preview: the one road by which designs become pictures (export,
// thumbnails, the self-test, the agent's look tool) and by which the agent
// reaches the application's own tools.
//
// It owns one headless browser for the whole program, started by the first
// render rather than at start-up and shared by every later render, each in
// a tab of its own, in parallel: the lock is held while a browser starts,
// never across a render. A render that finds the browser gone starts a
// fresh one and renders again, at most twice per call, so a browser that
// dies on every render cannot keep a caller without a deadline waiting for
// ever. The browser's process record is removed when it is closed.
//
// The local servers (the page server with live pages, render jobs and
// project files for the browser; the agent's tool server) plug in through
// ToolServer; without them the preview still renders, and what needs them
// (render jobs of designs, live pages, the agent's entries) answers that
// they are not there.
//
// Safe for concurrent use.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "render/engine.h"

namespace app {

// What the preview needs of the local servers.
class ToolServer {
 public:
  virtual ~ToolServer() = default;
  // The live page of one design, the folder registered first.
  virtual std::string LiveURL(const std::string& folder, const std::string& design_id) = 0;
  // The agent's endpoint for one project folder, the folder registered
  // first: its address and the value of its Authorization header.
  struct Endpoint {
    std::string url;
    std::string authorization;
  };
  virtual Endpoint MCP(const std::string& folder) = 0;
  // The render job of one design at a device scale, the folder registered
  // first.
  virtual base::Result<render::Job> Job(const std::string& folder, const std::string& design_id, double scale) = 0;
  // Stops serving, waiting at most 2 seconds for running requests.
  virtual void Stop() = 0;
};

struct PreviewOptions {
  // "<cache>/LumarelByOndrel": where the browser's process record lives;
  // empty: no record is kept.
  std::string cache_folder;
  // Downloads a browser when none is installed and answers its program;
  // absent: a computer without a browser renders nothing.
  std::function<base::Result<std::string>(const base::Context&)> ensure_browser;
  // Starts a browser (its program, "" for an installed one, and the record
  // path); absent: the render engine's own start.
  std::function<base::Result<std::shared_ptr<render::Engine>>(const std::string& browser, const std::string& record)>
      start_browser;
  // How many fresh browsers one render may start after finding the one it
  // used gone.
  int fresh_per_render = 2;
};

class Preview {
 public:
  explicit Preview(PreviewOptions opt, std::unique_ptr<ToolServer> tools = nullptr);
  ~Preview();  // Close
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // Renders one job; ctx bounds the render and a browser download.
  base::Result<render::Result> Render(const base::Context& ctx, const render::Job& job);
  // The render job of one design (export, thumbnails); "the render server
  // is not running" without a tool server.
  base::Result<render::Job> Job(const std::string& folder, const std::string& design_id, double scale);
  // The live page's address; nullopt without a tool server.
  std::optional<std::string> LiveURL(const std::string& folder, const std::string& design_id);
  // The agent's tool-server entries for a session in folder: one entry
  // {"name": "lumarel", "type": "http", "url", "headers": [{"name":
  // "Authorization", "value"}]}; an empty list without a tool server.
  base::Json MCPServers(const std::string& folder);
  // Stops the tool server and ends the browser. Later renders fail.
  void Close();

  // "<cache folder>/preview-browser-<pid>.pid", the folder made and the
  // record of older versions ("preview-browser.pid") removed; "" without a
  // cache folder.
  std::string BrowserRecord() const;

 private:
  // The running browser, started when there is none.
  base::Result<std::shared_ptr<render::Engine>> engine(const base::Context& ctx);
  // Forgets engine when it is still the current one, and ends it.
  void lost(const std::shared_ptr<render::Engine>& engine);

  PreviewOptions opt_;
  std::unique_ptr<ToolServer> tools_;
  std::mutex mu_;
  std::shared_ptr<render::Engine> engine_;  // guarded by mu_
  bool closed_ = false;                     // guarded by mu_
};

}  // namespace app
