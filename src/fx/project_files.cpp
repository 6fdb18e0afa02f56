#include "fx/project_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/files.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "base/strings.h"

namespace fx {
namespace {

// Reads with pread from offset 0, so a descriptor read before (or shared)
// gives the whole file again.
base::Result<std::string> ReadFd(int fd, const std::string& path, uint64_t max_bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return base::Fail(base::SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::SysError("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (uint64_t(st.st_size) > max_bytes) return base::Fail(path + ": file too large");
  std::string out;
  out.resize(size_t(st.st_size));
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() >= max_bytes) break;
      out.resize(std::min<uint64_t>(max_bytes, out.size() + 65536));  // the file grew while we read
    }
    ssize_t n = base::RetryEintr([&] { return ::pread(fd, out.data() + have, out.size() - have, off_t(have)); });
    if (n < 0) return base::Fail(base::SysError("read", path, errno));
    if (n == 0) break;
    have += size_t(n);
  }
  out.resize(have);
  return out;
}

// The name as a clean path below the root, or empty when it is refused.
// A leading "/" lands below the root and "a/../b" means "b", as a join
// would have it; what climbs out, or holds a backslash, colon or NUL byte,
// is refused (the root refuses hidden elements and links itself).
std::string Confine(std::string_view name) {
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return "";
  // Joined under a stand-in root and cleaned: anything that no longer
  // starts with it climbed out.
  std::string joined = base::CleanPath("/r/" + std::string(name));
  if (!base::HasPrefix(joined, "/r/")) return "";
  return joined.substr(3);
}

}  // namespace

base::Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return base::Fail(base::SysError("open", path, errno));
  return ReadFd(fd.Get(), path, max_bytes);
}

base::Result<std::string> ReadOpenFile(int fd, const std::string& shown, uint64_t max_bytes) {
  return ReadFd(fd, shown, max_bytes);
}

base::Result<std::string> ReadFileBeside(const std::string& path, uint64_t max_bytes) {
  auto dir = base::Root::Open(base::Dir(path));
  if (!dir) return base::Fail(dir.error());
  return dir->ReadFile(base::BaseName(path), max_bytes);
}

std::string FindProjectRoot(const std::string& photo_path) {
  std::string path = photo_path;
  if (!base::IsAbs(path)) {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) path = base::JoinPath(cwd, path);
  }
  const std::string own = base::Dir(base::CleanPath(path));
  for (std::string dir = own;;) {
    struct stat st;
    if (lstat(base::JoinPath(dir, "lumarel.json").c_str(), &st) == 0) return dir;
    std::string up = base::Dir(dir);
    if (up == dir) return own;
    dir = up;
  }
}

namespace {

bool Hidden(std::string_view rel) {
  for (const std::string& el : base::Split(rel, "/"))
    if (el.starts_with('.')) return true;
  return false;
}

// Reads a confined name beneath root. Errors name the file as given: the
// root's own path never reaches a page.
base::Result<std::string> ReadBeneath(const base::Root* root, std::string_view name) {
  auto outside = [&] { return base::Fail(fmt::format("{} is outside the project", name)); };
  std::string rel = Confine(name);
  if (rel.empty() || Hidden(rel)) return outside();
  if (!root) return base::Fail(fmt::format("{}: the project folder cannot be read", name));
  auto bytes = root->ReadFile(rel, kMaxFileBytes);
  if (bytes) return bytes;
  // A link, a hidden element, a folder or a pipe: not a project file.
  if (base::Is(bytes.error(), base::ErrPathRefused)) return outside();
  if (int e = bytes.error().Errno()) return base::Fail(base::SysError("open", name, e));
  if (base::HasSuffix(bytes.error().Text(), "file too large")) {
    return base::Fail(fmt::format("{}: file too large", name));
  }
  return base::Fail(fmt::format("{}: could not be read", name));
}

}  // namespace

FileReader ProjectFiles(const std::string& root) {
  base::RootOptions opt;
  opt.refuse_hidden = true;
  auto opened = base::Root::Open(root, opt);
  auto shared = opened ? std::make_shared<const base::Root>(std::move(*opened)) : nullptr;
  return [shared](std::string_view name) { return ReadBeneath(shared.get(), name); };
}

FileReader ProjectFiles(const base::Root& root) {
  return [&root](std::string_view name) { return ReadBeneath(&root, name); };
}

FileReader projectFiles(const std::string& photo_path) { return ProjectFiles(FindProjectRoot(photo_path)); }

}  // namespace fx
