#pragma once
// The preview browser's process: where the executable is, how it is
// started, its process record and the clean-up of browsers that a crashed
// earlier run left behind.
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace render {

// Every profile folder we create starts with this name, so a recorded pid
// can be told apart from a user's own browser that reused it.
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

// A running browser: the process, its profile folder, the last bytes of its
// error output, and the two pipe ends of its DevTools connection.
class BrowserProcess {
 public:
  static base::Result<std::unique_ptr<BrowserProcess>> Start(const std::string& exe, bool software_gl);
  ~BrowserProcess();

  pid_t Pid() const { return proc_.Pid(); }
  // Hands over our ends of its fd 3 and fd 4 (to_browser, from_browser);
  // the caller owns them from then on. Once only.
  std::pair<int, int> TakePipes();
  // The last lines the browser wrote to its error output.
  std::string LogTail() const;
  // Kills the process group, waits, removes the profile. Idempotent.
  void Stop();

 private:
  BrowserProcess() = default;
  base::Process proc_;
  std::string profile_;
  std::thread drain_;
  struct Log;
  std::shared_ptr<Log> log_;
  bool stopped_ = false;
};

}  // namespace render
