#pragma once
// The project files a recipe reads (textures, lookup tables, reference
// photos, painted masks). Everything inside a project folder is hostile
// input, so a name is confined to the project: it is cleaned as a path and
// must stay below the root, hidden elements, backslashes, colons and NUL
// bytes are refused, no symbolic link is followed on the way, and only
// regular files are read. Every refusal is "%s is outside the project".
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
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

// ProjectFiles(FindProjectRoot(photo_path)).
FileReader projectFiles(const std::string& photo_path);

// Reads a whole regular file without following a link at its last element
// (or, with follow, through one); at most max_bytes. A FIFO or device is
// refused without blocking on it.
base::Result<std::string> ReadRegularFile(const std::string& path, bool follow, uint64_t max_bytes = kMaxFileBytes);

}  // namespace fx
