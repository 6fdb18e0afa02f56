/*
 * Settles which files an import works on, opening the dialog only when the page named none.
 */
#include "app/file_dialogs.h"

namespace app {

base::Result<std::vector<std::string>> GivenOrPicked(const FilePicker& pick, std::vector<std::string> given,
                                                     std::string_view title, std::vector<FileFilter> filters) {
  if (!given.empty()) return given;
  return pick(std::string(title), filters);
}

}  // namespace app
