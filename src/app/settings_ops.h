#pragma once
// The settings page's Advanced operations: clearing the caches Lumarel
// can make again (project thumbnails and effect previews) and opening the
// program's log.
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/record.h"

namespace app {

class Registry;

inline constexpr std::string_view kNoCache = "the cache folder is not available";
inline constexpr std::string_view kNoLog = "Lumarel keeps no log on this computer";

// What ClearCache removed: thumbnail and effect-preview files, and their
// bytes in all.
struct CacheCleared {
  int64_t thumbnails = 0;
  int64_t previews = 0;
  int64_t bytes = 0;
};
constexpr auto RecordOf(const CacheCleared*) {
  return base::DeclareRecord<CacheCleared>("CacheCleared", base::Key("thumbnails", &CacheCleared::thumbnails),
                                           base::Key("previews", &CacheCleared::previews),
                                           base::Key("bytes", &CacheCleared::bytes));
}

// Entries used this recently are kept: a page may be reading the path it
// was just given.
inline constexpr int64_t kCacheInUse = 60'000'000'000;

// Removes the files below "<cache_folder>/thumbs" and "<cache_folder>/fx",
// never following a link (a link is taken away itself, counting no
// bytes) and never leaving those two folders; unfinished "*.tmp" files and
// files used or written within kCacheInUse of now_unix_nano stay. Nothing
// else in the cache folder (the web view's cache, the update folder) is
// touched. A missing folder has nothing to clear.
base::Result<CacheCleared> ClearCache(const std::string& cache_folder, int64_t now_unix_nano);

struct SettingsServices {
  // "<user cache>/LumarelByOndrel"; empty when unknown.
  std::string cache_folder;
  // The program's log file; "" when it keeps none.
  std::function<std::string()> log_file;
  // Opens a file with the desktop's application for it, without waiting.
  std::function<base::Result<void>(const std::string& path)> open_file;
};

// ClearCache() -> CacheCleared; OpenLog() opens the log file.
void RegisterSettingsOps(SettingsServices s, Registry& reg);

// The desktop's opener (xdg-open) on a file address, reaped on a thread
// of its own.
base::Result<void> OpenWithDesktop(const std::string& path);

}  // namespace app
