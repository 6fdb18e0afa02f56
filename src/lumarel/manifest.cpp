/*
 * Turns a project's JSON manifest into a Manifest and back, and builds the summary record of a
 * project from it. Reading runs from the file through the JSON parser into DecodeManifest, which
 * fetches keys through small typed helpers and stops with an error that names the key. Writing
 * takes the opposite way through ToJson. The remaining ToJson overloads leave the work to the
 * record declarations that stand beside the types.
 */
#include "lumarel/manifest.h"

#include <cmath>

#include "lumarel/scene_internal.h"

namespace lumarel {

namespace {

constexpr std::string_view kManifest = "lumarel.json";

base::Error decodeError(std::string_view key, std::string_view want) {
  return base::Errorf("lumarel.json: {} must be {}", key, want);
}

// An absent key and an explicit null both give an empty text, so callers cannot tell the two
// apart.
base::Result<std::string> textField(const base::Json& doc, const char* key) {
  const auto& v = field(doc, key);
  if (v.is_null()) return std::string();
  if (!v.is_string()) return base::Fail(decodeError(key, "text"));
  return v.get<std::string>();
}

// Accepts 1080 and 1080.0 but not 1080.5. The bound is 2^53, with the limit itself included, and
// null or an absent key gives 0.
base::Result<int64_t> intField(const base::Json& doc, const char* key) {
  const auto& v = field(doc, key);
  if (v.is_null()) return int64_t{0};
  if (!v.is_number()) return base::Fail(decodeError(key, "a whole number"));
  double d = v.get<double>();
  // Only whole numbers that a double holds exactly: checked before any
  // conversion, so "width": 1e300 is an error, never an overflow.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) {
    return base::Fail(decodeError(key, "a whole number"));
  }
  return static_cast<int64_t>(d);
}

}  // namespace

// OrderedJson keeps the order of insertion, so the order of these assignments is the order of keys
// in the written file.
base::OrderedJson ToJson(const Manifest& m) {
  base::OrderedJson o = base::OrderedJson::object();
  o["v"] = m.v;
  o["id"] = m.id;
  o["name"] = m.name;
  o["format"] = m.format;
  o["width"] = m.width;
  o["height"] = m.height;
  o["brand"] = m.brand;
  base::OrderedJson ds = base::OrderedJson::array();
  for (const auto& d : m.designs) {
    base::OrderedJson r = base::OrderedJson::object();
    r["id"] = d.id;
    r["name"] = d.name;
    ds.push_back(std::move(r));
  }
  o["designs"] = std::move(ds);
  o["created"] = m.created;
  o["edited"] = m.edited;
  return o;
}

// A document that is just null decodes to an empty Manifest without an error, so success does not
// mean that the id is set.
base::Result<Manifest> DecodeManifest(const base::Json& doc) {
  Manifest m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return base::Fail(base::Error("lumarel.json: not a JSON object"));
  // Any version number is accepted.
  m.v = wholeNumber(num(field(doc, "v")));
  // These two write to the field only on success and otherwise hand the helper's error on.
  auto text = [&](const char* key, std::string& out) -> base::Result<void> {
    auto v = textField(doc, key);
    if (!v) return base::Fail(v.error());
    out = std::move(*v);
    return {};
  };
  auto whole = [&](const char* key, int64_t& out) -> base::Result<void> {
    auto v = intField(doc, key);
    if (!v) return base::Fail(v.error());
    out = *v;
    return {};
  };
  // The whole list is evaluated before the loop starts, and then the first error in list order is
  // returned. If both "width" and "name" are wrong, the message is about "name".
  for (auto r : {text("id", m.id), text("name", m.name), text("format", m.format), whole("width", m.width),
                 whole("height", m.height), text("brand", m.brand), text("created", m.created),
                 text("edited", m.edited)}) {
    if (!r) return base::Fail(r.error());
  }
  const auto& ds = field(doc, "designs");
  if (!ds.is_null()) {
    if (!ds.is_array()) return base::Fail(decodeError("designs", "a list"));
    for (const auto& d : ds) {
      // A null entry becomes an empty DesignRef, so the entries after it keep their positions and
      // the count stays the same.
      if (d.is_null()) {
        m.designs.emplace_back();
        continue;
      }
      if (!d.is_object()) return base::Fail(decodeError("designs", "a list of objects"));
      DesignRef ref;
      auto id = textField(d, "id");
      auto name = textField(d, "name");
      if (!id) return base::Fail(id.error());
      if (!name) return base::Fail(name.error());
      ref.id = std::move(*id);
      ref.name = std::move(*name);
      m.designs.push_back(std::move(ref));
    }
  }
  return m;
}

base::Result<Manifest> ReadManifest(const base::Root& project, std::string_view folder) {
  // Without a folder the path has no leading slash, since it is taken relative to the open project
  // folder.
  auto data = project.ReadFile(folder.empty() ? std::string(kManifest) : std::string(folder) + "/" + std::string(kManifest));
  if (!data) return base::Fail(data.error());
  auto doc = base::ParseJSON(*data);
  if (!doc) return base::Fail(doc.error());
  return DecodeManifest(*doc);
}

base::Result<void> WriteManifest(const base::Root& project, const Manifest& m) {
  auto text = base::Pretty(ToJson(m));
  if (!text) return base::Fail(text.error());
  return project.WriteFileAtomic(kManifest, *text);
}

// A folder that cannot be opened, a manifest that cannot be read and an empty name all give "".
std::string ProjectName(const std::string& folder) {
  auto root = base::Root::Open(folder);
  if (!root) return "";
  auto m = ReadManifest(*root);
  return m ? m->name : std::string();
}

// Of the designs only their number is kept. The thumbnail, the opening time and the library
// problem stay empty for the caller to fill.
Project ProjectOf(const Manifest& m, const std::string& folder) {
  Project p;
  p.id = m.id;
  p.name = m.name;
  p.path = folder;
  p.format = m.format;
  p.width = m.width;
  p.height = m.height;
  p.designs = static_cast<int64_t>(m.designs.size());
  p.updated_at = m.edited;
  return p;
}

// Keys and their order come from the RecordOf declaration in the header, so a new field has to be
// added there.
base::OrderedJson ToJson(const Project& p) { return base::WriteRecord(p); }

base::OrderedJson ToJson(const std::vector<Project>& ps) { return base::WriteRecords(ps); }

base::OrderedJson ToJson(const Trashed& t) { return base::WriteRecord(t); }

base::OrderedJson ToJson(const std::vector<Trashed>& ts) { return base::WriteRecords(ts); }

base::OrderedJson ToJson(const Asset& a) { return base::WriteRecord(a); }

base::OrderedJson ToJson(const std::vector<Asset>& as) { return base::WriteRecords(as); }

base::OrderedJson ToJson(const Opened& o) { return base::WriteRecord(o); }

}  // namespace lumarel
