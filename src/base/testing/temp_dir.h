#pragma once
// For tests only: a fresh folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp,
// or the given parent), removed with everything in it when the TempDir goes
// away.
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/temp_folder.h"

namespace base {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "lumarel", std::string parent = "") {
    auto made = MakeTempDir(prefix, std::move(parent));
    if (!made) {
      ADD_FAILURE() << made.error().Text();
      return;
    }
    path_ = std::move(*made);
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
