// A project's assets: listing, copying in, uses and deletion.
#include "lumarel/assets.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "assets/preflight.h"
#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "lumarel/project_file.h"
#include "lumarel/store.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

// The closing slash keeps a sibling such as "brand/logos/x.svg" from counting as a logo.
constexpr std::string_view kLogoPrefix = "brand/logo/";
constexpr std::string_view kRequestsName = "requests.json";
// Room a copied name leaves for "-<n>" and for its record's suffix.
constexpr size_t kNumberRoom = 8;
// What is left of a file name's limit once the record's suffix and the number have their room, so
// numbering a cut name cannot make it too long.
constexpr size_t kCopyNameBytes = kMaxNameBytes - assets::kRecordSuffix.size() - kNumberRoom;
// Longer extensions are not kept whole when a name is cut.
constexpr size_t kMaxKeptExt = 32;
// Free names tried before a copy gives up.
constexpr int kMaxFreeNames = 1'000'000;

// Leaving out ".tmp" keeps a copy that CopyIn has not finished yet out of the list.
bool listed(const base::DirEntry& e) {
  return !e.is_dir && !base::HasSuffix(e.name, assets::kRecordSuffix) && !base::HasSuffix(e.name, ".tmp") &&
         e.name != kRequestsName;
}

// Stops a design's walk at its first hit.
const base::ErrorId kFound{"found"};

// Whether the regular file `name` in dirfd holds needle; buf is reused.
bool holds(int dirfd, const std::string& name, std::string_view needle, std::string& buf) {
  // O_NOFOLLOW fails on a link in the last place, and O_NONBLOCK keeps the open from waiting if
  // the name has become a pipe.
  base::UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st{};
  // Asked again of the open descriptor, since the entry may have changed after the walk looked at
  // it.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxUseScanBytes) return false;
  buf.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = base::RetryEintr([&] { return ::read(fd.Get(), buf.data() + got, buf.size() - got); });
    // An error or an early end stops the reading, and the search then covers just the bytes that
    // arrived.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return ::memmem(buf.data(), got, needle.data(), needle.size()) != nullptr;
}

}  // namespace

Asset AssetOf(const ProjectFolder& project, std::string_view rel) {
  const bool logo = base::HasPrefix(rel, kLogoPrefix);
  assets::Report rec;
  // A logo the agent copied in without a record is measured as a logo.
  auto read = assets::Read(project.Root(), rel, rec, logo ? assets::kLogo : std::string_view());
  Asset a;
  a.id = std::string(rel);
  a.name = base::BaseName(rel);
  a.path = base::JoinPath(project.Path(), rel);
  // The failure is turned into the asset's one issue, so a listing still shows the file.
  if (!read) {
    a.kind = assets::KindOf(rel);
    a.preflight = {false, {read.error().Text()}};
    return a;
  }
  // The folder outranks the record: a file under brand/logo/ is a logo whatever kind was stored
  // for it.
  a.kind = logo ? std::string(assets::kLogo) : rec.kind;
  a.preflight = {rec.ok, std::move(rec.issues)};
  return a;
}

std::vector<Asset> Assets(const ProjectFolder& project) {
  std::vector<Asset> out;
  for (std::string_view folder : {kAssetsDir, kLogoDir}) {
    // One folder that cannot be listed must not hide the files of the other.
    auto entries = project.Root().List(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (listed(e)) out.push_back(AssetOf(project, std::string(folder) + "/" + e.name));
    }
  }
  return out;
}

std::string CopyName(std::string_view name) {
  std::string s = base::BaseName(name);
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    // Only ASCII bytes are replaced. The bytes of a multi-byte UTF-8 character are all 0x80 or
    // above, so such characters stay whole.
    if (c == ':' || c == '\\' || u < 0x20 || u == 0x7f) c = '-';
  }
  if (s.size() <= kCopyNameBytes) return s;
  const std::string ext = base::Ext(s);
  // An overlong extension is treated as part of the name and cut with it.
  if (ext.size() > kMaxKeptExt) return cutUTF8(s, kCopyNameBytes);
  // The stem gets what the extension leaves of the limit, so the joined name fits and keeps its
  // type.
  return cutUTF8(std::string_view(s).substr(0, s.size() - ext.size()), kCopyNameBytes - ext.size()) + ext;
}

std::string FreeName(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  const std::string ext = base::Ext(name);
  // "photo.jpg" with n 3 gives "photo-3.jpg"; ".env" with n 2 gives "-2.env".
  return std::string(name.substr(0, name.size() - ext.size())) + "-" + base::Itoa(n) + ext;
}

base::Result<std::string> CopyIn(const ProjectFolder& project, std::string_view folder, const std::string& source) {
  // c_str() would end at the zero byte, and a different path from the one named would be opened.
  if (source.find('\0') != std::string::npos) return base::Fail(base::SysError("open", source, EINVAL));
  // O_NONBLOCK: a pipe as source must not wait for a writer.
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return base::Fail(base::SysError("open", source, errno));
  struct stat st{};
  // Asks the open descriptor, so the file checked is the file copied even if the path is replaced
  // meanwhile.
  if (::fstat(in.Get(), &st) != 0) return base::Fail(base::SysError("stat", source, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::SysError("read", source, EISDIR));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("{}: not a regular file", source));
  // The flag was needed for the open only; now that the source is known to be a regular file, the
  // copy reads it in blocking mode.
  int fl = ::fcntl(in.Get(), F_GETFL);
  if (fl < 0 || ::fcntl(in.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return base::Fail(base::SysError("fcntl", source, errno));
  }
  if (auto r = project.Root().MkdirAll(folder); !r) return base::Fail(r.error());
  auto dir = project.Root().OpenRoot(folder);
  if (!dir) return base::Fail(dir.error());
  // Copied whole under a name nobody else uses (".tmp": neither listed nor
  // watched), then renamed to a free name without replacing anything.
  const std::string tmp = ".copy-" + base::Hex(base::RandomBytes(6)) + ".tmp";
  if (auto c = base::CopyFdNew(in.Get(), source, dir->Fd(), tmp, base::JoinPath(dir->Path(), tmp)); !c) {
    return base::Fail(c.error());
  }
  const std::string name = CopyName(source);
  for (int n = 1; n <= kMaxFreeNames; ++n) {
    const std::string cand = FreeName(name, n);
    // The rename itself tests whether the name is free. Looking first and renaming after would let
    // two copies choose the same name.
    auto moved = dir->RenameNoReplace(tmp, cand);
    if (moved) return std::string(folder) + "/" + cand;
    // Only a taken name is worth another try; other errors would meet the next candidate too, so
    // the temporary copy is removed and the error returned.
    if (moved.error().Errno() != EEXIST) {
      dir->Remove(tmp);
      return base::Fail(moved.error());
    }
  }
  dir->Remove(tmp);
  return base::Fail(base::SysError("rename", base::JoinPath(dir->Path(), name), EEXIST));
}

Partial<std::vector<Asset>> Import(const ProjectFolder& project, const std::vector<std::string>& sources) {
  Partial<std::vector<Asset>> out;
  for (const std::string& src : sources) {
    auto rel = CopyIn(project, kAssetsDir, src);
    if (!rel) {
      // The value keeps the assets finished before this one, and the sources after it are not
      // tried.
      out.error = base::Wrapf(rel.error(), "import " + base::BaseName(src));
      return out;
    }
    assets::Report rec;
    if (auto w = assets::Write(project.Root(), *rel, assets::KindOf(*rel), rec); !w) {
      out.error = w.error();  // the copied file stays, as an asset without a record
      return out;
    }
    // Built by AssetOf, so an imported asset has the same form as a listed one.
    out.value.push_back(AssetOf(project, *rel));
  }
  return out;
}

base::Result<std::vector<std::string>> AssetUses(const ProjectFolder& project, std::string_view asset) {
  auto designs = project.Designs();
  if (!designs) return base::Fail(designs.error());
  std::vector<std::string> out;
  // One buffer serves every file of every design, which saves an allocation for each.
  std::string buf;
  for (const Design& d : *designs) {
    auto dir = project.Root().OpenRoot("designs/" + d.id);
    // A design whose folder cannot be opened is passed over and counts as not using the asset.
    if (!dir) continue;
    auto walked = base::WalkDirAt(
        dir->Fd(), dir->Path(),
        [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
          if (S_ISDIR(e.st.st_mode)) return base::WalkNext::kDescend;
          // The size is tested first, so a large file is not even opened. Links are neither
          // folders nor regular files and fall through to the skip.
          if (S_ISREG(e.st.st_mode) && e.st.st_size <= kMaxUseScanBytes && holds(e.dirfd, e.name, asset, buf)) {
            // An error is the way to end the walk early; one hit is enough to name the design.
            return base::Fail(kFound);
          }
          return base::WalkNext::kSkip;
        },
        {}, {.skip_unreadable = true});
    // Only kFound means a use. A walk that ended with another error adds nothing.
    if (!walked && base::Is(walked.error(), kFound)) out.push_back(d.name);
  }
  return out;
}

base::Result<std::string> DeleteAsset(const ProjectFolder& project, std::string_view rel, int64_t now_ns) {
  if (!base::HasPrefix(rel, std::string(kAssetsDir) + "/") || rel == "assets/requests.json") {
    return base::Fail(ErrNotProjectFile);
  }
  const std::string prefix = "asset " + std::string(rel);
  if (auto c = CheckProjectPath(rel); !c) return base::Fail(base::Wrapf(c.error(), prefix));
  auto parent = project.Root().OpenParent(rel);
  if (!parent) {
    // A refused path is reported as not being a project file; other errors keep their own cause.
    const base::Error e = base::Is(parent.error(), base::ErrPathRefused) ? base::Error(ErrNotProjectFile) : parent.error();
    return base::Fail(base::Wrapf(e, prefix));
  }
  // The entry itself, never what a link there points at.
  struct stat st{};
  if (::fstatat(parent->dir.Get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(base::Wrapf(base::SysError("lstat", base::JoinPath(project.Path(), rel), errno), prefix));
  }
  // A link is let through because the rename moves the entry itself; folders, pipes and devices
  // are refused.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return base::Fail(base::Wrapf(base::Error(ErrNotProjectFile), prefix));
  }
  if (auto r = project.Root().MkdirAll(".trash"); !r) return base::Fail(r.error());
  auto trash = project.Root().OpenRoot(".trash");
  if (!trash) return base::Fail(trash.error());
  // With now_ns 5, "a.png" becomes "5-a.png". The cut leaves room for the suffix, so the record's
  // name fits too.
  const std::string trashed =
      cutUTF8(base::Itoa(now_ns) + "-" + parent->name, kMaxNameBytes - assets::kRecordSuffix.size());
  // Both folders are held by descriptor, so the move does not resolve their paths again. A name
  // already in the trash makes it fail instead of being replaced.
  if (::renameat2(parent->dir.Get(), parent->name.c_str(), trash->Fd(), trashed.c_str(), RENAME_NOREPLACE) != 0) {
    return base::Fail(base::SysError("rename", base::JoinPath(project.Path(), rel), errno));
  }
  // The record follows only after the asset has moved. Its result is not looked at, since an asset
  // may have no record.
  const std::string record = parent->name + std::string(assets::kRecordSuffix);
  const std::string record_to = trashed + std::string(assets::kRecordSuffix);
  ::renameat2(parent->dir.Get(), record.c_str(), trash->Fd(), record_to.c_str(), RENAME_NOREPLACE);
  return base::JoinPath(project.Path(), ".trash/" + trashed);
}

}  // namespace lumarel
