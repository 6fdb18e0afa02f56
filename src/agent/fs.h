#pragma once
// The agent's text-file requests, inside the project folder of the session
// that makes them. A path is first checked as text (it must clean to a path
// below the folder), then reached from the folder's descriptor through
// base::Root, so a symbolic link in the project (one the agent made with a
// terminal, say) never lets a read or a write out of it, and a write never
// goes through a link at its last element, symbolic or hard.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace agent {

// A read returns at most this much of a file: the agent's own side refuses
// longer messages anyway.
inline constexpr uint64_t kMaxReadBytes = 32u << 20;

// The cleaned absolute path that `path` names, joined to `folder` when it
// is relative; "<path> is outside the project folder" when it leaves it.
base::Result<std::string> InsideProject(std::string_view folder, std::string_view path);

// The whole file, or from line `line` (counted from 1) at most `limit`
// lines, joined with "\n". Lines are split at "\n" only.
base::Result<std::string> ReadTextFile(const std::string& folder, std::string_view path,
                                       std::optional<int64_t> line, std::optional<int64_t> limit);

// Creates the missing folders (0755), then writes the file beside its name
// and renames it over: a new one with mode 0644, an existing one keeps its
// mode. A failed write leaves the old file as it was; a hard link at the
// name is replaced, its other names keep the old content.
base::Result<void> WriteTextFile(const std::string& folder, std::string_view path, std::string_view content);

}  // namespace agent
