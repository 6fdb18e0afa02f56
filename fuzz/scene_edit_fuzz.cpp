// Scene edits as the design page sends them: read, then applied in turn to
// a small scene, which is then checked and written as the store would.
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "lumarel/edit.h"
#include "lumarel/edit_internal.h"

namespace {

constexpr std::string_view kScene = R"({
  "v": 1,
  "canvas": {"w": 100, "h": 100},
  "parts": {"title": {"x": 1}},
  "layers": [
    {"id": "bg", "type": "kit:Ground"},
    {"id": "g", "type": "group", "children": [
      {"id": "h1", "type": "kit:Headline", "frame": {"x": 0, "y": 0, "w": 10, "h": 10}},
      {"id": "c2", "type": "image", "opacity": 0.5}
    ]},
    {"id": "logo", "type": "image", "props": {"src": "a.png"}}
  ]
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = lumarel::ParseOps(text);
  if (!ops) return 0;
  static const base::Json scene = *base::ParseJSON(kScene);
  base::Json doc = scene;
  for (const lumarel::Op& op : *ops) {
    (void)lumarel::ToJson(op);
    if (!lumarel::applyOp(doc, op)) return 0;
  }
  if (lumarel::checkReadable(doc)) (void)base::Pretty(doc);
  return 0;
}
