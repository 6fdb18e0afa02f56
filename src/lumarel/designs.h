#pragma once
// The design list of a project: ids, the manifest's order and the
// reconciliation with the design folders that are really on disk.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lumarel/store.h"

namespace lumarel {

// A free design id "d_NN-<slug>" under designs/ (nothing is reserved).
std::string newDesignID(const std::string& folder, std::string_view name);
// The slug of a design name: a-z, 0-9 and single hyphens, at most 32
// characters, "design" when nothing is left.
std::string designSlug(std::string_view name);
// Position of the first entry with that id, or -1.
int refIndex(const std::vector<DesignRef>& refs, std::string_view id);
// Sets the "name" key of a design's scene file.
base::Result<void> setSceneName(const std::string& folder, const std::string& design_id,
                                const std::string& name);
// Brings the manifest's list in line with designs/: drops entries without a
// scene file and appends readable folders it does not list. The value is
// true when the manifest was written; the error may come with true when
// only the agent files failed.
Partial<bool> SyncDesigns(const std::string& folder);

}  // namespace lumarel
