#pragma once
// For tests only: a fresh folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp,
// or the given parent), removed with everything in it when the TempDir goes
// away.
#include <stdlib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/files.h"

namespace base {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "lumarel", std::string parent = "") {
    if (parent.empty()) {
      const char* t = std::getenv("TMPDIR");
      parent = t != nullptr && *t != '\0' ? t : "/tmp";
    }
    std::string tmpl = parent + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << tmpl << ": " << ErrnoText(errno);
      return;
    }
    path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) (void)RemoveAll(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return JoinPath(path_, rel); }

 private:
  std::string path_;
};

}  // namespace base
