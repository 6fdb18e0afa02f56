// The stored form of a preflight record.
#include "assets/preflight.h"
#include "base/decode.h"

namespace assets {

base::OrderedJson ToJson(const Report& r) {
  base::OrderedJson o = base::OrderedJson::object();
  o["file"] = r.file;
  o["kind"] = r.kind;
  o["type"] = r.type;
  o["vector"] = r.vector;
  // Leaving out a zero loses nothing, since ParseReport gives 0 for a missing member. An SVG's
  // record therefore has neither key.
  if (r.width != 0) o["width"] = r.width;
  if (r.height != 0) o["height"] = r.height;
  o["alpha"] = r.alpha;
  o["bytes"] = r.bytes;
  o["ok"] = r.ok;
  o["issues"] = r.issues;
  o["design"] = r.design;
  if (!r.design_reasons.empty()) o["designReasons"] = r.design_reasons;
  return o;
}

base::Result<std::string> RecordText(const Report& r) {
  auto text = base::Pretty(ToJson(r));
  if (!text) return text;
  // Takes off one line feed at most, so the stored text ends with the closing brace.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

base::Result<Report> ParseReport(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  base::Decoder d;
  base::Fields f = d.Root(*doc, "Report");
  Report r;
  r.file = f.Str("file");
  r.kind = f.Str("kind");
  r.type = f.Str("type");
  r.vector = f.Bool("vector");
  r.width = f.Int("width");
  r.height = f.Int("height");
  r.alpha = f.Bool("alpha");
  r.bytes = f.Int("bytes");
  r.ok = f.Bool("ok");
  r.issues = f.Strs("issues");
  r.design = f.Bool("design");
  r.design_reasons = f.Strs("designReasons");
  // The members are read without a check after each one; the decoder collects what went wrong.
  // Nothing in r may be used before this test, as a member of the wrong type shows up only here.
  if (auto e = d.Err(); !e) return base::Fail(e.error());
  return r;
}

}  // namespace assets
