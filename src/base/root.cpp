#include "base/root.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/fd_io.h"
#include "base/files_internal.h"
#include "base/strings.h"

namespace base {
namespace {

// Whether the kernel has openat2; learnt from the first call.
std::atomic<bool> g_no_openat2{false};

std::string_view Cut(std::string_view rel) { return rel.substr(0, rel.find('\0')); }

Error Refused(std::string_view rel, std::string_view why, int err = 0) {
  std::string_view shown = Cut(rel);
  Error e(fmt::format("{}: {}", shown.empty() ? "." : shown, why), ErrPathRefused);
  if (err != 0) e.WithErrno(err);
  return e;
}

// The path's elements, or a refusal. "" and "." stand for the root.
Result<std::vector<std::string>> Elements(std::string_view rel, const RootOptions& opt) {
  if (rel.find('\0') != std::string_view::npos) return Fail(Refused(rel, "path holds a NUL byte", EINVAL));
  if (IsAbs(rel)) return Fail(Refused(rel, "path is outside the folder", EXDEV));
  std::vector<std::string> out;
  for (const std::string& el : Split(rel, "/")) {
    if (el.empty() || el == ".") continue;
    if (el == "..") return Fail(Refused(rel, "path is outside the folder", EXDEV));
    if (opt.refuse_hidden && el.front() == '.') return Fail(Refused(rel, "hidden path", EPERM));
    out.push_back(el);
  }
  return out;
}

std::string JoinElements(const std::vector<std::string>& els, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += els[i];
  }
  return out.empty() ? "." : out;
}

// Whether one of the elements, followed from dirfd, is a link (used only to
// name a failure; nothing is opened through it).
bool LinkOnTheWay(int dirfd, const std::vector<std::string>& els) {
  UniqueFd held;
  int cur = dirfd;
  for (const std::string& el : els) {
    struct stat st{};
    if (::fstatat(cur, el.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    held.Reset(::openat(cur, el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) return false;
    cur = held.Get();
  }
  return false;
}

}  // namespace

std::string Root::shown(std::string_view rel) const { return JoinPath(path_, Cut(rel)); }

Result<Root> Root::Open(const std::string& path, RootOptions opt) {
  if (internal::HasNul(path)) return Fail(internal::NulError("open", path));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  return Root(std::move(fd), path, opt);
}

Result<UniqueFd> Root::openBeneath(std::string_view rel, int flags, unsigned mode) const {
  auto els = Elements(rel, opt_);
  if (!els) return Fail(els.error());
  return openElements(*els, els->size(), rel, flags, mode);
}

Result<UniqueFd> Root::openElements(const std::vector<std::string>& all, size_t n, std::string_view rel, int flags,
                                    unsigned mode) const {
  const std::vector<std::string> els(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
  auto throughLink = [&](const std::vector<std::string>& e) { return LinkOnTheWay(fd_.Get(), e); };
  auto fail = [&](int e) -> Error {
    // A link to a file where a folder was wanted fails with ENOTDIR; it
    // is still a refused link.
    if (e == ELOOP || (e == ENOTDIR && throughLink(els))) {
      return Refused(rel, "path goes through a symbolic link", ELOOP);
    }
    if (e == EXDEV) return Refused(rel, "path is outside the folder", EXDEV);
    return SysError("open", shown(rel), e);
  };
  flags |= O_CLOEXEC;
  if (!opt_.element_walk && !g_no_openat2.load(std::memory_order_relaxed)) {
    std::string joined = JoinElements(els, els.size());
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
      long fd = ::syscall(SYS_openat2, fd_.Get(), joined.c_str(), &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      int e = errno;
      // EAGAIN: a rename raced the lookup; the kernel asks for another try.
      if ((e == EAGAIN && attempt < 16) || e == EINTR) continue;
      if (e != ENOSYS) return Fail(fail(e));
      g_no_openat2 = true;
      break;
    }
  }
  // Element by element from the root's descriptor.
  UniqueFd held;
  int cur = fd_.Get();
  for (size_t i = 0; i + 1 < els.size(); ++i) {
    int next = ::openat(cur, els[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return Fail(fail(errno));
    held.Reset(next);
    cur = next;
  }
  const char* last = els.empty() ? "." : els.back().c_str();
  int fd = ::openat(cur, last, flags | O_NOFOLLOW, mode);
  if (fd < 0) return Fail(fail(errno));
  return UniqueFd(fd);
}

Result<Root::Parent> Root::OpenParent(std::string_view rel) const {
  auto els = Elements(rel, opt_);
  if (!els) return Fail(els.error());
  if (els->empty()) return Fail(Refused(rel, "path names the folder itself", EINVAL));
  auto dir = openElements(*els, els->size() - 1, rel, O_RDONLY | O_DIRECTORY);
  if (!dir) return Fail(dir.error());
  return Parent{std::move(*dir), els->back()};
}

Result<Root> Root::OpenRoot(std::string_view rel) const {
  auto fd = openBeneath(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(fd.error());
  auto els = Elements(rel, opt_);
  return Root(std::move(*fd), els->empty() ? path_ : JoinPath(path_, JoinElements(*els, els->size())), opt_);
}

Result<UniqueFd> Root::OpenRead(std::string_view rel, struct stat* st) const {
  // O_NONBLOCK: opening a planted pipe must not wait for a writer.
  auto fd = openBeneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return Fail(fd.error());
  struct stat own{};
  if (::fstat(fd->Get(), &own) != 0) return Fail(SysError("stat", shown(rel), errno));
  if (!S_ISREG(own.st_mode)) return Fail(Refused(rel, "not a regular file", S_ISDIR(own.st_mode) ? EISDIR : EINVAL));
  int fl = ::fcntl(fd->Get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd->Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return Fail(SysError("fcntl", shown(rel), errno));
  if (st != nullptr) *st = own;
  return std::move(*fd);
}

Result<std::string> Root::ReadFile(std::string_view rel, uint64_t max_bytes) const {
  auto fd = OpenRead(rel);
  if (!fd) return Fail(fd.error());
  return ReadAll(fd->Get(), shown(rel), max_bytes);
}

Result<void> Root::WriteFileAtomic(std::string_view rel, std::string_view data, unsigned mode, bool sync) const {
  auto p = OpenParent(rel);
  if (!p) return Fail(p.error());
  return internal::WriteAtomicAt(p->dir.Get(), p->name, shown(rel), data, mode, sync);
}

Result<void> Root::WriteFilesAtomic(const std::vector<FileWrite>& files, unsigned mode, size_t* failed) const {
  struct Written {
    Parent parent;
    std::string tmp;
  };
  std::vector<Written> done;
  auto cleanUp = [&](size_t from) {
    for (size_t i = from; i < done.size(); ++i) ::unlinkat(done[i].parent.dir.Get(), done[i].tmp.c_str(), 0);
  };
  auto fail = [&](size_t i, size_t unwritten_from, Error e) -> Result<void> {
    cleanUp(unwritten_from);
    if (failed) *failed = i;
    return Fail(std::move(e));
  };
  for (size_t i = 0; i < files.size(); ++i) {
    auto p = OpenParent(files[i].rel);
    if (!p) return fail(i, 0, p.error());
    auto tmp = internal::WriteTempAt(p->dir.Get(), p->name, shown(files[i].rel), files[i].data, mode, true);
    if (!tmp) return fail(i, 0, tmp.error());
    done.push_back(Written{std::move(*p), std::move(*tmp)});
  }
  // A folder at a name would refuse its rename after the others were
  // made: found before any of them.
  for (size_t i = 0; i < done.size(); ++i) {
    struct stat st{};
    if (::fstatat(done[i].parent.dir.Get(), done[i].parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return fail(i, 0, SysError("rename", shown(files[i].rel), EISDIR));
    }
  }
  for (size_t i = 0; i < done.size(); ++i) {
    const Written& w = done[i];
    // rename replaces a link at the target; it never writes through one.
    if (::renameat(w.parent.dir.Get(), w.tmp.c_str(), w.parent.dir.Get(), w.parent.name.c_str()) != 0) {
      return fail(i, i, SysError("rename", shown(files[i].rel), errno));
    }
  }
  return {};
}

Result<void> Root::Mkdir(std::string_view rel, unsigned mode) const {
  auto p = OpenParent(rel);
  if (!p) return Fail(p.error());
  if (::mkdirat(p->dir.Get(), p->name.c_str(), mode) != 0) return Fail(SysError("mkdir", shown(rel), errno));
  return {};
}

Result<void> Root::MkdirAll(std::string_view rel, unsigned mode) const {
  auto els = Elements(rel, opt_);
  if (!els) return Fail(els.error());
  UniqueFd cur(::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return Fail(SysError("open", path_, errno));
  for (const std::string& el : *els) {
    if (::mkdirat(cur.Get(), el.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(SysError("mkdir", shown(rel), errno));
    }
    UniqueFd next(::openat(cur.Get(), el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int e = errno;
      if (e == ELOOP || (e == ENOTDIR && LinkOnTheWay(cur.Get(), {el}))) {
        return Fail(Refused(rel, "path goes through a symbolic link", ELOOP));
      }
      return Fail(SysError("mkdir", shown(rel), e));
    }
    cur = std::move(next);
  }
  return {};
}

namespace {

// Refuses a link as the entry a rename would move.
Result<void> NotALink(int dirfd, const std::string& name, std::string_view rel) {
  struct stat st{};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return Fail(Refused(rel, "path goes through a symbolic link", ELOOP));
  }
  return {};
}

}  // namespace

Result<void> Root::renameAt(std::string_view a, std::string_view b, unsigned flags, std::string_view verb) const {
  auto pa = OpenParent(a);
  if (!pa) return Fail(pa.error());
  auto pb = OpenParent(b);
  if (!pb) return Fail(pb.error());
  if (auto r = NotALink(pa->dir.Get(), pa->name, a); !r) return r;
  // Swapping moves b too.
  if (flags & RENAME_EXCHANGE) {
    if (auto r = NotALink(pb->dir.Get(), pb->name, b); !r) return r;
  }
  if (internal::Renameat2(pa->dir.Get(), pa->name.c_str(), pb->dir.Get(), pb->name.c_str(), flags) != 0) {
    int e = errno;
    return Fail(Error(fmt::format("{} {} {}: {}", verb, shown(a), shown(b), ErrnoText(e))).WithErrno(e));
  }
  return {};
}

Result<void> Root::RenameNoReplace(std::string_view from, std::string_view to) const {
  return renameAt(from, to, RENAME_NOREPLACE, "rename");
}

Result<void> Root::Exchange(std::string_view a, std::string_view b) const {
  return renameAt(a, b, RENAME_EXCHANGE, "exchange");
}

Result<void> Root::Remove(std::string_view rel) const {
  auto p = OpenParent(rel);
  if (!p) return Fail(p.error());
  if (::unlinkat(p->dir.Get(), p->name.c_str(), 0) == 0) return {};
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    if (::unlinkat(p->dir.Get(), p->name.c_str(), AT_REMOVEDIR) == 0) return {};
    e = errno;
  }
  return Fail(SysError("remove", shown(rel), e));
}

Result<void> Root::RemoveAll(std::string_view rel) const {
  auto p = OpenParent(rel);
  if (!p) {
    if (IsNotExist(p.error())) return {};
    return Fail(p.error());
  }
  struct stat st{};
  if (::fstatat(p->dir.Get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SysError("lstat", shown(rel), errno));
  }
  if (S_ISDIR(st.st_mode)) {
    UniqueFd sub(::openat(p->dir.Get(), p->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (errno == ENOENT) return {};
      return Fail(SysError("open", shown(rel), errno));
    }
    if (auto r = internal::RemoveContents(sub.Get(), shown(rel)); !r) return r;
    if (::unlinkat(p->dir.Get(), p->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(SysError("remove", shown(rel), errno));
    }
    return {};
  }
  if (::unlinkat(p->dir.Get(), p->name.c_str(), 0) != 0 && errno != ENOENT) {
    return Fail(SysError("remove", shown(rel), errno));
  }
  return {};
}

Result<std::vector<DirEntry>> Root::List(std::string_view rel) const {
  auto fd = openBeneath(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(fd.error());
  return ListDirAt(fd->Get(), shown(rel));
}

Result<struct stat> Root::Stat(std::string_view rel) const {
  auto els = Elements(rel, opt_);
  if (!els) return Fail(els.error());
  struct stat st{};
  if (els->empty()) {
    if (::fstat(fd_.Get(), &st) != 0) return Fail(SysError("stat", path_, errno));
    return st;
  }
  auto p = OpenParent(rel);
  if (!p) return Fail(p.error());
  if (::fstatat(p->dir.Get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(SysError("lstat", shown(rel), errno));
  }
  return st;
}

}  // namespace base
