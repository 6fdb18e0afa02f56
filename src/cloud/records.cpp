/*
 * Writes the account client's records as ordered JSON and reads the service's payloads into
 * records. The keys come out in the order of the statements, so moving a line changes the output.
 * The Read functions return no error themselves; a caller has to ask the decoder behind the
 * Fields.
 */
#include "cloud/records.h"

namespace cloud {

base::OrderedJson ToJSON(const Account& a) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = a.id;
  j["name"] = a.name;
  j["email"] = a.email;
  // Only the avatar is left out when empty; the other keys are written even with empty values.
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
  // The box key is present either way, as null when there is no box. Its capital keys are the ones
  // ReadCutout looks up.
  if (r.box) {
    j["box"] = base::OrderedJson{{"X", r.box->X}, {"Y", r.box->Y}, {"W", r.box->W}, {"H", r.box->H}};
  } else {
    j["box"] = nullptr;
  }
  j["cutout"] = r.cutout;
  j["mask"] = r.mask;
  return j;
}

Account ReadAccount(const base::Fields& f) {
  return Account{f.Str("id"), f.Str("name"), f.Str("email"), f.Str("avatar")};
}

cloud::Match ReadMatch(const base::Fields& f) {
  cloud::Match m;
  // Each key is paired with a pointer to its list in m, so both lists are read by the same loop.
  for (auto [key, list] : {std::pair{"foundation", &m.foundation}, {"cards", &m.cards}}) {
    for (const base::Fields& c : f.List(key)) list->push_back(Card{c.Str("id"), c.Str("kind"), c.Str("text")});
  }
  return m;
}

CutoutResult ReadCutout(const base::Fields& f) {
  CutoutResult c;
  c.ok = f.Bool("ok");
  c.reasons = f.Strs("reasons");
  c.warnings = f.Strs("warnings");
  c.coverage = f.Num("coverage");
  c.uncertain = f.Num("uncertain");
  c.parts = f.Int("parts");
  c.touches = f.Strs("touches");
  c.width = f.Int("width");
  c.height = f.Int("height");
  // A missing box leaves c.box empty instead of a box of zeros, and ToJSON writes that back as
  // null.
  if (base::Fields b = f.Obj("box"); b.Present()) c.box = Box{b.Int("X"), b.Int("Y"), b.Int("W"), b.Int("H")};
  c.cutout = f.Str("cutout");
  c.mask = f.Str("mask");
  return c;
}

}  // namespace cloud
