#pragma once
// The project board (board.json): sections and notes the agent writes, and
// the places where the user dragged designs by hand ("at").
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumarel {

// Records the hand-placed position of one design as whole board pixels
// (halves away from zero), keeping every other key of the board. A
// board.json that is not a JSON object is refused and left as it is.
base::Result<void> SetBoardAt(const std::string& folder, std::string_view design_id, double x, double y);

}  // namespace lumarel
