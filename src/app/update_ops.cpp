#include "app/update_ops.h"

#include "app/app.h"
#include "app/registry.h"
#include "update/updater.h"

namespace app {

void RegisterUpdateOps(App& app, Registry& reg) {
  reg.Add("Version", {}, "VersionInfo",
          [&app]() -> base::Result<base::OrderedJson> { return update::ToJSON(app.updater()->Version()); });
  reg.Add("UpdateState", {}, "UpdateState",
          [&app]() -> base::Result<base::OrderedJson> { return update::ToJSON(app.updater()->UpdateState()); });
  reg.Add("CheckForUpdate", {}, "UpdateState",
          [&app]() -> base::Result<base::OrderedJson> { return update::ToJSON(app.updater()->CheckForUpdate()); });
  reg.Add("InstallUpdate", {}, "void", [&app]() { return app.updater()->InstallUpdate(); });
}

}  // namespace app
