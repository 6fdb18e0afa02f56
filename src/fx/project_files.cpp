#include "fx/project_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/strings.h"

namespace fx {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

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
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SysError("read", path, errno));
    }
    if (n == 0) break;
    have += size_t(n);
  }
  out.resize(have);
  return out;
}

// openat2 below the root with no link anywhere on the way; kernels before
// 5.6 walk the elements one by one with O_NOFOLLOW instead.
int OpenBeneath(int root, const std::string& rel) {
  struct open_how how = {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = int(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof(how)));
  if (fd >= 0 || errno != ENOSYS) return fd;
  auto parts = base::Split(rel, "/");
  int dir = dup(root);
  if (dir < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    int next = openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(dir);
    if (next < 0) {
      errno = err == ENOTDIR ? ELOOP : err;
      return -1;
    }
    dir = next;
  }
  fd = openat(dir, parts.back().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

// The name as a clean path below the root, or empty when it is refused.
// A leading "/" lands below the root and "a/../b" means "b", as a join
// would have it; what climbs out, is hidden, or holds a backslash, colon or
// NUL byte is refused.
std::string Confine(std::string_view name) {
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return "";
  // Joined under a stand-in root and cleaned: anything that no longer
  // starts with it climbed out.
  std::string joined = base::CleanPath("/r/" + std::string(name));
  if (!base::HasPrefix(joined, "/r/")) return "";
  std::string rel = joined.substr(3);
  for (const std::string& part : base::Split(rel, "/"))
    if (part.empty() || part[0] == '.') return "";
  return rel;
}

}  // namespace

base::Result<std::string> ReadRegularFile(const std::string& path, bool follow, uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
  if (!fd.ok()) return base::Fail(base::SysError("open", path, errno));
  return ReadFd(fd.get(), path, max_bytes);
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

FileReader ProjectFiles(const std::string& root) {
  return [root](std::string_view name) -> base::Result<std::string> {
    auto outside = [&] { return base::Fail(fmt::format("{} is outside the project", name)); };
    std::string rel = Confine(name);
    if (rel.empty()) return outside();
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return base::Fail(base::SysError("open", root, errno));
    const std::string path = base::JoinPath(root, rel);
    Fd fd(OpenBeneath(dir.get(), rel));
    if (!fd.ok()) {
      // A link on the way, or a way out of the root.
      if (errno == ELOOP || errno == EXDEV) return outside();
      return base::Fail(base::SysError("open", path, errno));
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return base::Fail(base::SysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return outside();
    return ReadFd(fd.get(), path, kMaxFileBytes);
  };
}

FileReader projectFiles(const std::string& photo_path) { return ProjectFiles(FindProjectRoot(photo_path)); }

}  // namespace fx
