/*
 * Registers four page operations that ask for the updater anew at each call and answer with its
 * version or state as JSON, or with the outcome of the install.
 */
#include "app/update_ops.h"

#include <utility>

#include "app/registry.h"
#include "update/updater.h"

namespace app {

void RegisterUpdateOps(std::function<update::Updater*()> updater, Registry& reg) {
  using Json = base::Result<base::OrderedJson>;
  reg.Add("Version", {}, "VersionInfo", [updater]() -> Json { return update::ToJSON(updater()->Version()); });
  reg.Add("UpdateState", {}, "UpdateState", [updater]() -> Json { return update::ToJSON(updater()->UpdateState()); });
  reg.Add("CheckForUpdate", {}, "UpdateState",
          [updater]() -> Json { return update::ToJSON(updater()->CheckForUpdate()); });
  // Moved only in the last registration, since the lambdas above still copy updater.
  reg.Add("InstallUpdate", {}, "void", [updater = std::move(updater)]() { return updater()->InstallUpdate(); });
}

}  // namespace app
