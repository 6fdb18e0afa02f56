/*
 * Reads, writes, copies, moves and removes files and folders through Linux system calls, and works
 * on path strings. Failed calls come back as Error values that keep their errno, since code here
 * branches on it, for example to take EXDEV as the cue to copy. Atomic writes go to a temporary
 * beside the target, which a rename then puts in place. Copying and removing folder trees are both
 * visitors run by WalkDirAt, which reaches entries through open folder descriptors and does not
 * follow links. MoveDir tries a rename first and falls back on CopyDir followed by RemoveAll.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/files_internal.h"
#include "base/unique_fd.h"

namespace base {
namespace internal {

// c_str() ends at the first zero byte, so a path holding one would name another file to the
// kernel.
bool HasNul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

Error NulError(std::string_view op, std::string_view path) {
  return Error(fmt::format("{} {}: invalid argument", op, std::string(path.substr(0, path.find('\0')))))
      .WithErrno(EINVAL);
}

// Goes by system call number and so needs no libc wrapper; failure is still -1 with errno set.
int Renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

// name with prefix put before its last element.
std::string PrefixLast(const std::string& name, std::string_view prefix) {
  // With prefix "fx-", "a/b.png" becomes "a/fx-b.png"; without a slash the prefix goes to the very
  // front.
  size_t slash = name.rfind('/');
  size_t at = slash == std::string::npos ? 0 : slash + 1;
  return std::string(name).insert(at, prefix);
}

Result<std::string> WriteTempAt(int dirfd, const std::string& name, const std::string& path, std::string_view data,
                                unsigned mode, bool sync, std::string_view temp_prefix) {
  // "<name>.<random>.tmp": unique per writer, and still ends in ".tmp" so
  // the project watcher ignores it.
  const std::string suffix = "." + Hex(RandomBytes(6)) + ".tmp";
  // tmp is what the system calls get, relative to dirfd; shown is the same name built on path, for
  // errors. The temporary sits in the target's folder, so the later rename stays within one file
  // system.
  const std::string tmp = PrefixLast(name, temp_prefix) + suffix, shown = PrefixLast(path, temp_prefix) + suffix;
  UniqueFd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return Fail(SysError("open", shown, errno));
  // The argument is built before the body runs, so closing and unlinking cannot overwrite the
  // errno it carries.
  auto fail = [&](Error e) -> Result<std::string> {
    fd.Reset();
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return Fail(std::move(e));
  };
  // The umask may have cleared bits of mode at the open; fchmod sets it exactly.
  if (::fchmod(fd.Get(), mode) != 0) return fail(SysError("chmod", shown, errno));
  if (auto w = WriteAll(fd.Get(), data, shown); !w) return fail(w.error());
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (sync && ::fsync(fd.Get()) != 0) return fail(SysError("sync", shown, errno));
  // Some file systems report a failed write only at close, so this result counts too.
  if (!fd.Close()) return fail(SysError("close", shown, errno));
  return tmp;
}

Result<void> WriteAtomicAt(int dirfd, const std::string& name, const std::string& path, std::string_view data,
                           unsigned mode, bool sync, std::string_view temp_prefix) {
  auto tmp = WriteTempAt(dirfd, name, path, data, mode, sync, temp_prefix);
  if (!tmp) return Fail(tmp.error());
  // rename replaces a link at the target; it never writes through one.
  if (::renameat(dirfd, tmp->c_str(), dirfd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dirfd, tmp->c_str(), 0);
    return Fail(SysError("rename", path, e));
  }
  return {};
}

}  // namespace internal

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may take less than it was given: if 4 of 10 bytes go out, the next round starts at the
    // fifth.
    ssize_t n = RetryEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return Fail(SysError("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> ReadAll(int fd, const std::string& path, uint64_t max_bytes) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Fail(SysError("stat", path, errno));
  // Comes before the size test because a folder has a size of its own, which could exceed
  // max_bytes and give the wrong error.
  if (S_ISDIR(st.st_mode)) return Fail(SysError("read", path, EISDIR));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Fail(fmt::format("{}: file too large", path));
  std::string data;
  // Only a hint: pipes report size 0 and a file can grow meanwhile, so the loop goes on until read
  // answers 0.
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = RetryEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) return Fail(SysError("read", path, errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Checked per block, so data exceeds the cap by at most one buffer of 65536 bytes before the
    // call gives up.
    if (data.size() > max_bytes) return Fail(fmt::format("{}: file too large", path));
  }
  return data;
}

Result<size_t> ReadFull(int fd, void* buf, size_t n, const std::string& path) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  // A short read is not the end; only 0 is. With n 10 and reads of 4 and 3 bytes followed by 0,
  // the answer is 7.
  while (done < n) {
    ssize_t r = RetryEintr([&] { return ::read(fd, p + done, n - done); });
    if (r < 0) return Fail(SysError("read", path, errno));
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

Result<size_t> PreadFull(int fd, void* buf, size_t n, uint64_t off, const std::string& path) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = RetryEintr([&] { return ::pread(fd, p + done, n - done, static_cast<off_t>(off + done)); });
    if (r < 0) return Fail(SysError("read", path, errno));
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

namespace {

using internal::HasNul;
using internal::NulError;
using internal::Renameat2;

// Streams one regular file (already opened) into a new file `name` in the
// folder dstdir (a whole path with AT_FDCWD); dst names it in errors.
// `create` is O_TRUNC (replace a file of that name) or O_EXCL.
Result<void> CopyFd(int in, const std::string& src, int dstdir, const std::string& name, const std::string& dst,
                    unsigned mode, int create = O_TRUNC) {
  UniqueFd out(::openat(dstdir, name.c_str(), O_WRONLY | O_CREAT | create | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!out) return Fail(SysError("open", dst, errno));
  bool fallback = false;
  while (!fallback) {
    // Null offsets make the kernel use and advance both descriptors' positions, so each round, and
    // the fallback loop too, carries on where the last one stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out.Get(), nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // These codes mean that the kernel cannot copy between these two files itself, so plain
      // reads and writes take over; other codes end the copy.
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
  if (!out.Close()) return Fail(SysError("close", dst, errno));
  return {};
}

}  // namespace

Result<void> CopyDirAt(int srcfd, const std::string& src, int dstfd, const std::string& dst) {
  // The destination folder of each depth: a folder's contents are walked
  // right after the folder itself, so the innermost one is always on top.
  std::vector<UniqueFd> dirs;
  // Entries of depth 0 go into dstfd, those of depth 2 into dirs[1], the copy of their parent.
  auto dirAt = [&](int depth) { return depth == 0 ? dstfd : dirs[static_cast<size_t>(depth - 1)].Get(); };
  return WalkDirAt(srcfd, src, [&](const WalkEntry& e) -> Result<WalkNext> {
    std::string d = JoinPath(dst, e.rel);
    int parent = dirAt(e.depth);
    if (S_ISDIR(e.st.st_mode)) {
      // A folder that is already there is merged into. If the name belongs to a file or a link
      // instead, the openat below fails.
      if (::mkdirat(parent, e.name.c_str(), kDirMode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", d, errno));
      UniqueFd sub(::openat(parent, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return Fail(SysError("open", d, errno));
      // Closes the folders of a finished branch: after a and a/b, a folder c at depth 0 cuts the
      // stack to nothing and becomes its first element.
      dirs.resize(static_cast<size_t>(e.depth));
      dirs.push_back(std::move(sub));
      return WalkNext::kDescend;
    }
    if (S_ISREG(e.st.st_mode)) {
      UniqueFd in(::openat(e.dirfd, e.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!in) return Fail(SysError("open", e.path, errno));
      // New files are created with kFileMode, not with the mode of the source.
      if (auto r = CopyFd(in.Get(), e.path, parent, e.name, d, kFileMode); !r) return Fail(r.error());
    }
    return WalkNext::kSkip;  // never copy what a link points at
  });
}

// Removes the contents of the folder open as dirfd, never following links.
Result<void> internal::RemoveContents(int dirfd, const std::string& path) {
  return WalkDirAt(
      dirfd, path,
      [](const WalkEntry& e) -> Result<WalkNext> {
        // A folder can be removed only when empty, so it is emptied first and the second callback
        // removes it. An entry already gone (ENOENT) counts as removed.
        if (S_ISDIR(e.st.st_mode)) return WalkNext::kDescend;
        if (::unlinkat(e.dirfd, e.name.c_str(), 0) != 0 && errno != ENOENT) {
          return Fail(SysError("unlinkat", e.path, errno));
        }
        return WalkNext::kSkip;
      },
      [](const WalkEntry& e) -> Result<void> {
        if (::unlinkat(e.dirfd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          return Fail(SysError("unlinkat", e.path, errno));
        }
        return {};
      });
}

namespace {

// One level of WalkDirAt.
Result<void> WalkLevel(int dirfd, const std::string& top, const std::string& prefix, int depth,
                       const WalkVisit& visit, const WalkLeave& leave, const WalkOptions& opt) {
  const std::string here = prefix.empty() ? top : JoinPath(top, prefix);
  // Each level keeps a descriptor open and a stack frame in use, so the depth has to be bounded.
  // With skip_unreadable a deeper folder is passed over silently.
  if (depth >= kMaxWalkDepth) {
    if (opt.skip_unreadable) return {};
    return Fail(Errorf("{}: folders nested more than {} deep", here, kMaxWalkDepth));
  }
  // The whole listing is taken before the first visit, so a visitor may delete entries without
  // disturbing the reading of the folder.
  auto entries = ListDirAt(dirfd, here);
  if (!entries) {
    if (opt.skip_unreadable) return {};
    return Fail(entries.error());
  }
  for (const DirEntry& d : *entries) {
    const std::string rel = prefix.empty() ? d.name : prefix + "/" + d.name;
    const std::string path = JoinPath(top, rel);
    struct stat st{};
    if (::fstatat(dirfd, d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || opt.skip_unreadable) continue;
      return Fail(SysError("lstat", path, errno));
    }
    WalkEntry e{dirfd, d.name, rel, path, st, depth};
    auto next = visit(e);
    if (!next) return Fail(next.error());
    if (!S_ISDIR(st.st_mode) || *next != WalkNext::kDescend) continue;
    UniqueFd sub(::openat(dirfd, d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (errno == ENOENT || opt.skip_unreadable) continue;
      return Fail(SysError("open", path, errno));
    }
    if (auto r = WalkLevel(sub.Get(), top, rel, depth + 1, visit, leave, opt); !r) return r;
    // The child is closed before leave, which may remove it through the parent's dirfd. A folder
    // that could not be opened gets no leave call.
    sub.Reset();
    if (leave) {
      if (auto r = leave(e); !r) return r;
    }
  }
  return {};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return ReadFileCapped(path, UINT64_MAX); }

Result<std::string> ReadFileCapped(const std::string& path, uint64_t max_bytes) {
  if (HasNul(path)) return Fail(NulError("open", path));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  return ReadAll(fd.Get(), path, max_bytes);
}

// Truncates in place, so a failure midway leaves a partial file; a failed WriteFileAtomic leaves
// the old file as it was.
Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  if (HasNul(path)) return Fail(NulError("open", path));
  // A link planted at the target must not redirect the write elsewhere.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return Fail(SysError("open", path, errno));
  auto w = WriteAll(fd.Get(), data, path);
  if (!w) return w;
  if (!fd.Close()) return Fail(SysError("close", path, errno));
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool sync,
                             std::string_view temp_prefix) {
  // A slash in the prefix would put the temporary in another folder.
  if (HasNul(path) || HasNul(temp_prefix) || temp_prefix.find('/') != std::string_view::npos) {
    return Fail(NulError("open", path));
  }
  return internal::WriteAtomicAt(AT_FDCWD, path, path, data, mode, sync, temp_prefix);
}

Result<void> MkdirAll(const std::string& path, unsigned mode) {
  if (HasNul(path)) return Fail(NulError("mkdir", path));
  if (path.empty()) return Fail(SysError("mkdir", path, ENOENT));
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  // Makes missing parents first: "a/b/c" leads to "a", then "a/b". The recursion ends at "/", "."
  // or a folder that exists.
  std::string parent = Dir(path);
  if (parent != path && parent != "/" && parent != ".") {
    auto r = MkdirAll(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made it meanwhile, and for "a/b/" the parent step has just made
    // "a/b".
    if (e == EEXIST && IsDir(path)) return {};
    return Fail(SysError("mkdir", path, e));
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st{};
  // stat follows links, so a dangling link does not exist here; other stat failures also answer
  // false.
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  return ListDirAt(fd.Get(), path);
}

Result<std::vector<DirEntry>> ListDirAt(int dirfd, const std::string& path) {
  // fdopendir takes over the descriptor it is given and reads from its
  // position: open the folder again for a description of our own, so
  // listings of one descriptor from several threads never share a position.
  UniqueFd own(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return Fail(SysError("open", path, errno));
  DIR* dir = ::fdopendir(own.Get());
  if (dir == nullptr) return Fail(SysError("open", path, errno));
  // From here closedir owns the descriptor; keeping it in own as well would close it twice.
  own.Release();
  std::vector<DirEntry> out;
  int dfd = ::dirfd(dir);
  // readdir answers null both at the end and on failure, and only errno tells which, so it must be
  // 0 before the next call.
  errno = 0;
  while (dirent* de = ::readdir(dir)) {
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    DirEntry e;
    e.name = std::string(n);
    unsigned char t = de->d_type;
    // Some file systems give no type here. If fstatat fails as well, all three flags stay false.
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
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(SysError("readdirent", path, err));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<void> WalkDirAt(int dirfd, const std::string& path, const WalkVisit& visit, const WalkLeave& leave,
                       WalkOptions opt) {
  // The top folder itself is not visited; its entries have depth 0 and a rel of just their name.
  return WalkLevel(dirfd, path, "", 0, visit, leave, opt);
}

Result<void> CopyDir(const std::string& src, const std::string& dst) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("copy", src));
  struct stat st{};
  if (::lstat(src.c_str(), &st) != 0) return Fail(SysError("lstat", src, errno));
  // lstat does not follow, so a link to a folder is refused here with ENOTDIR.
  if (!S_ISDIR(st.st_mode)) return Fail(SysError("copy", src, ENOTDIR));
  UniqueFd fd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", src, errno));
  if (::mkdir(dst.c_str(), kDirMode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dst, errno));
  UniqueFd out(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out) return Fail(SysError("open", dst, errno));
  return CopyDirAt(fd.Get(), src, out.Get(), dst);
}

Result<void> CopyFdNew(int in, const std::string& src, int dstdir, const std::string& name, const std::string& dst,
                       unsigned mode) {
  if (HasNul(src) || HasNul(name)) return Fail(NulError("copy", src));
  auto r = CopyFd(in, src, dstdir, name, dst, mode, O_EXCL);
  // On EEXIST the file belongs to someone else and must stay; after other failures a partial copy
  // is removed.
  if (!r && r.error().Errno() != EEXIST) ::unlinkat(dstdir, name.c_str(), 0);
  return r;
}

Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("copy", src));
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Fail(SysError("open", src, errno));
  return CopyFd(in.Get(), src, AT_FDCWD, dst, dst, mode);
}

namespace {

bool HeldFolder(const Error& e) { return e.Errno() == EACCES || e.Errno() == EPERM; }

}  // namespace

Result<void> MoveDir(const std::string& src, const std::string& dst, Clock& clock) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("rename", src));
  bool copied = false;  // the copy's own errors are not retried
  return RetryWithBackoff<void>(
      clock, Context(), kHeldFolderBackoff,
      [&]() -> Result<void> {
        if (::rename(src.c_str(), dst.c_str()) == 0) return {};
        int e = errno;
        if (e == EXDEV) {
          // Another file system: copy, then remove the source.
          copied = true;
          // src is removed only after the whole copy succeeded, so a failed copy leaves it
          // complete.
          auto c = CopyDir(src, dst);
          if (!c) {
            RemoveAll(dst);
            return c;
          }
          return RemoveAll(src);
        }
        return Fail(Error(fmt::format("rename {} {}: {}", src, dst, ErrnoText(e))).WithErrno(e));
      },
      [&](const Error& e) { return !copied && HeldFolder(e); });
}

Result<void> MoveDirNoReplace(const std::string& src, const std::string& dst, Clock& clock) {
  bool moved = false;  // MoveDir retries on its own
  return RetryWithBackoff<void>(
      clock, Context(), kHeldFolderBackoff,
      [&]() -> Result<void> {
        auto r = RenameNoReplace(src, dst);
        // Returned as they are: success, errors other than EINVAL (EEXIST and EXDEV among them),
        // and a dst that exists. EINVAL with nothing at dst leads to MoveDir.
        if (r || r.error().Errno() != EINVAL || Exists(dst)) return r;
        // A file system without no-replace renames.
        moved = true;
        return MoveDir(src, dst, clock);
      },
      [&](const Error& e) { return !moved && HeldFolder(e); });
}

Result<void> RenameNoReplace(const std::string& src, const std::string& dst) {
  if (HasNul(src) || HasNul(dst)) return Fail(NulError("rename", src));
  // The kernel checks and renames in one step, so a dst made at the last moment gives EEXIST and
  // is not replaced.
  if (Renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    return Fail(Error(fmt::format("rename {} {}: {}", src, dst, ErrnoText(e))).WithErrno(e));
  }
  return {};
}

Result<void> RenameExchange(const std::string& a, const std::string& b) {
  if (HasNul(a) || HasNul(b)) return Fail(NulError("rename", a));
  // Both names must exist; they swap in one step, and neither is missing in between.
  if (Renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    int e = errno;
    return Fail(Error(fmt::format("exchange {} {}: {}", a, b, ErrnoText(e))).WithErrno(e));
  }
  return {};
}

Result<void> RemoveAll(const std::string& path) {
  if (HasNul(path)) return Fail(NulError("remove", path));
  if (path.empty()) return {};
  // unlink removes files and links, never a link's target. For a folder it fails, with EISDIR on
  // Linux and EPERM under POSIX, and only those codes lead on.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return Fail(SysError("unlink", path, errno));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return {};
    return Fail(SysError("open", path, errno));
  }
  auto r = internal::RemoveContents(fd.Get(), path);
  if (!r) return r;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("rmdir", path, errno));
  return {};
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  // "/a/" and "/b" give "/a/b": leading slashes of b are dropped, so it lands below a.
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string Dir(std::string_view path) {
  size_t p = path.rfind('/');
  if (p == std::string_view::npos) return ".";
  if (p == 0) return "/";
  // "a/b/" gives "a/b", as the slash at its end is the last one.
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
    // A dot in a folder name does not count: "a.b/c" has no extension, "x.tar.gz" has ".gz".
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
      // "a/../b" gives "b". A ".." with nothing to cancel stays in "../x" but is dropped from
      // "/../x", which gives "/x".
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
  // After CleanPath a ".." can stand only at the front: "a/../../b" has become "../b" and is
  // refused, while "..x" is a plain name.
  if (clean == ".." || clean.rfind("../", 0) == 0) return refuse();
  // No element on the way may be a symbolic link.
  std::string cur = root;
  size_t i = 0;
  while (i < clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    cur = JoinPath(cur, std::string_view(clean).substr(i, j - i));
    struct stat st{};
    // For "a/b" this tests root/a, then root/a/b. An element that is missing is let through, so
    // the path may be one yet to be created.
    if (::lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse();
    i = j + 1;
  }
  return cur;
}

}  // namespace base
