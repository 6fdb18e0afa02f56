#pragma once
// The page's operations on a project's brand (colours, fonts, logos), the
// web-font catalogue, and the saved brand kits of the library. The brand
// document and the kits are the store's; the shell picks files, runs the
// brand-font check after a font is set, and answers the brand as it reads
// after each change.
//
// Safe for concurrent use; every operation runs on a page call's thread.
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lumarel/kits.h"

namespace app {

class App;
class Registry;

class BrandOps {
 public:
  explicit BrandOps(App& app) : app_(app) {}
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

  App& app_;
};

}  // namespace app
