#pragma once
// The project files a recipe reads (textures, lookup tables, reference
// photos, painted masks). Everything inside a project folder is hostile
// input, so a name is confined to the project: it is cleaned as a path and
// must stay below the root, backslashes, colons and NUL bytes are refused,
// and the rest goes through the project's base::Root (hidden elements
// refused, no symbolic link followed anywhere on the way, regular files
// only). Every refusal is "%s is outside the project"; other failures name
// the file as given, never the project's own folder, since the texts reach
// the page.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/root.h"
#include "fx/pipeline.h"

namespace fx {

// Largest project file the effects read.
inline constexpr uint64_t kMaxFileBytes = 512ull << 20;

// Opens the reader of project files for a photo; the cache calls it once
// per render. The owner may pass its own (for example one on the store's
// gate); the default is projectFiles.
using ProjectFilesFn = std::function<FileReader(const std::string& photo_path)>;

// The nearest folder at or above the photo's folder that holds an entry
// "lumarel.json"; the photo's own folder when none does.
std::string FindProjectRoot(const std::string& photo_path);

// The reader over one project root.
FileReader ProjectFiles(const std::string& root);
// The reader beneath a root already open; root must outlive the reader.
FileReader ProjectFiles(const base::Root& root);

// ProjectFiles(FindProjectRoot(photo_path)).
FileReader projectFiles(const std::string& photo_path);

// Reads a whole regular file, at most max_bytes; a FIFO or device is
// refused without blocking on it.
base::Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes = kMaxFileBytes);
// The same for a descriptor already open (read from its start, whatever
// its offset); `shown` names the file in errors.
base::Result<std::string> ReadOpenFile(int fd, const std::string& shown, uint64_t max_bytes = kMaxFileBytes);
// The same for a file beside one whose folder is already trusted (the
// photo's cut-out mask): a link at its name is not followed.
base::Result<std::string> ReadFileBeside(const std::string& path, uint64_t max_bytes = kMaxFileBytes);

}  // namespace fx
