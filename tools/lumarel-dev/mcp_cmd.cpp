// lumarel-dev mcp serve: the tool server over every project of a folder,
// for checks by hand and by scripts.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#include "base/files.h"
#include "base/json.h"
#include "dev.h"
#include "fx/cache.h"
#include "mcp/server.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace {

// The browser, started at the first render and again when it went away.
class LazyEngine {
 public:
  // Runs once the last render callback holding this object is gone, since serve hands it out
  // through a shared_ptr. With no render ever asked for, there is no browser to close.
  ~LazyEngine() {
    std::lock_guard l(mu_);
    if (engine_) engine_->Close();
  }
  // Takes the shared engine under the lock but renders outside it, so one long render does not
  // hold up others. RenderWithRestart gets the engine and a callback that supplies a fresh one.
  base::Result<render::Result> Render(const base::Context& ctx, const render::Job& job) {
    auto engine = current();
    if (!engine) return base::Fail(engine.error());
    return render::RenderWithRestart(ctx, job, *engine, [this, old = *engine] {
      std::lock_guard l(mu_);
      // Drops the engine only if it is still the one this render used. Say two renders lose
      // browser A: the first callback starts B, and the second finds B in place and reuses it
      // instead of starting a third. Holding old in the capture keeps A's object alive, so its
      // address cannot be reused and confuse the comparison.
      if (engine_ == old) engine_.reset();
      return start();
    });
  }

 private:
  // The lock stays held while a browser starts, so renders that arrive together wait and share one
  // browser.
  base::Result<std::shared_ptr<render::Engine>> current() {
    std::lock_guard l(mu_);
    return start();
  }
  // Under mu_.
  base::Result<std::shared_ptr<render::Engine>> start() {
    // Must not lock mu_ itself: both callers already hold it, and a std::mutex cannot be taken
    // twice by one thread. A failed start leaves engine_ empty, so the next render tries again.
    if (engine_) return engine_;
    auto e = render::NewEngine(base::Context(), "", false, "");
    if (!e) return base::Fail(e.error());
    engine_ = *e;
    return engine_;
  }

  std::mutex mu_;
  std::shared_ptr<render::Engine> engine_;
};

int serve(const dev::Call& c) {
  const std::string root = base::CleanPath(c.Text("--root"));
  // The folder is listed once, so a project added while the server runs is not registered.
  auto entries = base::ListDir(root);
  if (!entries) return dev::Fail(entries.error());
  auto es = render::Esbuild::Start();
  if (!es) return dev::Fail(es.error());
  // Shared because both the page and the server's deps use it. The page gets only a raw pointer,
  // so this is declared first and outlives it.
  std::shared_ptr<render::Esbuild> esbuild(std::move(*es));
  std::unique_ptr<render::Page> page = render::Embedded();
  if (!page) {
    auto source = render::FindRoot(render::SourceRootCandidates());
    if (!source) return dev::Fail("render: this build has no render page");
    page = std::make_unique<render::Page>(*source, render::PageOptions{.esbuild = esbuild.get()});
  }

  auto engine = std::make_shared<LazyEngine>();
  mcp::Deps deps;
  deps.render = [engine](const base::Context& ctx, const render::Job& job) { return engine->Render(ctx, job); };
  deps.esbuild = esbuild;
  // photo_preview and recipe files need an effects cache.
  if (const std::string fx_dir = c.Text("--fx-cache"); !fx_dir.empty()) {
    auto cache = fx::NewCache(fx_dir);
    if (!cache) return dev::Fail(cache.error());
    deps.fx = *cache;
  }
  // Takes deps by move, so everything in it has to be set above this line.
  auto server = mcp::Server::New(std::move(deps));
  auto base_url = server->Start(page.get());
  if (!base_url) return dev::Fail(base_url.error());

  base::OrderedJson projects = base::OrderedJson::object();
  base::OrderedJson path_tokens = base::OrderedJson::object();  // by key
  base::OrderedJson mcp_tokens = base::OrderedJson::object();   // by key
  for (const auto& e : *entries) {
    const std::string folder = base::JoinPath(root, e.name);
    // Skips plain files and folders without a regular lumarel.json.
    if (!e.is_dir || !base::IsRegular(base::JoinPath(folder, "lumarel.json"))) continue;
    const std::string key = server->Register(folder);
    // Readers go from folder to key, then from key to either token: with --root /w and a project
    // in a, projects["/w/a"] gives the key to look up in pathTokens and mcpTokens.
    projects[folder] = key;
    path_tokens[key] = server->PathToken(key);
    mcp_tokens[key] = server->MCPToken(key);
  }
  base::OrderedJson line{{"base", *base_url},
                         {"pathTokens", path_tokens},
                         {"mcpTokens", mcp_tokens},
                         {"projects", projects}};
  auto text = base::Compact(line);
  if (!text) return dev::Fail(text.error());
  std::printf("%s\n", text->c_str());
  // Output to a pipe is buffered and the process now blocks on input, so without the flush a
  // script would wait for this line forever.
  std::fflush(stdout);
  std::string ignored;
  // What is typed is thrown away; only the end of input matters, so running with an empty standard
  // input stops the server at once.
  while (std::getline(std::cin, ignored)) {
  }
  server->Stop();
  return 0;
}

}  // namespace

LUMAREL_DEV_COMMAND({.area = "mcp",
                     .name = "serve",
                     .args = {{.name = "--root", .required = true, .meta = "DIR",
                               .help = "the folder whose projects (folders with a lumarel.json) are served"},
                              {.name = "--fx-cache", .meta = "DIR",
                               .help = "an effects cache folder, for photo_preview and recipes on the files route"}},
                     .help = "Serves the agent's tools and the design pages of every project under DIR until "
                             "standard input ends; prints one JSON line with the address, each project's page and MCP "
                             "tokens by key, and the project keys.",
                     .run = serve});
