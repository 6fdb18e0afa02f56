#pragma once
// Showing a file in the desktop's file manager.
#include <string>
#include <vector>

#include "base/error.h"

namespace lumarel {

// Shows the file selected in the file manager; returns once the request is
// started, without waiting for its outcome.
base::Result<void> RevealPath(const std::string& path);

// The file manager request for a path: the FileManager1 ShowItems call, and
// the fallback that opens the parent folder. Each is an argument vector.
struct RevealCommands {
  std::vector<std::string> show_items;
  std::vector<std::string> open_parent;
};
RevealCommands RevealCommandsFor(const std::string& path);
}  // namespace lumarel
