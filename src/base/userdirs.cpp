/*
 * Works out the user's folders from environment variables, with paths under $HOME as the default.
 * Config, cache and data share one helper, and the download folder is looked up in a file inside
 * the config folder. Nothing is cached or created here: each call reads the environment again.
 */
#include "base/userdirs.h"

#include <cstdlib>
#include <string_view>

#include "base/files.h"
#include "base/strings.h"

namespace base {
namespace {

// An empty variable looks the same as an unset one to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

Result<std::string> UserHomeDir() {
  std::string home = Env("HOME");
  if (home.empty()) return Fail(std::string("$HOME is not defined"));
  return home;
}

namespace {

// $<var> when set (it must be absolute), else $HOME/<under_home>.
Result<std::string> xdgDir(const char* var, std::string_view under_home) {
  std::string dir = Env(var);
  if (!dir.empty()) {
    // A relative value is an error and doesn't fall back to the default.
    if (!IsAbs(dir)) return Fail(fmt::format("path in ${} is relative", var));
    return dir;
  }
  auto home = UserHomeDir();
  if (!home) return Fail(fmt::format("neither ${} nor $HOME are defined", var));
  return JoinPath(*home, under_home);
}

}  // namespace

Result<std::string> UserConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

Result<std::string> UserCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

Result<std::string> UserDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

Result<std::string> UserDownloadsDir() {
  // Needed even if the file names an absolute folder, since both the $HOME expansion and the
  // default use it.
  auto home = UserHomeDir();
  if (!home) return Fail(home.error());
  // xdg-user-dirs keeps the folder in user-dirs.dirs as a shell assignment.
  if (auto cfg = UserConfigDir()) {
    // If the file can't be read, control falls through to the default without an error.
    if (auto text = ReadFileCapped(JoinPath(*cfg, "user-dirs.dirs"), 1 << 16)) {
      for (const auto& line : Split(*text, "\n")) {
        std::string_view l = TrimSpace(line);
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
        if (!HasPrefix(l, kKey)) continue;
        std::string_view v = l.substr(kKey.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        std::string out;
        // 5 is the length of "$HOME": with home /home/me, "$HOME/dl" gives /home/me/dl.
        if (HasPrefix(v, "$HOME")) out = *home + std::string(v.substr(5));
        else out = std::string(v);
        if (IsAbs(out) && out != *home) return CleanPath(out);
      }
    }
  }
  return JoinPath(*home, "Downloads");
}

}  // namespace base
