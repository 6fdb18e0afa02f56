// Brand font slots: reading and writing them, choosing a family, resolving
// and installing web fonts, and uploads.
#include <algorithm>
#include <map>

#include "base/decode.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "lumarel/assets.h"
#include "lumarel/brand.h"
#include "lumarel/brand_internal.h"
#include "lumarel/project_file.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

struct Slot {
  std::string_view name;
  std::vector<std::string_view> aliases;
};
const Slot kSlots[] = {{"head", {"display", "heading"}}, {"text", {"body"}}, {"accent", {"script", "serif"}}};

const Slot* findSlot(std::string_view name) {
  for (const Slot& s : kSlots) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

base::Error badSlot(std::string_view slot) { return base::Errorf("font slot {}", base::Quote(slot)); }

// The application's own fonts (their files come with the render page), by
// lower-cased name.
std::optional<std::string> appFont(std::string_view family) {
  const std::string lower = base::ToLowerASCII(family);
  if (lower == "switzer") return "Switzer";
  if (lower == "stack sans" || lower == "stack sans headline") return "Stack Sans Headline";
  return std::nullopt;
}

// The compact text of a record, to tell whether a slot still holds it.
std::string compactOf(const BrandFont& f) { return base::Compact(ToJson(f)).value_or(""); }
std::string compactRaw(const std::string& raw) { return base::CompactRaw(raw).value_or(raw); }

BrandFont resolveFont(const base::Context& ctx, const ProjectFolder& project, const fonts::Installer& installer,
                      const BrandFont& f) {
  if (auto app = appFont(f.family)) return {.family = *app, .source = "app", .weights = f.weights};
  auto entry = fonts::Find(f.family);
  if (!entry) return {.family = f.family, .status = "missing"};
  auto files = installer.Install(ctx, project.Root(), entry->family);
  if (files) {
    return {.family = entry->family, .source = "google", .weights = weightsOf(*files), .files = *files,
            .status = "installed"};
  }
  if (fonts::Offline(files.error())) return {.family = entry->family, .source = "google", .status = "pending"};
  return {.family = entry->family, .status = "missing"};
}

}  // namespace

base::OrderedJson ToJson(const BrandFont& f) {
  base::OrderedJson o = base::OrderedJson::object();
  o["family"] = f.family;
  if (!f.source.empty()) o["source"] = f.source;
  if (!f.weights.empty()) o["weights"] = f.weights;
  if (!f.files.empty()) {
    o["files"] = base::OrderedJson::array();
    for (const auto& file : f.files) o["files"].push_back(fonts::ToJson(file));
  }
  if (!f.status.empty()) o["status"] = f.status;
  return o;
}

std::optional<BrandFont> parseFont(std::string_view raw) {
  auto v = base::ParseJSON(raw);
  if (!v) return std::nullopt;
  BrandFont f;
  if (v->is_string()) {
    f.family = std::string(base::TrimSpace(v->get<std::string>()));
    if (f.family.empty()) return std::nullopt;
    return f;
  }
  base::Decoder d;
  base::Fields o = d.Root(*v, "BrandFont");
  f.family = std::string(base::TrimSpace(o.Str("family")));
  f.source = o.Str("source");
  f.weights = o.Ints("weights");
  for (const base::Fields& file : o.List("files")) {
    f.files.push_back({file.Str("file"), file.Int("weight"), file.Str("style"), file.Str("unicodeRange")});
  }
  f.status = o.Str("status");
  if (!d.Err() || f.family.empty()) return std::nullopt;
  return f;
}

std::optional<BrandFont> slotFont(const base::Ordered& fonts, std::string_view slot) {
  const Slot* s = findSlot(slot);
  if (s == nullptr) return std::nullopt;
  std::vector<std::string_view> keys = {s->name};
  keys.insert(keys.end(), s->aliases.begin(), s->aliases.end());
  for (std::string_view key : keys) {
    if (!fonts.Has(key)) continue;
    if (auto f = parseFont(fonts.Raw(key))) return f;
  }
  return std::nullopt;
}

void putSlot(base::Ordered& fonts, std::string_view slot, const BrandFont& f) {
  if (const Slot* s = findSlot(slot)) {
    for (std::string_view alias : s->aliases) fonts.Del(alias);
  }
  fonts.Put(slot, ToJson(f));
}

bool needsInstall(const ProjectFolder& project, const BrandFont& f) {
  // A family that cannot be had is not tried again until it is chosen
  // again (which clears the status); it has no source.
  if (f.status == "missing") return false;
  if (f.source.empty()) return true;
  if (f.source == "app" || f.source == "upload") return false;
  if (f.files.empty()) return true;
  const std::string& first = f.files.front().file;
  if (first.find("/" + f.family + "/") == std::string::npos) return true;
  // Installed files that were removed are fetched again; a path the gate
  // refuses counts as removed.
  if (f.source == "google") {
    if (!CheckProjectPath(first)) return true;
    auto st = project.Root().Stat(first);
    if (!st || !S_ISREG(st->st_mode)) return true;
  }
  return false;
}

FaceGuess guessFace(std::string_view name) {
  std::string_view stem = name;
  const size_t slash = stem.rfind('/');
  if (size_t dot = stem.rfind('.'); dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    stem = stem.substr(0, dot);
  }
  std::string s;
  for (char c : base::ToLowerASCII(stem)) {
    if (c != '-' && c != '_' && c != ' ') s.push_back(c);
  }
  FaceGuess g;
  if (s.find("italic") != std::string::npos || s.ends_with("it")) g.style = "italic";
  static const std::pair<std::string_view, int64_t> kWeights[] = {
      {"extrabold", 800},  {"ultrabold", 800}, {"semibold", 600}, {"demibold", 600}, {"extralight", 200},
      {"ultralight", 200}, {"black", 900},     {"heavy", 900},    {"bold", 700},     {"medium", 500},
      {"light", 300},      {"thin", 100}};
  for (const auto& [word, weight] : kWeights) {
    if (s.find(word) != std::string::npos) {
      g.weight = weight;
      break;
    }
  }
  return g;
}

std::string folderSafe(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool unsafe = std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos ||
                        static_cast<unsigned char>(c) < 0x20;
    out.push_back(unsafe ? '-' : c);
  }
  const size_t b = out.find_first_not_of(". ");
  if (b == std::string::npos) return "Uploaded";
  return out.substr(b, out.find_last_not_of(". ") - b + 1);
}

std::vector<int64_t> weightsOf(const std::vector<fonts::File>& files) {
  std::vector<int64_t> out;
  for (const auto& f : files) {
    if (std::find(out.begin(), out.end(), f.weight) == out.end()) out.push_back(f.weight);
  }
  return out;
}

bool IsFontFile(std::string_view name) {
  const std::string ext = base::ToLowerASCII(base::Ext(name));
  return ext == ".woff2" || ext == ".woff" || ext == ".ttf" || ext == ".otf";
}

base::Result<void> SetBrandFont(const ProjectFolder& project, std::string_view slot, std::string_view family) {
  if (findSlot(slot) == nullptr) return base::Fail(badSlot(slot));
  const std::string name(base::TrimSpace(family));
  if (name.empty()) return base::Fail(std::string("choose a font family"));
  auto done = changeBrand(project, [&](base::Ordered& doc) -> base::Result<bool> {
    base::Ordered fonts = doc.Obj("fonts");
    putSlot(fonts, slot, BrandFont{.family = name});
    doc.Put("fonts", fonts);
    return true;
  });
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<bool> EnsureFonts(const base::Context& ctx, const ProjectFolder& project,
                               const fonts::Installer* installer) {
  const fonts::Installer& inst = installer != nullptr ? *installer : fonts::DefaultInstaller();
  auto first = ReadBrandDoc(project);
  if (!first) return base::Fail(first.error());
  if (!first->Has("fonts")) return false;

  // Resolve from this reading, holding nothing: installs may take as long
  // as the caller's deadline.
  struct Resolved {
    std::string before;  // the slot's record as it was read
    BrandFont after;
  };
  std::map<std::string_view, Resolved> resolved;
  const base::Ordered fonts_then = first->Obj("fonts");
  for (std::string_view slot : kFontSlots) {
    auto f = slotFont(fonts_then, slot);
    if (f && needsInstall(project, *f)) resolved[slot] = {compactOf(*f), resolveFont(ctx, project, inst, *f)};
  }

  // Puts each slot back in canonical form, with what was resolved for it
  // while it still holds the record that was resolved; false when the fonts
  // member stays as it was.
  auto apply = [&](base::Ordered& doc) -> bool {
    if (!doc.Has("fonts")) return false;
    const std::string before = compactRaw(doc.Raw("fonts"));
    base::Ordered fonts = doc.Obj("fonts");
    for (std::string_view slot : kFontSlots) {
      auto f = slotFont(fonts, slot);
      if (!f) continue;
      if (auto it = resolved.find(slot); it != resolved.end() && compactOf(*f) == it->second.before) {
        f = it->second.after;
      }
      putSlot(fonts, slot, *f);
    }
    if (compactRaw(fonts.Marshal()) == before) return false;
    doc.Put("fonts", fonts);
    return true;
  };
  // The common run finds nothing to do: no lock, no second reading.
  if (resolved.empty() && !apply(*first)) return false;

  // Apply to the document as it is now: a slot changed meanwhile keeps its
  // new value (the change brings its own run), and every other member
  // changed meanwhile (a colour, a logo) stays.
  auto done = changeBrand(project, [&](base::Ordered& doc) -> base::Result<bool> { return apply(doc); });
  if (!done) return base::Fail(done.error());
  return *done;
}

base::Result<void> UploadBrandFonts(const ProjectFolder& project, std::string_view slot,
                                    const std::vector<std::string>& sources) {
  if (findSlot(slot) == nullptr) return base::Fail(badSlot(slot));
  // Every file is checked before any is copied, so a refusal leaves nothing.
  for (const auto& src : sources) {
    const std::string name = base::BaseName(src);
    if (!IsFontFile(name)) {
      return base::Fail(base::Errorf("{} is not a font file (use .woff2, .woff, .ttf or .otf)", name));
    }
  }
  auto done = changeBrand(project, [&](base::Ordered& doc) -> base::Result<bool> {
    base::Ordered fonts = doc.Obj("fonts");
    BrandFont rec = slotFont(fonts, slot).value_or(BrandFont{});
    if (rec.family.empty() && !sources.empty()) {
      std::string stem = base::BaseName(sources.front());
      stem.resize(stem.size() - base::Ext(stem).size());
      stem = stem.substr(0, stem.find('-'));
      stem = stem.substr(0, stem.find('_'));
      rec.family = std::string(base::TrimSpace(stem));
    }
    if (rec.source != "upload") rec.files.clear();
    const std::string folder = "brand/fonts/" + folderSafe(rec.family);
    for (const auto& src : sources) {
      auto rel = CopyIn(project, folder, src);
      if (!rel) return base::Fail(rel.error());
      const FaceGuess face = guessFace(base::BaseName(src));
      rec.files.push_back({*rel, face.weight, face.style, ""});
    }
    rec.weights = weightsOf(rec.files);
    rec.source = "upload";
    rec.status = "installed";
    putSlot(fonts, slot, rec);
    doc.Put("fonts", fonts);
    return true;
  });
  if (!done) return base::Fail(done.error());
  return {};
}

}  // namespace lumarel
