#pragma once
// File and folder helpers. Nothing here throws; paths with NUL bytes are
// refused; nothing follows a symbolic link out of a tree it walks.
// WalkDirAt is the one walk of a folder tree: copying, removal, sealing and
// the library's counts all use it.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace base {

inline constexpr unsigned kDirMode = 0755;
inline constexpr unsigned kFileMode = 0644;
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

Result<std::string> ReadFile(const std::string& path);
// Reads at most max_bytes; more is an error "<path>: file too large".
Result<std::string> ReadFileCapped(const std::string& path, uint64_t max_bytes);
// Plain write (truncate and write), no temporary file. A symbolic link at
// path is refused (ELOOP), never written through.
Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode = kFileMode);
// Unique temporary file in the same folder whose name ends in ".tmp",
// created O_EXCL, written, fsynced, renamed over path. Removed on failure.
// sync=false skips the flush for hot paths (scene edits during a drag): the
// rename still makes the change all or nothing, only the last write may be
// lost to a power failure. temp_prefix goes before the temporary's name
// ("<temp_prefix><name>.<random>.tmp"), so that an owner who sweeps its
// folder for leftovers of a crash can tell its own; it holds no "/".
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = kFileMode,
                             bool sync = true, std::string_view temp_prefix = {});

Result<void> MkdirAll(const std::string& path, unsigned mode = kDirMode);

// Status that can be read (follows links), as Go's os.Stat succeeding.
bool Exists(const std::string& path);
bool IsDir(const std::string& path);       // follows links
bool IsRegular(const std::string& path);   // follows links
bool IsSymlink(const std::string& path);   // lstat

struct DirEntry {
  std::string name;
  bool is_dir = false;      // lstat: a link to a folder is not a folder
  bool is_symlink = false;
  bool is_regular = false;
};
// Entries of a folder in ascending byte order of their names ("." and ".."
// left out).
Result<std::vector<DirEntry>> ListDir(const std::string& path);
// The same for the folder open as dirfd; `path` names it in errors.
Result<std::vector<DirEntry>> ListDirAt(int dirfd, const std::string& path);

// The one walk of a folder tree: from a descriptor, never through a link.
// Every entry below the folder (not the folder itself) is visited, each
// folder's entries in ascending byte order and a folder before its
// contents. Entries are lstat'ed (a link is reported as a link and never
// entered) and subfolders are opened with O_NOFOLLOW from their parent's
// descriptor, so a link swapped in during the walk is not followed either.
struct WalkEntry {
  int dirfd;                // the folder holding the entry
  const std::string& name;  // its name in that folder
  const std::string& rel;   // its path below the walk's folder: "a/b/name"
  const std::string& path;  // the walk's path joined with rel, for errors
  const struct stat& st;    // lstat of the entry
  int depth;                // 0 for entries directly in the walk's folder
};
enum class WalkNext { kDescend, kSkip };
// Folders nested deeper than this end the walk with an error: each level
// holds one descriptor and one stack frame.
inline constexpr int kMaxWalkDepth = 512;
struct WalkOptions {
  // Skip entries and folders that cannot be read instead of failing (an
  // entry that vanished during the walk is always skipped).
  bool skip_unreadable = false;
};
using WalkVisit = std::function<Result<WalkNext>(const WalkEntry&)>;
using WalkLeave = std::function<Result<void>(const WalkEntry&)>;
// visit says whether to enter a folder (kDescend means nothing for other
// entries); leave, when given, runs for each entered folder after its
// contents. An error from either ends the walk and is returned.
Result<void> WalkDirAt(int dirfd, const std::string& path, const WalkVisit& visit, const WalkLeave& leave = {},
                       WalkOptions opt = {});

// Copies a folder tree. Symbolic links are skipped, never followed; file
// data is streamed (copy_file_range). dst must not exist or be empty.
Result<void> CopyDir(const std::string& src, const std::string& dst);
// The same between two open folders: the tree below srcfd is copied into
// the folder dstfd, which is reached only through descriptors, so a link
// planted on either side is never followed. src and dst name them in errors.
Result<void> CopyDirAt(int srcfd, const std::string& src, int dstfd, const std::string& dst);
Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode = kFileMode);
// Streams the file open as `in` into a new file `name` of the folder open
// as dstdir, created exclusively (EEXIST when the name is taken) and never
// through a link; a partial copy is removed. src and dst name the two in
// errors.
Result<void> CopyFdNew(int in, const std::string& src, int dstdir, const std::string& name, const std::string& dst,
                       unsigned mode = kFileMode);

// A folder held open by another program refuses renames with EACCES or
// EPERM for a while: MoveDir and MoveDirNoReplace retry after 50, 100, 200
// ... 1600 ms (about three seconds in all) on `clock`.
inline constexpr Backoff kHeldFolderBackoff{std::chrono::milliseconds(50), 6};

// rename(2) with retries on EACCES/EPERM and a copy-then-remove fallback
// across file systems (EXDEV).
Result<void> MoveDir(const std::string& src, const std::string& dst, Clock& clock = RealClock());
// As MoveDir, but never replaces dst (renameat2 NOREPLACE; where the file
// system has no such rename, MoveDir when dst does not exist).
Result<void> MoveDirNoReplace(const std::string& src, const std::string& dst, Clock& clock = RealClock());
// rename that fails with EEXIST instead of replacing (renameat2 NOREPLACE).
Result<void> RenameNoReplace(const std::string& src, const std::string& dst);
// Swaps two existing paths atomically (renameat2 RENAME_EXCHANGE).
Result<void> RenameExchange(const std::string& a, const std::string& b);

// Removes a file or a whole tree; never follows a link (a link is removed,
// not its target). A missing path is not an error.
Result<void> RemoveAll(const std::string& path);

// Path helpers (lexical, POSIX).
std::string JoinPath(std::string_view a, std::string_view b);
std::string Dir(std::string_view path);
std::string BaseName(std::string_view path);
std::string Ext(std::string_view path);     // ".png", including the dot; "" if none
std::string CleanPath(std::string_view path);  // Go's filepath.Clean
bool IsAbs(std::string_view path);

// The one gate for paths from outside: joins a relative, slash-separated
// path under root and refuses NUL bytes, absolute paths, ".." escapes and
// any symbolic link on the way (root itself may be a link). Returns the
// joined path; the final element need not exist.
Result<std::string> SafeJoin(const std::string& root, std::string_view rel);

// A single path element that is safe to use as a file or folder name: not
// empty, not "." or "..", no "/" or NUL.
bool ValidPathElement(std::string_view name);

}  // namespace base
