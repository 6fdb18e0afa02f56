#pragma once
// Helpers shared inside the project store and the library: the names the
// store derives from project names, the locks kept in a project, and the
// design list. Not for use outside lumarel.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_lock.h"
#include "base/root.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"

namespace lumarel {

inline constexpr std::string_view kSuffix = ".lumarel";
// The longest file or folder name the file system takes, in bytes.
inline constexpr size_t kMaxNameBytes = 255;
// What may follow a project's folder or file name "<stem>.lumarel" in a
// name derived from it: the trash's "-<nanoseconds>" before the suffix (20
// bytes) is the longest; the sealing and unsealing names (".sealing",
// ".unsealing", ".replaced-<8 hex>") are shorter.
inline constexpr size_t kDerivedRoom = 20;

// s cut to at most max bytes, never inside a UTF-8 sequence.
std::string cutUTF8(std::string_view s, size_t max);
// head + tail with head cut (at a UTF-8 boundary) so that the whole is a
// valid name of at most 255 bytes.
std::string fitName(std::string_view head, std::string_view tail);

// Trimmed; "Untitled" when nothing is left.
std::string cleanName(std::string_view name);
// The n-th folder or file name of a project called name: "<name>.lumarel",
// then "<name> 2.lumarel"... Each of < > : " / \ | ? * and the control
// characters becomes "-", dots and blanks are trimmed at both ends
// ("Untitled" when nothing is left), and the name is cut at a UTF-8
// boundary so that every name derived from it fits in 255 bytes.
std::string projectFileName(std::string_view name, int64_t n);
// projectFileName(name, 1).
std::string folderName(std::string_view name);
// The name without a trailing ".lumarel".
std::string withoutSuffix(std::string_view name);
bool isProjectName(std::string_view name);

// --- locks in ".lumarel/locks/" of a project, held across processes ---
// Lock order: the manifest lock before a scene lock; neither is held across
// a call into code another component supplied.

// Every read-change-write of the manifest by the store (its design list,
// its name).
base::Result<base::FileLock> lockManifest(const ProjectFolder& project);
// Every read-change-write of one design's scene.json.
base::Result<base::FileLock> lockScene(const ProjectFolder& project, std::string_view design_id);
// Every read-change-write of board.json.
base::Result<base::FileLock> lockBoard(const ProjectFolder& project);
// Every read-change-write of assets/requests.json.
base::Result<base::FileLock> lockRequests(const ProjectFolder& project);
// Every read-change-write of brand/brand.json and every copy of a saved kit
// into brand/; never held across a download.
base::Result<base::FileLock> lockBrand(const ProjectFolder& project);

// --- the design list ---

// A free design id "d_NN-<slug>" under designs/ (nothing is reserved).
std::string newDesignID(const ProjectFolder& project, std::string_view name);
// The slug of a design name: a-z, 0-9 and single hyphens, at most 32
// characters, "design" when nothing is left.
std::string designSlug(std::string_view name);
// Position of the first entry with that id, or -1.
int refIndex(const std::vector<DesignRef>& refs, std::string_view id);

// --- the library's walks of a project folder ---

// Newest modification time (ns) of the folder and everything below it,
// the top-level names in skip left out; 0 when nothing can be read.
int64_t newest(const std::string& folder, const std::vector<std::string>& skip);
// Entries a walk of the folder visits, the folder itself included.
int64_t count(const std::string& folder);
// count() summed over the given names at the top of the folder.
int64_t countNames(const std::string& folder, const std::vector<std::string>& names);

}  // namespace lumarel
