/*
 * Decides which values a hand edit may carry and writes the accepted ones straight into the JSON
 * being edited. Layer patches and part patches run the same kind of loop: a key is matched, its
 * value is held to the rule for that key, and then it is merged in or, when null, deleted. The
 * checkers both loops share accept null for that reason and change nothing themselves. Nothing is
 * undone on a refusal, so callers must work on a document they can drop. No state is kept between
 * calls.
 */
#include "lumarel/edit_internal.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace lumarel {
namespace {

using base::Json;

// A number that is neither NaN nor infinite, read as a double whatever
// integer form a directly built value carries.
bool finiteNumber(const Json& v, double& out) {
  // The kind is tested before the read, so text such as "5" and the value true are refused rather
  // than converted; out is then left as it was.
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out);
}

// Both ends are included: with 0 and 200, a value of 200 passes and 200.5 does not.
bool numberIn(const Json& v, double lo, double hi) {
  double d = 0;
  return finiteNumber(v, d) && d >= lo && d <= hi;
}

// A null value deletes the key; anything else replaces it whole.
void setOrDelete(Json& obj, const std::string& key, const Json& value) {
  // Deleting a key that is not there is no error, so a null for a field never set is accepted.
  if (value.is_null()) {
    obj.erase(key);
  } else {
    obj[key] = value;
  }
}

// The object stored under key, replaced by a new empty one when it is
// missing or of another kind.
Json& objectAt(Json& obj, const std::string& key) {
  // The lookup itself adds a missing key as null, which the next test then turns into an object.
  // The returned reference points into obj and must not be used once the key is erased.
  Json& slot = obj[key];
  if (!slot.is_object()) slot = Json::object();
  return slot;
}

// A shadow is stored whole, not merged, so a null member has nothing to delete and is refused like
// any other wrong kind. Every member is optional, so {"x": 0, "y": 8} passes.
base::Result<void> shadowValue(const Json& v) {
  if (!v.is_object()) return std::unexpected(badEdit("a shadow is {x, y, blur, color, opacity}"));
  for (const auto& [k, m] : v.items()) {
    if (k == "color") {
      if (!m.is_string() || m.get_ref<const std::string&>().size() > 64) {
        return std::unexpected(badEdit("shadow color must be text"));
      }
    } else if (k == "x" || k == "y" || k == "blur" || k == "opacity") {
      double lo = k == "opacity" ? 0 : -1000;
      double hi = k == "opacity" ? 1 : 1000;
      if (!numberIn(m, lo, hi)) return std::unexpected(badEdit(fmt::format("shadow {} is out of range", k)));
    } else {
      return std::unexpected(badEdit(fmt::format("a shadow has no {}", k)));
    }
  }
  return {};
}

// Longest text each text key of a part override takes, in bytes.
struct TextLimit {
  std::string_view key;
  size_t limit;
};
constexpr TextLimit kPartTextLimits[] = {
    {"text", 5000}, {"color", 64}, {"bg", 64}, {"font", 80}, {"align", 8},
};

// Null means the key is not a text key, so this also serves as a membership test. The pointer is
// into the constant table and stays valid.
const TextLimit* partTextLimit(std::string_view key) {
  for (const auto& t : kPartTextLimits) {
    if (t.key == key) return &t;
  }
  return nullptr;
}

// A part is moved by dx and dy, not x and y. frameValue knows both pairs, so this list is what
// keeps "x" out of a part override.
bool isFrameKey(std::string_view k) {
  return k == "dx" || k == "dy" || k == "w" || k == "h" || k == "rotate" || k == "flipX" || k == "flipY";
}

// The first three groups go to checkers that deal with null themselves; the null test after them
// covers the remaining keys. An unknown key falls through every branch to the last refusal,
// whether its value is null or not.
base::Result<void> partValue(const std::string& k, const Json& v) {
  if (isFrameKey(k)) return frameValue(k, v);
  if (k == "z" || k == "size" || k == "weight" || k == "opacity") return partNumber(k, v);
  if (k == "blur" || k == "shadow") return effectValue(k, v);
  if (v.is_null()) {
    // Null deletes any known key; unknown keys are refused below.
    if (partTextLimit(k) || k == "hidden" || k == "fx") return {};
  }
  if (const TextLimit* t = partTextLimit(k)) {
    if (!v.is_string() || v.get_ref<const std::string&>().size() > t->limit) {
      return std::unexpected(badEdit(fmt::format("a part's {} must be text up to {} characters", k, t->limit)));
    }
    // The length limit is tested first, so "justified" (9 bytes) is refused for its length and
    // "middle" (6 bytes) for not being one of the four words.
    if (k == "align") {
      const auto& s = v.get_ref<const std::string&>();
      if (s != "left" && s != "center" && s != "right" && s != "justify") {
        return std::unexpected(badEdit("align is left, center, right or justify"));
      }
    }
    return {};
  }
  if (k == "hidden") {
    if (!v.is_boolean()) return std::unexpected(badEdit("hidden must be true or false"));
    return {};
  }
  if (k == "fx") {
    // Just the kind and the length are checked here; the steps themselves are stored as they come.
    if (!v.is_array() || v.size() > 12) {
      return std::unexpected(badEdit("a part's fx is a list of up to 12 photo steps"));
    }
    return {};
  }
  return std::unexpected(badEdit(fmt::format("a part's {} cannot be edited", k)));
}

}  // namespace

// The id travels with the text, so base::Is can recognise the refusal without comparing messages.
base::Error badEdit(std::string_view reason) {
  return base::Error(fmt::format("{}: {}", ErrBadEdit.text, reason), ErrBadEdit);
}

std::vector<std::string> stringsOf(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& m : v) {
    if (m.is_string()) out.push_back(m.get<std::string>());
  }
  return out;
}

// The early return skips the sort: ["z", "b"] with "b" stays as it is, while with "blend" it
// becomes ["b", "blend", "z"].
std::vector<std::string> pin(std::vector<std::string> pins, std::string_view name) {
  if (std::find(pins.begin(), pins.end(), name) != pins.end()) return pins;
  pins.emplace_back(name);
  std::sort(pins.begin(), pins.end());
  return pins;
}

// Null passes before the key is looked at, so a member that no rule knows can still be deleted
// from an existing frame.
base::Result<void> frameValue(std::string_view key, const Json& value) {
  if (value.is_null()) return {};
  double d = 0;
  if (key == "x" || key == "y" || key == "dx" || key == "dy") {
    if (!finiteNumber(value, d)) return std::unexpected(badEdit(fmt::format("{} must be a number", key)));
    return {};
  }
  if (key == "w" || key == "h") {
    if (!finiteNumber(value, d)) return std::unexpected(badEdit(fmt::format("{} must be a number", key)));
    if (d <= 0) return std::unexpected(badEdit(fmt::format("{} must be above 0", key)));
    return {};
  }
  if (key == "rotate") {
    if (!finiteNumber(value, d)) return std::unexpected(badEdit("rotate must be a number"));
    // Both ends pass, and the angle is stored as given, without being reduced to one turn.
    if (d < -360 || d > 360) return std::unexpected(badEdit("rotate is from -360 to 360"));
    return {};
  }
  if (key == "flipX" || key == "flipY") {
    if (!value.is_boolean()) return std::unexpected(badEdit(fmt::format("{} must be true or false", key)));
    return {};
  }
  // Unknown member: the value's kind decides the message.
  if (!value.is_number()) return std::unexpected(badEdit(fmt::format("{} must be a number", key)));
  return std::unexpected(badEdit(fmt::format("frame has no {}", key)));
}

// A key other than the four tested below would pass with any finite number, so callers must filter
// keys first, as partValue does.
base::Result<void> partNumber(std::string_view key, const Json& value) {
  if (value.is_null()) return {};
  double d = 0;
  bool ok = finiteNumber(value, d);
  if (ok) {
    if (key == "z") {
      // Only whole numbers pass: 2.5 truncates to 2 and is refused, while 3.0 equals its
      // truncation.
      ok = d >= -1000 && d <= 1000 && std::trunc(d) == d;
    } else if (key == "size") {
      ok = d > 0 && d <= 2000;
    } else if (key == "weight") {
      ok = d >= 100 && d <= 1000;
    } else if (key == "opacity") {
      ok = d >= 0 && d <= 1;
    }
  }
  if (!ok) return std::unexpected(badEdit(fmt::format("a part's {} is out of range", key)));
  return {};
}

base::Result<void> effectValue(std::string_view key, const Json& value) {
  if (value.is_null()) return {};
  if (key == "blur") {
    if (!numberIn(value, 0, 200)) return std::unexpected(badEdit("blur is from 0 to 200"));
    return {};
  }
  return shadowValue(value);
}

// Pins are collected in a local list and stored after the last key, so a refusal leaves the
// layer's old "pins" in place even when fields before it were changed.
base::Result<void> patchLayer(Json& layer, const Json& patch) {
  std::vector<std::string> pins;
  if (auto it = layer.find("pins"); it != layer.end()) pins = stringsOf(*it);
  auto addPin = [&](std::string_view name) { pins = pin(std::move(pins), name); };

  if (patch.is_object()) {
    for (const auto& [k, v] : patch.items()) {
      if (k == "name" || k == "blend") {
        if (!v.is_null() && !v.is_string()) return std::unexpected(badEdit(fmt::format("{} must be text", k)));
        setOrDelete(layer, k, v);
        // A name, like the two flags below, is changed without a pin.
        if (k == "blend") addPin("blend");
      } else if (k == "hidden" || k == "locked") {
        if (!v.is_null() && !v.is_boolean()) {
          return std::unexpected(badEdit(fmt::format("{} must be true or false", k)));
        }
        setOrDelete(layer, k, v);
      } else if (k == "opacity") {
        if (!v.is_null() && !numberIn(v, 0, 1)) return std::unexpected(badEdit("opacity is from 0 to 1"));
        setOrDelete(layer, k, v);
        // Pinned for null too: removing the field by hand also counts as setting it.
        addPin("opacity");
      } else if (k == "blur" || k == "shadow") {
        if (auto r = effectValue(k, v); !r) return r;
        setOrDelete(layer, k, v);
        addPin(k);
      } else if (k == "frame") {
        // Null is refused here, so a frame can be emptied member by member but not deleted whole.
        if (!v.is_object()) return std::unexpected(badEdit("frame must be an object"));
        Json& frame = objectAt(layer, "frame");
        for (const auto& [fk, fv] : v.items()) {
          if (auto r = frameValue(fk, fv); !r) return r;
          setOrDelete(frame, fk, fv);
        }
        // One pin covers the whole frame, whichever members changed.
        addPin("frame");
      } else if (k == "props") {
        if (!v.is_object()) return std::unexpected(badEdit("props must be an object"));
        Json& props = objectAt(layer, "props");
        for (const auto& [pk, pv] : v.items()) {
          setOrDelete(props, pk, pv);
          // Props are pinned one by one, deleted ones included: {"text": "Hi", "src": null} adds
          // "props.src" and "props.text".
          addPin("props." + pk);
        }
      } else {
        // This also covers "id" and "children", so a patch cannot rename a layer or change the
        // shape of the tree.
        return std::unexpected(badEdit(fmt::format("{} cannot be edited by hand", k)));
      }
    }
  }
  // Written back whenever it holds anything, which also drops members that
  // are not text.
  if (!pins.empty()) layer["pins"] = pins;
  return {};
}

// The override is created before its values are checked, and a refusal returns before the clean-up
// at the end, so the scene may then hold an empty or half-changed override.
base::Result<void> patchPart(Json& scene, std::string_view part_id, const Json& patch) {
  if (part_id.empty() || part_id.size() > 120) return std::unexpected(badEdit("a part needs its id"));
  if (!scene.is_object()) scene = Json::object();
  const std::string id(part_id);
  Json& parts = objectAt(scene, "parts");
  Json& override_obj = objectAt(parts, id);
  if (patch.is_object()) {
    for (const auto& [k, v] : patch.items()) {
      if (auto r = partValue(k, v); !r) return r;
      setOrDelete(override_obj, k, v);
    }
  }
  // The order matters, since dropping the last override is what can empty "parts". With {"p":
  // {"z": 3}} and a null z, "p" becomes empty and goes, then "parts" goes as well. After the
  // erase, override_obj refers to nothing.
  if (override_obj.empty()) parts.erase(id);
  if (parts.empty()) scene.erase("parts");
  return {};
}

// A value that is not an object passes, as do absent or null axes, since these mean no guides.
// Within a list, though, null is refused like text.
base::Result<void> guidesValue(const Json& guides) {
  if (!guides.is_object()) return {};
  for (const char* axis : {"x", "y"}) {
    auto it = guides.find(axis);
    if (it == guides.end() || it->is_null()) continue;
    if (!it->is_array() || it->size() > 64) {
      return std::unexpected(badEdit("guides are up to 64 numbers on each axis"));
    }
    for (const auto& g : *it) {
      double d = 0;
      if (!finiteNumber(g, d)) return std::unexpected(badEdit("a guide must be a number"));
    }
  }
  return {};
}

}  // namespace lumarel
