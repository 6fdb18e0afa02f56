#pragma once
// The design page's photo tools: a photo's background removed by the
// account service ("<stem>.cutout.png" and "<stem>.mask.png" beside it),
// and masks the person painted over a photo, kept beside it as
// "<stem>.m<n>.png" for a recipe step's region.
//
// Both work beneath the project folder only and never write through a
// link the agent may have planted there. Stateless; every operation runs
// on a page call's thread.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/error.h"
#include "base/json.h"

namespace cloud {
class Client;
}  // namespace cloud

namespace app {

class Registry;

inline constexpr std::string_view kDesignedPhoto = "This looks like a finished design, not a plain photo.";

// What CutoutPhoto answers the page.
struct CutoutOutcome {
  bool ok = false;
  std::vector<std::string> reasons;  // why nothing was written
};
// {"ok"} and "reasons" when there are any.
base::OrderedJson ToJson(const CutoutOutcome& c);

// The photo's project-relative path as the page may write it: "\" becomes
// "/", the path is cleaned, a leading "./" is dropped.
std::string NormalPhotoPath(std::string_view photo);

class PhotoOps {
 public:
  // account: the account service, which removes backgrounds.
  PhotoOps(StoreSource store, std::function<cloud::Client*()> account)
      : store_(std::move(store)), account_(std::move(account)) {}
  void Register(Registry& reg);

  base::Result<CutoutOutcome> cutoutPhoto(const std::string& id, const std::string& photo, bool force);
  base::Result<std::string> saveMask(const std::string& id, const std::string& photo, const std::string& data_url);

 private:
  const StoreSource store_;
  const std::function<cloud::Client*()> account_;
};

}  // namespace app
