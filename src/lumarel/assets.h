#pragma once
// A project's assets: the person's own files in assets/ (photos, logos,
// fonts, anything) and the brand logos in brand/logo/, listed with their
// preflight results (assets/preflight.h), imported under free names, found
// in the designs that use them, and moved to the project's trash.
//
// Everything is reached beneath the project folder without passing a
// symbolic link. Files come in through CopyIn only: a regular file, copied
// under a temporary name and renamed to a free name without replacing
// anything, so a failed copy leaves nothing and two copies of one name at
// the same moment both survive.
//
// Stateless; safe for concurrent use.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"

namespace lumarel {

// The two listed folders, in listing order.
inline constexpr std::string_view kAssetsDir = "assets";
inline constexpr std::string_view kLogoDir = "brand/logo";
// AssetUses reads files up to this size.
inline constexpr int64_t kMaxUseScanBytes = 4 << 20;

// The files directly in assets/, then in brand/logo/, each in name order;
// folders, preflight records, ".tmp" files and "requests.json" are left
// out, hidden files are listed. Files without a current record are
// measured and their records stored. A folder that cannot be listed is
// passed over; never fails.
std::vector<Asset> Assets(const ProjectFolder& project);
// The listed form of one file (rel below the project). Its kind is the
// record's, "logo" for every file under brand/logo/; a file that cannot be
// measured gets the kind its name suggests, ok false and the failure's
// text as its one issue.
Asset AssetOf(const ProjectFolder& project, std::string_view rel);

// The name a file copied in from `name` is given before a free one is
// chosen: its last element with ":", "\" and control characters turned
// into "-" (so that the gate serves it), cut at a UTF-8 boundary so that it,
// its numbered forms and its preflight record fit in a file name.
std::string CopyName(std::string_view name);
// The n-th candidate for a name in a folder: the name itself, then
// "<stem>-2<ext>", "<stem>-3<ext>"... (the extension from the last dot;
// ".env" has an empty stem).
std::string FreeName(std::string_view name, int n);
// Copies the regular file at source (outside the project: a file the person
// chose) into the folder rel below the project (made when missing) under
// the first free CopyName. Returns the new file's path below the project.
// A folder, pipe or device as source is refused; on any failure nothing is
// left in the project.
base::Result<std::string> CopyIn(const ProjectFolder& project, std::string_view folder, const std::string& source);

// Copies each source into assets/ in order and stores its preflight record
// (kind by name). The assets imported so far come back also when a failure
// ends the import ("import <name>: <why>").
Partial<std::vector<Asset>> Import(const ProjectFolder& project, const std::vector<std::string>& sources);
// The names of the designs, in design order, with a file of at most
// kMaxUseScanBytes below their folder that holds `asset` byte for byte.
base::Result<std::vector<std::string>> AssetUses(const ProjectFolder& project, std::string_view asset);
// Moves a file under assets/ (not assets/requests.json) into the project's
// .trash/ as "<now_ns>-<name>", its preflight record beside it, and returns
// the trash path. The entry itself is moved: a symbolic link goes as the
// link, never the file it points at.
base::Result<std::string> DeleteAsset(const ProjectFolder& project, std::string_view rel, int64_t now_ns);

}  // namespace lumarel
