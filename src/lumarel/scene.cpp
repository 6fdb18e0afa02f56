/*
 * Reads free-form scene JSON, summarises it for the page and builds the scene of a new design.
 * Text enters through decodeScene, which guarantees an object at the top but checks nothing below
 * it. Everything further down is therefore read through small accessors that turn a missing or
 * wrongly typed value into an empty one, and designOf and layerTree build their summaries on
 * these. Sizes are resolved by Size and bounded by CheckSize, while StarterScene takes its numbers
 * as they come. The only shared state is two constant fallback values.
 */
#include "lumarel/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/files.h"
#include "base/gofmt.h"
#include "lumarel/scene_internal.h"

namespace lumarel {

namespace {

// Static, so that accessors can return a reference to it that stays valid after they return.
const base::Json& emptyList() {
  static const base::Json v = base::Json::array();
  return v;
}

const base::Json& nullValue() {
  static const base::Json v;
  return v;
}

struct Preset {
  std::string_view name;
  int64_t width;
  int64_t height;
};

constexpr Preset kPresets[] = {
    {"feed", 1080, 1440},   {"square", 1080, 1080}, {"story", 1080, 1920},
    {"linkedin", 1200, 627}, {"a4", 2480, 3508},     {"carousel", 1080, 1440},
};

// Builds a numeric JSON value the way a parsed scene holds numbers.
base::Json number(int64_t v) { return base::Json(static_cast<double>(v)); }

// One body for const and mutable trees. Searches depth first in list order and returns the first
// match, so a parent wins over its descendants. The pointer leads into the given tree and lasts
// only until that part of the tree is changed.
template <typename J>
J* findIn(J& layers, std::string_view id) {
  if (!layers.is_array()) return nullptr;
  // Explicit stack: agent-written trees can nest deeply.
  std::vector<std::pair<J*, size_t>> stack{{&layers, 0}};
  while (!stack.empty()) {
    // These are references into the stack. The push_back below may move its storage, so neither
    // may be used after it in the same round.
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    // Advances before descending, so the search resumes at the next sibling once the children are
    // done.
    J& item = (*list)[i++];
    if (!item.is_object()) continue;
    auto it = item.find("id");
    // An id that is not a string never matches, but the children of such a layer are still
    // searched.
    if (it != item.end() && it->is_string() && it->template get_ref<const std::string&>() == id)
      return &item;
    auto ch = item.find("children");
    if (ch != item.end() && ch->is_array()) stack.push_back({&*ch, 0});
  }
  return nullptr;
}

}  // namespace

std::string str(const base::Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

double num(const base::Json& v) {
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  return std::isfinite(d) ? d : 0;
}

// The result may refer to the argument itself, so the argument has to outlive it.
const base::Json& anyList(const base::Json& v) { return v.is_array() ? v : emptyList(); }

const base::Json& childrenOf(const base::Json& layer) { return anyList(field(layer, "children")); }

// Lookups can be chained without checks: with no "canvas", the inner call yields null, the outer
// one yields null again, and num makes it 0.
const base::Json& field(const base::Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullValue();
  auto it = obj.find(key);
  return it == obj.end() ? nullValue() : *it;
}

// Drops the fraction (1080.9 becomes 1080) and clamps what does not fit, because converting an
// out-of-range double to an integer is undefined in C++.
int64_t wholeNumber(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  // 2^63 is exactly representable; anything at or past it clamps.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Strictly less, because -2^63 itself still fits.
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The id becomes a folder name, so it must be a single path element; the backslash is refused
// separately. A bad id is reported as not found, just like a design that does not exist.
base::Result<std::string> sceneRel(std::string_view design_id) {
  if (!base::ValidPathElement(design_id) || design_id.find('\\') != std::string_view::npos) {
    return base::Fail(base::Wrapf(base::Error(ErrNotFound), "design " + base::Quote(design_id)));
  }
  return "designs/" + std::string(design_id) + "/scene.json";
}

// A document that is just null counts as an empty scene; other values that are not objects are
// errors.
base::Result<base::Json> decodeScene(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (doc->is_null()) return base::Json::object();
  if (!doc->is_object()) {
    return base::Fail(base::Errorf("json: cannot unmarshal {} into a scene object", doc->type_name()));
  }
  return std::move(*doc);
}

const base::Json* findLayer(const base::Json& layers, std::string_view id) { return findIn(layers, id); }
base::Json* findLayer(base::Json& layers, std::string_view id) { return findIn(layers, id); }

std::optional<SizeResult> FormatPreset(std::string_view format) {
  for (const auto& p : kPresets) {
    if (p.name == format) return SizeResult{std::string(p.name), p.width, p.height};
  }
  return std::nullopt;
}

// A size counts only when both sides are given: "feed" with 800 x 600 keeps that size, but with
// 800 x 0 it falls back to 1080 x 1440. There is no upper limit here; CheckSize applies it.
SizeResult Size(std::string_view format, int64_t width, int64_t height) {
  bool given = width >= 1 && height >= 1;
  if (auto p = FormatPreset(format)) {
    if (given) return SizeResult{p->format, width, height};
    return *p;
  }
  if (given) return SizeResult{"custom", width, height};
  return SizeResult{"custom", 1080, 1080};
}

// A frame count below 1 passes, since StarterScene raises it to 1.
base::Result<void> CheckSize(int64_t width, int64_t height, int64_t frames) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    return base::Fail(base::Errorf(
        "A design can be 1 to {} pixels wide and high; please choose a smaller size.", kMaxSide));
  }
  if (frames > kMaxFrames) {
    return base::Fail(base::Errorf("A design can have at most {} frames; please choose fewer.", kMaxFrames));
  }
  return {};
}

base::Json StarterScene(std::string_view format, int64_t w, int64_t h, int64_t frames) {
  // Margin, top, text width and type size, in whole pixels. For 1080 x 1440 they are 83, 120, 914
  // and 180.
  const int64_t m = w / 13, t = h / 12, b = w - 2 * m, s = w / 6;
  const int64_t f = frames < 1 ? 1 : frames;
  auto headline = [&](std::string id, std::string name, int64_t x, std::string text, int64_t size) {
    return base::Json{{"id", std::move(id)},
                      {"name", std::move(name)},
                      {"type", "kit:Headline"},
                      {"frame", {{"x", number(x)}, {"y", number(t)}, {"w", number(b)}}},
                      {"props", {{"text", std::move(text)}, {"size", number(size)}, {"align", "left"}}}};
  };
  base::Json layers = base::Json::array();
  layers.push_back({{"id", "bg"},
                    {"name", "Ground"},
                    {"type", "kit:Ground"},
                    {"props", {{"texture", "none"}}},
                    {"locked", true}});
  // The wide, low linkedin format takes its type size from the height: 627 / 6 gives 104, where
  // the width would give 200.
  layers.push_back(headline("h1", "Headline", m, "Your *headline*", format == "linkedin" ? h / 6 : s));
  if (format == "story" || format == "a4") {
    layers.push_back({{"id", "sub"},
                      {"name", "Sub"},
                      {"type", "kit:Sub"},
                      {"frame", {{"x", number(m)}, {"y", number(t + 2 * s)}, {"w", number(b)}}},
                      {"props", {{"text", "A short line that supports the headline."}}}});
  }
  // Frames lie side by side, so each further headline moves right by one canvas width: with w =
  // 1080 and m = 83, the second starts at 1163 and the third at 2243.
  for (int64_t n = 2; n <= f; ++n) {
    std::string ns = base::Itoa(n);
    layers.push_back(headline("h" + ns, "Headline " + ns, m + w * (n - 1), "Slide *" + ns + "*", s));
  }
  layers.push_back(
      {{"id", "marks"}, {"name", "Marks"}, {"type", "kit:Marks"}, {"props", {{"swipe", frames > 1}}}});
  // "w" is the width of a single frame, not of the whole row.
  return base::Json{
      {"v", number(1)},
      {"canvas",
       {{"w", number(w)}, {"h", number(h)}, {"format", std::string(format)}, {"frames", number(f)},
        {"bleed", number(0)}}},
      {"theme", {{"ground", "brand.paper"}, {"fg", "brand.ink"}, {"accent", "brand.accent"}}},
      {"layers", std::move(layers)}};
}

base::OrderedJson ToJson(const Layer& l) { return base::WriteRecord(l); }

base::OrderedJson ToJson(const Design& d) { return base::WriteRecord(d); }

base::OrderedJson ToJson(const std::vector<Design>& ds) { return base::WriteRecords(ds); }

base::OrderedJson ToJson(const SceneDoc& d) {
  base::OrderedJson o = base::OrderedJson::object();
  o["scene"] = base::OrderedJson(d.scene);
  if (d.brand) o["brand"] = base::OrderedJson(*d.brand);
  return o;
}

// Recurses once per level of children, so it relies on a tree of limited depth. Entries that are
// not objects are skipped.
std::vector<Layer> layerTree(const base::Json& layers) {
  std::vector<Layer> out;
  for (const auto& item : anyList(layers)) {
    if (!item.is_object()) continue;
    Layer l;
    l.id = str(field(item, "id"));
    l.name = str(field(item, "name"));
    if (l.name.empty()) l.name = l.id;
    l.type = str(field(item, "type"));
    const auto& hidden = field(item, "hidden");
    const auto& locked = field(item, "locked");
    // Only a real boolean true counts; a number or the text "true" reads as false.
    l.hidden = hidden.is_boolean() && hidden.get<bool>();
    l.locked = locked.is_boolean() && locked.get<bool>();
    // The check is required: on a const object, operator[] must not be used with a missing key.
    if (item.contains("children")) l.children = layerTree(item["children"]);
    out.push_back(std::move(l));
  }
  return out;
}

// Counts objects and arrays alike, so each level of child layers adds two: {"layers":
// [{"children": []}]} has depth 4. A plain value has depth 0.
int nestingDepth(const base::Json& v) {
  if (!v.is_structured()) return 0;
  // Explicit stack: the depth is asked of trees that may nest too deep.
  int deepest = 0;
  std::vector<std::pair<const base::Json*, int>> stack{{&v, 1}};
  while (!stack.empty()) {
    // Copied, not referenced, because the entry is popped on the next line.
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const auto& child : *node) {
      if (child.is_structured()) stack.push_back({&child, depth + 1});
    }
  }
  return deepest;
}

// The name is the one passed in, else the scene's own, else the id. Without a canvas the width and
// height are 0, but frames is still at least 1.
Design designOf(const base::Json& scene, std::string_view design_id, std::string_view name) {
  Design d;
  d.id = std::string(design_id);
  d.name = std::string(name);
  if (d.name.empty()) d.name = str(field(scene, "name"));
  if (d.name.empty()) d.name = d.id;
  const auto& canvas = field(scene, "canvas");
  d.width = wholeNumber(num(field(canvas, "w")));
  d.height = wholeNumber(num(field(canvas, "h")));
  d.frames = wholeNumber(num(field(canvas, "frames")));
  if (d.frames < 1) d.frames = 1;
  d.format = str(field(canvas, "format"));
  d.layers = layerTree(field(scene, "layers"));
  return d;
}

}  // namespace lumarel
