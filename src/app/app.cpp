#include "app/app.h"

#include <cstdlib>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/asset_ops.h"
#include "app/brand_ops.h"
#include "app/agent_ops.h"
#include "app/agent_store.h"
#include "agent/types.h"
#include "app/bridge.h"
#include "app/design_ops.h"
#include "app/events.h"
#include "app/export_ops.h"
#include "app/files_handler.h"
#include "app/pages.h"
#include "app/photo_ops.h"
#include "app/preview.h"
#include "app/project_ops.h"
#include "app/settings_ops.h"
#include "app/thumbs.h"
#include "app/tool_server.h"
#include "app/update_ops.h"
#include "app/window_rules.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/userdirs.h"
#include "cloud/client.h"
#include "fx/cache.h"
#include "secure/keychain.h"
#include "lumarel/brand.h"
#include "lumarel/library.h"
#include "lumarel/store.h"
#include "mcp/server.h"
#include "pages/server.h"
#include "photos/finder.h"
#include "render/page.h"
#include "runtimes/runtimes.h"
#include "update/updater.h"

namespace app {

namespace {

constexpr std::string_view kAppFolder = "LumarelByOndrel";

std::string Or(base::Result<std::string> r) { return r ? *r : std::string(); }

}  // namespace

AppOptions AppOptions::FromEnvironment() {
  AppOptions o;
  o.config_dir = Or(base::UserConfigDir());
  o.cache_dir = Or(base::UserCacheDir());
  o.home_dir = Or(base::UserHomeDir());
  o.downloads_dir = Or(base::UserDownloadsDir());
  if (const char* ex = std::getenv("LUMAREL_EXPORTS")) o.exports_dir = ex;
  if (const char* st = std::getenv("LUMAREL_SELFTEST")) o.selftest_path = st;
  o.font_check = [](const base::Context& ctx, const lumarel::ProjectFolder& f) { return lumarel::EnsureFonts(ctx, f); };
  return o;
}

App::App(AppOptions opt, Declarations) : opt_(std::move(opt)), log_(opt_.log_warnings) {
  std::tie(life_, end_) = base::Context::WithCancel(base::Context());
  registerOperations();
}

App::App(AppOptions opt) : App(std::move(opt), Declarations{}) {
  // The keychain, under the service "lumarel-by-ondrel".
  keys_ = std::make_shared<secure::Keychain>(opt_.keychain_backend ? opt_.keychain_backend : secure::SecretService());
  // The agent: providers, manager, keys, the saved choice; the providers'
  // instruction files reach the store below.
  agents_->Setup(opt_.agent_providers ? opt_.agent_providers() : DefaultProviders(opt_));
  // The effects cache; without its folder there is none, silently.
  if (std::string cache = cacheFolder(); !cache.empty()) {
    if (auto c = fx::NewCache(base::JoinPath(cache, "fx"))) fx_ = std::move(*c);
  }
  // The account client; it opens the system browser through the window.
  std::string base = opt_.api_base.empty() ? cloud::BaseFromEnv() : opt_.api_base;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  cloud_ = cloud::New(base, keys_, [this](const std::string& url) { return openBrowser(url); });
  // The self-updater reads its feed from the account service's address.
  updater_ = std::make_unique<update::Updater>(update::UpdaterOptions::FromEnvironment(base, cacheFolder()));
  // The store is made before the window runs, not in the start hook: a
  // page that calls early must find it, and "the Lumarel folder is not
  // available" must mean that the folder really cannot be made.
  makeStore();
  thumbs_ = std::make_unique<Thumbs>(ThumbServices{
      .preview = [this] { return preview(); },
      .emit = [this](const std::string& n, const base::OrderedJson& p) { emit(n, p); },
      .go = [this](std::function<void()> fn) { return Go(std::move(fn)); },
      .cache_folder = cacheFolder(),
  });
  files_ = std::make_unique<FilesHandler>(
      [this](const std::string& id) { return projects_->fileDir(id); }, fx_.get());
}

std::string App::TypeScript() {
  App declared(AppOptions{}, Declarations{});
  return TypeScriptBindings(declared.ops_, Events());
}

void App::registerOperations() {
  // Made before the store: its options need the agent's providers.
  const StoreSource stores = [this] { return store(); };
  const Emitter emitter = [this](const std::string& n, const base::OrderedJson& p) { emit(n, p); };
  const Spawner spawner = [this](std::function<void()> fn) { return Go(std::move(fn)); };
  const PreviewSource previews = [this] { return preview(); };
  const FilePicker pick = [this](const std::string& title, const std::vector<FileFilter>& filters) {
    return pickFiles(title, filters);
  };
  agents_ = std::make_unique<AgentOps>(AgentServices{
      .emit = emitter,
      .keychain = [this] { return keys_.get(); },
      .preview = previews,
      .project_dir = [this](const std::string& id) { return projectDir(id); },
      .config_folder = configFolder(),
  });
  agents_->Register(ops_);
  RegisterAccountOps([this] { return keys_.get(); }, [this] { return cloud_.get(); }, ops_);
  RegisterUpdateOps([this] { return updater(); }, ops_);
  RegisterSettingsOps({.cache_folder = cacheFolder(), .log_file = [] { return LogFile(); }}, ops_);
  exports_ = std::make_unique<ExportOps>(ExportServices{
      .project_dir = [this](const std::string& id) { return projectDir(id); },
      .preview = previews,
      .emit = emitter,
      .log = &log_,
      .exports_base = exportsBase(),
      .home_dir = opt_.home_dir,
  });
  exports_->Register(ops_);
  projects_ = std::make_unique<ProjectOps>(ProjectServices{
      .store = stores,
      .library = [this] { return library(); },
      .thumbs = [this] { return thumbs_.get(); },
      .own_writes = &own_,
      .design_written = [this](const std::string& id, const std::string& folder, const std::string& design,
                               bool own) { agents_->DesignWritten(id, folder, design, own); },
      .emit = emitter,
      .go = spawner,
      .log = &log_,
      .exports_base = exportsBase(),
      .cache_folder = cacheFolder(),
      .font_check = opt_.font_check,
      .font_retry_every = opt_.font_retry_every,
  });
  projects_->Register(ops_);
  designs_ = std::make_unique<DesignOps>(stores, own_, previews);
  designs_->Register(ops_);
  assets_ = std::make_unique<AssetOps>(stores, pick);
  assets_->Register(ops_);
  brands_ = std::make_unique<BrandOps>(BrandServices{
      .store = stores,
      .pick = pick,
      .ensure_fonts = [this](const base::Context& ctx, const std::string& id,
                             const lumarel::ProjectFolder& f) { projects_->ensureFonts(ctx, id, f); },
      .config_folder = configFolder(),
  });
  brands_->Register(ops_);
  photos_ = std::make_unique<PhotoOps>(stores, [this] { return cloud_.get(); });
  photos_->Register(ops_);
}

App::~App() {
  // The window may be gone already: what closes now sends nothing.
  ctx_.store(nullptr, std::memory_order_release);
  stopThreads();
  // calls_ (the last member) waits for every page call before anything
  // they use goes away.
}

std::string App::configFolder() const {
  return opt_.config_dir.empty() ? std::string() : base::JoinPath(opt_.config_dir, kAppFolder);
}

std::string App::exportsBase() const { return opt_.exports_dir.empty() ? opt_.downloads_dir : opt_.exports_dir; }

std::string App::cacheFolder() const {
  return opt_.cache_dir.empty() ? std::string() : base::JoinPath(opt_.cache_dir, kAppFolder);
}

std::string App::webviewDataDir() const {
  std::string c = configFolder();
  return c.empty() ? c : base::JoinPath(c, "webview");
}

std::string App::webviewCacheDir() const {
  std::string c = cacheFolder();
  return c.empty() ? c : base::JoinPath(c, "webview");
}

void App::makeStore() {
  std::string folder = configFolder();
  if (folder.empty()) {
    // No fallback into a shared temporary folder: another user could own it.
    log_.Error(std::string("lumarel folder: ") + std::string(kNoFolder));
    return;
  }
  // The application's folder holds one person's choices: 0700.
  if (auto made = base::MkdirAll(folder, 0700); !made) {
    log_.Error("lumarel folder: " + made.error().Text());
    return;
  }
  lumarel::StoreOptions so;
  so.root = base::JoinPath(folder, "projects");
  // Every project gets each provider's instruction files, which stay out
  // of sealed project files, and its brief lists the built-in reference
  // posters by name.
  so.agent = StoreAgentOptions(agents_->Providers(), mcp::RefsList);
  so.warn = [this](const base::Error& e) { log_.Warning(e.Text()); };
  auto store = lumarel::Store::New(std::move(so));
  if (!store) {
    log_.Error("lumarel folder: " + store.error().Text());
    return;
  }
  store_ = std::move(*store);
}

lumarel::Library* App::library() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lib_.get();
}

void App::startup(Shell& shell) {
  if (started_.exchange(true)) return;
  // Published first: everything below may emit or open a dialog.
  ctx_.store(&shell, std::memory_order_release);
  ConnectAgent();
  openLibrary();
  // An older version's references cache; errors do not matter.
  if (std::string cache = cacheFolder(); !cache.empty()) {
    (void)base::RemoveAll(base::JoinPath(cache, "references"));
  }
  startPreview();
  updater_->Start(life_, {.emit = [this](const std::string& n, const base::OrderedJson& p) { emit(n, p); },
                          .save_changes =
                              [this] {
                                if (lumarel::Library* lib = library()) (void)lib->SaveChanges();
                              },
                          .quit =
                              [this] {
                                if (Shell* s = ctx_.load(std::memory_order_acquire)) s->Quit();
                              }});
  if (!opt_.selftest_path.empty() && !life_.Done()) selftest_ = std::thread([this] { selfTest(); });
}

void App::ConnectAgent() {
  std::call_once(warm_once_, [this] { warmAgent(); });
}

void App::warmAgent() {
  agent::Manager* m = agents_->manager();
  if (!m || life_.Done()) return;
  {
    std::lock_guard<std::mutex> lock(warm_mu_);
    warming_ = true;
  }
  warm_ = std::thread([this, m] {
    // The landing asks for the agent only once it knows the person is
    // signed in; so does this, with the same stored tokens.
    bool ran = false;
    if (keys_->LoadTokens()) {
      (void)m->Connect(life_);
      ran = true;
    }
    {
      std::lock_guard<std::mutex> lock(warm_mu_);
      warming_ = false;
      warm_ran_ = ran;
    }
    warm_cv_.notify_all();
  });
}

bool App::awaitWarmAgent() {
  std::unique_lock<std::mutex> lock(warm_mu_);
  warm_cv_.wait(lock, [this] { return !warming_; });
  // The first AgentStatus takes that connect's outcome, whether it came
  // while the connect ran or just after: the landing's question is never
  // answered with a second connect.
  return std::exchange(warm_ran_, false);
}

void App::openLibrary() {
  if (!store_) return;
  if (opt_.home_dir.empty()) {
    log_.Error("project library: the home folder is not available");
    return;
  }
  lumarel::LibraryOptions lo;
  lo.dir = base::JoinPath(opt_.home_dir, "Lumarel");
  auto lib = lumarel::Library::OpenLibrary(std::move(lo), *store_);
  if (!lib) {
    log_.Error("project library: " + lib.error().Text());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    lib_ = std::move(*lib);
  }
  if (!life_.Done()) library_loop_ = std::thread([this] { libraryLoop(); });
}

void App::libraryLoop() {
  lumarel::Library* lib = library();
  // The first sync runs here rather than in the start hook, so a slow
  // library does not hold up the rest of the start. The page may already
  // have listed the projects, so a change is announced like any other.
  auto first = lib->Sync();
  if (!first.ok()) log_.Error("project library: " + first.error->Text());
  if (first.value) emit("projects:changed", nullptr);
  while (base::RealClock().Sleep(life_, opt_.library_every)) {
    auto r = lib->Sync();
    if (r.value) emit("projects:changed", nullptr);
    if (auto saved = lib->SaveChanges(); !saved) log_.Warning("project library: " + saved.error().Text());
  }
}

void App::startPreview() {
  std::unique_ptr<render::Page> page = opt_.render_page ? opt_.render_page() : render::Embedded();
  if (!page) {
    log_.Warning(
        "agent previews are off: this build has no render page (run npm ci, then configure with "
        "-DLUMAREL_RENDER_PAGE=ON)");
    return;
  }
  page_ = std::move(page);
  PreviewOptions po;
  po.cache_folder = cacheFolder();
  // A computer without a browser gets a headless Chrome build at the
  // first render; the download shows no progress of its own.
  if (auto rt = runtimes::Default()) {
    po.ensure_browser = [rt = std::make_shared<runtimes::Runtimes>(std::move(*rt))](const base::Context& ctx) {
      return rt->EnsureChrome(ctx, [](const std::string&) {});
    };
  }
  // The page server serves the render page, the project files and the
  // live pages, and builds the render jobs of designs; the agent's tool
  // server is mounted on it and renders through the preview it belongs
  // to. Nothing is answered before Start, and the preview is published
  // only after.
  auto page_server = std::make_shared<pages::Server>(pages::Options{.fx = fx_});
  mcp::Deps deps;
  deps.render = [this](const base::Context& ctx, const render::Job& job) -> base::Result<render::Result> {
    Preview* p = preview();
    if (!p) return base::Fail(base::Error(render::ErrBrowserClosed));
    return p->Render(ctx, job);
  };
  deps.ask = [this](const base::Context& ctx, const std::string& intro,
                    const std::vector<mcp::Question>& qs) { return agents_->Ask(ctx, intro, qs); };
  deps.cutout = [this](const base::Context& ctx, const std::string& name, std::string_view image) {
    return cloud_->Cutout(ctx, name, image);
  };
  deps.photos = PhotoSourceFor(*cloud_, photos::KeysFromEnv());
  deps.fx = fx_;
  auto tools = mcp::Server::New(std::move(deps), {}, page_server);
  auto started = page_server->Start(page_.get());
  if (!started) {
    log_.Error("agent previews: " + started.error().Text());
    return;
  }
  // Poster frames may load this server's pages and no other local address.
  SetFrameOrigin(*started);
  preview_owned_ =
      std::make_unique<Preview>(std::move(po), std::make_unique<LocalServers>(page_server, std::move(tools)));
  preview_.store(preview_owned_.get(), std::memory_order_release);
}

std::string App::probeRender() {
  Preview* p = preview();
  if (!p) return "previews are off";
  render::Job job;
  job.html = "<html><body>ok<script>window.__lumarelReady = true</script></body></html>";
  job.width = 200;
  job.height = 100;
  auto r = p->Render(life_, job);
  if (!r) return "render failed: " + r.error().Text();
  return fmt::format("render ok: {} frame(s), {} bytes", r->frames.size(), r->frames.empty() ? 0 : r->frames[0].size());
}

void App::selfTest() {
  std::function<std::string()> probe = opt_.selftest_probe;
  if (!probe) probe = [this] { return probeRender(); };
  // The probe runs as a page call would, so that shutdown waits for it;
  // this thread only waits for its answer, at most the limit.
  bool running = calls_.Go([this, probe] {
    std::string line = probe();
    {
      std::lock_guard<std::mutex> lock(probe_mu_);
      probe_line_ = std::move(line);
    }
    probe_cv_.notify_all();
  });
  std::string line;
  {
    std::unique_lock<std::mutex> lock(probe_mu_);
    base::Result<void> waited = base::Fail(std::string(kClosing));
    if (running) {
      waited = base::WaitFor(base::Context::WithTimeout(life_, opt_.selftest_limit), probe_cv_, lock,
                             [&] { return probe_line_.has_value(); });
    }
    if (waited) {
      line = *probe_line_;
    } else if (life_.Done()) {
      return;  // the window closed first
    } else {
      line = "render failed: the self-test did not finish within " + base::FormatDuration(opt_.selftest_limit);
    }
  }
  // One line, replacing the file; a failed write changes nothing.
  (void)base::WriteFile(opt_.selftest_path, line + "\n", 0644);
  if (Shell* s = ctx_.load(std::memory_order_acquire)) s->Quit();
}

void App::stopThreads() {
  end_();
  if (updater_) updater_->Stop();
  if (thumbs_) thumbs_->Stop();
  if (library_loop_.joinable()) library_loop_.join();
  if (selftest_.joinable()) selftest_.join();
  if (warm_.joinable()) warm_.join();
}

bool App::shutdown() {
  {
    std::lock_guard<std::mutex> lock(shut_mu_);
    if (shut_) return *shut_;
  }
  // The window context ends: the library loop and the self-test stop.
  stopThreads();
  // Every changed project is sealed into the library.
  if (lumarel::Library* lib = library()) {
    if (auto saved = lib->SaveChanges(); !saved) log_.Error("project library: " + saved.error().Text());
  }
  projects_->stopWatch();
  agents_->Close();
  // The tool server and the browser.
  if (Preview* p = preview()) p->Close();
  // Calls still waiting on the account service (a sign-in waits minutes
  // for the browser) end now rather than hold up the exit.
  if (cloud_) cloud_->Close();
  calls_.Close();
  bool done = calls_.Wait(opt_.shutdown_grace);
  // A project made by a call that was still running at the first seal is
  // sealed now, not at the next start.
  if (lumarel::Library* lib = library()) {
    if (auto saved = lib->SaveChanges(); !saved) log_.Error("project library: " + saved.error().Text());
  }
  // The window goes after this; later events (a call past the grace time,
  // the agent's last status) are dropped.
  ctx_.store(nullptr, std::memory_order_release);
  std::lock_guard<std::mutex> lock(shut_mu_);
  shut_ = done;
  return done;
}

void App::Dispatch(std::string op, base::Json args, std::function<void(std::string reply)> done) {
  bool started = calls_.Go([this, op = std::move(op), args = std::move(args), done] {
    // An AgentStatus that comes while the connect begun at start runs
    // joins it: that connect's outcome is its answer, rather than
    // "checking" or a second connect.
    if (op == "AgentStatus" && awaitWarmAgent()) {
      done(EncodeReply(agent::ToJson(agents_->manager()->GetStatus())));
      return;
    }
    done(EncodeReply(ops_.Call(op, args)));
  });
  if (!started) done(EncodeReply(base::Fail(std::string(kClosing))));
}

void App::ServeFiles(const base::http::Request& req, base::http::Response& resp) {
  if (!files_) return NotFound(req, resp);
  files_->Serve(req, resp);
}

void App::emit(const std::string& name, const base::OrderedJson& payload) {
  if (base::HasPrefix(name, kRuntimePrefix)) {
    log_.Error("event " + name + ": reserved for the window");
    return;
  }
  Shell* s = ctx_.load(std::memory_order_acquire);
  if (!s) return;  // before the start hook: dropped
  auto text = base::Compact(payload);
  if (!text) {
    log_.Error("event " + name + ": " + text.error().Text());
    return;
  }
  s->Emit(name, std::move(*text));
}

base::Result<std::string> App::projectDir(const std::string& id) const {
  if (!store_) return base::Fail(std::string(kNoFolder));
  return store_->Path(id);
}

base::Result<lumarel::ProjectFolder> App::projectFolder(const std::string& id) const {
  if (!store_) return base::Fail(std::string(kNoFolder));
  return store_->OpenProject(id);
}

base::Result<void> App::openBrowser(const std::string& url) const {
  Shell* s = ctx_.load(std::memory_order_acquire);
  if (!s) return base::Fail(std::string(kNotReady));
  return s->OpenURL(url);
}

base::Result<std::vector<std::string>> App::pickFiles(const std::string& title,
                                                      const std::vector<FileFilter>& filters) const {
  Shell* s = ctx_.load(std::memory_order_acquire);
  if (!s) return base::Fail(std::string(kNotReady));
  return s->OpenFiles(title, filters);
}

}  // namespace app
