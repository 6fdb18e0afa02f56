#pragma once
// The application's self-update: the background loop that asks the feed
// (first after 5 seconds, then every 6 hours), the stored state the page
// reads, and the page's four operations. The desktop shell owns one
// Updater: it builds it with the program's settings, registers Version,
// UpdateState, CheckForUpdate and InstallUpdate as page operations calling
// the methods of the same names, starts the loop from its start hook with
// the window context and the hooks below, and stops it at shutdown.
//
// A development build (version ending "-dev") checks only when
// LUMAREL_UPDATE_TEST is set; a value other than "1" is then the version
// it compares against.
//
// Safe for concurrent use: one lock guards the checker, the stored state
// and the busy flag, held only to read or write them, never across the
// network. The loop runs on a thread the Updater owns and joins in Stop.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "update/build.h"
#include "update/checker.h"
#include "update/state.h"

namespace update {

inline constexpr std::string_view kBusy = "the update is already downloading";
inline constexpr std::string_view kNothingToInstall = "there is no update to install";

struct UpdaterOptions {
  std::string version = std::string(BuildVersion());
  // LUMAREL_UPDATE_TEST; empty when unset.
  std::string test;
  // The account service's address (the version feed's base).
  std::string base;
  // "<cache>/LumarelByOndrel": the update folder lives below it.
  std::string app_cache;
  // The user's data folder, where the install layout lives.
  std::string data_home;
  // The running program; empty: this process's own (/proc/self/exe).
  std::string program;
  // The process the new program waits for; 0: this one.
  pid_t pid = 0;
  // Raw 32-byte Ed25519 key that signs updates; the build's by default.
  std::string public_key = BuiltInKey();
  // Client settings for the feed and the download (tests give their own
  // trust roots here).
  base::http::ClientOptions http;
  // The loop's clock; the real one when null.
  base::Clock* clock = nullptr;
  std::chrono::nanoseconds first_check = std::chrono::seconds(5);
  std::chrono::nanoseconds every = std::chrono::hours(6);

  // version, test from LUMAREL_UPDATE_TEST, data_home from XDG_DATA_HOME
  // or ~/.local/share; the caller gives the base and the cache folder.
  static UpdaterOptions FromEnvironment(std::string base, std::string app_cache);
};

// What the Updater needs from the window; each may be empty.
struct UpdaterHooks {
  // Sends an event to the page ("update:state", "update:progress").
  std::function<void(const std::string& name, const base::OrderedJson& payload)> emit;
  // Seals every changed project before the program goes away.
  std::function<void()> save_changes;
  // Quits the application (its shutdown runs).
  std::function<void()> quit;
};

class Updater {
 public:
  explicit Updater(UpdaterOptions opt);
  ~Updater();  // Stop
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Makes the checker and starts the loop with the window context (its end
  // stops the loop) and the window's hooks; a development build without
  // LUMAREL_UPDATE_TEST makes neither. Once; later calls do nothing.
  void Start(const base::Context& window, UpdaterHooks hooks);
  // Ends the loop and joins it; a later Start does nothing. Idempotent.
  void Stop();

  // The page's operations.
  // {version, "beta", the stored state's version when one is available}.
  VersionInfo Version() const;
  // The stored state (all empty before the first good check).
  State UpdateState() const;
  // One check now; its state, or the stored one when it fails.
  State CheckForUpdate();
  // Downloads, checks and installs the stored update, then quits when the
  // install runs by itself.
  base::Result<void> InstallUpdate();

 private:
  void loop(base::Context ctx);
  State checkUpdate(const base::Context& ctx, bool announce);
  std::string programPath() const;

  UpdaterOptions opt_;
  base::Clock* clock_;

  mutable std::mutex mu_;
  std::shared_ptr<const Checker> checker_;  // guarded by mu_; made by Start
  State state_;                             // guarded by mu_
  bool busy_ = false;                       // guarded by mu_
  UpdaterHooks hooks_;                      // guarded by mu_; set by Start

  // Start and Stop, which may run on different threads.
  std::mutex life_mu_;
  bool started_ = false;                 // guarded by life_mu_
  bool stopped_ = false;                 // guarded by life_mu_
  base::Context::CancelFunc stop_;       // guarded by life_mu_
  std::thread thread_;                   // guarded by life_mu_
};

}  // namespace update
