// Area "library": the sealed-file library over a work root.
#include <cstdio>
#include <functional>

#include "dev.h"
#include "lumarel_store_common.h"
#include "lumarel/library.h"
#include "lumarel/store.h"

namespace {

base::OrderedJson indexJson(const lumarel::Library& lib) { return lumarel::Library::IndexJSON(lib.Index()); }

// Opens the store, then the library on top of it, and runs fn while both are alive. The library is
// given a reference to the store, so the store has to be declared first: locals are destroyed in
// reverse order, and the library goes before the store it uses. fn must not keep its reference
// past the call.
int Run(const dev::Call& c, const std::function<int(lumarel::Library&)>& fn) {
  lumarel::WallClock clock;
  if (c.Has("--now-ns")) {
    int64_t fixed = c.Int("--now-ns");
    // The number is captured by value because the clock is copied into the store and the library
    // and is called after this block has ended. Both get the same clock, so --now-ns fixes the
    // time for the two alike.
    clock = [fixed] { return fixed; };
  }
  auto store = lumarel::Store::New({.root = c.Text("--root"), .now = clock, .agent = lumarel_dev::agentOptions()});
  if (!store) return dev::Fail(store.error());
  auto lib = lumarel::Library::OpenLibrary({.dir = c.Text("--library"), .now = clock}, **store);
  if (!lib) return dev::Fail(lib.error());
  return fn(**lib);
}

int Sync(const dev::Call& c) {
  return Run(c, [](lumarel::Library& lib) {
    // The result and the index are printed even when the sync failed, so partial work can be seen.
    // A failed print is returned first; otherwise the sync's error decides the exit code.
    auto r = lib.Sync();
    base::OrderedJson out = base::OrderedJson::object();
    out["changed"] = r.value;
    out["index"] = indexJson(lib);
    if (int rc = dev::PrintJSON(out); rc != 0) return rc;
    return r.ok() ? 0 : dev::Fail(*r.error);
  });
}

int Save(const dev::Call& c) {
  return Run(c, [](lumarel::Library& lib) {
    auto r = lib.SaveChanges();
    // The index is read after SaveChanges and printed before its error is looked at, so a failed
    // save still shows where the library stands.
    if (int rc = dev::PrintJSON(indexJson(lib)); rc != 0) return rc;
    return r ? 0 : dev::Fail(r.error());
  });
}

int Forget(const dev::Call& c) {
  return Run(c, [&](lumarel::Library& lib) {
    // Forget's outcome is not tested; the index printed next shows the library as it is after the
    // call.
    lib.Forget(c.Text("ID"));
    return dev::PrintJSON(indexJson(lib));
  });
}

int Drop(const dev::Call& c) {
  return Run(c, [&](lumarel::Library& lib) {
    lib.Drop(c.Text("ID"));
    return 0;
  });
}

int DropAll(const dev::Call& c) {
  return Run(c, [](lumarel::Library& lib) {
    auto r = lib.DropAll();
    return r ? 0 : dev::Fail(r.error());
  });
}

const dev::Arg kId{.name = "ID", .help = "a project's id"};

}  // namespace

// --root and --library are required, which lets Run read them without a Has check. --now-ns stays
// optional, and Run tests for it.
LUMAREL_DEV_AREA({.name = "library",
                  .options = {{.name = "--root", .required = true, .meta = "DIR", .help = "the work root"},
                              {.name = "--library", .required = true, .meta = "DIR", .help = "the library folder"},
                              {.name = "--now-ns", .kind = dev::Kind::kInt, .meta = "N", .help = "a fixed clock, Unix nanoseconds"}}});
LUMAREL_DEV_COMMAND({.area = "library", .name = "sync", .help = "Reconciles the library folder with the work root.", .run = Sync});
LUMAREL_DEV_COMMAND({.area = "library", .name = "save", .help = "Seals every project whose working copy or name changed.", .run = Save});
LUMAREL_DEV_COMMAND({.area = "library", .name = "forget", .args = {kId}, .help = "Sets a project's sealed file aside.", .run = Forget});
LUMAREL_DEV_COMMAND({.area = "library", .name = "drop", .args = {kId}, .help = "Deletes the set-aside files of a project.", .run = Drop});
LUMAREL_DEV_COMMAND({.area = "library", .name = "drop-all", .help = "Deletes every set-aside file.", .run = DropAll});
