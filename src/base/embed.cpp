/*
 * Looks files up in a table that must be sorted by path, since Find searches it by halves; List
 * scans it whole and keeps its order.
 */
#include "base/embed.h"

#include <algorithm>

namespace base {

std::optional<std::string_view> EmbeddedFS::Find(std::string_view path) const {
  const EmbeddedFile* end = files_ + count_;
  const EmbeddedFile* it =
      std::lower_bound(files_, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not below the wanted one, which may be another file.
  if (it == end || it->path != path) return std::nullopt;
  return it->data;
}

std::vector<EmbeddedFile> EmbeddedFS::List(std::string_view prefix) const {
  std::vector<EmbeddedFile> out;
  for (size_t i = 0; i < count_; i++) {
    if (files_[i].path.substr(0, prefix.size()) == prefix) out.push_back(files_[i]);
  }
  return out;
}

}  // namespace base
