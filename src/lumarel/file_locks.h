#pragma once
// One in-process lock per file for the store's read-change-write of files
// that several threads rewrite (scene.json, board.json): the page's edits,
// component sync and hand edits of one file wait for each other instead of
// the later write dropping the earlier change. Writers outside the process
// (the agent) are not coordinated.
#include <memory>
#include <string>

namespace lumarel {

class FileLock {
 public:
  // Blocks until no other FileLock of the same file is held. Two spellings
  // of one path (relative, through a link to the folder) share the lock.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  struct Entry;

 private:
  std::string key_;
  Entry* entry_;
};

}  // namespace lumarel
