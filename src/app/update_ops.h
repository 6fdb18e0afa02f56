#pragma once
// The page's operations on the program's own updates: the running version,
// the update state, a check now, and installing the downloaded update.
#include <functional>

namespace update {
class Updater;
}  // namespace update

namespace app {

class Registry;

// updater: the self-updater, present whenever a page call can arrive.
void RegisterUpdateOps(std::function<update::Updater*()> updater, Registry& reg);

}  // namespace app
