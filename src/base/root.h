#pragma once
// A folder opened once, below which every path is reached from that
// descriptor and never through a symbolic link: the one way to read and
// write inside a folder whose contents are hostile (a project folder the
// agent writes freely, a project that arrived from someone else).
//
// Paths are relative and slash-separated. Each is checked before any system
// call: a NUL byte, an absolute path or a ".." element is refused, and with
// `refuse_hidden` any element that starts with ".". Resolution uses
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or where the kernel lacks
// it, a walk from the folder's descriptor with openat(O_NOFOLLOW) per
// element. A link at any element, the last included, is refused (only
// Remove and RemoveAll take a link itself away, without following it).
// Files are opened once and checked on the open descriptor (fstat), so an
// element swapped for a link between a check and a use is never followed.
//
// Refusals carry the identity ErrPathRefused; their texts name the path
// as given (cut at a NUL) and never quote any byte of a refused file.
// A Root is movable and safe for concurrent use.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/unique_fd.h"

namespace base {

inline const ErrorId ErrPathRefused{"path refused"};

struct RootOptions {
  // Refuse any path element that starts with "." (dot files, ".lumarel").
  bool refuse_hidden = false;
  // Resolve element by element with openat(O_NOFOLLOW) even where openat2
  // exists: the fallback for older kernels, chosen here by tests.
  bool element_walk = false;
};

class Root {
 public:
  // Opens the folder at path. The path itself may go through links (a
  // user's own folders may); nothing below it may.
  static Result<Root> Open(const std::string& path, RootOptions opt = {});
  // A folder below this one, as a root of its own with the same options.
  Result<Root> OpenRoot(std::string_view rel) const;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }
  const RootOptions& Options() const { return opt_; }

  // Opens a regular file for reading. Folders, links, pipes and devices
  // are refused (a pipe without blocking). *st, when given, receives the
  // opened descriptor's status.
  Result<UniqueFd> OpenRead(std::string_view rel, struct stat* st = nullptr) const;
  // Reads a regular file; more than max_bytes fails with
  // "<path>: file too large".
  Result<std::string> ReadFile(std::string_view rel, uint64_t max_bytes = UINT64_MAX) const;
  // Writes a unique temporary file beside rel and renames it over rel: a
  // link at rel is replaced, never written through.
  Result<void> WriteFileAtomic(std::string_view rel, std::string_view data, unsigned mode = kFileMode,
                               bool sync = true) const;
  // Writes several files as one change: every temporary file first, then
  // the renames, so a failed write changes none of them and readers never
  // see a new file beside an old one of the same set. *failed, when given,
  // receives the index of the file a failure concerns.
  struct FileWrite {
    std::string_view rel;
    std::string_view data;
  };
  Result<void> WriteFilesAtomic(const std::vector<FileWrite>& files, unsigned mode = kFileMode,
                                size_t* failed = nullptr) const;
  // Creates one folder; an existing one is an error (EEXIST).
  Result<void> Mkdir(std::string_view rel, unsigned mode = kDirMode) const;
  // Creates rel and every missing folder on the way; existing folders are
  // fine, an existing link is refused.
  Result<void> MkdirAll(std::string_view rel, unsigned mode = kDirMode) const;
  // Moves from to `to` without replacing anything (EEXIST when `to`
  // exists; EINVAL where the file system cannot promise that).
  Result<void> RenameNoReplace(std::string_view from, std::string_view to) const;
  // Swaps two existing entries in one step.
  Result<void> Exchange(std::string_view a, std::string_view b) const;
  // Removes a file, a link (not what it points at) or an empty folder.
  Result<void> Remove(std::string_view rel) const;
  // Removes rel and everything below it, never following a link; a missing
  // rel is not an error.
  Result<void> RemoveAll(std::string_view rel) const;
  // The entries of a folder in byte order of their names; "" is the root.
  Result<std::vector<DirEntry>> List(std::string_view rel = "") const;
  // Status of rel without following it: a link is reported as a link.
  Result<struct stat> Stat(std::string_view rel) const;

  // The descriptor of rel's folder (opened beneath) and rel's last element,
  // for callers that need a system call of their own on it.
  struct Parent {
    UniqueFd dir;
    std::string name;
  };
  Result<Parent> OpenParent(std::string_view rel) const;

 private:
  Root(UniqueFd fd, std::string path, RootOptions opt) : fd_(std::move(fd)), path_(std::move(path)), opt_(opt) {}
  // Opens rel beneath the root with open(2) flags (O_CLOEXEC and, for the
  // walk, O_NOFOLLOW are added); refusals as above.
  Result<UniqueFd> openBeneath(std::string_view rel, int flags, unsigned mode = 0) const;
  // The same for the first n of rel's checked elements.
  Result<UniqueFd> openElements(const std::vector<std::string>& els, size_t n, std::string_view rel, int flags,
                                unsigned mode = 0) const;
  std::string shown(std::string_view rel) const;
  // renameat2 of a onto b with flags; `verb` names the move in errors.
  Result<void> renameAt(std::string_view a, std::string_view b, unsigned flags, std::string_view verb) const;

  UniqueFd fd_;
  std::string path_;
  RootOptions opt_;
};

}  // namespace base
