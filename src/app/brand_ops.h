#pragma once
// The page's operations on a project's brand (colours, fonts, logos), the
// web-font catalogue, and the saved brand kits of the library. The brand
// document and the kits are the store's; the shell picks files, runs the
// brand-font check after a font is set, and answers the brand as it reads
// after each change.
//
// Safe for concurrent use; every operation runs on a page call's thread.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "lumarel/kits.h"

namespace app {

class Registry;

// What the brand operations reach.
struct BrandServices {
  StoreSource store;
  FilePicker pick;
  // The brand-font check of the open project, run after a font is set.
  std::function<void(const base::Context&, const std::string& id, const lumarel::ProjectFolder&)> ensure_fonts;
  // "<config>/LumarelByOndrel"; empty when unknown.
  std::string config_folder;
};

class BrandOps {
 public:
  explicit BrandOps(BrandServices s) : s_(std::move(s)) {}
  void Register(Registry& reg);

 private:
  base::Result<base::OrderedJson> setBrandFont(const std::string& id, const std::string& slot,
                                               const std::string& family);
  base::Result<base::OrderedJson> uploadBrandFonts(const std::string& id, const std::string& slot,
                                                   std::vector<std::string> paths);
  base::Result<base::OrderedJson> uploadLogo(const std::string& id, const std::string& variant,
                                             const std::string& path);
  // The saved kits: "<config>/LumarelByOndrel/brands", outside the work
  // root, so they work without the store.
  base::Result<lumarel::Kits> kits() const;
  // The saved kits newest first; none where the configuration folder
  // cannot be made.
  base::Result<base::OrderedJson> brands() const;

  const BrandServices s_;
};

}  // namespace app
