// Area "library": the sealed-file library over a work root.
#include <cstdio>
#include <functional>

#include "base/strings.h"
#include "dev.h"
#include "lumarel/library.h"
#include "lumarel/store.h"

namespace {

base::OrderedJson indexJson(const lumarel::Library& lib) { return lumarel::Library::IndexJSON(lib.Index()); }

int Run(const dev::Args& a, int want_args, const std::function<int(lumarel::Library&)>& fn) {
  auto root = a.Option("root");
  auto dir = a.Option("library");
  if (!root || !dir || static_cast<int>(a.rest.size()) != want_args) return dev::Usage(a);
  lumarel::Library::Clock clock;
  if (auto ns = a.Option("now-ns")) {
    auto v = base::ParseInt(*ns);
    if (!v) return dev::Fail("--now-ns takes nanoseconds since the Unix epoch");
    int64_t fixed = *v;
    clock = [fixed] { return fixed; };
  }
  auto store = lumarel::Store::New(*root, clock);
  if (!store) return dev::Fail(store.error());
  auto lib = lumarel::Library::OpenLibrary(*dir, **store, clock);
  if (!lib) return dev::Fail(lib.error());
  return fn(**lib);
}

int Sync(const dev::Args& a) {
  return Run(a, 0, [](lumarel::Library& lib) {
    auto r = lib.Sync();
    base::OrderedJson out = base::OrderedJson::object();
    out["changed"] = r.value;
    out["index"] = indexJson(lib);
    if (int rc = dev::PrintJSON(out); rc != 0) return rc;
    return r.ok() ? 0 : dev::Fail(*r.error);
  });
}

int Save(const dev::Args& a) {
  return Run(a, 0, [](lumarel::Library& lib) {
    auto r = lib.SaveChanges();
    if (int rc = dev::PrintJSON(indexJson(lib)); rc != 0) return rc;
    return r ? 0 : dev::Fail(r.error());
  });
}

int Forget(const dev::Args& a) {
  return Run(a, 1, [&](lumarel::Library& lib) {
    lib.Forget(a.rest[0]);
    return dev::PrintJSON(indexJson(lib));
  });
}

int Drop(const dev::Args& a) {
  return Run(a, 1, [&](lumarel::Library& lib) {
    lib.Drop(a.rest[0]);
    return 0;
  });
}

int DropAll(const dev::Args& a) {
  return Run(a, 0, [](lumarel::Library& lib) {
    auto r = lib.DropAll();
    return r ? 0 : dev::Fail(r.error());
  });
}

}  // namespace

LUMAREL_DEV_COMMAND("library", "sync", "(after: library --root DIR --library DIR [--now-ns N])", Sync);
LUMAREL_DEV_COMMAND("library", "save", "(after: library --root DIR --library DIR [--now-ns N])", Save);
LUMAREL_DEV_COMMAND("library", "forget", "ID  (after: library --root DIR --library DIR [--now-ns N])",
                    Forget);
LUMAREL_DEV_COMMAND("library", "drop", "ID  (after: library --root DIR --library DIR [--now-ns N])", Drop);
LUMAREL_DEV_COMMAND("library", "drop-all", "(after: library --root DIR --library DIR [--now-ns N])", DropAll);
