/*
 * Works out the folder for a project's exports: the manifest's name goes through CleanName, the
 * project folder's own name stands in when nothing is left, and the project's "exports" folder is
 * the last resort.
 */
#include "app/export_dir.h"

#include "base/files.h"
#include "base/strings.h"
#include "lumarel/manifest.h"

namespace app {

namespace {

// "", ".", ".." and other names of dots alone name no folder of their own.
bool NoFolderName(std::string_view name) { return name.find_first_not_of('.') == std::string_view::npos; }

}  // namespace

std::string CleanName(std::string_view name) {
  std::string kept;
  // The test is per byte, so both UTF-8 bytes of "é" drop out and "Café" becomes "Caf".
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
        c == '.' || c == '-') {
      kept.push_back(c);
    }
  }
  std::string out(base::TrimSpace(kept));
  if (NoFolderName(out)) return std::string();
  return out;
}

std::string ExportDir(const std::string& base, const std::string& project_folder) {
  const std::string own = base::JoinPath(project_folder, "exports");
  if (base.empty()) return own;
  std::string name = CleanName(lumarel::ProjectName(project_folder));
  if (name.empty()) {
    std::string folder = base::BaseName(project_folder);
    if (base::HasSuffix(folder, ".lumarel")) folder.resize(folder.size() - 8);
    if (NoFolderName(folder)) return own;
    // This name is not cleaned, so a folder called "日本.lumarel" still gives "日本".
    name = folder;
  }
  return base::JoinPath(base::JoinPath(base, "Lumarel by Ondrel"), name);
}

}  // namespace app
