// The brand document: reading and writing it in member order, the page's
// view of it, colours and logos.
#include "lumarel/brand.h"

#include "assets/preflight.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "lumarel/assets.h"
#include "lumarel/brand_internal.h"
#include "lumarel/project_file.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

// Far beyond any brand an agent writes.
constexpr uint64_t kMaxBrandBytes = 16 << 20;

// The document and the page name the same two logos differently; the table below pairs them for
// reading and for writing.
struct Variant {
  std::string_view name;  // the page's name
  std::string_view key;   // the document's key in "logo"
};
constexpr Variant kVariants[] = {{"light", "primary"}, {"dark", "on_dark"}};

// A member's value when it is a JSON text.
std::optional<std::string> textOf(const std::string& raw) {
  // A member of another type, or one that does not parse, reads as unset instead of making the
  // whole brand unreadable.
  auto v = base::ParseJSON(raw);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "#" and three, six or eight hexadecimal digits.
bool hexColour(std::string_view v) {
  if (v.empty() || v[0] != '#') return false;
  // #1a2b3c gives n = 6; four digits, as in #1234, are refused.
  const size_t n = v.size() - 1;
  if (n != 3 && n != 6 && n != 8) return false;
  for (char c : v.substr(1)) {
    if (!isHex(c)) return false;
  }
  return true;
}

// What is wrong with the logo at rel (below the project), measured through
// the project-file gate: a path outside the project, a link or a missing
// file is a missing logo.
std::vector<std::string> logoIssues(const ProjectFolder& project, const std::string& rel) {
  if (!CheckProjectPath(rel)) return {std::string(kLogoMissing)};
  assets::Report rec;
  // A file in brand/logo/ is measured as a logo whatever its name says. The document may also name
  // a file elsewhere in the project, which is passed on without a fixed kind.
  const std::string kind = base::HasPrefix(rel, std::string(kLogoDir) + "/") ? std::string(assets::kLogo) : "";
  if (!assets::Read(project.Root(), rel, rec, kind)) return {std::string(kLogoMissing)};
  if (!rec.ok) return rec.issues;
  return {};
}

}  // namespace

base::OrderedJson ToJson(const Brand& b) {
  base::OrderedJson o = base::OrderedJson::object();
  if (!b.name.empty()) o["name"] = b.name;
  o["colors"] = base::OrderedJson::array();
  for (const auto& s : b.colors) o["colors"].push_back({{"role", s.role}, {"hex", s.hex}});
  o["fonts"] = base::OrderedJson::object();
  for (const auto& [slot, f] : b.fonts) o["fonts"][slot] = ToJson(f);
  o["logo"] = base::OrderedJson::object();
  for (const auto& [variant, l] : b.logo) {
    base::OrderedJson lo = base::OrderedJson::object();
    lo["file"] = l.file;
    lo["issues"] = l.issues;
    o["logo"][variant] = std::move(lo);
  }
  return o;
}

base::Result<base::Ordered> ReadBrandDoc(const ProjectFolder& project) {
  auto text = project.Root().ReadFile(kBrandFile, kMaxBrandBytes);
  if (!text) {
    // Only a missing file counts as an empty document. Taking one that cannot be read for empty
    // would let the next change write over it.
    if (base::IsNotExist(text.error())) return base::Ordered();
    return base::Fail(text.error());
  }
  auto doc = base::Ordered::Parse(*text);
  if (!doc) return base::Fail(base::Wrapf(doc.error(), "brand.json"));
  return std::move(*doc);
}

base::Result<bool> WriteBrandDoc(const ProjectFolder& project, const base::Ordered& doc) {
  auto text = doc.Pretty();
  if (!text) return base::Fail(text.error());
  // When this read fails, as it does for a missing file, the text counts as different and the
  // write goes ahead.
  if (auto now = project.Root().ReadFile(kBrandFile, kMaxBrandBytes); now && *now == *text) return false;
  if (auto r = project.Root().MkdirAll("brand"); !r) return base::Fail(r.error());
  if (auto r = project.Root().WriteFileAtomic(kBrandFile, *text); !r) return base::Fail(r.error());
  return true;
}

// The lock is taken before the read and held until the return, so fn works on the newest document
// and no other change made this way comes between. fn edits it in place and answers whether to
// write; on false or an error the file is left alone. True comes back only when the document was
// written.
base::Result<bool> changeBrand(const ProjectFolder& project,
                               const std::function<base::Result<bool>(base::Ordered&)>& fn) {
  auto lock = lockBrand(project);
  if (!lock) return base::Fail(lock.error());
  auto doc = ReadBrandDoc(project);
  if (!doc) return base::Fail(doc.error());
  auto write = fn(*doc);
  if (!write) return base::Fail(write.error());
  if (!*write) return false;
  return WriteBrandDoc(project, *doc);
}

// Takes no lock. A document that does not parse is an error, but a member of the wrong type is
// just left out.
base::Result<Brand> ReadBrand(const ProjectFolder& project) {
  auto doc = ReadBrandDoc(project);
  if (!doc) return base::Fail(doc.error());
  Brand b;
  if (auto name = textOf(doc->Raw("name"))) b.name = *name;

  const base::Ordered colors = doc->Obj("colors");
  for (const auto& role : colors.Keys()) {
    // The text is shown as stored, without the hex check; null gives a swatch with an empty value,
    // other types give none.
    auto v = base::ParseJSON(colors.Raw(role));
    if (!v) continue;
    if (v->is_string()) {
      b.colors.push_back({role, v->get<std::string>()});
    } else if (v->is_null()) {
      b.colors.push_back({role, ""});
    }
  }

  const base::Ordered fonts = doc->Obj("fonts");
  for (std::string_view slot : kFontSlots) {
    if (auto f = slotFont(fonts, slot)) b.fonts.emplace(std::string(slot), std::move(*f));
  }

  const base::Ordered logo = doc->Obj("logo");
  for (const Variant& v : kVariants) {
    auto path = textOf(logo.Raw(v.key));
    if (!path || path->empty()) continue;
    BrandLogo l;
    // Stored paths are relative to brand/: logo/mark.png becomes brand/logo/mark.png, and
    // ../assets/team.png becomes assets/team.png. logoIssues then checks that the result is a
    // project path.
    l.file = base::CleanPath("brand/" + *path);
    l.issues = logoIssues(project, l.file);
    b.logo.emplace(std::string(v.name), std::move(l));
  }
  return b;
}

base::Result<void> SetBrandColor(const ProjectFolder& project, std::string_view role, std::string_view value) {
  const std::string r(base::TrimSpace(role));
  std::string v = base::ToLowerASCII(base::TrimSpace(value));
  // The # goes in before the check, so 1A2B3C has become #1a2b3c by then, while an empty value is
  // a lone # and fails.
  if (!v.starts_with('#')) v.insert(0, "#");
  if (r.empty() || !hexColour(v)) return base::Fail(base::Errorf("{} is not a hex colour", base::Quote(v)));
  auto done = changeBrand(project, [&](base::Ordered& doc) -> base::Result<bool> {
    base::Ordered colors = doc.Obj("colors");
    colors.Put(r, base::Json(v));
    doc.Put("colors", colors);
    return true;
  });
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<void> SetBrandLogo(const ProjectFolder& project, std::string_view variant, const std::string& source) {
  const Variant* which = nullptr;
  for (const Variant& v : kVariants) {
    if (v.name == variant) which = &v;
  }
  // Checked before the copy, so an unknown variant leaves no file behind. The copy and its record
  // are finished before the document is locked and changed, so the document is not made to name a
  // file that is still to come.
  if (which == nullptr) return base::Fail(base::Errorf("logo variant {}", base::Quote(variant)));
  auto rel = CopyIn(project, kLogoDir, source);
  if (!rel) return base::Fail(rel.error());
  assets::Report rec;
  if (auto w = assets::Write(project.Root(), *rel, assets::kLogo, rec); !w) return base::Fail(w.error());
  auto done = changeBrand(project, [&](base::Ordered& doc) -> base::Result<bool> {
    base::Ordered logo = doc.Obj("logo");
    // The path is stored relative to brand/, the form that ReadBrand joins again:
    // brand/logo/mark-2.png is kept as logo/mark-2.png.
    logo.Put(which->key, base::Json("logo/" + base::BaseName(*rel)));
    doc.Put("logo", logo);
    return true;
  });
  if (!done) return base::Fail(done.error());
  return {};
}

}  // namespace lumarel
