#pragma once
// Saved brand kits: a project's brand/ folder (document, logos, fonts,
// reference posters, the agent's guide and parts) kept under a short code in
// "<configuration folder>/LumarelByOndrel/brands/<code>/" with a kit.json
// {code, name, updated}, so that any project can take it up ("@code" in a
// prompt).
//
// A save builds the new copy in "<code>.new" and swaps it in with one
// exchange of the two folders, so a kit is always there whole, the old copy
// or the new one; a rename never replaces a kit. Copies take folders and
// regular files only, never a symbolic link. Changes of one code wait for
// each other through a lock file in the kits folder, across processes too.
//
// Safe for concurrent use.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "lumarel/project_folder.h"

namespace lumarel {

// What the page sees of a kit.
struct BrandKit {
  std::string code;
  std::string name;
  std::vector<std::string> colors;  // the colour values, ordered by role name
  std::string logo;                 // absolute path of the light logo; left out when empty
  int64_t refs = 0;                 // entries of refs/
  std::string updated;              // as kit.json stores it
};
constexpr auto RecordOf(const BrandKit*) {
  return base::DeclareRecord<BrandKit>("BrandKit", base::Key("code", &BrandKit::code),
                                       base::Key("name", &BrandKit::name), base::Key("colors", &BrandKit::colors),
                                       base::Optional("logo", &BrandKit::logo), base::Key("refs", &BrandKit::refs),
                                       base::Key("updated", &BrandKit::updated));
}
base::OrderedJson ToJson(const BrandKit& k);

// What a user or the agent typed, made a code: one leading "@" dropped,
// trimmed, lower-cased, every run of other characters than a-z and 0-9 one
// "-", "-" trimmed ("@My Brand!" gives "my-brand").
std::string BrandCode(std::string_view text);
// "<configuration folder>/LumarelByOndrel/brands".
base::Result<std::string> BrandsDir();

class Kits {
 public:
  // Unix nanoseconds of the wall clock.
  using Now = std::function<int64_t()>;
  // dir: the kits folder (BrandsDir() for the user's); now: empty for the
  // system clock. Times are written in the local time zone.
  explicit Kits(std::string dir, Now now = {});

  const std::string& Dir() const { return dir_; }
  // The folder of a code, after BrandCode: "a brand code is 2 to 40
  // lowercase letters, digits and dashes, got <code>" when it does not fit.
  base::Result<std::string> KitDir(std::string_view code) const;

  // What a save does when the code already names a kit.
  enum class IfTaken {
    kReplace,  // the user's own save: the kit is replaced whole
    kRefuse,   // the agent's: "@<code> is already taken", the kit untouched
  };
  // Saves the project's brand/ as the kit of code.
  base::Result<BrandKit> SaveBrand(const ProjectFolder& project, std::string_view code, std::string_view name,
                                   IfTaken if_taken = IfTaken::kReplace) const;
  // Copies a kit into the project's brand/ (its kit.json aside): the kit's
  // files replace those of the same name, files only the project has stay.
  base::Result<BrandKit> ApplyBrand(const ProjectFolder& project, std::string_view code) const;
  // ApplyBrand, then the sentence that tells the agent about it.
  base::Result<std::string> UseBrandContext(const ProjectFolder& project, std::string_view code) const;
  // Every readable kit, newest first.
  base::Result<std::vector<BrandKit>> Brands() const;
  // Moves a kit to another code (never over another kit) and names it;
  // a blank name keeps its name.
  base::Result<BrandKit> RenameBrand(std::string_view old_code, std::string_view new_code,
                                     std::string_view name) const;
  // Removes a kit; one that does not exist is gone already.
  base::Result<void> DeleteBrand(std::string_view code) const;

 private:
  int64_t now() const;

  std::string dir_;
  Now now_;
};

}  // namespace lumarel
