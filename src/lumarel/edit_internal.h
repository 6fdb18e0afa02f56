#pragma once
// Inside the scene edit language: applying one operation to a document, the
// value rules (which keys a layer patch, a part override and the guides may
// carry, which values each accepts, and how a layer remembers the fields the
// user set by hand, its "pins"), and the memory of recently edited scenes.
// Not for use outside lumarel.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lumarel/edit.h"

namespace lumarel {

// Applies one operation to a scene in place ("set" replaces it).
base::Result<void> applyOp(base::Json& scene, const Op& op);
// Takes the first layer with the id (depth first) out of the tree; every
// non-null "children" on the way becomes a list.
std::optional<base::Json> takeLayer(base::Json& scene, std::string_view id);
// Puts a layer into the parent's "children" (or the top-level "layers") at
// index held into [0, length]; none means the end.
base::Result<void> insertLayer(base::Json& scene, base::Json layer, const std::optional<std::string>& parent,
                               std::optional<int64_t> index);
// Refuses a scene that the JSON reader would not read back: nested deeper
// than it accepts.
base::Result<void> checkReadable(const base::Json& scene);

// The documents of the scenes edited last, each with the exact text it was
// written as. A canvas drag sends one edit after another to one design; when
// the file still holds that text, its document is taken from here instead of
// parsing the file again. Any other text (the agent's write, a restore, a
// write by another process) simply misses. An entry is taken out while an
// edit works on it, so a refused edit never leaves a half-changed document
// behind. Safe for concurrent use.
class SceneCache {
 public:
  // Moves the document of key into doc when its text is exactly text.
  bool take(const std::string& key, std::string_view text, base::Json& doc);
  void put(const std::string& key, std::string text, base::Json doc);

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    std::string key;
    std::string text;
    base::Json doc;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // oldest first; guarded by mu_
};

// --- value rules ---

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
