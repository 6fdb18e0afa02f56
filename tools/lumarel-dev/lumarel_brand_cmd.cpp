// Area "brand": a project's brand document, its fonts and logos, saved
// brand kits, measured colours and the web-font catalogue. Projects are
// named by their folder; kits live in --kits DIR (default: the user's).
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "dev.h"
#include "lumarel_store_common.h"
#include "fonts/fonts.h"
#include "image/image.h"
#include "lumarel/brand.h"
#include "lumarel/brand_context.h"
#include "lumarel/kits.h"
#include "lumarel/project_folder.h"

namespace {

const dev::Arg kFolder{.name = "FOLDER", .help = "a project folder"};
const dev::Arg kCode{.name = "CODE", .help = "a brand code (an at sign may lead)"};

base::Result<lumarel::ProjectFolder> openFolder(const dev::Call& c) { return lumarel_dev::openFolderArg(c.Text("FOLDER")); }

// The reference project points into project_r, so a handler must not move from or reassign
// project_r while it still uses project.
#define FOLDER_OR_FAIL(c)                              \
  auto project_r = openFolder(c);                      \
  if (!project_r) return dev::Fail(project_r.error()); \
  const lumarel::ProjectFolder& project = *project_r

// With --kits given, BrandsDir is not asked at all, so such a run does not depend on the user's
// own folder being found. The error of dir is wrapped anew because the two results hold different
// value types.
base::Result<lumarel::Kits> kits(const dev::Call& c) {
  if (c.Has("--kits")) return lumarel::Kits(c.Text("--kits"));
  auto dir = lumarel::BrandsDir();
  if (!dir) return base::Fail(dir.error());
  return lumarel::Kits(*dir);
}

// Its names, kits_r and shelf, differ from those of FOLDER_OR_FAIL, so both macros can stand in
// one handler. Where both are used the folder comes first, and a bad folder is reported before the
// kits are looked for.
#define KITS_OR_FAIL(c)                         \
  auto kits_r = kits(c);                        \
  if (!kits_r) return dev::Fail(kits_r.error()); \
  const lumarel::Kits& shelf = *kits_r

// Every brand change answers with the brand as it now reads.
int printBrand(const lumarel::ProjectFolder& project) {
  // The brand is read again after a change instead of echoing the arguments, so the output shows
  // what was really stored. If this read fails the command fails too, although the change before
  // it has already been made.
  auto b = lumarel::ReadBrand(project);
  if (!b) return dev::Fail(b.error());
  return dev::PrintJSON(lumarel::ToJson(*b));
}

int Read(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  return printBrand(project);
}

int SetColor(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  // r lives only inside the if, which leaves the handler when the colour is refused. printBrand is
  // reached only after a successful change. SetLogo, SetFont and UploadFonts follow the same
  // pattern.
  if (auto r = lumarel::SetBrandColor(project, c.Text("ROLE"), c.Text("HEX")); !r) return dev::Fail(r.error());
  return printBrand(project);
}

int SetLogo(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  if (auto r = lumarel::SetBrandLogo(project, c.Text("VARIANT"), c.Text("FILE")); !r) return dev::Fail(r.error());
  return printBrand(project);
}

int SetFont(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  if (auto r = lumarel::SetBrandFont(project, c.Text("SLOT"), c.Text("FAMILY")); !r) return dev::Fail(r.error());
  return printBrand(project);
}

int EnsureFonts(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  fonts::Installer installer(c.Text("--service"));
  // One deadline covers the whole run, not each font. With the default of 60s, a first font that
  // takes 50 seconds leaves 10 for all the others.
  auto ctx = base::Context::WithTimeout({}, c.Duration("--timeout"));
  auto changed = lumarel::EnsureFonts(ctx, project, &installer);
  if (!changed) return dev::Fail(changed.error());
  // Read after EnsureFonts, so that "fonts" shows the state the run left behind. It is printed
  // whether or not "changed" reports a change.
  auto b = lumarel::ReadBrand(project);
  if (!b) return dev::Fail(b.error());
  base::OrderedJson out = base::OrderedJson::object();
  out["changed"] = *changed;
  // The whole brand is turned into JSON and only its "fonts" part kept. That part is copied into
  // out before the temporary object goes away at the end of the statement.
  out["fonts"] = lumarel::ToJson(*b)["fonts"];
  return dev::PrintJSON(out);
}

int UploadFonts(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  // --slot can be read without a Has check because its declaration gives it the default "head".
  if (auto r = lumarel::UploadBrandFonts(project, c.Text("--slot"), c.Words("FILES")); !r) return dev::Fail(r.error());
  return printBrand(project);
}

int SaveKit(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  KITS_OR_FAIL(c);
  auto k = shelf.SaveBrand(project, c.Text("CODE"), c.Text("NAME"));
  if (!k) return dev::Fail(k.error());
  return dev::PrintJSON(lumarel::ToJson(*k));
}

int ListKits(const dev::Call& c) {
  KITS_OR_FAIL(c);
  auto list = shelf.Brands();
  if (!list) return dev::Fail(list.error());
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& k : *list) out.push_back(lumarel::ToJson(k));
  return dev::PrintJSON(out);
}

int ApplyKit(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  KITS_OR_FAIL(c);
  auto k = shelf.ApplyBrand(project, c.Text("CODE"));
  if (!k) return dev::Fail(k.error());
  return dev::PrintJSON(lumarel::ToJson(*k));
}

// Takes the same arguments as ApplyKit but answers with a sentence as plain text, where ApplyKit
// prints the kit as JSON.
int UseKit(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  KITS_OR_FAIL(c);
  auto text = shelf.UseBrandContext(project, c.Text("CODE"));
  if (!text) return dev::Fail(text.error());
  std::printf("%s\n", text->c_str());
  return 0;
}

// NAME arrives as separate words and is joined with single spaces, so the words Blue and Bird
// become "Blue Bird" without quoting. A single "" joins to an empty text.
int RenameKit(const dev::Call& c) {
  KITS_OR_FAIL(c);
  // "" keeps the kit's name.
  auto k = shelf.RenameBrand(c.Text("CODE"), c.Text("NEW"), base::Join(c.Words("NAME"), " "));
  if (!k) return dev::Fail(k.error());
  return dev::PrintJSON(lumarel::ToJson(*k));
}

// Prints nothing on success; the exit code alone tells the outcome.
int DeleteKit(const dev::Call& c) {
  KITS_OR_FAIL(c);
  if (auto r = shelf.DeleteBrand(c.Text("CODE")); !r) return dev::Fail(r.error());
  return 0;
}

int Palette(const dev::Call& c) {
  std::vector<image::Image> images;
  // Every picture is decoded and held in memory before any colour is measured, so one unreadable
  // file ends the command with no output. The file's name is added to the error because several
  // may have been given.
  for (const auto& file : c.Words("FILES")) {
    auto d = image::DecodeFile(file);
    if (!d) return dev::Fail(base::Wrapf(d.error(), file));
    // Moves the pixels out of d, which ends with this round of the loop anyway, and so avoids
    // copying a whole picture.
    images.push_back(std::move(d->image));
  }
  base::OrderedJson out = base::OrderedJson::array();
  // The pictures are measured together: the output is one list for the whole set, not one list for
  // each file.
  for (const auto& m : lumarel::Palette(images, 10)) out.push_back(lumarel::ToJson(m));
  return dev::PrintJSON(out);
}

int Catch(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  std::vector<std::string> urls;
  // All files are read and turned into data URLs before CatchBrandContext is called. A file that
  // can't be read therefore stops the command before any poster has been handed over.
  for (const auto& file : c.Words("FILES")) {
    auto data = base::ReadFile(file);
    if (!data) return dev::Fail(data.error());
    // The type is taken from the bytes, not from the file's extension. Probe gets a view into data
    // without a copy, so data must stay alive and unchanged during the call.
    auto info = image::Probe({reinterpret_cast<const uint8_t*>(data->data()), data->size()});
    // A format that Probe can't tell does not stop the command: the URL then starts with
    // "data:image/octet-stream;base64," and is passed on like the others. A known one carries the
    // format's name in that place, for example "data:image/png;base64," when the name is "png".
    const std::string type = info ? std::string(image::FormatName(info->format)) : "octet-stream";
    urls.push_back("data:image/" + type + ";base64," + base::Base64(*data));
  }
  // The call returns a plain text and not a result, so there is no error to test here and the
  // command ends with 0.
  std::printf("%s\n", lumarel::CatchBrandContext(project, urls).c_str());
  return 0;
}

int Catalogue(const dev::Call& c) {
  auto f = fonts::Find(c.Text("FAMILY"));
  // The message puts the family as typed in front of the shared text of the fonts module.
  if (!f) return dev::Fail(c.Text("FAMILY") + ": " + fonts::ErrNotOnGoogleFonts.text);
  base::OrderedJson out = fonts::ToJson(*f);
  // The installer is made only to be asked for the style sheet's address. Since it is built from
  // --service, another service changes "css" but not the catalogue entry above it.
  out["css"] = fonts::Installer(c.Text("--service")).CSSURL(*f);
  return dev::PrintJSON(out);
}

// One family a line, in the font picker's order.
int Families(const dev::Call& c) {
  const auto& list = fonts::List();
  size_t n = list.size();
  // Has tells a missing option from 0: without --limit all families are printed, with --limit 0
  // none. The smaller number wins, so a limit of 5 on a list of 3 prints 3 and never reads past
  // the end. The option's .min = 0 matters for the cast, which would turn -1 into a huge number
  // and so print the whole list.
  if (c.Has("--limit")) n = std::min(n, static_cast<size_t>(c.Int("--limit")));
  for (size_t i = 0; i < n; ++i) std::printf("%s\n", list[i].family.c_str());
  return 0;
}

// Shared by ensure-fonts and catalogue, so both start from the same default address and the
// handlers can read --service without asking whether it was given.
const dev::Arg kService{.name = "--service",
                        .def = std::string(fonts::kDefaultService),
                        .meta = "URL",
                        .help = "the web-font service's base address"};

// --kits belongs to the area, so it is declared once for all its commands. It has no default here
// because kits() must see whether it was given in order to fall back on the user's folder.
LUMAREL_DEV_AREA({.name = "brand",
                  .options = {{.name = "--kits", .meta = "DIR", .help = "the saved kits folder (default: the user's)"}},
                  .help = "A project's brand, its fonts and saved brand kits."});
LUMAREL_DEV_COMMAND({.area = "brand", .name = "read", .args = {kFolder}, .help = "Prints the brand as the page sees it.", .run = Read});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "set-color",
                     .args = {kFolder, {.name = "ROLE", .help = "a colour role"}, {.name = "HEX", .help = "a hex colour"}},
                     .help = "Sets one brand colour.",
                     .run = SetColor});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "set-logo",
                     .args = {kFolder, {.name = "VARIANT", .help = "light or dark"}, {.name = "FILE", .help = "a logo file"}},
                     .help = "Copies a file in as the light or dark logo.",
                     .run = SetLogo});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "set-font",
                     .args = {kFolder, {.name = "SLOT", .help = "head, text or accent"}, {.name = "FAMILY", .help = "a font family"}},
                     .help = "Chooses a slot's font family.",
                     .run = SetFont});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "ensure-fonts",
                     .args = {kFolder, kService,
                              {.name = "--timeout", .kind = dev::Kind::kDuration, .def = "60s", .meta = "D", .help = "the deadline of the whole run"}},
                     .help = "Resolves and installs the brand's fonts.",
                     .run = EnsureFonts});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "upload-fonts",
                     .args = {kFolder, {.name = "--slot", .def = "head", .meta = "SLOT", .help = "head, text or accent"},
                              {.name = "FILES", .kind = dev::Kind::kWords, .help = "font files"}},
                     .help = "Copies font files in for a slot.",
                     .run = UploadFonts});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "save-kit",
                     .args = {kFolder, kCode, {.name = "NAME", .help = "the kit's name"}},
                     .help = "Saves the project's brand as a kit.",
                     .run = SaveKit});
LUMAREL_DEV_COMMAND({.area = "brand", .name = "kits", .help = "Lists the saved kits, newest first.", .run = ListKits});
LUMAREL_DEV_COMMAND({.area = "brand", .name = "apply-kit", .args = {kFolder, kCode}, .help = "Copies a kit into the project's brand.", .run = ApplyKit});
LUMAREL_DEV_COMMAND({.area = "brand", .name = "use-kit", .args = {kFolder, kCode}, .help = "Applies a kit; prints the sentence for the agent.", .run = UseKit});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "rename-kit",
                     .args = {kCode, {.name = "NEW", .help = "the new code"}, {.name = "NAME", .kind = dev::Kind::kWords, .help = "the new name; \"\" keeps it"}},
                     .help = "Moves a kit to another code and names it.",
                     .run = RenameKit});
LUMAREL_DEV_COMMAND({.area = "brand", .name = "delete-kit", .args = {kCode}, .help = "Removes a kit.", .run = DeleteKit});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "palette",
                     .args = {{.name = "FILES", .kind = dev::Kind::kWords, .help = "pictures"}},
                     .help = "Measures the main colours of pictures.",
                     .run = Palette});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "catch",
                     .args = {kFolder, {.name = "FILES", .kind = dev::Kind::kWords, .help = "the user's posters"}},
                     .help = "Keeps posters as reference posters; prints the sentence for the agent.",
                     .run = Catch});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "catalogue",
                     .args = {{.name = "FAMILY", .help = "a family name"}, kService},
                     .help = "Prints a web-font catalogue entry and its style sheet's address.",
                     .run = Catalogue});
LUMAREL_DEV_COMMAND({.area = "brand",
                     .name = "families",
                     .args = {{.name = "--limit", .kind = dev::Kind::kInt, .meta = "N", .min = 0, .help = "print only the first N"}},
                     .help = "Prints the web-font families in the font picker's order, one a line.",
                     .run = Families});

}  // namespace
