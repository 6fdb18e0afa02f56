#include "agent/fs.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"
#include "base/root.h"
#include "base/strings.h"

namespace agent {

namespace {

base::Error Outside(std::string_view cleaned) {
  return base::Error(fmt::format("{} is outside the project folder", cleaned));
}

// The checked path and its place below the folder ("" for the folder).
struct Place {
  std::string abs;
  std::string rel;
};

base::Result<Place> Resolve(std::string_view folder, std::string_view path) {
  auto abs = InsideProject(folder, path);
  if (!abs) return base::Fail(abs.error());
  std::string root = base::CleanPath(folder);
  std::string rel = *abs == root ? "" : root == "." ? *abs : abs->substr(root == "/" ? 1 : root.size() + 1);
  return Place{*abs, rel};
}

// A path the folder's descriptor refused to follow leads through a link,
// which may go anywhere: it is refused as outside, in the words the agent
// knows. Other failures are the file system's.
base::Error Refusal(const base::Error& e, const Place& p) {
  if (base::Is(e, base::ErrPathRefused)) {
    if (e.Errno() == ELOOP || e.Errno() == EXDEV) return Outside(p.abs);
    if (e.Errno() == EISDIR) return base::SysError("read", p.abs, EISDIR);
  }
  return e;
}

}  // namespace

base::Result<std::string> InsideProject(std::string_view folder, std::string_view path) {
  std::string root = base::CleanPath(folder);
  std::string p = base::CleanPath(base::IsAbs(path) ? std::string(path) : base::JoinPath(folder, path));
  bool inside;
  if (base::IsAbs(root) != base::IsAbs(p)) {
    inside = false;  // no relative path leads from one to the other
  } else if (root == ".") {
    inside = p != ".." && !base::HasPrefix(p, "../");
  } else {
    inside = p == root || root == "/" || base::HasPrefix(p, root + "/");
  }
  if (!inside) return base::Fail(Outside(p));
  return p;
}

base::Result<std::string> ReadTextFile(const std::string& folder, std::string_view path, std::optional<int64_t> line,
                                       std::optional<int64_t> limit) {
  auto place = Resolve(folder, path);
  if (!place) return base::Fail(place.error());
  auto root = base::Root::Open(folder);
  if (!root) return base::Fail(root.error());
  auto text = root->ReadFile(place->rel, kMaxReadBytes);
  if (!text) return base::Fail(Refusal(text.error(), *place));
  if (!line && !limit) return std::move(*text);
  std::vector<std::string> lines = base::Split(*text, "\n");
  size_t first = line && *line > 1 ? static_cast<size_t>(*line - 1) : 0;
  if (first >= lines.size()) return std::string();
  size_t end = lines.size();
  if (limit && *limit > 0 && static_cast<uint64_t>(*limit) < end - first) end = first + static_cast<size_t>(*limit);
  std::string out;
  for (size_t i = first; i < end; ++i) {
    if (i > first) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

base::Result<void> WriteTextFile(const std::string& folder, std::string_view path, std::string_view content) {
  auto place = Resolve(folder, path);
  if (!place) return base::Fail(place.error());
  auto root = base::Root::Open(folder);
  if (!root) return base::Fail(root.error());
  if (place->rel.empty()) return base::Fail(base::SysError("open", place->abs, EISDIR));
  std::string parent = base::Dir(place->rel);
  if (parent != ".") {
    if (auto r = root->MkdirAll(parent, base::kDirMode); !r) return base::Fail(Refusal(r.error(), *place));
  }
  // What is at the name decides the mode and whether it may be replaced:
  // a link is refused (never followed, never swapped for a file), so is
  // anything but a regular file.
  auto st = root->Stat(place->rel);
  unsigned mode = base::kFileMode;
  if (st) {
    if (S_ISLNK(st->st_mode)) return base::Fail(Outside(place->abs));
    if (S_ISDIR(st->st_mode)) return base::Fail(base::SysError("open", place->abs, EISDIR));
    if (!S_ISREG(st->st_mode)) return base::Fail(base::Error(fmt::format("open {}: not a regular file", place->abs)));
    mode = st->st_mode & 0777;
  } else if (st.error().Errno() != ENOENT) {
    return base::Fail(Refusal(st.error(), *place));
  }
  // A new file beside the old one, renamed over it: a failed write (a full
  // disk) leaves the old file whole, and a hard link at the name is
  // replaced rather than written through.
  if (auto w = root->WriteFileAtomic(place->rel, content, mode); !w) return base::Fail(Refusal(w.error(), *place));
  return {};
}

}  // namespace agent
