#pragma once
// The preview browser's process: where the executable is, how it is
// started, its process record, and the clean-up of what a run leaves
// behind: browsers and profile folders of runs that ended without closing
// them, and, on SIGTERM or SIGINT, those of this run.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace render {

// Every profile folder we create is named
// "lumarel-preview-<owner pid>-<owner start time>-XXXXXX" in the temporary
// folder, so a recorded pid can be told apart from a user's own browser
// that reused it, and a folder whose owner is gone can be found.
inline constexpr const char* kProfilePrefix = "lumarel-preview-";

// The candidates FindBrowser tries after $LUMAREL_BROWSER, in order.
std::vector<std::string> browserCandidates();

// The executable to start for a chosen browser path: a launcher found on the
// search path is resolved there, and Debian's shell-script launchers are
// replaced by the program they run (so the recorded pid is the browser's).
// A path that resolves nowhere is returned unchanged.
std::string resolveBrowser(const std::string& path);

// The command line of a browser start, without the program itself.
std::vector<std::string> browserFlags(bool software_gl, const std::string& profile_dir, bool as_root);

// Kills pid when it is a preview browser of ours: its command name holds
// "chrom" or "edge" and its command line carries one of our profile
// folders. Anything else is left alone.
void killTree(pid_t pid);

// When a process started (clock ticks since boot): with its pid it names
// one process for good. Nothing when there is no such process.
std::optional<long long> ProcessStartTime(pid_t pid);

// The folder profiles are made in: $TMPDIR when it is a folder, else /tmp.
std::string profileParent();

// Removes the profile folders in dir whose owning process is gone (its pid
// is free, or now belongs to a process started at another time), first
// killing any browser of ours still running on one. Folders of live owners,
// and anything not named like a profile, stay.
void CleanStaleProfiles(const std::string& dir);

// Ends every preview browser this process runs and removes their profile
// folders. For a program's own SIGTERM handling; safe from any thread.
void EndAllBrowsers();

// Makes SIGTERM and SIGINT end every preview browser and remove its profile
// before the process ends with that signal, as it would have. Signals the
// program already handles or ignores are left as they are (call
// EndAllBrowsers from that handling instead). Idempotent; the watcher is
// one thread that lives as long as the process.
void InstallSignalCleanup();

// A running browser: the process, its profile folder, the last bytes of its
// error output, and the two pipe ends of its DevTools connection. Stop may
// be called from any thread (EndAllBrowsers does); the rest belongs to the
// owner.
class BrowserProcess {
 public:
  static base::Result<std::unique_ptr<BrowserProcess>> Start(const std::string& exe, bool software_gl);
  ~BrowserProcess();

  pid_t Pid() const { return pid_; }
  const std::string& Profile() const { return profile_; }
  // Hands over our ends of its fd 3 and fd 4 (to_browser, from_browser);
  // the caller owns them from then on. Once only.
  std::pair<int, int> TakePipes();
  // The last lines the browser wrote to its error output.
  std::string LogTail() const;
  // Kills the process group, waits for every process of it to let go of
  // the profile, removes the profile. Idempotent.
  void Stop();

 private:
  BrowserProcess() = default;
  struct Log;

  pid_t pid_ = -1;
  std::string profile_;
  std::thread drain_;
  std::shared_ptr<Log> log_;
  std::mutex mu_;           // guards proc_ and stopped_; held through Stop
  base::Process proc_;
  bool stopped_ = false;
};

}  // namespace render
