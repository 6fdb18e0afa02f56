#pragma once
// The text listing the reference posters the agent can look at, one line per
// poster ("- `name` (tags): why\n"). The shell takes it from the tool server
// and hands the store a source for it (StoreOptions); without one it is
// empty.
#include <functional>
#include <string>

namespace lumarel {

using RefsSource = std::function<std::string()>;

}  // namespace lumarel
