// The project board (board.json): sections and notes the agent writes, and
// the places where the user dragged designs by hand ("at").
#include <algorithm>
#include <cmath>

#include "base/files.h"
#include "base/json.h"
#include "lumarel/project_folder.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

// ^[A-Za-z0-9_-]{1,64}$
bool validDesignId(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

base::Result<void> ProjectFolder::SetBoardAt(std::string_view design_id, double x, double y) const {
  if (!validDesignId(design_id) || !std::isfinite(x) || !std::isfinite(y)) {
    return base::Fail("that is not a board position");
  }
  auto lock = lockBoard(*this);
  if (!lock) return base::Fail(lock.error());
  base::Json board = base::Json::object();
  if (auto text = root_.ReadFile("board.json")) {
    auto doc = base::ParseJSON(*text);
    // The agent's sections and notes must never be overwritten by a
    // position: a board that does not read as an object stays untouched.
    if (!doc) return base::Fail(base::Wrapf(doc.error(), "board.json"));
    if (doc->is_object()) {
      board = std::move(*doc);
    } else if (!doc->is_null()) {
      return base::Fail("board.json is not a JSON object; the position was not stored");
    }
  } else if (!base::IsNotExist(text.error())) {
    // A board that cannot be read (a link, a folder) is never replaced.
    return base::Fail(text.error());
  }
  base::Json& at = board["at"];
  if (!at.is_object()) at = base::Json::object();
  at[std::string(design_id)] = base::Json::array({std::round(x), std::round(y)});
  auto data = base::Pretty(board);
  if (!data) return base::Fail(data.error());
  return root_.WriteFileAtomic("board.json", *data, base::kFileMode, /*sync=*/false);
}

}  // namespace lumarel
