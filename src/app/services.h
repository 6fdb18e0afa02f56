#pragma once
// The application's services as the groups of page operations reach them.
// Each group takes only the ones it uses, so its constructor states its
// reach, and a test can hand it fakes instead of a whole application.
//
// Sources are functions rather than pointers because what they answer is
// made later than the groups: the store right after them, the preview by
// the start hook. Each may be called from any thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "base/error.h"
#include "base/json.h"
#include "lumarel/project_folder.h"

namespace lumarel {
class Store;
}  // namespace lumarel

namespace app {

class Preview;

// What the page is told when the store cannot be made.
inline constexpr std::string_view kNoFolder = "the Lumarel folder is not available";

// The store; null when the Lumarel folder cannot be made.
using StoreSource = std::function<lumarel::Store*()>;
// The preview; null until the start hook made it, and for good in a build
// without a render page.
using PreviewSource = std::function<Preview*()>;
// Project id to its folder: kNoFolder without a store, else the store's
// answer ("project <id>: not found").
using ProjectDirs = std::function<base::Result<std::string>(const std::string& id)>;
// The same project, opened.
using ProjectFolders = std::function<base::Result<lumarel::ProjectFolder>(const std::string& id)>;
// Sends an event to the page; dropped while there is no window.
using Emitter = std::function<void(const std::string& name, const base::OrderedJson& payload)>;
// Runs fn on a thread of its own, counted with the page calls so that
// shutdown waits for it; false once shutting down.
using Spawner = std::function<bool(std::function<void()>)>;
// The open dialog for several files; kNotReady before there is a window.
using FilePicker =
    std::function<base::Result<std::vector<std::string>>(const std::string& title, const std::vector<FileFilter>&)>;

}  // namespace app
