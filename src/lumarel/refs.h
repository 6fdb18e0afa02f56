#pragma once
// The text listing the reference posters the agent can look at, one line per
// poster ("- `name` (tags): why\n"). The shell hands the store a source for it
// at start-up; until then it is empty.
#include <functional>
#include <string>

namespace lumarel {

using RefsSource = std::function<std::string()>;

// Replaces the source; an empty function means "no references".
void SetRefsSource(RefsSource source);
// The current references text, "" when no source is set.
std::string References();

}  // namespace lumarel
