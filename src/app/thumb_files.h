#pragma once
// Where a project's thumbnail lives, and its picture as the page shows it.
// Project ids come from manifests, which arrive in sealed files from other
// people: only a canonical UUID ever becomes part of a path, so an id with
// "/" or ".." in it can neither read nor remove anything outside thumbs/.
#include <string>

namespace app {

// "<cache folder>/thumbs/<projectId>.jpg" (cache folder being
// "<user cache>/LumarelByOndrel"); "" without a cache folder or for an id
// that is not a canonical UUID.
std::string ThumbFile(const std::string& cache_folder, const std::string& project_id);
// "data:image/jpeg;base64,..." of the thumbnail; "" when there is none.
std::string ThumbData(const std::string& cache_folder, const std::string& project_id);

}  // namespace app
