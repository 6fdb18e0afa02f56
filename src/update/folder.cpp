/*
 * Opens the per-user update folder and keeps the record of a started install in it. OpenFolder
 * checks owner and mode on the open descriptor, and the other functions work through the folder it
 * returns. MarkPending stores a version; Pending later compares it with the running one and either
 * answers it or clears the record.
 */
#include "update/folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json.h"
#include "semver/semver.h"

namespace update {

namespace {

constexpr const char* kPendingFile = "pending.json";
constexpr uint64_t kMaxPending = 64 << 10;

}  // namespace

base::Result<base::Root> OpenFolder(const std::string& app_cache) {
  if (app_cache.empty()) return base::Fail(base::Error("update folder: the cache folder is not known"));
  if (auto r = base::MkdirAll(app_cache); !r) return base::Fail(base::Wrapf(r.error(), "update folder"));
  auto cache = base::Root::Open(app_cache);
  if (!cache) return base::Fail(base::Wrapf(cache.error(), "update folder"));
  // An existing entry is fine here; if it is a link, OpenRoot below refuses it.
  if (auto r = cache->Mkdir("update", 0700); !r && r.error().Errno() != EEXIST) {
    return base::Fail(base::Wrapf(r.error(), "update folder"));
  }
  auto folder = cache->OpenRoot("update");
  if (!folder) return base::Fail(base::Wrapf(folder.error(), "update folder"));
  struct stat st{};
  // Asking the descriptor, not the path, ties the answer to the folder that is returned.
  if (::fstat(folder->Fd(), &st) != 0) return base::Fail(base::SysError("stat", folder->Path(), errno));
  if (st.st_uid != ::geteuid()) {
    return base::Fail(base::Errorf("update folder: {} belongs to another user", folder->Path()));
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder->Fd(), 0700) != 0) {
    return base::Fail(base::SysError("chmod", folder->Path(), errno));
  }
  return folder;
}

base::Result<void> MarkPending(const base::Root& folder, const std::string& version) {
  base::OrderedJson record = {{"version", version}};
  auto text = base::Pretty(record);
  if (!text) return base::Fail(text.error());
  return folder.WriteFileAtomic(kPendingFile, *text, 0644);
}

std::string Pending(const base::Root& folder, const std::string& current) {
  auto text = folder.ReadFile(kPendingFile, kMaxPending);
  if (!text) return "";
  std::string version;
  if (auto j = base::ParseJSON(*text); j && j->is_object()) {
    auto v = j->find("version");
    if (v != j->end() && v->is_string()) version = v->get<std::string>();
  }
  // Equal versions mean the install took effect, so the record goes.
  if (semver::Valid(version) && semver::Compare(current, version) < 0) return version;
  (void)folder.Remove(kPendingFile);
  return "";
}

}  // namespace update
