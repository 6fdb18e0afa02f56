// Area "store": the project store's operations on a work root.
//   lumarel-dev store --root DIR [--now RFC3339 | --now-ns N] <command> ...
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "dev.h"
#include "lumarel/agent_files.h"
#include "lumarel/designs.h"
#include "lumarel/hand_edits.h"
#include "lumarel/scene.h"
#include "lumarel/store.h"
#include "lumarel_store_common.h"

namespace {

using lumarel_dev::openStore;
using lumarel_dev::parseInt;

// Checks the word count; prints the usage when it is wrong.
bool words(const dev::Args& a, size_t n) { return a.rest.size() == n; }

base::Result<std::vector<int64_t>> ints(const dev::Args& a, size_t from, size_t count) {
  std::vector<int64_t> out;
  for (size_t i = from; i < from + count; ++i) {
    auto v = parseInt(a.rest[i]);
    if (!v) return base::Fail("not a whole number: " + a.rest[i]);
    out.push_back(*v);
  }
  return out;
}

base::Result<std::vector<std::string>> stringList(const std::string& text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_array()) return base::Fail("expected a JSON list of texts");
  std::vector<std::string> out;
  for (const auto& v : *doc) {
    if (!v.is_string()) return base::Fail("expected a JSON list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

template <typename T>
int print(const base::Result<T>& r) {
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(lumarel::ToJson(*r));
}

int printText(const std::string& s) { return dev::PrintJSON(base::OrderedJson(s)); }

#define STORE_OR_FAIL(a)                 \
  auto store_r = openStore(a);           \
  if (!store_r) return dev::Fail(store_r.error()); \
  lumarel::Store& store = **store_r

int Create(const dev::Args& a) {
  if (!words(a, 4)) return dev::Usage(a);
  auto n = ints(a, 2, 2);
  if (!n) return dev::Fail(n.error());
  STORE_OR_FAIL(a);
  return print(store.Create(a.rest[0], a.rest[1], (*n)[0], (*n)[1]));
}

int List(const dev::Args& a) {
  if (!words(a, 0)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.List());
}

int Path(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  auto r = store.Path(a.rest[0]);
  if (!r) return dev::Fail(r.error());
  return printText(*r);
}

int Get(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.Get(a.rest[0]));
}

int Rename(const dev::Args& a) {
  if (!words(a, 2)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.Rename(a.rest[0], a.rest[1]));
}

int Duplicate(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.Duplicate(a.rest[0]));
}

int Delete(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  auto r = store.Delete(a.rest[0]);
  if (!r.ok()) return dev::Fail(*r.error);
  return printText(r.value);
}

int Restore(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.Restore(a.rest[0]));
}

int TrashedCmd(const dev::Args& a) {
  if (!words(a, 0)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.Trashed());
}

int RestoreTrashed(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.RestoreTrashed(a.rest[0]));
}

int Purge(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  auto r = store.Purge(a.rest[0]);
  if (!r.ok()) return dev::Fail(*r.error);
  return printText(r.value);
}

int EmptyTrash(const dev::Args& a) {
  if (!words(a, 0)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  auto r = store.EmptyTrash();
  if (!r.ok()) return dev::Fail(*r.error);
  return dev::PrintJSON(base::OrderedJson(r.value));
}

int Open(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.Open(a.rest[0]));
}

int DesignsCmd(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  return print(lumarel::Designs(a.rest[0]));
}

int CreateDesign(const dev::Args& a) {
  if (!words(a, 6)) return dev::Usage(a);
  auto n = ints(a, 3, 3);
  if (!n) return dev::Fail(n.error());
  STORE_OR_FAIL(a);
  return print(store.CreateDesign(a.rest[0], a.rest[1], a.rest[2], (*n)[0], (*n)[1], (*n)[2]));
}

int DuplicateDesign(const dev::Args& a) {
  if (!words(a, 2)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.DuplicateDesign(a.rest[0], a.rest[1]));
}

int RenameDesign(const dev::Args& a) {
  if (!words(a, 3)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  return print(store.RenameDesign(a.rest[0], a.rest[1], a.rest[2]));
}

int DeleteDesign(const dev::Args& a) {
  if (!words(a, 2)) return dev::Usage(a);
  STORE_OR_FAIL(a);
  auto r = store.DeleteDesign(a.rest[0], a.rest[1]);
  if (!r.ok()) return dev::Fail(*r.error);
  return printText(r.value);
}

int ReorderDesigns(const dev::Args& a) {
  if (!words(a, 2)) return dev::Usage(a);
  auto order = stringList(a.rest[1]);
  if (!order) return dev::Fail(order.error());
  STORE_OR_FAIL(a);
  return print(store.ReorderDesigns(a.rest[0], *order));
}

int SyncDesigns(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  auto r = lumarel::SyncDesigns(a.rest[0]);
  if (!r.ok()) return dev::Fail(*r.error);
  return dev::PrintJSON(base::OrderedJson(r.value));
}

int Starter(const dev::Args& a) {
  if (!words(a, 4)) return dev::Usage(a);
  auto n = ints(a, 1, 3);
  if (!n) return dev::Fail(n.error());
  return dev::PrintJSON(lumarel::StarterScene(a.rest[0], (*n)[0], (*n)[1], (*n)[2]));
}

int SizeCmd(const dev::Args& a) {
  if (!words(a, 3)) return dev::Usage(a);
  auto n = ints(a, 1, 2);
  if (!n) return dev::Fail(n.error());
  auto s = lumarel::Size(a.rest[0], (*n)[0], (*n)[1]);
  base::OrderedJson o = base::OrderedJson::object();
  o["format"] = s.format;
  o["width"] = s.width;
  o["height"] = s.height;
  return dev::PrintJSON(o);
}

int BriefCmd(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  auto m = lumarel::readManifest(a.rest[0]);
  if (!m) return dev::Fail(m.error());
  auto b = lumarel::ProjectBrief(a.rest[0], *m);
  base::OrderedJson o = base::OrderedJson::object();
  o["text"] = b.text;
  o["memory"] = b.memory;
  o["cards"] = b.cards;
  return dev::PrintJSON(o);
}

int WriteAgentFiles(const dev::Args& a) {
  if (!words(a, 1)) return dev::Usage(a);
  auto m = lumarel::readManifest(a.rest[0]);
  if (!m) return dev::Fail(m.error());
  if (auto r = lumarel::WriteAgentFiles(a.rest[0], *m); !r) return dev::Fail(r.error());
  return dev::PrintJSON(base::OrderedJson(true));
}

int HandEdits(const dev::Args& a) {
  if (!words(a, 2)) return dev::Usage(a);
  auto ids = stringList(a.rest[1]);
  if (!ids) return dev::Fail(ids.error());
  return printText(lumarel::HandEdits(a.rest[0], *ids));
}

}  // namespace

LUMAREL_DEV_COMMAND("store", "create", "create NAME FORMAT W H", Create);
LUMAREL_DEV_COMMAND("store", "list", "list", List);
LUMAREL_DEV_COMMAND("store", "path", "path ID", Path);
LUMAREL_DEV_COMMAND("store", "get", "get ID", Get);
LUMAREL_DEV_COMMAND("store", "rename", "rename ID NAME", Rename);
LUMAREL_DEV_COMMAND("store", "duplicate", "duplicate ID", Duplicate);
LUMAREL_DEV_COMMAND("store", "delete", "delete ID", Delete);
LUMAREL_DEV_COMMAND("store", "restore", "restore PATH", Restore);
LUMAREL_DEV_COMMAND("store", "trashed", "trashed", TrashedCmd);
LUMAREL_DEV_COMMAND("store", "restore-trashed", "restore-trashed KEY", RestoreTrashed);
LUMAREL_DEV_COMMAND("store", "purge", "purge KEY", Purge);
LUMAREL_DEV_COMMAND("store", "empty-trash", "empty-trash", EmptyTrash);
LUMAREL_DEV_COMMAND("store", "open", "open ID", Open);
LUMAREL_DEV_COMMAND("store", "designs", "designs FOLDER", DesignsCmd);
LUMAREL_DEV_COMMAND("store", "create-design", "create-design ID NAME FORMAT W H FRAMES", CreateDesign);
LUMAREL_DEV_COMMAND("store", "duplicate-design", "duplicate-design ID DESIGN", DuplicateDesign);
LUMAREL_DEV_COMMAND("store", "rename-design", "rename-design ID DESIGN NAME", RenameDesign);
LUMAREL_DEV_COMMAND("store", "delete-design", "delete-design ID DESIGN", DeleteDesign);
LUMAREL_DEV_COMMAND("store", "reorder-designs", "reorder-designs ID JSON-LIST", ReorderDesigns);
LUMAREL_DEV_COMMAND("store", "sync-designs", "sync-designs FOLDER", SyncDesigns);
LUMAREL_DEV_COMMAND("store", "starter", "starter FORMAT W H FRAMES", Starter);
LUMAREL_DEV_COMMAND("store", "size", "size FORMAT W H", SizeCmd);
LUMAREL_DEV_COMMAND("store", "brief", "brief FOLDER", BriefCmd);
LUMAREL_DEV_COMMAND("store", "write-agent-files", "write-agent-files FOLDER", WriteAgentFiles);
LUMAREL_DEV_COMMAND("store", "hand-edits", "hand-edits FOLDER JSON-LIST", HandEdits);
