#pragma once
// The application object: the one object the page talks to. It owns the
// keychain, the account client, the effects cache, the project store, the
// library (with its 20-second sync loop), the agent manager, the preview
// and the update loop; answers the page's operations through its
// registry, sends the page its events, and runs the start-up and shutdown
// of the whole program.
//
// Life: the constructor makes everything a page call may need at once
// (keychain, agent providers, effects cache, account client, updater, the
// work root and the store, thumbnails and the project files), so that a
// page calling early finds them and "not available" means a folder really
// cannot be made. startup(shell) runs on its own thread while the first
// page loads and starts what needs the window or takes time: the library
// and its loop, the preview with its servers, the update loop and the
// self-test; none of it fails the start. shutdown() runs once the window
// has closed: it seals changed projects and ends what the start began.
// Page calls may arrive at any time from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/own_writes.h"
#include "app/registry.h"
#include "app/runner.h"
#include "app/services.h"
#include "app/shell.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "lumarel/project_folder.h"

namespace lumarel {
class Store;
class Library;
}  // namespace lumarel
namespace secure {
class Backend;
class Keychain;
}  // namespace secure
namespace cloud {
class Client;
}  // namespace cloud
namespace fx {
class Cache;
}  // namespace fx
namespace render {
class Page;
}  // namespace render
namespace agent {
class Provider;
}  // namespace agent
namespace update {
class Updater;
}  // namespace update

namespace app {

class AssetOps;
class BrandOps;
class AgentOps;
class DesignOps;
class ExportOps;
class FilesHandler;
class PhotoOps;
class Preview;
class ProjectOps;
class Thumbs;

// Texts the page sees when a part of the application is missing.
inline constexpr std::string_view kNotReady = "the window is not ready";
inline constexpr std::string_view kClosing = "Lumarel is shutting down";

struct AppOptions {
  // The user's folders; empty when unknown.
  std::string config_dir;
  std::string cache_dir;
  std::string home_dir;
  // The Downloads folder, and LUMAREL_EXPORTS (a base for exports that
  // replaces it); empty when unknown or unset.
  std::string downloads_dir;
  std::string exports_dir;
  // LUMAREL_SELFTEST: the file the self-test writes its line to; empty
  // for a normal run.
  std::string selftest_path;
  std::chrono::milliseconds library_every{std::chrono::seconds(20)};
  // A self-test that has no answer by then writes a failure and quits.
  std::chrono::milliseconds selftest_limit{std::chrono::seconds(120)};
  // How long shutdown waits for page calls still running.
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(10)};
  bool log_warnings = false;
  // The keychain's store; empty: the system's (the Secret Service).
  std::shared_ptr<secure::Backend> keychain_backend;
  // The account service's address; empty: LUMAREL_API or the built-in one.
  std::string api_base;
  // Tests replace the self-test's probe render; empty: the real one.
  std::function<std::string()> selftest_probe;
  // The brand-font check of the open project (resolving and installing
  // its brand's font families), also run by SetBrandFont; empty: none.
  // FromEnvironment sets the store's, with the web-font service.
  std::function<base::Result<bool>(const base::Context&, const lumarel::ProjectFolder&)> font_check;
  // How often the open project's brand fonts are checked again.
  std::chrono::milliseconds font_retry_every{std::chrono::seconds(120)};
  // The render page; empty: the one compiled in. A page of null leaves
  // the preview off.
  std::function<std::unique_ptr<render::Page>()> render_page;
  // The agent's providers, in their order; empty: the application's own.
  std::function<std::vector<std::shared_ptr<agent::Provider>>()> agent_providers;

  // The folders from HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and the user's
  // folder settings, LUMAREL_EXPORTS and LUMAREL_SELFTEST; the store's
  // brand-font check.
  static AppOptions FromEnvironment();
};

class App {
 public:
  // Builds the application object; the work root and the store are made
  // here, before the window runs.
  explicit App(AppOptions opt);
  // Stops what shutdown stops (when it did not run) and waits for every
  // page call still running.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start hook: keeps the window context, opens the library and
  // starts its loop, clears the old references cache, starts the preview
  // and the update loop, and the self-test when asked for. Nothing here
  // fails the start.
  void startup(Shell& shell);
  // Begins the agent's connect for a signed-in person ahead of the window,
  // so that it overlaps the toolkit's start as well as the first page's
  // load; the start hook begins it when this was not called. Once only.
  void ConnectAgent();
  // The shutdown hook: ends the loops, seals changed projects, then waits
  // up to the grace time for page calls; true when none is left running.
  // Later calls do nothing and return the same.
  bool shutdown();

  // One page call from the bridge: runs on a thread of its own; done gets
  // the reply text (EncodeReply) on that thread.
  void Dispatch(std::string op, base::Json args, std::function<void(std::string reply)> done);
  // One page call on the calling thread.
  Answer Call(std::string_view op, const base::Json& args) const { return ops_.Call(op, args); }
  // The page's operations; groups of operations register here while the
  // program is built, before the window runs.
  Registry& Operations() { return ops_; }
  const Registry& Operations() const { return ops_; }
  // The page scheme's requests that the bundle cannot answer: the project
  // files (files_handler.h).
  void ServeFiles(const base::http::Request& req, base::http::Response& resp);

  // Sends an event to the page; dropped while the window context is unset.
  // Safe from any thread. Names of the window's own events ("runtime:...")
  // are refused.
  void emit(const std::string& name, const base::OrderedJson& payload);
  // Project id to project folder; kNoFolder without a store, else the
  // store's answer ("project <id>: not found").
  base::Result<std::string> projectDir(const std::string& id) const;
  // The same project, opened (its manifest checked through the opening).
  base::Result<lumarel::ProjectFolder> projectFolder(const std::string& id) const;
  // Runs fn on a thread of its own, counted with the page calls so that
  // shutdown waits for it; false once shutting down.
  bool Go(std::function<void()> fn) { return calls_.Go(std::move(fn)); }
  // The system browser, for the account client and the page: kNotReady
  // before the window context is set; http and https only.
  base::Result<void> openBrowser(const std::string& url) const;
  // The open dialog for several files: kNotReady before the window
  // context is set.
  base::Result<std::vector<std::string>> pickFiles(const std::string& title,
                                                   const std::vector<FileFilter>& filters) const;

  // The page's TypeScript bindings of this build's operations and events
  // (registry.h); builds the operation table without a store.
  static std::string TypeScript();

  lumarel::Store* store() const { return store_.get(); }
  secure::Keychain& keychain() const { return *keys_; }
  cloud::Client& account() const { return *cloud_; }
  // Absent when its folder cannot be made.
  fx::Cache* effects() const { return fx_.get(); }
  lumarel::Library* library() const;
  // The operations on whole projects; their brand-font check is shared.
  ProjectOps& projectOps() const { return *projects_; }
  // The agent operations and the agent manager (absent without providers).
  AgentOps& agents() const { return *agents_; }
  // The project thumbnails; absent only in the declarations-only object.
  Thumbs* thumbs() const { return thumbs_.get(); }
  // The self-updater; absent only in the declarations-only object.
  update::Updater* updater() const { return updater_.get(); }
  // The shell's own scene writes (own_writes.h).
  OwnWrites& ownWrites() { return own_; }
  // The preview; absent until the start hook made it, and for good when
  // this build has no render page.
  Preview* preview() const { return preview_.load(std::memory_order_acquire); }
  const Logger& log() const { return log_; }
  const AppOptions& options() const { return opt_; }
  // "<config>/LumarelByOndrel" and "<cache>/LumarelByOndrel"; empty when
  // the folder is unknown.
  std::string configFolder() const;
  std::string cacheFolder() const;
  // Where exports go: LUMAREL_EXPORTS, else the Downloads folder.
  std::string exportsBase() const;
  // Where the web view keeps its page storage and its cache, so both
  // survive restarts; empty when the folder is unknown.
  std::string webviewDataDir() const;
  std::string webviewCacheDir() const;

 private:
  struct Declarations {};
  App(AppOptions opt, Declarations);
  // Every group of page operations registers here.
  void registerOperations();
  void makeStore();
  void openLibrary();
  void libraryLoop();
  void selfTest();
  std::string probeRender();
  // Makes the preview and starts its server.
  void startPreview();
  // Connects the agent of a signed-in person while the first page loads
  // (ConnectAgent's work).
  void warmAgent();
  // Waits for that connect; true for the first caller after it ran, whose
  // AgentStatus its outcome answers.
  bool awaitWarmAgent();
  // Ends the window context and joins the threads that live by it.
  void stopThreads();

  AppOptions opt_;
  Logger log_;
  Registry ops_;
  // The window context, set once by startup.
  std::atomic<Shell*> ctx_{nullptr};
  std::shared_ptr<secure::Keychain> keys_;
  std::shared_ptr<fx::Cache> fx_;
  std::unique_ptr<cloud::Client> cloud_;
  std::unique_ptr<lumarel::Store> store_;

  // The application lock.
  mutable std::mutex mu_;
  std::unique_ptr<lumarel::Library> lib_;  // guarded by mu_; set once

  OwnWrites own_;
  std::unique_ptr<AgentOps> agents_;
  std::unique_ptr<update::Updater> updater_;
  std::unique_ptr<ExportOps> exports_;
  std::unique_ptr<Thumbs> thumbs_;
  std::unique_ptr<ProjectOps> projects_;
  std::unique_ptr<DesignOps> designs_;
  std::unique_ptr<AssetOps> assets_;
  std::unique_ptr<BrandOps> brands_;
  std::unique_ptr<PhotoOps> photos_;
  std::unique_ptr<FilesHandler> files_;
  // The render page and the preview, made once by the start hook.
  std::unique_ptr<render::Page> page_;
  std::unique_ptr<Preview> preview_owned_;
  std::atomic<Preview*> preview_{nullptr};

  // The window context's life: cancelled when shutdown begins, which ends
  // the library loop and the self-test's wait.
  base::Context life_;
  base::Context::CancelFunc end_;
  std::atomic<bool> started_{false};
  std::thread library_loop_;
  std::thread selftest_;
  std::thread warm_;
  std::once_flag warm_once_;
  std::mutex warm_mu_;
  std::condition_variable warm_cv_;
  bool warming_ = false;    // guarded by warm_mu_
  bool warm_ran_ = false;   // guarded by warm_mu_: its outcome not yet given to an AgentStatus
  // The self-test's probe answer.
  std::mutex probe_mu_;
  std::condition_variable probe_cv_;
  std::optional<std::string> probe_line_;  // guarded by probe_mu_
  // shutdown's answer once it ran.
  std::mutex shut_mu_;
  std::optional<bool> shut_;  // guarded by shut_mu_

  // Last, so it is destroyed first: it waits for the page calls (and the
  // self-test's probe), which use everything above.
  Runner calls_;
};

}  // namespace app
