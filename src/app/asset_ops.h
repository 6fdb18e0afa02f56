#pragma once
// The page's operations on a project's assets (import, list, where used,
// delete) and on the asset requests the agent leaves for the person. The
// files and records are the store's; the shell's part is the open dialog
// shown when the page names no file.
//
// Safe for concurrent use; every operation runs on a page call's thread.
#include <string>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/error.h"
#include "base/json.h"

namespace app {

class Registry;

class AssetOps {
 public:
  AssetOps(StoreSource store, FilePicker pick) : store_(std::move(store)), pick_(std::move(pick)) {}
  void Register(Registry& reg);

 private:
  base::Result<base::OrderedJson> uploadAssets(const std::string& id, std::vector<std::string> paths);
  base::Result<base::OrderedJson> fillRequest(const std::string& id, const std::string& request,
                                              const std::string& path);

  const StoreSource store_;
  const FilePicker pick_;
};

}  // namespace app
