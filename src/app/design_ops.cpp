/*
 * Binds the page's named design operations to the project store and answers with JSON or an error
 * text. Most registered functions pass their arguments through OnStore or OnFolder; scene edits,
 * live addresses and pasted images take a longer way through private methods. An edit is bracketed
 * by marks in the shared own-writes record, so that the watcher can tell it from a foreign change.
 * A paste is checked for size, encoding and type in that order, then imported from a temporary
 * file.
 */
#include "app/design_ops.h"

#include <time.h>

#include <vector>

#include "app/answers.h"
#include "app/registry.h"
#include "app/own_writes.h"
#include "app/preview.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/temp_folder.h"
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

// "pasted-YYYYMMDD-HHMMSS" in local time.
std::string PastedName() {
  // The name has a resolution of one second, so two pastes can get the same one. They do not meet
  // on the way in, since each paste makes its own temporary folder.
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  // The text takes 22 characters and a closing zero, so 32 bytes are enough for a four-digit year.
  char buf[32];
  ::strftime(buf, sizeof buf, "pasted-%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string PastedImageExtension(std::string_view d) {
  // substr shortens its result at the end of the data, so input shorter than a signature compares
  // unequal instead of reading past the end.
  auto starts = [&](std::string_view sig) { return d.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return ".png";
  if (starts("\xff\xd8\xff")) return ".jpg";
  if (starts("GIF87a") || starts("GIF89a")) return ".gif";
  // Bytes 4 to 7 hold the RIFF length and are skipped. The size test must come first: substr(8, 6)
  // throws when fewer than 8 bytes exist, and 8 + 6 = 14 bytes are needed for a full match.
  if (d.size() >= 14 && starts("RIFF") && d.substr(8, 6) == "WEBPVP") return ".webp";
  return std::string();
}

base::Result<OrderedJson> DesignOps::editScene(const std::string& id, const std::string& design,
                                               const base::Json& list) {
  lumarel::Store* store = store_();
  if (!store) return base::Fail(std::string(kNoFolder));
  if (!list.is_array()) return base::Fail("EditScene: argument 3 (ops) must be a list of edits");
  // The whole list is converted before the store is touched. One bad edit therefore refuses the
  // call with nothing written and no mark begun.
  std::vector<lumarel::Op> ops;
  ops.reserve(list.size());
  for (const base::Json& v : list) {
    auto op = lumarel::OpFromJson(v);
    if (!op) return base::Fail(op.error());
    ops.push_back(std::move(*op));
  }
  // Marked before the store writes: the watcher may report the change
  // before the store returns, and then waits for this edit to end.
  own_.Begin(id, design);
  auto edited = store->EditScene(id, design, ops);
  // Stays empty when the edit failed or its scene could not be written as text; End then gets no
  // digest to match a change against.
  std::optional<base::Sha256Digest> written;
  if (edited) {
    // The bytes the store wrote: the scene in the store's layout.
    if (auto text = base::Pretty(edited->scene)) written = base::Sha256(*text);
  }
  // Must follow Begin on success and failure alike, which is why the error is returned after this
  // line and not before it. A Begin without its End would leave the watcher waiting on this edit.
  own_.End(id, design, written);
  if (!edited) return base::Fail(edited.error());
  return ToJson(*edited);
}

base::Result<std::string> DesignOps::liveURL(const std::string& id, const std::string& design) {
  // Looked up before the preview, so an unknown project is reported as such even where no preview
  // exists.
  auto folder = FolderPath(store_, id);
  if (!folder) return base::Fail(folder.error());
  Preview* preview = preview_();
  if (!preview) return base::Fail(std::string(kNoPreview));
  auto url = preview->LiveURL(*folder, design);
  // The preview's own error is dropped; the page gets the same text as when there is no preview at
  // all.
  if (!url) return base::Fail(std::string(kNoPreview));
  return *url;
}

base::Result<OrderedJson> DesignOps::pasteImage(const std::string& id, const std::string& data) {
  lumarel::Store* store = store_();
  if (!store) return base::Fail(std::string(kNoFolder));
  // The limit works out as (26214400 + 2) / 3 * 4 = 34952536 characters. A longer text is refused
  // without spending memory on decoding it.
  if (data.size() > kMaxPasteText) return base::Fail(std::string(kTooLarge));
  auto bytes = base::Unbase64(data);
  // An empty paste decodes without error to no bytes, so it needs its own test to get the same
  // answer as bad base64.
  if (!bytes || bytes->empty()) return base::Fail(std::string(kNotImage));
  // The length test above is not exact: 34952536 characters without padding decode to 26214402
  // bytes, two over the limit. The decoded size decides.
  if (bytes->size() > kMaxPaste) return base::Fail(std::string(kTooLarge));
  // The type comes from the bytes themselves, and the extension chosen here becomes part of the
  // asset's name.
  std::string ext = PastedImageExtension(*bytes);
  if (ext.empty()) return base::Fail(std::string(kWrongType));
  auto folder = base::TempFolder::Make("lumarel-paste");
  if (!folder) return base::Fail(folder.error());
  // The folder object must stay in scope until Import has returned, because the file to be
  // imported lies in it.
  const std::string file = base::JoinPath(folder->Path(), PastedName() + ext);
  if (auto w = base::WriteFile(file, *bytes, 0644); !w) return base::Fail(w.error());
  // Releases the decoded image, up to 25 MB, before the import starts; the file holds the bytes
  // from here on.
  bytes.reset();
  auto imported = store->Import(id, {file});
  if (!imported.ok()) return base::Fail(*imported.error);
  // An import can report no error and still list no asset, and front() on an empty list would be
  // undefined.
  if (imported.value.empty()) return base::Fail(std::string(kNotAdded));
  return ToJson(imported.value.front());
}

// The functions capture this, so the object must outlive the registry's use of them. Each list of
// argument names stands in the order of the function's parameters after its capture, and the text
// after it names the result type; the three must be changed together.
void DesignOps::Register(Registry& reg) {
  using lumarel::ProjectFolder;
  using lumarel::Store;
  using Str = const std::string&;

  reg.Add("Designs", {{"projectId"}}, "Design[]",
          [this](Str id) { return OnFolder(store_, id, [](const ProjectFolder& f) { return f.Designs(); }); });
  reg.Add("CreateDesign", {{"projectId"}, {"name"}, {"format"}, {"width"}, {"height"}, {"frames"}}, "Design",
          [this](Str id, Str name, Str format, int64_t width, int64_t height, int64_t frames) {
            return OnStore(store_, [&](Store& s) { return s.CreateDesign(id, name, format, width, height, frames); });
          });
  reg.Add("DuplicateDesign", {{"projectId"}, {"designId"}}, "Design", [this](Str id, Str design) {
    return OnStore(store_, [&](Store& s) { return s.DuplicateDesign(id, design); });
  });
  reg.Add("RenameDesign", {{"projectId"}, {"designId"}, {"name"}}, "Design", [this](Str id, Str design, Str name) {
    return OnStore(store_, [&](Store& s) { return s.RenameDesign(id, design, name); });
  });
  reg.Add("DeleteDesign", {{"projectId"}, {"designId"}}, "void", [this](Str id, Str design) {
    // The return type is spelled out because the two returns, a failure and an empty success, have
    // no common type to deduce.
    return OnStore(store_, [&](Store& s) -> base::Result<void> {
      // The design's place in the project's trash is not the page's concern.
      auto moved = s.DeleteDesign(id, design);
      if (!moved.ok()) return base::Fail(*moved.error);
      return {};
    });
  });
  reg.Add("ReorderDesigns", {{"projectId"}, {"designIds"}}, "Design[]",
          [this](Str id, const std::vector<std::string>& order) {
            return OnStore(store_, [&](Store& s) { return s.ReorderDesigns(id, order); });
          });
  reg.Add("LiveURL", {{"projectId"}, {"designId"}}, "string",
          [this](Str id, Str design) { return liveURL(id, design); });
  reg.Add("SetLayer", {{"projectId"}, {"designId"}, {"layerId"}, {"patch", "LayerPatch"}}, "void",
          [this](Str id, Str design, Str layer, const base::Json& patch) {
            return OnStore(store_, [&](Store& s) -> base::Result<void> {
              // Parsed before SetLayer is called, so a malformed patch is answered with its own
              // error and the scene stays as it was.
              auto p = lumarel::LayerPatchFromJson(patch);
              if (!p) return base::Fail(p.error());
              return s.SetLayer(id, design, layer, *p);
            });
          });
  reg.Add("Scene", {{"projectId"}, {"designId"}}, "SceneDoc", [this](Str id, Str design) {
    return OnStore(store_, [&](Store& s) { return s.Scene(id, design); });
  });
  // The scene travels as text and not as parsed JSON, which lets an earlier file come back byte
  // for byte.
  reg.Add("RestoreScene", {{"projectId"}, {"designId"}, {"scene"}}, "void", [this](Str id, Str design, Str text) {
    return OnFolder(store_, id, [&](const ProjectFolder& f) { return f.RestoreScene(design, text); });
  });
  reg.Add("EditScene", {{"projectId"}, {"designId"}, {"ops", "Op[]"}}, "EditResult",
          [this](Str id, Str design, const base::Json& ops) { return editScene(id, design, ops); });
  reg.Add("PasteImage", {{"projectId"}, {"data"}}, "Asset", [this](Str id, Str data) { return pasteImage(id, data); });
  reg.Add("SaveComponent", {{"projectId"}, {"component", "Component"}}, "void",
          [this](Str id, const base::Json& component) {
            return OnFolder(store_, id, [&](const ProjectFolder& f) { return f.SaveComponent(component); });
          });
  reg.Add("Components", {{"projectId"}}, "Component[]", [this](Str id) {
    return OnFolder(store_, id, [](const ProjectFolder& f) { return f.Components(); });
  });
  reg.Add("SyncComponent", {{"projectId"}, {"componentId"}}, "string[]", [this](Str id, Str component) {
    // SyncComponent answers with a value beside an optional error. The error is tested first, so a
    // list gathered before a failure is not passed off as a full success.
    return OnFolder(store_, id, [&](const ProjectFolder& f) -> base::Result<std::vector<std::string>> {
      auto changed = f.SyncComponent(component);
      if (!changed.ok()) return base::Fail(*changed.error);
      return std::move(changed.value);
    });
  });
  reg.Add("SetBoardAt", {{"projectId"}, {"designId"}, {"x"}, {"y"}}, "void", [this](Str id, Str design, double x, double y) {
    return OnFolder(store_, id, [&](const ProjectFolder& f) { return f.SetBoardAt(design, x, y); });
  });
}

}  // namespace app
