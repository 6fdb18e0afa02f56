// lumarel-dev update: version comparison, the version feed, the download
// and install into the per-user layout, the relaunch wait and the pending
// record, as the application runs them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"
#include "base/files.h"
#include "base/userdirs.h"
#include "dev.h"
#include "semver/semver.h"
#include "update/checker.h"
#include "update/folder.h"
#include "update/install.h"
#include "update/relaunch.h"
#include "update/updater.h"

namespace {

// Drives the update library from the command line. The check, install and layout commands first
// gather one UpdaterOptions from flags, environment and defaults; check hands it to a Checker,
// install to an Updater, and layout uses it just to locate the install. The relaunch and pending
// commands need no such options, only the cache folder, and compare needs neither. Lines sent
// through Print are flushed one by one, so progress events reach a pipe while an install is still
// running.
void Print(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// A given --cache is used as it stands; otherwise the application's folder is appended to the
// user's cache folder. When the user's cache folder cannot be found the result is an empty string,
// not an error.
std::string AppCache(const dev::Call& c) {
  if (c.Has("--cache")) return c.Text("--cache");
  auto cache = base::UserCacheDir();
  return cache ? base::JoinPath(*cache, "LumarelByOndrel") : "";
}

// The updater's settings from the area's options, the environment and the
// build.
base::Result<update::UpdaterOptions> Options(const dev::Call& c) {
  std::string api = c.Has("--api") ? c.Text("--api") : "";
  // An empty --api counts as not given, so the environment variable still gets its turn. If both
  // are empty the command ends here, and that includes layout, which builds its options the same
  // way.
  if (api.empty()) {
    if (const char* env = std::getenv("LUMAREL_API")) api = env;
  }
  if (api.empty()) return base::Fail(base::Error("give the feed's service with --api URL or LUMAREL_API"));
  auto o = update::UpdaterOptions::FromEnvironment(api, AppCache(c));
  // Flags are applied after FromEnvironment, so they win over what it filled in, and an absent
  // flag leaves that value alone.
  if (c.Has("--version")) o.version = c.Text("--version");
  if (c.Has("--data-home")) o.data_home = c.Text("--data-home");
  if (c.Has("--program")) o.program = c.Text("--program");
  if (c.Has("--ca")) o.http.ca_file = c.Text("--ca");
  if (c.Has("--key")) {
    auto key = base::Unbase64(c.Text("--key"));
    // The size is checked after decoding: 32 bytes are 44 base64 characters with padding. Text
    // that does not decode, or a key of 31 bytes, stops the command before the updater is built.
    if (!key || key->size() != 32) return base::Fail(base::Error("--key wants the base64 of a raw 32-byte key"));
    o.public_key = *key;
  }
  // A check runs only when asked for; the loop never wakes.
  o.first_check = std::chrono::hours(24);
  return o;
}

// The program the layout is looked for around: --program, else the
// layout's own.
std::string ProgramOf(const update::UpdaterOptions& o) {
  // Nothing is checked on disk here; the built path may not exist, and FindLayout decides whether
  // a layout is there.
  if (!o.program.empty()) return o.program;
  return base::JoinPath(o.data_home, std::string(update::kLayoutFolder) + "/current/" + std::string(update::kProgram));
}

int Compare(const dev::Call& c) {
  Print(std::to_string(semver::Compare(c.Text("A"), c.Text("B"))));
  return 0;
}

// The feed's answer, or why there is none (the application keeps quiet
// about failed checks; this says what went wrong).
int Check(const dev::Call& c) {
  auto o = Options(c);
  if (!o) return dev::Fail(o.error());
  // The fields are copied one by one, so an option that should affect a check has to be set in
  // Options and copied here too.
  update::CheckerOptions co;
  co.base = o->base;
  co.current = o->version;
  // Only whether a layout was found matters here, so a missing one gives false and the check goes
  // on, while the layout command fails on it.
  co.silent = update::FindLayout(ProgramOf(*o), o->data_home).has_value();
  co.public_key = o->public_key;
  co.http = o->http;
  auto state = update::Checker(co).Check(base::Context());
  if (!state) return dev::Fail(state.error());
  return dev::PrintJSON(update::ToJSON(*state));
}

int Install(const dev::Call& c) {
  auto o = Options(c);
  if (!o) return dev::Fail(o.error());
  update::Updater u(*o);
  // Start hands over the callbacks before the check, so events from the check and the install can
  // be printed. The quit callback merely prints: this process ends by returning from the handler,
  // which is what the new program waits for.
  u.Start(base::Context(), {.emit =
                                [](const std::string& name, const base::OrderedJson& payload) {
                                  // A payload that cannot be turned into text prints as nothing,
                                  // so the event's name still shows.
                                  Print(name + " " + base::Compact(payload).value_or(""));
                                },
                            .quit = [] { Print("quit: the new version starts once this process has ended"); }});
  auto state = u.CheckForUpdate();
  // Only the available flag decides, so this message does not tell a failed check from a feed with
  // nothing newer; the check command reports the error itself. InstallUpdate takes no version and
  // so depends on the check made just before it.
  if (!state.available) return dev::Fail("there is no update to install (current " + state.current + ")");
  if (auto r = u.InstallUpdate(); !r) return dev::Fail(r.error());
  Print("installed " + state.version);
  return 0;
}

int Layout(const dev::Call& c) {
  auto o = Options(c);
  if (!o) return dev::Fail(o.error());
  auto layout = update::FindLayout(ProgramOf(*o), o->data_home);
  // FindLayout gives no reason for a miss, so one fixed text covers them.
  if (!layout) return dev::Fail(std::string(update::kCannotUpdate));
  return dev::PrintJSON(base::OrderedJson{{"prefix", layout->prefix}, {"running", layout->running}});
}

int RelaunchAfter(const dev::Call& c) {
  // The cast cuts toward zero, so a limit of 1.9 ms would wait as 1 ms.
  const auto limit =
      c.Has("--limit") ? std::chrono::duration_cast<std::chrono::milliseconds>(c.Duration("--limit"))
                       : std::chrono::milliseconds(update::kRelaunchWait);
  // Running into the limit is an answer, not a failure: both outcomes return 0 and differ in the
  // printed text.
  bool ended = update::RelaunchAfter(static_cast<pid_t>(c.Int("PID")), AppCache(c), limit);
  Print(ended ? "ended" : "still running");
  return 0;
}

// Asking can change the record. With 1.4.0 on record, CURRENT 1.3.0 prints 1.4.0, but CURRENT
// 1.4.0 removes it, so a later call with 1.3.0 no longer finds it.
int Pending(const dev::Call& c) {
  auto folder = update::OpenFolder(AppCache(c));
  if (!folder) return dev::Fail(folder.error());
  Print(update::Pending(*folder, c.Text("CURRENT")));
  return 0;
}

// Opens the same folder as the pending command, so both need the same --cache to see one record.
int MarkPending(const dev::Call& c) {
  auto folder = update::OpenFolder(AppCache(c));
  if (!folder) return dev::Fail(folder.error());
  if (auto r = update::MarkPending(*folder, c.Text("VERSION")); !r) return dev::Fail(r.error());
  return 0;
}

}  // namespace

LUMAREL_DEV_AREA(
    {.name = "update",
     .options = {{.name = "--api", .meta = "URL", .help = "the account service of the feed (default: LUMAREL_API)"},
                 {.name = "--cache", .meta = "DIR", .help = "the application's cache folder (default: the user's)"},
                 {.name = "--data-home", .meta = "DIR", .help = "the data folder of the install layout"},
                 {.name = "--program", .meta = "PATH",
                  .help = "the running program (default: this one; for check and layout, the layout's)"},
                 {.name = "--version", .meta = "V", .help = "the version to compare against (default: the build's)"},
                 {.name = "--ca", .meta = "PEM", .help = "certificates to trust instead of the system's"},
                 {.name = "--key", .meta = "BASE64", .help = "the raw Ed25519 key that signs updates"}},
     .help = "Self-update on Linux."});
LUMAREL_DEV_COMMAND({.area = "update",
                     .name = "compare",
                     .args = {{.name = "A"}, {.name = "B"}},
                     .help = "Prints -1, 0 or 1 as version A is below, equal to or above B.",
                     .run = Compare});
LUMAREL_DEV_COMMAND(
    {.area = "update", .name = "check", .help = "Asks the feed once and prints the update state.", .run = Check});
LUMAREL_DEV_COMMAND({.area = "update",
                     .name = "install",
                     .help = "Checks, downloads, installs into the layout and starts the new program, which waits "
                             "for this process; prints progress events.",
                     .run = Install});
LUMAREL_DEV_COMMAND({.area = "update",
                     .name = "layout",
                     .help = "Prints the install layout around the program, or why it cannot update itself.",
                     .run = Layout});
// The minimum of 1 keeps out 0 and negative numbers, which POSIX calls such as kill take for
// process groups instead of a single process.
LUMAREL_DEV_COMMAND({.area = "update",
                     .name = "relaunch-after",
                     .args = {{.name = "--limit", .kind = dev::Kind::kDuration, .meta = "D",
                               .help = "the longest wait (default 60s)"},
                              {.name = "PID", .kind = dev::Kind::kInt, .min = 1}},
                     .help = "Waits for a process to end as a relaunched program does, logs one line to "
                             "update.log, prints whether it ended.",
                     .run = RelaunchAfter});
LUMAREL_DEV_COMMAND({.area = "update",
                     .name = "pending",
                     .args = {{.name = "CURRENT"}},
                     .help = "Prints the pending version when CURRENT is below it (else removes the record).",
                     .run = Pending});
LUMAREL_DEV_COMMAND({.area = "update",
                     .name = "mark-pending",
                     .args = {{.name = "VERSION"}},
                     .help = "Writes the pending record.",
                     .run = MarkPending});
