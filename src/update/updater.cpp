/*
 * Takes the application from its first update check to the start of an install. Start builds the
 * checker and a thread that checks on a schedule; checkUpdate serves both that thread and the page
 * and stores a good result in state_, and InstallUpdate works from a copy of that state. mu_ is
 * held just long enough to copy or replace shared values, so checks, downloads and hooks run
 * unlocked. life_mu_ orders Start against Stop, and a Stop that comes first turns Start into a
 * no-op.
 */
#include "update/updater.h"

#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include "base/userdirs.h"
#include "update/folder.h"
#include "update/install.h"

namespace update {

UpdaterOptions UpdaterOptions::FromEnvironment(std::string base, std::string app_cache) {
  UpdaterOptions o;
  if (const char* t = std::getenv("LUMAREL_UPDATE_TEST")) o.test = t;
  o.data_home = base::UserDataDir().value_or("");
  o.base = std::move(base);
  o.app_cache = std::move(app_cache);
  return o;
}

Updater::Updater(UpdaterOptions opt)
    : opt_(std::move(opt)), clock_(opt_.clock != nullptr ? opt_.clock : &base::RealClock()) {}

Updater::~Updater() { Stop(); }

// Sets started_ before the development-build test, so a Start that makes no checker still uses up
// the one start allowed. life_mu_ is taken before mu_ here; code that needs both has to keep that
// order.
void Updater::Start(const base::Context& window, UpdaterHooks hooks) {
  std::lock_guard life(life_mu_);
  if (started_ || stopped_) return;
  started_ = true;
  // A development build checks only when asked to; without a checker
  // nothing is ever fetched.
  if (opt_.version.ends_with("-dev") && opt_.test.empty()) return;
  CheckerOptions co;
  co.base = opt_.base;
  // The test value also applies to release builds: "1" keeps opt_.version, while "0.9.0" makes the
  // checker compare against 0.9.0.
  co.current = !opt_.test.empty() && opt_.test != "1" ? opt_.test : opt_.version;
  co.silent = FindLayout(programPath(), opt_.data_home).has_value();
  co.public_key = opt_.public_key;
  co.http = opt_.http;
  {
    std::lock_guard l(mu_);
    hooks_ = std::move(hooks);
    checker_ = std::make_shared<const Checker>(std::move(co));
  }
  auto [ctx, cancel] = base::Context::WithCancel(window);
  stop_ = cancel;
  thread_ = std::thread([this, ctx] {
    try {
      loop(ctx);
    } catch (...) {
      // Nothing may leave the thread; the page keeps the last state.
    }
  });
}

// Moves the thread out under the lock and joins it outside, so of two callers just one joins. It
// must not run on the loop's own thread, for instance from the emit hook, since a thread cannot
// join itself.
void Updater::Stop() {
  std::thread loop;
  {
    std::lock_guard life(life_mu_);
    stopped_ = true;
    if (stop_) stop_();
    loop = std::move(thread_);
  }
  if (loop.joinable()) loop.join();
}

void Updater::loop(base::Context ctx) {
  // The first check a little after the start, then on a ticker: a slow
  // check does not push the next one later.
  auto next = clock_->Now() + opt_.first_check;
  for (;;) {
    if (!clock_->Sleep(ctx, next - clock_->Now())) return;
    checkUpdate(ctx, true);
    // Skips slots that passed during a long check. With checks every 6 hours, one that starts at
    // 0:00 and takes 7 hours moves next to 6:00, which is past, and then to 12:00.
    do {
      next += opt_.every;
    } while (next <= clock_->Now());
  }
}

State Updater::checkUpdate(const base::Context& ctx, bool announce) {
  std::shared_ptr<const Checker> checker;
  {
    std::lock_guard l(mu_);
    checker = checker_;
  }
  if (!checker) {
    State s;
    s.current = opt_.version;
    return s;
  }
  auto got = checker->Check(ctx);
  // A failed check changes nothing, says nothing: the page keeps what it
  // has.
  if (!got) return UpdateState();
  if (auto folder = OpenFolder(opt_.app_cache)) got->failed = Pending(*folder, opt_.version);
  // Copied under the lock and called after it is released: mu_ is not recursive, so a hook that
  // called Version or UpdateState while it was held would deadlock.
  std::function<void(const std::string&, const base::OrderedJson&)> emit;
  {
    std::lock_guard l(mu_);
    state_ = *got;
    if (announce) emit = hooks_.emit;
  }
  if (got->available && emit) emit("update:state", ToJSON(*got));
  return *got;
}

VersionInfo Updater::Version() const {
  std::lock_guard l(mu_);
  return VersionInfo{opt_.version, std::string(kChannel), state_.available ? state_.version : ""};
}

State Updater::UpdateState() const {
  std::lock_guard l(mu_);
  return state_;
}

State Updater::CheckForUpdate() { return checkUpdate(base::Context(), false); }

base::Result<void> Updater::InstallUpdate() {
  std::shared_ptr<const Checker> checker;
  State state;
  UpdaterHooks hooks;
  {
    std::lock_guard l(mu_);
    if (busy_) return base::Fail(base::Error(std::string(kBusy)));
    busy_ = true;
    checker = checker_;
    state = state_;
    hooks = hooks_;
  }
  // Clears busy_ on each way out from here on. The busy return above comes before this guard
  // exists, so a refused second call leaves the first call's flag alone.
  struct Idle {
    Updater* u;
    ~Idle() {
      std::lock_guard l(u->mu_);
      u->busy_ = false;
    }
  } idle{this};

  if (!checker || !state.available) return base::Fail(base::Error(std::string(kNothingToInstall)));
  // A copy outside the install layout is refused before anything is
  // fetched for it.
  const std::string program = programPath();
  if (!FindLayout(program, opt_.data_home)) return base::Fail(base::Error(std::string(kCannotUpdate)));
  auto folder = OpenFolder(opt_.app_cache);
  if (!folder) return base::Fail(folder.error());

  auto file = checker->Download(base::Context(), state, *folder, [&](int64_t done, int64_t total) {
    if (hooks.emit) hooks.emit("update:progress", base::OrderedJson{{"done", done}, {"total", total}});
  });
  if (!file) return base::Fail(file.error());
  // Saving waits until the download has succeeded, and comes before Install and the quit below.
  if (hooks.save_changes) hooks.save_changes();
  if (auto r = Install(*file, program, opt_.pid != 0 ? opt_.pid : ::getpid(), opt_.data_home); !r) return base::Fail(r.error());
  // Unpacked: the archive has served its purpose.
  (void)folder->Remove(base::BaseName(file->path));
  (void)MarkPending(*folder, state.version);
  if (state.silent && hooks.quit) hooks.quit();
  return {};
}

std::string Updater::programPath() const {
  if (!opt_.program.empty()) return opt_.program;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  // The running file was replaced or removed.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace update
