#include "app/file_dialogs.h"

#include "app/app.h"

namespace app {

base::Result<std::vector<std::string>> GivenOrPicked(const App& app, std::vector<std::string> given,
                                                     std::string_view title, std::vector<FileFilter> filters) {
  if (!given.empty()) return given;
  return app.pickFiles(std::string(title), filters);
}

}  // namespace app
