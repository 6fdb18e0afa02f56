#pragma once
// Value rules of the scene edit language: which keys a layer patch, a part
// override and the guides may carry, which values each accepts, and how a
// layer remembers the fields the user set by hand ("pins").
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace lumarel {

// The start of every refusal of an edit's arguments or values.
inline const base::ErrorId ErrBadEdit{"that edit cannot be applied"};

// "that edit cannot be applied: <reason>", recognisable as ErrBadEdit.
base::Error badEdit(std::string_view reason);

// Changes one layer object in place by a patch object ("name", "blend",
// "hidden", "locked", "opacity", "blur", "shadow", "frame", "props") and
// records pins. A patch that is not an object changes nothing. On a refusal
// the layer may be partly changed; callers discard it.
base::Result<void> patchLayer(base::Json& layer, const base::Json& patch);

// Changes the override of one part in the scene's "parts" object; removes
// overrides and "parts" once they are empty.
base::Result<void> patchPart(base::Json& scene, std::string_view part_id, const base::Json& patch);

// Accepts or refuses the "guides" operation's object (its "x" and "y").
base::Result<void> guidesValue(const base::Json& guides);

// One frame member (layer frame, or a part's frame keys). Null is accepted.
base::Result<void> frameValue(std::string_view key, const base::Json& value);
// A part's "z", "size", "weight" or "opacity". Null is accepted.
base::Result<void> partNumber(std::string_view key, const base::Json& value);
// "blur" (0 to 200) or a shadow object under any other key. Null is accepted.
base::Result<void> effectValue(std::string_view key, const base::Json& value);

// The pins list with name added: unchanged when present, else appended and
// the whole list sorted in byte order.
std::vector<std::string> pin(std::vector<std::string> pins, std::string_view name);

// The text members of a value that is a list, in order; empty otherwise.
std::vector<std::string> stringsOf(const base::Json& v);

}  // namespace lumarel
