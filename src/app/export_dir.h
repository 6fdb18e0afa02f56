#pragma once
// Where a project's exports go, and the cleaning of names that become
// folder and file names there. Revealing an export in the file manager
// accepts only files below these folders.
#include <string>
#include <string_view>

namespace app {

// The name with every character other than ASCII letters, digits, space,
// "_", "." and "-" taken out, then trimmed of white space. A name made of
// dots alone cleans to "" as well: "." and ".." are no folder names.
std::string CleanName(std::string_view name);

// The export folder of the project in project_folder: with no base,
// "<project folder>/exports"; otherwise "<base>/Lumarel by Ondrel/<name>",
// the name being the manifest's name cleaned, else the folder's name less
// ".lumarel", else (dots alone) the project's own "exports".
// base is LUMAREL_EXPORTS when set, else the Downloads folder.
std::string ExportDir(const std::string& base, const std::string& project_folder);

}  // namespace app
