#pragma once
// Fresh folders in the system's temporary folder, for work that must not
// outlive the program (a paste being decoded, a browser's profile).
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Makes "<parent>/<prefix>-XXXXXX" (mkdtemp: new, mode 0700) and answers
// its path. An empty parent is $TMPDIR, or /tmp when that is unset or empty.
Result<std::string> MakeTempDir(std::string_view prefix, std::string parent = "");

// Owns one such folder: removed with everything in it when this goes.
class TempFolder {
 public:
  static Result<TempFolder> Make(std::string_view prefix, std::string parent = "");
  TempFolder(TempFolder&& o) noexcept;
  TempFolder& operator=(TempFolder&& o) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& Path() const { return path_; }
  // Gives the folder up: it is no longer removed.
  std::string Release();

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace base
