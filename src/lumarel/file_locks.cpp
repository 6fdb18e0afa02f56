#include "lumarel/file_locks.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/files.h"

namespace lumarel {

struct FileLock::Entry {
  std::mutex mu;
  int users = 0;  // guarded by the table's mutex
};

namespace {

struct Table {
  std::mutex mu;
  std::map<std::string, FileLock::Entry> entries;
};

Table& table() {
  static Table* t = new Table();  // never destroyed: threads may outlive statics
  return *t;
}

// The file is replaced by rename on every write, so its own inode changes;
// its folder's identity and the file's name do not.
std::string lockKey(const std::string& path) {
  std::string dir = base::Dir(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + base::BaseName(path);
  }
  return "path:" + base::CleanPath(path);
}

}  // namespace

FileLock::FileLock(const std::string& path) : key_(lockKey(path)) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> g(t.mu);
    entry_ = &t.entries[key_];  // std::map nodes keep their address
    ++entry_->users;
  }
  entry_->mu.lock();
}

FileLock::~FileLock() {
  entry_->mu.unlock();
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (--entry_->users == 0) t.entries.erase(key_);
}

}  // namespace lumarel
