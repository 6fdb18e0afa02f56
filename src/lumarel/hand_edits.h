#pragma once
// The sentence that tells the agent which parts of the named designs the
// user changed by hand, so it keeps them.
#include <string>
#include <vector>

namespace lumarel {

// "" when none of the designs carries a hand edit; else a sentence that
// begins with a space. Unreadable designs are passed over.
std::string HandEdits(const std::string& folder, const std::vector<std::string>& design_ids);

}  // namespace lumarel
