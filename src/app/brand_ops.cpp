/*
 * Answers the page's calls on a project's brand, the font catalogue and the saved kits. A brand
 * change opens the project's folder, applies the change there and reads the brand back, so the
 * page receives the stored state and not an echo of its input. Kit operations go through kits()
 * instead and need no project or store. The first failing step ends an operation and its error
 * becomes the answer, except that listing kits turns some failures into an empty list.
 */
#include "app/brand_ops.h"

#include <cerrno>

#include "app/answers.h"
#include "app/file_dialogs.h"
#include "app/registry.h"
#include "base/files.h"
#include "fonts/fonts.h"
#include "lumarel/brand.h"

namespace app {

namespace {

using lumarel::ProjectFolder;

// The brand as it reads after a change; the change's own error when it
// failed.
base::Result<base::OrderedJson> Changed(const ProjectFolder& f, base::Result<void> change) {
  // The change has already run by now, being evaluated as the argument, so the read below sees its
  // effect. After a failure the brand is not read at all.
  if (!change) return base::Fail(change.error());
  return detail::AsAnswer(lumarel::ReadBrand(f));
}

// The catalogue's families, made JSON once per process.
const base::OrderedJson& Families() {
  // Initialisation of a local static is thread-safe: when several page calls arrive first
  // together, one builds the list and the others wait for it. It is not modified afterwards, so
  // sharing the reference needs no lock.
  static const base::OrderedJson list = [] {
    base::OrderedJson out = base::OrderedJson::array();
    for (const fonts::Family& f : fonts::List()) out.push_back(fonts::ToJson(f));
    return out;
  }();
  return list;
}

}  // namespace

base::Result<lumarel::Kits> BrandOps::kits() const {
  const std::string& config = s_.config_folder;
  // Only an empty config_folder falls back to BrandsDir, which can fail. A known one such as
  // "/c/LumarelByOndrel" gives "/c/LumarelByOndrel/brands" without looking at the disk, so a bad
  // path shows up only when the kits are used.
  if (config.empty()) {
    auto dir = lumarel::BrandsDir();
    if (!dir) return base::Fail(dir.error());
    return lumarel::Kits(*dir);
  }
  return lumarel::Kits(base::JoinPath(config, "brands"));
}

base::Result<base::OrderedJson> BrandOps::brands() const {
  // Where the configuration folder cannot be, unknown or with a file in
  // its place, no kit was ever saved: the list is empty, not an error.
  auto k = kits();
  if (!k) return base::OrderedJson::array();
  auto list = k->Brands();
  // ENOTDIR means that some part of the path is a file, for instance when "config" itself is one.
  // Other errors, such as a refused permission, still reach the page.
  if (!list && list.error().Errno() == ENOTDIR) return base::OrderedJson::array();
  return detail::AsAnswer(std::move(list));
}

base::Result<base::OrderedJson> BrandOps::setBrandFont(const std::string& id, const std::string& slot,
                                                       const std::string& family) {
  auto folder = OpenFolder(s_.store, id);
  if (!folder) return base::Fail(folder.error());
  // A refused change returns before the font check: slot "middle" answers its error and
  // ensure_fonts is not called.
  if (auto set = lumarel::SetBrandFont(*folder, slot, family); !set) return base::Fail(set.error());
  // Run to its end here, whatever becomes of the page: the answer shows
  // the slot installed, or pending when the font cannot be fetched now.
  s_.ensure_fonts(base::Context(), id, *folder);
  // Read after the check, not before it, or the answer would miss the status the check has just
  // settled.
  return detail::AsAnswer(lumarel::ReadBrand(*folder));
}

base::Result<base::OrderedJson> BrandOps::uploadBrandFonts(const std::string& id, const std::string& slot,
                                                           std::vector<std::string> paths) {
  // The folder is opened before any dialog, so an unknown project fails at once and the person is
  // not asked for files first.
  auto folder = OpenFolder(s_.store, id);
  if (!folder) return base::Fail(folder.error());
  auto files = GivenOrPicked(s_.pick, std::move(paths), kUploadFontsTitle, {kFontFiles});
  if (!files) return base::Fail(files.error());
  // Cancelling is no error: the page gets the brand as it stands and can treat the answer like
  // that of a change.
  if (files->empty()) return detail::AsAnswer(lumarel::ReadBrand(*folder));
  return Changed(*folder, lumarel::UploadBrandFonts(*folder, slot, *files));
}

base::Result<base::OrderedJson> BrandOps::uploadLogo(const std::string& id, const std::string& variant,
                                                     const std::string& path) {
  auto folder = OpenFolder(s_.store, id);
  if (!folder) return base::Fail(folder.error());
  // As in fillRequest, an empty path has to give an empty list for the dialog to be shown.
  auto files = GivenOrPicked(s_.pick, path.empty() ? std::vector<std::string>{} : std::vector{path}, kUploadLogoTitle,
                             {kImageFiles});
  if (!files) return base::Fail(files.error());
  if (files->empty()) return detail::AsAnswer(lumarel::ReadBrand(*folder));
  return Changed(*folder, lumarel::SetBrandLogo(*folder, variant, files->front()));
}

void BrandOps::Register(Registry& reg) {
  using Str = const std::string&;

  reg.Add("Brand", {{"projectId"}}, "Brand",
          [this](Str id) { return OnFolder(s_.store, id, [](const ProjectFolder& f) { return lumarel::ReadBrand(f); }); });
  reg.Add("SetBrandColor", {{"projectId"}, {"role"}, {"hex"}}, "Brand", [this](Str id, Str role, Str hex) {
    auto folder = OpenFolder(s_.store, id);
    // The result type is spelled out because a lambda without a declared return type needs the
    // same type from every return, and base::Fail alone gives another one than Changed.
    if (!folder) return base::Result<base::OrderedJson>(base::Fail(folder.error()));
    return Changed(*folder, lumarel::SetBrandColor(*folder, role, hex));
  });
  reg.Add("SetBrandFont", {{"projectId"}, {"slot"}, {"family"}}, "Brand",
          [this](Str id, Str slot, Str family) { return setBrandFont(id, slot, family); });
  reg.Add("UploadBrandFonts", {{"projectId"}, {"slot"}, {"paths"}}, "Brand",
          [this](Str id, Str slot, const std::vector<std::string>& paths) { return uploadBrandFonts(id, slot, paths); });
  reg.Add("UploadLogo", {{"projectId"}, {"variant"}, {"path"}}, "Brand",
          [this](Str id, Str variant, Str path) { return uploadLogo(id, variant, path); });
  // The answer is a copy of the shared list, so whoever receives it may change or move it.
  reg.Add("FontFamilies", {}, "Family[]", [] { return base::Result<base::OrderedJson>(Families()); });
  reg.Add("Brands", {}, "BrandKit[]", [this] { return brands(); });
  reg.Add("RenameBrand", {{"code"}, {"newCode"}, {"name"}}, "BrandKit", [this](Str code, Str to, Str name) {
    auto k = kits();
    // Unlike the listing, renaming and deleting report a missing kits folder, since they name a
    // kit that has to exist.
    if (!k) return base::Result<base::OrderedJson>(base::Fail(k.error()));
    return detail::AsAnswer(k->RenameBrand(code, to, name));
  });
  reg.Add("DeleteBrand", {{"code"}}, "void", [this](Str code) {
    auto k = kits();
    if (!k) return base::Result<void>(base::Fail(k.error()));
    return k->DeleteBrand(code);
  });
}

}  // namespace app
