// Area "store", continued: scene access and the edit language, components
// and the board.
//   lumarel-dev store --root DIR <command> ...
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "dev.h"
#include "lumarel/edit.h"
#include "lumarel/project_folder.h"
#include "lumarel/store.h"
#include "lumarel_store_common.h"

namespace {

using lumarel_dev::kDesign;
using lumarel_dev::kId;
using lumarel_dev::openProject;
using lumarel_dev::openStore;

// For operations that return no value. A success prints the JSON value true, so a caller that
// parses the output finds valid JSON here as it does for the other commands.
int done(const base::Result<void>& r) {
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(base::OrderedJson(true));
}

int Scene(const dev::Call& c) {
  auto store = openStore(c);
  if (!store) return dev::Fail(store.error());
  // store is a result that holds a pointer to the store, so the first star opens the result and
  // the arrow follows the pointer.
  auto doc = (*store)->Scene(c.Text("ID"), c.Text("DESIGN"));
  if (!doc) return dev::Fail(doc.error());
  return dev::PrintJSON(lumarel::ToJson(*doc));
}

int Edit(const dev::Call& c) {
  // The operations are parsed before the store is opened, so malformed input is reported without
  // touching the work root. The handlers below that take JSON or a file keep the same order.
  auto ops = lumarel::ParseOps(c.Text("JSON-OPS"));
  if (!ops) return dev::Fail(ops.error());
  auto store = openStore(c);
  if (!store) return dev::Fail(store.error());
  auto r = (*store)->EditScene(c.Text("ID"), c.Text("DESIGN"), *ops);
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(lumarel::ToJson(*r));
}

int SetLayer(const dev::Call& c) {
  auto doc = base::ParseJSON(c.Text("JSON-PATCH"));
  if (!doc) return dev::Fail(doc.error());
  // Two separate checks: the text must first be valid JSON, then the JSON must make a layer patch.
  // Text that parses but doesn't form a patch fails here, still before the store is opened.
  auto patch = lumarel::LayerPatchFromJson(*doc);
  if (!patch) return dev::Fail(patch.error());
  auto store = openStore(c);
  if (!store) return dev::Fail(store.error());
  return done((*store)->SetLayer(c.Text("ID"), c.Text("DESIGN"), c.Text("LAYER"), *patch));
}

int RestoreScene(const dev::Call& c) {
  auto text = base::ReadFile(c.Text("FILE"));
  if (!text) return dev::Fail(text.error());
  // The opened result holds the project as a member, so it must outlive the calls made on
  // opened->project. The handlers below that work on a project rely on this too.
  auto opened = openProject(c);
  if (!opened) return dev::Fail(opened.error());
  // The file's text is passed on as it was read, without being parsed here, so judging whether it
  // is a scene is left to RestoreScene. SaveComponent differs: it parses its file first and passes
  // on the JSON document.
  return done(opened->project.RestoreScene(c.Text("DESIGN"), *text));
}

int SaveComponent(const dev::Call& c) {
  auto text = base::ReadFile(c.Text("FILE"));
  if (!text) return dev::Fail(text.error());
  auto doc = base::ParseJSON(*text);
  if (!doc) return dev::Fail(doc.error());
  auto opened = openProject(c);
  if (!opened) return dev::Fail(opened.error());
  return done(opened->project.SaveComponent(*doc));
}

int Components(const dev::Call& c) {
  auto opened = openProject(c);
  if (!opened) return dev::Fail(opened.error());
  auto list = opened->project.Components();
  if (!list) return dev::Fail(list.error());
  return dev::PrintJSON(base::Json(*list));
}

int SyncComponent(const dev::Call& c) {
  auto opened = openProject(c);
  if (!opened) return dev::Fail(opened.error());
  // Unlike the plain results above, this one carries a value and an error together. If the sync
  // stops after two designs and r.value names them, those two are printed and then the error is
  // reported, whose code is returned in place of rc.
  auto r = opened->project.SyncComponent(c.Text("COMPONENT"));
  // The designs already rewritten are listed also when the sync stopped.
  int rc = dev::PrintJSON(base::Json(r.value));
  if (!r.ok()) return dev::Fail(*r.error);
  return rc;
}

int SetBoardAt(const dev::Call& c) {
  auto opened = openProject(c);
  if (!opened) return dev::Fail(opened.error());
  // X and Y are read with c.Number, which goes with their kind kNumber in the declaration below.
  // The kind and the getter have to be changed together.
  return done(opened->project.SetBoardAt(c.Text("DESIGN"), c.Number("X"), c.Number("Y")));
}

}  // namespace

// The registrations stand outside the unnamed namespace but can still name its handlers and the
// shared arguments, as both are visible in the rest of this source file.
LUMAREL_DEV_COMMAND({.area = "store", .name = "scene", .args = {kId, kDesign}, .help = "Prints a design's scene.", .run = Scene});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "edit",
                     .args = {kId, kDesign, {.name = "JSON-OPS", .help = "a JSON list of edit operations"}},
                     .help = "Applies edit operations to a design's scene, all or nothing.",
                     .run = Edit});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "set-layer",
                     .args = {kId, kDesign, {.name = "LAYER", .help = "a layer's id"}, {.name = "JSON-PATCH", .help = "a JSON object of layer fields"}},
                     .help = "Changes one layer's fields.",
                     .run = SetLayer});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "restore-scene",
                     .args = {kId, kDesign, {.name = "FILE", .help = "a scene's text to put back"}},
                     .help = "Puts a design's scene back as it was.",
                     .run = RestoreScene});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "save-component",
                     .args = {kId, {.name = "FILE", .help = "a component as JSON"}},
                     .help = "Saves a component.",
                     .run = SaveComponent});
LUMAREL_DEV_COMMAND({.area = "store", .name = "components", .args = {kId}, .help = "Lists a project's components.", .run = Components});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "sync-component",
                     .args = {kId, {.name = "COMPONENT", .help = "a component's id"}},
                     .help = "Rebuilds every instance of a component.",
                     .run = SyncComponent});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "set-board-at",
                     .args = {kId, kDesign, {.name = "X", .kind = dev::Kind::kNumber}, {.name = "Y", .kind = dev::Kind::kNumber}},
                     .help = "Places a design on the board.",
                     .run = SetBoardAt});
