// Area "store", continued: scene access and the edit language, components
// and the board.
//   lumarel-dev store --root DIR <command> ...
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "dev.h"
#include "lumarel/board.h"
#include "lumarel/components.h"
#include "lumarel/edit.h"
#include "lumarel/store.h"
#include "lumarel_store_common.h"

namespace {

using lumarel_dev::openStore;

int done(const base::Result<void>& r) {
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(base::OrderedJson(true));
}

int Scene(const dev::Args& a) {
  if (a.rest.size() != 2) return dev::Usage(a);
  auto store = openStore(a);
  if (!store) return dev::Fail(store.error());
  auto doc = (*store)->Scene(a.rest[0], a.rest[1]);
  if (!doc) return dev::Fail(doc.error());
  return dev::PrintJSON(lumarel::ToJson(*doc));
}

int Edit(const dev::Args& a) {
  if (a.rest.size() != 3) return dev::Usage(a);
  auto ops = lumarel::ParseOps(a.rest[2]);
  if (!ops) return dev::Fail(ops.error());
  auto store = openStore(a);
  if (!store) return dev::Fail(store.error());
  auto r = (*store)->EditScene(a.rest[0], a.rest[1], *ops);
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(lumarel::ToJson(*r));
}

int SetLayer(const dev::Args& a) {
  if (a.rest.size() != 4) return dev::Usage(a);
  auto doc = base::ParseJSON(a.rest[3]);
  if (!doc) return dev::Fail(doc.error());
  auto patch = lumarel::layerPatchFromJson(*doc);
  if (!patch) return dev::Fail(patch.error());
  auto store = openStore(a);
  if (!store) return dev::Fail(store.error());
  return done((*store)->SetLayer(a.rest[0], a.rest[1], a.rest[2], *patch));
}

int RestoreScene(const dev::Args& a) {
  if (a.rest.size() != 3) return dev::Usage(a);
  auto text = base::ReadFile(a.rest[2]);
  if (!text) return dev::Fail(text.error());
  return done(lumarel::RestoreScene(a.rest[0], a.rest[1], *text));
}

int SaveComponent(const dev::Args& a) {
  if (a.rest.size() != 2) return dev::Usage(a);
  auto text = base::ReadFile(a.rest[1]);
  if (!text) return dev::Fail(text.error());
  auto doc = base::ParseJSON(*text);
  if (!doc) return dev::Fail(doc.error());
  return done(lumarel::SaveComponent(a.rest[0], *doc));
}

int Components(const dev::Args& a) {
  if (a.rest.size() != 1) return dev::Usage(a);
  auto list = lumarel::Components(a.rest[0]);
  if (!list) return dev::Fail(list.error());
  return dev::PrintJSON(base::Json(*list));
}

int SyncComponent(const dev::Args& a) {
  if (a.rest.size() != 2) return dev::Usage(a);
  auto r = lumarel::SyncComponent(a.rest[0], a.rest[1]);
  // The designs already rewritten are listed also when the sync stopped.
  int rc = dev::PrintJSON(base::Json(r.value));
  if (!r.ok()) return dev::Fail(*r.error);
  return rc;
}

int SetBoardAt(const dev::Args& a) {
  if (a.rest.size() != 4) return dev::Usage(a);
  auto x = base::ParseDouble(a.rest[2]);
  auto y = base::ParseDouble(a.rest[3]);
  if (!x || !y) return dev::Fail("not a number: " + (x ? a.rest[3] : a.rest[2]));
  return done(lumarel::SetBoardAt(a.rest[0], a.rest[1], *x, *y));
}

}  // namespace

LUMAREL_DEV_COMMAND("store", "scene", "scene ID DESIGN", Scene);
LUMAREL_DEV_COMMAND("store", "edit", "edit ID DESIGN JSON-OPS", Edit);
LUMAREL_DEV_COMMAND("store", "set-layer", "set-layer ID DESIGN LAYER JSON-PATCH", SetLayer);
LUMAREL_DEV_COMMAND("store", "restore-scene", "restore-scene FOLDER DESIGN FILE", RestoreScene);
LUMAREL_DEV_COMMAND("store", "save-component", "save-component FOLDER FILE", SaveComponent);
LUMAREL_DEV_COMMAND("store", "components", "components FOLDER", Components);
LUMAREL_DEV_COMMAND("store", "sync-component", "sync-component FOLDER ID", SyncComponent);
LUMAREL_DEV_COMMAND("store", "set-board-at", "set-board-at FOLDER DESIGN X Y", SetBoardAt);
