#pragma once
// A small layer over Linux inotify for the project watcher: one watch per
// folder (not recursive), events read in batches without waiting.
// Not for use outside lumarel. Not safe for concurrent use.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace lumarel {

struct FsEvent {
  int wd = -1;        // the watch; -1 for a queue overflow
  uint32_t mask = 0;  // IN_* bits
  std::string name;   // the entry in the watched folder; empty: the folder itself
};

class Inotify {
 public:
  // Folder changes that count: entries made, written, changed, removed or
  // moved in or out.
  static constexpr uint32_t kMask = 0x00000002 /*IN_MODIFY*/ | 0x00000004 /*IN_ATTRIB*/ |
                                    0x00000008 /*IN_CLOSE_WRITE*/ | 0x00000040 /*IN_MOVED_FROM*/ |
                                    0x00000080 /*IN_MOVED_TO*/ | 0x00000100 /*IN_CREATE*/ |
                                    0x00000200 /*IN_DELETE*/;

  static base::Result<Inotify> Open();

  int Fd() const { return fd_.Get(); }
  // Watches the folder open as dirfd: the descriptor pins the folder that
  // was checked, so no path is resolved again (path names it in errors).
  // Watching a folder twice gives its one watch descriptor.
  base::Result<int> Add(int dirfd, const std::string& path);
  void Remove(int wd);
  // Every event queued now; none when nothing is.
  base::Result<std::vector<FsEvent>> ReadQueued();

 private:
  explicit Inotify(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace lumarel
