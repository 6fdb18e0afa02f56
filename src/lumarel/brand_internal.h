#pragma once
// The steps under the brand operations (brand.h), for the brand code and its
// tests only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ordered.h"
#include "lumarel/brand.h"

namespace lumarel {

// Read, change, write under the project's brand lock: fn changes the
// document as it is on disk now and says whether to write it. True when the
// file was rewritten.
base::Result<bool> changeBrand(const ProjectFolder& project, const std::function<base::Result<bool>(base::Ordered&)>& fn);

// One slot value: a family name alone (a JSON text) or a font object; none
// when the family is blank or the object does not read as a font.
std::optional<BrandFont> parseFont(std::string_view raw);
// The slot's font: its canonical key, then its aliases, the first usable.
std::optional<BrandFont> slotFont(const base::Ordered& fonts, std::string_view slot);
// Writes a slot under its canonical key as a font object; its aliases go.
void putSlot(base::Ordered& fonts, std::string_view slot, const BrandFont& f);
// Whether the slot's font must be resolved (again).
bool needsInstall(const ProjectFolder& project, const BrandFont& f);

struct FaceGuess {
  int64_t weight = 400;
  std::string style = "normal";
};
// Weight and style read from a font file's name.
FaceGuess guessFace(std::string_view name);
// The family made safe for a folder name ("Uploaded" when nothing is left).
std::string folderSafe(std::string_view name);
// The distinct weights of the files, in the order they first occur.
std::vector<int64_t> weightsOf(const std::vector<fonts::File>& files);

}  // namespace lumarel
