/*
 * Runs render jobs in one shared browser engine and passes live page, job and agent endpoint
 * requests on to an optional tool server. Render takes the engine from engine(), works on it
 * without the lock, and hands a dead one to lost() before looping for a fresh one. mu_ guards
 * engine_ and closed_, so once Close has set closed_ no later render can start a browser.
 */
#include "app/preview.h"

#include <unistd.h>

#include "base/files.h"
#include "base/gofmt.h"

namespace app {

Preview::Preview(PreviewOptions opt, std::unique_ptr<ToolServer> tools) : opt_(std::move(opt)), tools_(std::move(tools)) {
  if (!opt_.start_browser) {
    opt_.start_browser = [](const std::string& browser, const std::string& record) {
      // The browser outlives the render that starts it: its life is the
      // program's, not the caller's.
      return render::NewEngine(base::Context(), browser, /*software_gl=*/false, record);
    };
  }
}

Preview::~Preview() { Close(); }

std::string Preview::BrowserRecord() const {
  if (opt_.cache_folder.empty()) return std::string();
  (void)base::MkdirAll(opt_.cache_folder, 0755);
  (void)::unlink(base::JoinPath(opt_.cache_folder, "preview-browser.pid").c_str());
  return base::JoinPath(opt_.cache_folder, "preview-browser-" + base::Itoa(::getpid()) + ".pid");
}

base::Result<std::shared_ptr<render::Engine>> Preview::engine(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return base::Fail(base::Error(render::ErrBrowserClosed));
  if (engine_) return engine_;
  // The empty program name asks for an installed browser, and only ErrNoBrowser leads to a
  // download. mu_ stays held throughout, so renders arriving meanwhile wait and then share the
  // result. A failure leaves engine_ empty, and the next render tries again.
  auto started = opt_.start_browser("", BrowserRecord());
  if (!started && base::Is(started.error(), render::ErrNoBrowser) && opt_.ensure_browser) {
    auto browser = opt_.ensure_browser(ctx);
    if (!browser) return base::Fail(browser.error());
    started = opt_.start_browser(*browser, BrowserRecord());
  }
  if (!started) return base::Fail(started.error());
  engine_ = *started;
  return engine_;
}

void Preview::lost(const std::shared_ptr<render::Engine>& engine) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Another render may have replaced it already.
    if (engine_ == engine) engine_.reset();
  }
  // Several renders may fail on the same engine, so it can be closed here more than once.
  engine->Close();
}

base::Result<render::Result> Preview::Render(const base::Context& ctx, const render::Job& job) {
  for (int fresh = 0;; fresh++) {
    auto engine = this->engine(ctx);
    if (!engine) return base::Fail(engine.error());
    auto result = (*engine)->Render(ctx, job);
    // A render whose caller gave up is never tried again, whatever its
    // error says.
    if (result || ctx.Done() || !render::BrowserGone(result.error())) return result;
    // Dropping the engine before checking the bound spares the next call a dead browser. With
    // fresh_per_render at 2, fresh runs 0, 1, 2: three attempts, then the last error.
    lost(*engine);
    if (fresh >= opt_.fresh_per_render) return result;
  }
}

std::optional<std::string> Preview::LiveURL(const std::string& folder, const std::string& design_id) {
  if (!tools_) return std::nullopt;
  return tools_->LiveURL(folder, design_id);
}

base::Result<render::Job> Preview::Job(const std::string& folder, const std::string& design_id, double scale) {
  if (!tools_) return base::Fail("the render server is not running");
  return tools_->Job(folder, design_id, scale);
}

base::Json Preview::MCPServers(const std::string& folder) {
  base::Json list = base::Json::array();
  if (!tools_) return list;
  ToolServer::Endpoint ep = tools_->MCP(folder);
  list.push_back({{"name", "lumarel"},
                  {"type", "http"},
                  {"url", ep.url},
                  {"headers", base::Json::array({{{"name", "Authorization"}, {"value", ep.authorization}}})}});
  return list;
}

void Preview::Close() {
  std::shared_ptr<render::Engine> engine;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Taking the engine out under the lock lets the slow shutdown below run without holding it.
    engine = std::move(engine_);
  }
  if (tools_) tools_->Stop();
  if (engine) engine->Close();
}

}  // namespace app
