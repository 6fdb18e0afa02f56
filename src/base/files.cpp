#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/crypto.h"

namespace base {
namespace {

bool HasNul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

Error NulError(std::string_view op, std::string_view path) {
  return Error(fmt::format("{} {}: invalid argument", op, std::string(path.substr(0, path.find('\0')))))
      .WithErrno(EINVAL);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Ok() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int Renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

// Streams one regular file (already opened) into a new file at dst.
Result<void> CopyFd(int in, const std::string& src, const std::string& dst, unsigned mode) {
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!out.Ok()) return Fail(SysError("open", dst, errno));
  bool fallback = false;
  while (!fallback) {
    ssize_t n = ::copy_file_range(in, nullptr, out.Get(), nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        fallback = true;
        break;
      }
      return Fail(SysError("copy", src, errno));
    }
  }
  if (fallback) {
    std::string buf(1 << 20, '\0');
    while (true) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("read", src, errno));
      }
      if (n == 0) break;
      auto w = WriteAll(out.Get(), std::string_view(buf.data(), static_cast<size_t>(n)), dst);
      if (!w) return w;
    }
  }
  if (::close(out.Release()) != 0) return Fail(SysError("close", dst, errno));
  return {};
}

Result<void> CopyTree(const std::string& src, const std::string& dst) {
  auto entries = ListDir(src);
  if (!entries) return Fail(entries.error());
  for (const auto& e : *entries) {
    std::string s = JoinPath(src, e.name), d = JoinPath(dst, e.name);
    if (e.is_symlink) continue;  // never copy what a link points at
    if (e.is_dir) {
      if (::mkdir(d.c_str(), kDirMode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", d, errno));
      auto r = CopyTree(s, d);
      if (!r) return r;
    } else if (e.is_regular) {
      Fd in(::open(s.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!in.Ok()) return Fail(SysError("open", s, errno));
      auto r = CopyFd(in.Get(), s, d, kFileMode);
      if (!r) return r;
    }
  }
  return {};
}

// Removes the contents of the folder open as dirfd, never following links.
Result<void> RemoveContents(int dirfd, const std::string& path) {
  DIR* dir = ::fdopendir(::dup(dirfd));
  if (dir == nullptr) return Fail(SysError("opendir", path, errno));
  std::vector<std::string> names;
  while (dirent* de = ::readdir(dir)) {
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
  for (const auto& n : names) {
    if (::unlinkat(dirfd, n.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) return Fail(SysError("unlinkat", JoinPath(path, n), errno));
    Fd sub(::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.Ok()) {
      if (errno == ENOENT) continue;
      return Fail(SysError("open", JoinPath(path, n), errno));
    }
    auto r = RemoveContents(sub.Get(), JoinPath(path, n));
    if (!r) return r;
    if (::unlinkat(dirfd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(SysError("unlinkat", JoinPath(path, n), errno));
    }
  }
  return {};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return ReadFileCapped(path, UINT64_MAX); }

Result<std::string> ReadFileCapped(const std::string& path, uint64_t max_bytes) {
  if (HasNul(path)) return Fail(NulError("open", path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Ok()) return Fail(SysError("open", path, errno));
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SysError("read", path, EISDIR));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Fail(fmt::format("{}: file too large", path));
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > max_bytes) return Fail(fmt::format("{}: file too large", path));
  }
  return data;
}

Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  if (HasNul(path)) return Fail(NulError("open", path));
  // A link planted at the target must not redirect the write elsewhere.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.Ok()) return Fail(SysError("open", path, errno));
  auto w = WriteAll(fd.Get(), data, path);
  if (!w) return w;
  if (::close(fd.Release()) != 0) return Fail(SysError("close", path, errno));
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool sync) {
  if (HasNul(path)) return Fail(NulError("open", path));
  // "<name>.<random>.tmp": unique per writer, and still ends in ".tmp" so
  // the project watcher ignores it.
  std::string tmp = path + "." + Hex(RandomBytes(6)) + ".tmp";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.Ok()) return Fail(SysError("open", tmp, errno));
  auto fail = [&](Error e) -> Result<void> {
    fd.Reset();
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (::fchmod(fd.Get(), mode) != 0) return fail(SysError("chmod", tmp, errno));
  if (auto w = WriteAll(fd.Get(), data, tmp); !w) return fail(w.error());
  if (sync && ::fsync(fd.Get()) != 0) return fail(SysError("sync", tmp, errno));
  if (::close(fd.Release()) != 0) return fail(SysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(SysError("rename", path, errno));
  return {};
}

Result<void> MkdirAll(const std::string& path, unsigned mode) {
  if (HasNul(path)) return Fail(NulError("mkdir", path));
  if (path.empty()) return Fail(SysError("mkdir", path, ENOENT));
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "/" && parent != ".") {
    auto r = MkdirAll(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && IsDir(path)) return {};
    return Fail(SysError("mkdir", path, e));
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st{};
  return !HasNul(path) && ::stat(path.c_str(), &st) == 0;
}
bool IsDir(const std::string& path) {
  struct stat st{};
  return !HasNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsRegular(const std::string& path) {
  struct stat st{};
  return !HasNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsSymlink(const std::string& path) {
  struct stat st{};
  return !HasNul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  if (HasNul(path)) return Fail(NulError("open", path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Ok()) return Fail(SysError("open", path, errno));
  DIR* dir = ::fdopendir(fd.Release());
  if (dir == nullptr) return Fail(SysError("open", path, errno));
  std::vector<DirEntry> out;
  int dfd = ::dirfd(dir);
  while (dirent* de = ::readdir(dir)) {
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    DirEntry e;
    e.name = std::string(n);
    unsigned char t = de->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    e.is_dir = t == DT_DIR;
    e.is_symlink = t == DT_LNK;
    e.is_regular = t == DT_REG;
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<void> CopyDir(const std::string& src, const std::string& dst) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("copy", src));
  struct stat st{};
  if (::lstat(src.c_str(), &st) != 0) return Fail(SysError("lstat", src, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(SysError("copy", src, ENOTDIR));
  if (::mkdir(dst.c_str(), kDirMode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dst, errno));
  return CopyTree(src, dst);
}

Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("copy", src));
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Ok()) return Fail(SysError("open", src, errno));
  return CopyFd(in.Get(), src, dst, mode);
}

Result<void> MoveDir(const std::string& src, const std::string& dst) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("rename", src));
  int wait_ms = 50;
  while (true) {
    if (::rename(src.c_str(), dst.c_str()) == 0) return {};
    int e = errno;
    if (e == EXDEV) {
      // Another file system: copy, then remove the source.
      auto c = CopyDir(src, dst);
      if (!c) {
        RemoveAll(dst);
        return c;
      }
      return RemoveAll(src);
    }
    if ((e != EACCES && e != EPERM) || wait_ms > 2000) {
      return Fail(Error(fmt::format("rename {} {}: {}", src, dst, ErrnoText(e))).WithErrno(e));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    wait_ms *= 2;
  }
}

Result<void> RenameNoReplace(const std::string& src, const std::string& dst) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("rename", src));
  if (Renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    return Fail(Error(fmt::format("rename {} {}: {}", src, dst, ErrnoText(e))).WithErrno(e));
  }
  return {};
}

Result<void> RenameExchange(const std::string& a, const std::string& b) {
  if (HasNul(a) || HasNul(b)) return Fail(NulError("rename", a));
  if (Renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    int e = errno;
    return Fail(Error(fmt::format("exchange {} {}: {}", a, b, ErrnoText(e))).WithErrno(e));
  }
  return {};
}

Result<void> RemoveAll(const std::string& path) {
  if (HasNul(path)) return Fail(NulError("remove", path));
  if (path.empty()) return {};
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return Fail(SysError("unlink", path, errno));
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Ok()) {
    if (errno == ENOENT) return {};
    return Fail(SysError("open", path, errno));
  }
  auto r = RemoveContents(fd.Get(), path);
  if (!r) return r;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("rmdir", path, errno));
  return {};
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string Dir(std::string_view path) {
  size_t p = path.rfind('/');
  if (p == std::string_view::npos) return ".";
  if (p == 0) return "/";
  return CleanPath(path.substr(0, p));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t p = path.rfind('/');
  if (p != std::string_view::npos && path.size() > 1) path.remove_prefix(p + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; i--) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool abs = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(el);
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool ValidPathElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> SafeJoin(const std::string& root, std::string_view rel) {
  auto refuse = [&]() { return Fail(Error(fmt::format("{}: path is outside the folder", std::string(rel.substr(0, rel.find('\0')))))); };
  if (HasNul(rel) || HasNul(root) || IsAbs(rel) || rel.find('\\') != std::string_view::npos) return refuse();
  std::string clean = CleanPath(rel);
  if (clean == ".") return root;
  if (clean == ".." || clean.rfind("../", 0) == 0) return refuse();
  // No element on the way may be a symbolic link.
  std::string cur = root;
  size_t i = 0;
  while (i < clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    cur = JoinPath(cur, std::string_view(clean).substr(i, j - i));
    struct stat st{};
    if (::lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse();
    i = j + 1;
  }
  return cur;
}

}  // namespace base
