#pragma once
// The install layout on Linux and the install into it.
//
// A self-updating copy lives in the user's data folder:
//   <XDG_DATA_HOME or ~/.local/share>/lumarel-by-ondrel/
//     versions/<version>/bin/lumarel   one folder per installed version
//     current -> versions/<version>    the version that starts
// Desktop entries start "current/bin/lumarel". An install unpacks the new
// version beside the running one, switches `current` in one rename and
// starts the new program, which waits for this one to end. A copy
// anywhere else (a package, a build folder) does not update itself.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/checker.h"

namespace update {

inline constexpr std::string_view kCannotUpdate =
    "this copy of Lumarel cannot update itself; download the new version from the website";
// The layout's folder in the data folder.
inline constexpr std::string_view kLayoutFolder = "lumarel-by-ondrel";
// The program inside a version folder.
inline constexpr std::string_view kProgram = "bin/lumarel";

struct Layout {
  std::string prefix;   // "<data home>/lumarel-by-ondrel", links resolved
  std::string running;  // the version folder the program runs from
};

// The layout around program (links resolved on both sides): program is
// "<data_home>/lumarel-by-ondrel/versions/<v>/bin/lumarel" and "current"
// there is a symbolic link.
std::optional<Layout> FindLayout(const std::string& program, const std::string& data_home);

// Installs the artefact and starts it. Refuses a program outside the
// layout with kCannotUpdate. Unpacks into a hidden temporary folder under
// versions/ (absolute names, "..", links that lead out and members that
// are not files, folders or links are refused, and nothing changes),
// requires an executable bin/lumarel, moves the folder to
// versions/<version>, points `current` at it in one rename, and starts
// "<prefix>/versions/<version>/bin/lumarel --relaunch-after <pid>" without
// a shell and without waiting. If the start fails, `current` is put back.
// Keeps the running version as the one previous version (and the one
// `current` named, should that be another) and removes older version
// folders and leftovers of broken installs.
base::Result<void> Install(const Artefact& file, const std::string& program, pid_t pid,
                           const std::string& data_home);

}  // namespace update
