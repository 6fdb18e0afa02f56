#include "cloud/records.h"

namespace cloud {

base::OrderedJson ToJSON(const Account& a) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = a.id;
  j["name"] = a.name;
  j["email"] = a.email;
  if (!a.avatar.empty()) j["avatar"] = a.avatar;
  return j;
}

base::OrderedJson ToJSON(const Brief& b) {
  base::OrderedJson j = base::OrderedJson::object();
  j["intent"] = b.intent;
  j["format"] = b.format;
  j["channel"] = b.channel;
  j["industry"] = b.industry;
  j["mode"] = b.mode;
  j["language"] = b.language;
  j["has_reference"] = b.has_reference;
  j["has_assets"] = b.has_assets;
  return j;
}

base::OrderedJson ToJSON(const CutoutResult& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["ok"] = r.ok;
  j["reasons"] = r.reasons;
  j["warnings"] = r.warnings;
  j["coverage"] = r.coverage;
  j["uncertain"] = r.uncertain;
  j["parts"] = r.parts;
  j["touches"] = r.touches;
  j["width"] = r.width;
  j["height"] = r.height;
  if (r.box) {
    j["box"] = base::OrderedJson{{"X", r.box->X}, {"Y", r.box->Y}, {"W", r.box->W}, {"H", r.box->H}};
  } else {
    j["box"] = nullptr;
  }
  j["cutout"] = r.cutout;
  j["mask"] = r.mask;
  return j;
}

base::OrderedJson ToJSON(const Photo& p) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["creator"] = p.creator;
  j["license"] = p.license;
  j["page"] = p.page;
  j["thumb"] = p.thumb;
  j["width"] = p.width;
  j["height"] = p.height;
  if (p.likes != 0) j["likes"] = p.likes;
  return j;
}

Account ReadAccount(wire::Reader& r, const base::Json& j) {
  Account a;
  a.id = r.Str(j, "id");
  a.name = r.Str(j, "name");
  a.email = r.Str(j, "email");
  a.avatar = r.Str(j, "avatar");
  return a;
}

Photo ReadPhoto(wire::Reader& r, const base::Json& j) {
  Photo p;
  p.id = r.Str(j, "id");
  p.title = r.Str(j, "title");
  p.creator = r.Str(j, "creator");
  p.license = r.Str(j, "license");
  p.page = r.Str(j, "page");
  p.thumb = r.Str(j, "thumb");
  p.width = r.Int(j, "width");
  p.height = r.Int(j, "height");
  p.likes = r.Int(j, "likes");
  return p;
}

cloud::Match ReadMatch(wire::Reader& r, const base::Json& j) {
  cloud::Match m;
  for (auto [key, list] : {std::pair{"foundation", &m.foundation}, {"cards", &m.cards}}) {
    for (const base::Json* c : r.Objs(j, key)) {
      if (c->is_null()) {
        list->emplace_back();
        continue;
      }
      list->push_back(Card{r.Str(*c, "id"), r.Str(*c, "kind"), r.Str(*c, "text")});
    }
  }
  return m;
}

CutoutResult ReadCutout(wire::Reader& r, const base::Json& j) {
  CutoutResult c;
  c.ok = r.Bool(j, "ok");
  c.reasons = r.Strs(j, "reasons");
  c.warnings = r.Strs(j, "warnings");
  c.coverage = r.Num(j, "coverage");
  c.uncertain = r.Num(j, "uncertain");
  c.parts = r.Int(j, "parts");
  c.touches = r.Strs(j, "touches");
  c.width = r.Int(j, "width");
  c.height = r.Int(j, "height");
  if (const base::Json* b = r.Obj(j, "box")) c.box = Box{r.Int(*b, "X"), r.Int(*b, "Y"), r.Int(*b, "W"), r.Int(*b, "H")};
  c.cutout = r.Str(j, "cutout");
  c.mask = r.Str(j, "mask");
  return c;
}

}  // namespace cloud
