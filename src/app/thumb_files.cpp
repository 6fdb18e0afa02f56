/*
 * Builds the path of a project's thumbnail from a checked id and reads the picture back as a data
 * URL, with an empty string standing for every failure.
 */
#include "app/thumb_files.h"

#include "base/crypto.h"
#include "base/files.h"

namespace app {

std::string ThumbFile(const std::string& cache_folder, const std::string& project_id) {
  if (cache_folder.empty() || !base::IsCanonicalUUID(project_id)) return std::string();
  return base::JoinPath(base::JoinPath(cache_folder, "thumbs"), project_id + ".jpg");
}

// A refused id and an unreadable file look the same to the caller.
std::string ThumbData(const std::string& cache_folder, const std::string& project_id) {
  std::string file = ThumbFile(cache_folder, project_id);
  if (file.empty()) return std::string();
  auto bytes = base::ReadFile(file);
  if (!bytes) return std::string();
  return "data:image/jpeg;base64," + base::Base64(*bytes);
}

}  // namespace app
