#pragma once
// The page's operations on the program's own updates: the running version,
// the update state, a check now, and installing the downloaded update.
namespace app {

class App;
class Registry;

void RegisterUpdateOps(App& app, Registry& reg);

}  // namespace app
