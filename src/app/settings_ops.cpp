/*
 * Clears two cache folders and opens the log, as operations of the registry. ClearCache opens the
 * cache folder as a base::Root, then walks each subfolder through a Root of its own, adding up one
 * Freed by reference through the recursion. An entry that cannot be listed, examined or removed is
 * passed over, so the result tells what was really freed.
 */
#include "app/settings_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "app/registry.h"
#include "base/files.h"
#include "base/process.h"
#include "base/root.h"
#include "base/time.h"
#include "base/url.h"

namespace app {
namespace {

// Brings file times to the unit of now: 5 s and 20 ns give 5'000'000'020.
int64_t nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct Freed {
  int64_t files = 0;
  int64_t bytes = 0;
};

// Empties rel below root (files first, then the folders they leave empty);
// depth bounds a hostile tree.
void clearBelow(const base::Root& root, const std::string& rel, int64_t now, int depth, Freed& freed) {
  auto entries = root.List(rel);
  if (!entries) return;
  for (const auto& e : *entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    // Tested before is_dir, so that a link to a folder is removed as an entry and never descended
    // into.
    if (e.is_symlink) {
      (void)root.Remove(path);
      continue;
    }
    if (e.is_dir) {
      // Starting from 8, files up to eight folders down are reached; deeper folders stay, and so
      // do their parents, which are then not empty.
      if (depth > 0) {
        clearBelow(root, path, now, depth - 1, freed);
        (void)root.Remove(path);  // only when it is empty now
      }
      continue;
    }
    if (!e.is_regular || e.name.ends_with(".tmp")) continue;
    auto st = root.Stat(path);
    if (!st || !S_ISREG(st->st_mode)) continue;
    // The later time counts, as many mounts do not update access times on each read. A file
    // written an hour ago but read 5 s ago stays; at exactly 60 s it goes. A time in the future
    // gives a negative age and also stays.
    if (now - std::max(nanos(st->st_atim), nanos(st->st_mtim)) < kCacheInUse) continue;
    if (root.Remove(path)) {
      freed.files++;
      freed.bytes += st->st_size;
    }
  }
}

Freed clearFolder(const base::Root& cache, std::string_view name, int64_t now) {
  Freed freed;
  // A link in place of the folder is refused here, so never followed.
  if (auto dir = cache.OpenRoot(name)) clearBelow(*dir, "", now, 8, freed);
  return freed;
}

}  // namespace

base::Result<CacheCleared> ClearCache(const std::string& cache_folder, int64_t now_unix_nano) {
  if (cache_folder.empty()) return base::Fail(base::Error(std::string(kNoCache)));
  CacheCleared out;
  // Tested before opening, so a missing folder gives zeros instead of an open error.
  if (!base::Exists(cache_folder)) return out;
  auto cache = base::Root::Open(cache_folder);
  if (!cache) return base::Fail(cache.error());
  Freed thumbs = clearFolder(*cache, "thumbs", now_unix_nano);
  Freed fx = clearFolder(*cache, "fx", now_unix_nano);
  out.thumbnails = thumbs.files;
  out.previews = fx.files;
  out.bytes = thumbs.bytes + fx.bytes;
  return out;
}

base::Result<void> OpenWithDesktop(const std::string& path) {
  base::SpawnOptions o;
  o.argv = {"xdg-open", base::FileURI(path)};
  auto p = base::Process::Spawn(o);
  if (!p) return base::Fail(p.error());
  try {
    // Waiting in this thread would hold the caller until the opener ends; never waiting would
    // leave a zombie process.
    std::thread([proc = std::move(*p)]() mutable noexcept { (void)proc.Wait(); }).detach();
  } catch (...) {
    // No thread: the opener runs all the same.
  }
  return {};
}

void RegisterSettingsOps(SettingsServices s, Registry& reg) {
  reg.Add("ClearCache", {}, "CacheCleared", [folder = s.cache_folder]() -> base::Result<base::OrderedJson> {
    auto r = ClearCache(folder, base::NowUnixNano());
    if (!r) return base::Fail(r.error());
    return base::WriteRecord(*r);
  });
  reg.Add("OpenLog", {}, "void", [log = s.log_file, open = s.open_file]() -> base::Result<void> {
    // Asked at each call, so a log that appears after registration is found.
    const std::string file = log ? log() : std::string();
    if (file.empty() || !base::Exists(file)) return base::Fail(base::Error(std::string(kNoLog)));
    return open ? open(file) : OpenWithDesktop(file);
  });
}

}  // namespace app
