#pragma once
// A project's brand: the document brand/brand.json (colours by role, fonts
// by slot, a light and a dark logo, a name and a voice) that the agent
// writes as plain text and the page changes one member at a time, plus the
// logo files in brand/logo/ and the font files in brand/fonts/.
//
// The document is read in member order and written back in it (the ordered
// JSON object): a change of one colour or one font slot writes every other
// member as it was, in its place; a key given twice keeps its first place
// and its last value. A write that would not change the file's bytes is
// skipped, so an operation that changes nothing causes no brand event.
//
// Every read-change-write of the document holds the project's "brand.lock"
// (across processes), so two changes never lose one another. EnsureFonts
// never holds it while it downloads: it decides from one reading, installs,
// then locks, reads again and applies only the slots that still hold what it
// resolved. Paths named by the document (a logo, a font file) are reached
// through the project-file gate: nothing outside the project is read or
// written. A repeated EnsureFonts that finds nothing to resolve decides
// from its one reading without the lock (about 75 us,
// bench/brand_bench.cpp).
//
// Stateless; safe for concurrent use.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ordered.h"
#include "fonts/fonts.h"
#include "lumarel/project_folder.h"

namespace lumarel {

inline constexpr std::string_view kBrandFile = "brand/brand.json";
// The logo issue when the file named by the document cannot be measured.
inline constexpr std::string_view kLogoMissing = "The logo file is missing.";

// One brand font slot.
struct BrandFont {
  std::string family;
  std::string source;                // "app", "upload", "google"; "" until resolved
  std::vector<int64_t> weights;      // the weights available
  std::vector<fonts::File> files;    // font files in the project
  std::string status;                // "installed", "pending", "missing"
};
// {family, source, weights, files, status}, empty ones left out.
base::OrderedJson ToJson(const BrandFont& f);

struct Swatch {
  std::string role;
  std::string hex;
};

struct BrandLogo {
  std::string file;                 // "brand/" joined with the stored path, cleaned
  std::vector<std::string> issues;  // an empty list when nothing is wrong
};

// The page's view of the document.
struct Brand {
  std::string name;                           // left out of the JSON when empty
  std::vector<Swatch> colors;                 // document order
  std::map<std::string, BrandFont> fonts;     // "head", "text", "accent" that hold a usable font
  std::map<std::string, BrandLogo> logo;      // "light", "dark" that name a file
};
base::OrderedJson ToJson(const Brand& b);

// The document in member order: a missing file reads as an empty object;
// broken text or a top level that is not an object is "brand.json: <why>".
base::Result<base::Ordered> ReadBrandDoc(const ProjectFolder& project);
// Writes the document in the store's layout unless the file already holds
// exactly those bytes; true when it wrote.
base::Result<bool> WriteBrandDoc(const ProjectFolder& project, const base::Ordered& doc);

base::Result<Brand> ReadBrand(const ProjectFolder& project);
// Sets colors.<role> (trimmed) to the colour text trimmed, lower-cased and
// given its "#": three, six or eight hexadecimal digits, else
// "<value> is not a hex colour" with the normalised value quoted.
base::Result<void> SetBrandColor(const ProjectFolder& project, std::string_view role, std::string_view value);
// Copies a file into brand/logo/ under a free name, measures it as a logo
// and names it as the logo of variant "light" (logo.primary) or "dark"
// (logo.on_dark). The variant's previous file stays.
base::Result<void> SetBrandLogo(const ProjectFolder& project, std::string_view variant, const std::string& source);

// --- fonts ---

// The slots, in the order they are visited.
inline constexpr std::string_view kFontSlots[] = {"head", "text", "accent"};

// Puts a family alone into a slot ("head", "text" or "accent"); the next
// EnsureFonts resolves it.
base::Result<void> SetBrandFont(const ProjectFolder& project, std::string_view slot, std::string_view family);
// Makes every slot's font usable: the application's own fonts are
// recognised, catalogue families installed (installer null: the default
// one), others marked missing; a family that cannot be fetched now is
// pending. An install failure is never an error of EnsureFonts. True when
// the document was rewritten.
base::Result<bool> EnsureFonts(const base::Context& ctx, const ProjectFolder& project,
                               const fonts::Installer* installer = nullptr);
// Copies the user's font files into brand/fonts/<family>/ for a slot. Every
// file must be a font file before anything is copied.
base::Result<void> UploadBrandFonts(const ProjectFolder& project, std::string_view slot,
                                    const std::vector<std::string>& sources);
// .woff2, .woff, .ttf or .otf, in any case.
bool IsFontFile(std::string_view name);

}  // namespace lumarel
