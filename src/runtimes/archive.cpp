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

#include "base/fd_io.h"
#include "base/files.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "base/strings.h"
#include "runtimes/internal.h"
#include "runtimes/unpack.h"

namespace runtimes {

namespace {

base::Error unsafe(std::string_view name) { return base::Errorf("unsafe path in archive: {}", name); }

// The entry's place relative to the destination, cleaned: "." for the
// destination itself, never ".." or anything below it. Strict rules refuse
// an absolute name instead of reading it as relative.
base::Result<std::string> relativeOf(std::string_view name, UnpackRules rules = {}) {
  std::string_view rest = name;
  if (rules.strict && rest.starts_with('/')) return base::Fail(unsafe(name));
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

std::string archiveError(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "archive read failed";
}

// The destination, written only beneath its descriptor: a link on the way
// to an entry (one an earlier entry made included) refuses the entry.
class Tree {
 public:
  static base::Result<Tree> Open(const std::string& dest) {
    if (auto r = base::MkdirAll(dest); !r) return base::Fail(r.error());
    auto root = base::Root::Open(dest);
    if (!root) return base::Fail(root.error());
    return Tree(std::move(*root));
  }

  base::Result<void> MakeDir(const std::string& rel, std::string_view name) const {
    if (rel == ".") return {};
    if (auto r = root_.MkdirAll(rel); !r) return base::Fail(inArchiveWords(r.error(), name));
    return {};
  }

  // Creates the file (or cuts an existing one) without following a link at
  // its place, and copies the entry's bytes into it.
  base::Result<void> WriteFile(const std::string& rel, unsigned mode, archive* a, std::string_view name) {
    auto parent = openParent(rel, name);
    if (!parent) return base::Fail(parent.error());
    const std::string path = base::JoinPath(root_.Path(), rel);
    base::UniqueFd out(::openat(parent->dir.Get(), parent->name.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) {
      if (errno == ELOOP) return base::Fail(unsafe(name));
      return base::Fail(base::SysError("open", path, errno));
    }
    buf_.resize(256 * 1024);
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf_.data(), buf_.size());
      if (n < 0) return base::Fail(base::Error(archiveError(a)));
      if (n == 0) break;
      size_t off = 0;
      while (off < static_cast<size_t>(n)) {
        ssize_t w =
            base::RetryEintr([&] { return ::write(out.Get(), buf_.data() + off, static_cast<size_t>(n) - off); });
        if (w < 0) return base::Fail(base::SysError("write", path, errno));
        off += static_cast<size_t>(w);
      }
    }
    if (!out.Close()) return base::Fail(base::SysError("close", path, errno));
    return {};
  }

  base::Result<void> Symlink(const std::string& rel, const std::string& target, std::string_view name) const {
    if (!targetInside(rel, target)) return base::Fail(unsafe(name));
    auto parent = openParent(rel, name);
    if (!parent) return base::Fail(parent.error());
    if (::symlinkat(target.c_str(), parent->dir.Get(), parent->name.c_str()) != 0) {
      return base::Fail(base::SysError("symlink", base::JoinPath(root_.Path(), rel), errno));
    }
    return {};
  }

 private:
  explicit Tree(base::Root root) : root_(std::move(root)) {}

  // The entry's folder, made when missing (0755).
  base::Result<base::Root::Parent> openParent(const std::string& rel, std::string_view name) const {
    if (rel == ".") return base::Fail(base::SysError("open", root_.Path(), EISDIR));
    const std::string dir = base::Dir(rel);
    if (dir != ".") {
      if (auto r = root_.MkdirAll(dir); !r) return base::Fail(inArchiveWords(r.error(), name));
    }
    auto parent = root_.OpenParent(rel);
    if (!parent) return base::Fail(inArchiveWords(parent.error(), name));
    return parent;
  }

  // The root's refusals (a link on the way) in the archive's words.
  static base::Error inArchiveWords(const base::Error& err, std::string_view name) {
    return base::Is(err, base::ErrPathRefused) ? unsafe(name) : err;
  }

  base::Root root_;
  std::string buf_;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveDeleter>;

enum class Kind { kZip, kTarGz };

// Where the archive's bytes come from: a file by its name or an open one.
struct Source {
  std::string path;
  int fd = -1;
};

base::Result<void> extract(const Source& src, const std::string& dest, Kind kind, UnpackRules rules = {}) {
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
      return base::Fail(base::Error(archiveError(a.get())));
    }
  }
  const int opened = src.fd >= 0 ? archive_read_open_fd(a.get(), src.fd, 64 * 1024)
                                 : archive_read_open_filename(a.get(), src.path.c_str(), 64 * 1024);
  if (opened != ARCHIVE_OK) return base::Fail(base::Error(archiveError(a.get())));
  auto tree = Tree::Open(dest);
  if (!tree) return base::Fail(tree.error());
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return base::Fail(base::Error(archiveError(a.get())));
    const char* raw = archive_entry_pathname(e);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(e);
    const std::string name = raw != nullptr ? raw : "";
    auto rel = relativeOf(name, rules);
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
    } else if (rules.strict) {
      done = base::Fail(base::Errorf("archive member {} is not a file, a folder or a link", name));
    }
    // Otherwise hard links, devices, pipes and the like are skipped.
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
  return extract(Source{.path = archive}, dest, Kind::kZip);
}

base::Result<void> untargz(const std::string& archive, const std::string& dest) {
  return extract(Source{.path = archive}, dest, Kind::kTarGz);
}

base::Result<void> UntarGz(int fd, const std::string& dest, UnpackRules rules) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::Fail(base::SysError("seek", "archive", errno));
  return extract(Source{.fd = fd}, dest, Kind::kTarGz, rules);
}

}  // namespace runtimes
