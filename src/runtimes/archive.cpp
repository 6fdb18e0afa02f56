// Unpacking ZIP and TAR over GZIP archives from the network. Entry names
// are checked as text first (nothing may land outside the destination);
// then every entry is written through descriptors opened from the
// destination downwards without following links, so a link that an earlier
// entry made can never carry a later write elsewhere.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "runtimes/internal.h"

namespace runtimes {

namespace {

base::Error unsafe(std::string_view name) { return base::Errorf("unsafe path in archive: {}", name); }

// The entry's place relative to the destination, cleaned: "." for the
// destination itself, never ".." or anything below it.
base::Result<std::string> relativeOf(std::string_view name) {
  std::string_view rest = name;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string rel = base::CleanPath(rest.empty() ? "." : rest);
  if (rel == ".." || rel.starts_with("../")) return base::Fail(unsafe(name));
  return rel;
}

// A link target stays inside when, read from the link's own folder, its
// ".." steps never climb above the destination. ".." may only lead: after a
// named step it would climb out of whatever that name turns out to be (a
// link made later included), which text cannot judge. Absolute targets
// point outside by definition.
bool targetInside(std::string_view link_rel, std::string_view target) {
  if (target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
  size_t depth = 0;  // folders between the destination and the link
  for (const auto& part : base::Split(link_rel, "/")) {
    if (!part.empty() && part != ".") depth++;
  }
  if (depth > 0) depth--;  // the link's own name
  size_t up = 0;
  bool named = false;
  for (const auto& part : base::Split(target, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) return false;
      up++;
    } else {
      named = true;
    }
  }
  return up <= depth;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The destination folder, written only through descriptors.
class Tree {
 public:
  static base::Result<Tree> Open(const std::string& dest) {
    if (auto r = base::MkdirAll(dest); !r) return base::Fail(r.error());
    int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::SysError("open", dest, errno));
    return Tree(dest, Fd(fd));
  }

  // Opens (making when missing, 0755) every folder of rel's first `count`
  // parts; a link among them refuses the entry.
  base::Result<Fd> Folders(const std::vector<std::string>& parts, size_t count, std::string_view name) const {
    Fd cur(::dup(root_.get()));
    if (cur.get() < 0) return base::Fail(base::SysError("dup", dest_, errno));
    std::string walked = dest_;
    for (size_t i = 0; i < count; i++) {
      const std::string& part = parts[i];
      walked = base::JoinPath(walked, part);
      int fd = ::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(cur.get(), part.c_str(), base::kDirMode) != 0 && errno != EEXIST) {
          return base::Fail(base::SysError("mkdir", walked, errno));
        }
        fd = ::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        int e = errno;
        if (isLink(cur.get(), part)) return base::Fail(unsafe(name));
        return base::Fail(base::SysError("open", walked, e));
      }
      cur = Fd(fd);
    }
    return cur;
  }

  base::Result<void> MakeDir(const std::string& rel, std::string_view name) const {
    auto parts = split(rel);
    auto fd = Folders(parts, parts.size(), name);
    if (!fd) return base::Fail(fd.error());
    return {};
  }

  // Creates the file (or cuts an existing one) without following a link at
  // its place, and copies the entry's bytes into it.
  base::Result<void> WriteFile(const std::string& rel, unsigned mode, archive* a, std::string_view name) const {
    auto parts = split(rel);
    if (parts.empty()) return base::Fail(base::SysError("open", dest_, EISDIR));
    auto dir = Folders(parts, parts.size() - 1, name);
    if (!dir) return base::Fail(dir.error());
    const std::string path = base::JoinPath(dest_, rel);
    Fd out(::openat(dir->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    mode));
    if (out.get() < 0) {
      int e = errno;
      if (isLink(dir->get(), parts.back())) return base::Fail(unsafe(name));
      return base::Fail(base::SysError("open", path, e));
    }
    std::string buf(256 * 1024, '\0');
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
      if (n < 0) return base::Fail(base::Error(archiveError(a)));
      if (n == 0) break;
      size_t off = 0;
      while (off < static_cast<size_t>(n)) {
        ssize_t w = ::write(out.get(), buf.data() + off, static_cast<size_t>(n) - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return base::Fail(base::SysError("write", path, errno));
        off += static_cast<size_t>(w);
      }
    }
    if (::close(out.release()) != 0) return base::Fail(base::SysError("close", path, errno));
    return {};
  }

  base::Result<void> Symlink(const std::string& rel, const std::string& target, std::string_view name) const {
    if (!targetInside(rel, target)) return base::Fail(unsafe(name));
    auto parts = split(rel);
    if (parts.empty()) return base::Fail(unsafe(name));
    auto dir = Folders(parts, parts.size() - 1, name);
    if (!dir) return base::Fail(dir.error());
    if (::symlinkat(target.c_str(), dir->get(), parts.back().c_str()) != 0) {
      return base::Fail(base::SysError("symlink", base::JoinPath(dest_, rel), errno));
    }
    return {};
  }

  static std::string archiveError(archive* a) {
    const char* s = archive_error_string(a);
    return s != nullptr ? s : "archive read failed";
  }

 private:
  Tree(std::string dest, Fd root) : dest_(std::move(dest)), root_(std::move(root)) {}

  static std::vector<std::string> split(const std::string& rel) {
    std::vector<std::string> out;
    if (rel == ".") return out;
    for (auto& p : base::Split(rel, "/")) out.push_back(std::move(p));
    return out;
  }

  static bool isLink(int dirfd, const std::string& name) {
    struct stat st{};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  std::string dest_;
  Fd root_;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveDeleter>;

enum class Kind { kZip, kTarGz };

base::Result<void> extract(const std::string& path, const std::string& dest, Kind kind) {
  Reader a(archive_read_new());
  if (!a) return base::Fail(base::Error("out of memory"));
  if (kind == Kind::kZip) {
    // The seekable reader walks the central directory, as other unzip
    // tools do, rather than trusting local headers.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    // Always through gzip, so a file that is not gzip fails at its header.
    if (archive_read_append_filter(a.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK) {
      return base::Fail(base::Error(Tree::archiveError(a.get())));
    }
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return base::Fail(base::Error(Tree::archiveError(a.get())));
  }
  auto tree = Tree::Open(dest);
  if (!tree) return base::Fail(tree.error());
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return base::Fail(base::Error(Tree::archiveError(a.get())));
    const char* raw = archive_entry_pathname(e);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(e);
    const std::string name = raw != nullptr ? raw : "";
    auto rel = relativeOf(name);
    if (!rel) return base::Fail(rel.error());
    const unsigned perm = (archive_entry_perm(e) & 0777) | 0600;
    const mode_t type = archive_entry_filetype(e);
    base::Result<void> done;
    if (type == AE_IFDIR) {
      done = tree->MakeDir(*rel, name);
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      done = tree->Symlink(*rel, target != nullptr ? target : "", name);
    } else if (kind == Kind::kZip || (type == AE_IFREG && archive_entry_hardlink(e) == nullptr)) {
      done = tree->WriteFile(*rel, perm, a.get(), name);
    }
    // Hard links, devices, pipes and the like are skipped.
    if (!done) return base::Fail(done.error());
  }
  return {};
}

}  // namespace

base::Result<std::string> inside(const std::string& root, std::string_view name) {
  auto rel = relativeOf(name);
  if (!rel) return base::Fail(rel.error());
  return *rel == "." ? base::CleanPath(root) : base::JoinPath(root, *rel);
}

base::Result<void> unzip(const std::string& archive, const std::string& dest) {
  return extract(archive, dest, Kind::kZip);
}

base::Result<void> untargz(const std::string& archive, const std::string& dest) {
  return extract(archive, dest, Kind::kTarGz);
}

}  // namespace runtimes
