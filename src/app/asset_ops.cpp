/*
 * Answers the page's asset and request calls by turning each into a call on the store, whose
 * result or error goes back as the answer. Register binds operation names to handlers; the two
 * that need files first settle which ones, from the page or the open dialog, and then hand them to
 * the store. The store is fetched anew through store_ in each operation, so nothing here keeps it
 * between calls.
 */
#include "app/asset_ops.h"

#include "app/answers.h"
#include "app/file_dialogs.h"
#include "app/registry.h"
#include "lumarel/assets.h"
#include "lumarel/requests.h"
#include "lumarel/store.h"

namespace app {

base::Result<base::OrderedJson> AssetOps::uploadAssets(const std::string& id, std::vector<std::string> paths) {
  // Checked before the files are settled, so without a store the person is not asked to choose
  // files that could go nowhere.
  lumarel::Store* store = store_();
  if (!store) return base::Fail(std::string(kNoFolder));
  auto files = GivenOrPicked(pick_, std::move(paths), kUploadAssetsTitle, {kImageAndFontFiles, kAllFiles});
  if (!files) return base::Fail(files.error());
  // A cancelled dialog leaves no files; that is a success with an empty array, and the store is
  // not touched.
  if (files->empty()) return base::OrderedJson::array();
  auto imported = store->Import(id, *files);
  // The page sees the error alone; what was copied before it stays and
  // shows up in the asset list.
  if (!imported.ok()) return base::Fail(*imported.error);
  return lumarel::ToJson(imported.value);
}

base::Result<base::OrderedJson> AssetOps::fillRequest(const std::string& id, const std::string& request,
                                                      const std::string& path) {
  lumarel::Store* store = store_();
  if (!store) return base::Fail(std::string(kNoFolder));
  // An empty path must become an empty list, not a list holding one empty string: only a list
  // without entries brings up the dialog.
  auto files = GivenOrPicked(pick_, path.empty() ? std::vector<std::string>{} : std::vector{path},
                             kUploadForTamselTitle, {kImageFiles, kFontFiles, kAllFiles});
  if (!files) return base::Fail(files.error());
  // Nothing chosen answers a default FillResult, with ok false and no issues, and the request
  // stays open.
  if (files->empty()) return lumarel::ToJson(lumarel::FillResult{});
  auto filled = store->FillRequest(id, request, files->front());
  if (!filled.ok()) return base::Fail(*filled.error);
  return lumarel::ToJson(filled.value);
}

void AssetOps::Register(Registry& reg) {
  using lumarel::ProjectFolder;
  using lumarel::Store;
  using Str = const std::string&;

  // The handlers capture this, so the object must outlive every call made through the registry.
  reg.Add("UploadAssets", {{"projectId"}, {"paths"}}, "Asset[]",
          [this](Str id, const std::vector<std::string>& paths) { return uploadAssets(id, paths); });
  reg.Add("Assets", {{"projectId"}}, "Asset[]", [this](Str id) {
    return OnFolder(store_, id, [](const ProjectFolder& f) -> base::Result<std::vector<lumarel::Asset>> {
      return lumarel::Assets(f);
    });
  });
  reg.Add("AssetUses", {{"projectId"}, {"assetId"}}, "string[]", [this](Str id, Str asset) {
    return OnStore(store_, [&](Store& s) { return s.AssetUses(id, asset); });
  });
  reg.Add("DeleteAsset", {{"projectId"}, {"assetId"}}, "void", [this](Str id, Str asset) {
    return OnStore(store_, [&](Store& s) -> base::Result<void> {
      // Where the file went in the project's trash is not the page's concern.
      auto moved = s.DeleteAsset(id, asset);
      if (!moved) return base::Fail(moved.error());
      return {};
    });
  });
  reg.Add("Requests", {{"projectId"}}, "AssetRequest[]",
          [this](Str id) { return OnFolder(store_, id, [](const ProjectFolder& f) { return lumarel::Requests(f); }); });
  reg.Add("FillRequest", {{"projectId"}, {"requestId"}, {"path"}}, "FillResult",
          [this](Str id, Str request, Str path) { return fillRequest(id, request, path); });
}

}  // namespace app
