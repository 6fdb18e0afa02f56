#include "agent/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/root.h"
#include "base/strings.h"
#include "base/unique_fd.h"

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
  auto at = root->OpenParent(place->rel);
  if (!at) return base::Fail(Refusal(at.error(), *place));
  // O_NOFOLLOW: a link at the last element is refused, never written
  // through. O_NONBLOCK: a planted pipe without a reader fails at once.
  base::UniqueFd fd(::openat(at->dir.Get(), at->name.c_str(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, base::kFileMode));
  if (!fd) {
    int e = errno;
    if (e == ELOOP) return base::Fail(Outside(place->abs));
    return base::Fail(base::SysError("open", place->abs, e));
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return base::Fail(base::SysError("stat", place->abs, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::SysError("open", place->abs, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  int fl = ::fcntl(fd.Get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return base::Fail(base::SysError("fcntl", place->abs, errno));
  // Emptied only once it is known to be a regular file of our own.
  if (::ftruncate(fd.Get(), 0) != 0) return base::Fail(base::SysError("truncate", place->abs, errno));
  while (!content.empty()) {
    ssize_t n = ::write(fd.Get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SysError("write", place->abs, errno));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd.Release()) != 0) return base::Fail(base::SysError("close", place->abs, errno));
  return {};
}

}  // namespace agent
