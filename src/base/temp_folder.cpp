/*
 * Makes uniquely named folders and ties each TempFolder to one, deleting the tree when the object
 * goes. An empty path_ means nothing is owned: moving from an object or calling Release leaves it
 * so, which keeps a folder from being removed twice.
 */
#include "base/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/files.h"

namespace base {

Result<std::string> MakeTempDir(std::string_view prefix, std::string parent) {
  if (parent.empty()) {
    const char* t = std::getenv("TMPDIR");
    parent = t != nullptr && *t != '\0' ? t : "/tmp";
  }
  std::string tmpl = JoinPath(parent, std::string(prefix) + "-XXXXXX");
  // mkdtemp would stop reading at an embedded NUL and make a folder of another name.
  if (tmpl.find('\0') != std::string::npos) return Fail(SysError("mkdtemp", tmpl.substr(0, tmpl.find('\0')), EINVAL));
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(SysError("mkdtemp", tmpl, errno));
  return tmpl;
}

Result<TempFolder> TempFolder::Make(std::string_view prefix, std::string parent) {
  auto made = MakeTempDir(prefix, std::move(parent));
  if (!made) return Fail(made.error());
  return TempFolder(std::move(*made));
}

TempFolder::TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& o) noexcept {
  if (this != &o) {
    // The folder held so far is removed before its path is overwritten, or nothing would remove
    // it.
    if (!path_.empty()) (void)RemoveAll(path_);
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

TempFolder::~TempFolder() {
  if (!path_.empty()) (void)RemoveAll(path_);
}

std::string TempFolder::Release() { return std::exchange(path_, {}); }

}  // namespace base
