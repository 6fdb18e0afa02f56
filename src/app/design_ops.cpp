#include "app/design_ops.h"

#include <stdlib.h>
#include <time.h>

#include <vector>

#include "app/app.h"
#include "app/own_writes.h"
#include "app/preview.h"
#include "base/crypto.h"
#include "base/files.h"
#include "lumarel/edit.h"
#include "lumarel/store.h"

namespace app {

namespace {

using base::OrderedJson;

constexpr std::string_view kNoPreview = "the poster preview is not available in this build";
constexpr std::string_view kNotImage = "that paste is not an image";
constexpr std::string_view kTooLarge = "that image is over 25 MB; save it as a file and drop it in";
constexpr std::string_view kWrongType = "paste a PNG, JPEG, WebP or GIF image";
constexpr std::string_view kNotAdded = "the image could not be added";

// The longest base64 text that can decode to kMaxPaste bytes or fewer; a
// longer one is refused before anything is decoded.
constexpr size_t kMaxPasteText = (kMaxPaste + 2) / 3 * 4;

// A fresh folder in the system's temporary folder, removed with
// everything in it when this goes.
class PasteFolder {
 public:
  static base::Result<PasteFolder> Make() {
    const char* tmp = ::getenv("TMPDIR");
    std::string tmpl = base::JoinPath(tmp && *tmp ? tmp : "/tmp", "lumarel-paste-XXXXXX");
    if (!::mkdtemp(tmpl.data())) return base::Fail(base::SysError("mkdtemp", tmpl, errno));
    return PasteFolder(std::move(tmpl));
  }
  PasteFolder(PasteFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ~PasteFolder() {
    if (!path_.empty()) (void)base::RemoveAll(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  explicit PasteFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// "pasted-YYYYMMDD-HHMMSS" in local time.
std::string PastedName() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  char buf[32];
  ::strftime(buf, sizeof buf, "pasted-%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string PastedImageExtension(std::string_view d) {
  auto starts = [&](std::string_view sig) { return d.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return ".png";
  if (starts("\xff\xd8\xff")) return ".jpg";
  if (starts("GIF87a") || starts("GIF89a")) return ".gif";
  if (d.size() >= 14 && starts("RIFF") && d.substr(8, 6) == "WEBPVP") return ".webp";
  return std::string();
}

base::Result<OrderedJson> DesignOps::editScene(const std::string& id, const std::string& design,
                                               const base::Json& list) {
  lumarel::Store* store = app_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  if (!list.is_array()) return base::Fail("EditScene: argument 3 (ops) must be a list of edits");
  std::vector<lumarel::Op> ops;
  ops.reserve(list.size());
  for (const base::Json& v : list) {
    auto op = lumarel::OpFromJson(v);
    if (!op) return base::Fail(op.error());
    ops.push_back(std::move(*op));
  }
  // Marked before the store writes: the watcher may report the change
  // before the store returns, and then waits for this edit to end.
  app_.ownWrites().Begin(id, design);
  auto edited = store->EditScene(id, design, ops);
  std::optional<base::Sha256Digest> written;
  if (edited) {
    // The bytes the store wrote: the scene in the store's layout.
    if (auto text = base::Pretty(edited->scene)) written = base::Sha256(*text);
  }
  app_.ownWrites().End(id, design, written);
  if (!edited) return base::Fail(edited.error());
  return ToJson(*edited);
}

base::Result<std::string> DesignOps::liveURL(const std::string& id, const std::string& design) {
  auto folder = app_.projectDir(id);
  if (!folder) return base::Fail(folder.error());
  Preview* eyes = app_.preview();
  if (!eyes) return base::Fail(std::string(kNoPreview));
  auto url = eyes->LiveURL(*folder, design);
  if (!url) return base::Fail(std::string(kNoPreview));
  return *url;
}

base::Result<OrderedJson> DesignOps::pasteImage(const std::string& id, const std::string& data) {
  lumarel::Store* store = app_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  if (data.size() > kMaxPasteText) return base::Fail(std::string(kTooLarge));
  auto bytes = base::Unbase64(data);
  if (!bytes || bytes->empty()) return base::Fail(std::string(kNotImage));
  if (bytes->size() > kMaxPaste) return base::Fail(std::string(kTooLarge));
  std::string ext = PastedImageExtension(*bytes);
  if (ext.empty()) return base::Fail(std::string(kWrongType));
  auto folder = PasteFolder::Make();
  if (!folder) return base::Fail(folder.error());
  const std::string file = base::JoinPath(folder->Path(), PastedName() + ext);
  if (auto w = base::WriteFile(file, *bytes, 0644); !w) return base::Fail(w.error());
  bytes.reset();
  auto imported = store->Import(id, {file});
  if (!imported.ok()) return base::Fail(*imported.error);
  if (imported.value.empty()) return base::Fail(std::string(kNotAdded));
  return ToJson(imported.value.front());
}

void DesignOps::Register(Registry& reg) {
  auto needStore = [this]() -> base::Result<lumarel::Store*> {
    lumarel::Store* store = app_.store();
    if (!store) return base::Fail(std::string(kNoFolder));
    return store;
  };
  auto folderOf = [this](const std::string& id) { return app_.projectFolder(id); };

  reg.Add("Designs", {{"projectId"}}, "Design[]", [folderOf](const std::string& id) -> base::Result<OrderedJson> {
    auto folder = folderOf(id);
    if (!folder) return base::Fail(folder.error());
    auto designs = folder->Designs();
    if (!designs) return base::Fail(designs.error());
    return ToJson(*designs);
  });
  reg.Add("CreateDesign", {{"projectId"}, {"name"}, {"format"}, {"width"}, {"height"}, {"frames"}}, "Design",
          [needStore](const std::string& id, const std::string& name, const std::string& format, int64_t width,
                      int64_t height, int64_t frames) -> base::Result<OrderedJson> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto d = (*store)->CreateDesign(id, name, format, width, height, frames);
            if (!d) return base::Fail(d.error());
            return ToJson(*d);
          });
  reg.Add("DuplicateDesign", {{"projectId"}, {"designId"}}, "Design",
          [needStore](const std::string& id, const std::string& design) -> base::Result<OrderedJson> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto d = (*store)->DuplicateDesign(id, design);
            if (!d) return base::Fail(d.error());
            return ToJson(*d);
          });
  reg.Add("RenameDesign", {{"projectId"}, {"designId"}, {"name"}}, "Design",
          [needStore](const std::string& id, const std::string& design,
                      const std::string& name) -> base::Result<OrderedJson> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto d = (*store)->RenameDesign(id, design, name);
            if (!d) return base::Fail(d.error());
            return ToJson(*d);
          });
  reg.Add("DeleteDesign", {{"projectId"}, {"designId"}}, "void",
          [needStore](const std::string& id, const std::string& design) -> base::Result<void> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto d = (*store)->DeleteDesign(id, design);
            if (!d.ok()) return base::Fail(*d.error);
            return {};
          });
  reg.Add("ReorderDesigns", {{"projectId"}, {"designIds"}}, "Design[]",
          [needStore](const std::string& id, const std::vector<std::string>& order) -> base::Result<OrderedJson> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto d = (*store)->ReorderDesigns(id, order);
            if (!d) return base::Fail(d.error());
            return ToJson(*d);
          });
  reg.Add("LiveURL", {{"projectId"}, {"designId"}}, "string",
          [this](const std::string& id, const std::string& design) { return liveURL(id, design); });
  reg.Add("SetLayer", {{"projectId"}, {"designId"}, {"layerId"}, {"patch", "LayerPatch"}}, "void",
          [needStore](const std::string& id, const std::string& design, const std::string& layer,
                      const base::Json& patch) -> base::Result<void> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto p = lumarel::LayerPatchFromJson(patch);
            if (!p) return base::Fail(p.error());
            return (*store)->SetLayer(id, design, layer, *p);
          });
  reg.Add("Scene", {{"projectId"}, {"designId"}}, "SceneDoc",
          [needStore](const std::string& id, const std::string& design) -> base::Result<OrderedJson> {
            auto store = needStore();
            if (!store) return base::Fail(store.error());
            auto doc = (*store)->Scene(id, design);
            if (!doc) return base::Fail(doc.error());
            return ToJson(*doc);
          });
  reg.Add("RestoreScene", {{"projectId"}, {"designId"}, {"scene"}}, "void",
          [folderOf](const std::string& id, const std::string& design, const std::string& text) -> base::Result<void> {
            auto folder = folderOf(id);
            if (!folder) return base::Fail(folder.error());
            return folder->RestoreScene(design, text);
          });
  reg.Add("EditScene", {{"projectId"}, {"designId"}, {"ops", "Op[]"}}, "EditResult",
          [this](const std::string& id, const std::string& design, const base::Json& ops) {
            return editScene(id, design, ops);
          });
  reg.Add("PasteImage", {{"projectId"}, {"data"}}, "Asset",
          [this](const std::string& id, const std::string& data) { return pasteImage(id, data); });
  reg.Add("SaveComponent", {{"projectId"}, {"component", "Component"}}, "void",
          [folderOf](const std::string& id, const base::Json& component) -> base::Result<void> {
            auto folder = folderOf(id);
            if (!folder) return base::Fail(folder.error());
            return folder->SaveComponent(component);
          });
  reg.Add("Components", {{"projectId"}}, "Component[]", [folderOf](const std::string& id) -> base::Result<OrderedJson> {
    auto folder = folderOf(id);
    if (!folder) return base::Fail(folder.error());
    auto list = folder->Components();
    if (!list) return base::Fail(list.error());
    OrderedJson out = OrderedJson::array();
    for (const base::Json& c : *list) out.push_back(OrderedJson(c));
    return out;
  });
  reg.Add("SyncComponent", {{"projectId"}, {"componentId"}}, "string[]",
          [folderOf](const std::string& id, const std::string& component) -> base::Result<std::vector<std::string>> {
            auto folder = folderOf(id);
            if (!folder) return base::Fail(folder.error());
            auto changed = folder->SyncComponent(component);
            if (!changed.ok()) return base::Fail(*changed.error);
            return std::move(changed.value);
          });
  reg.Add("SetBoardAt", {{"projectId"}, {"designId"}, {"x"}, {"y"}}, "void",
          [folderOf](const std::string& id, const std::string& design, double x, double y) -> base::Result<void> {
            auto folder = folderOf(id);
            if (!folder) return base::Fail(folder.error());
            return folder->SetBoardAt(design, x, y);
          });
}

}  // namespace app
