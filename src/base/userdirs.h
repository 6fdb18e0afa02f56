#pragma once
// The user's folders as the desktop defines them on Linux. There is never a
// fallback into a shared temporary folder.
#include <string>

#include "base/error.h"

namespace base {

// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
Result<std::string> UserConfigDir();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
Result<std::string> UserCacheDir();
// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
Result<std::string> UserDataDir();
// $HOME.
Result<std::string> UserHomeDir();
// XDG_DOWNLOAD_DIR from user-dirs.dirs when set, else $HOME/Downloads.
Result<std::string> UserDownloadsDir();

}  // namespace base
