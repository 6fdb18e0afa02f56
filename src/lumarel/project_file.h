#pragma once
// The project-file gate: the one way from a project-relative path that
// comes from outside (the page, the agent's tools, a render page fetching a
// photo, a brand document naming its logo) to a real file of the project.
// Every caller that serves, reads or measures a named project file goes
// through it.
//
// A path is accepted only when, in this order:
//   1. it is not empty and holds no backslash, colon or NUL byte;
//   2. it does not start with "/";
//   3. it is already clean: no "." or ".." element, no doubled or final "/";
//   4. no element starts with "." (the agent files under .lumarel/, the
//      trash and other hidden files are never served);
//   5. it names, below the project folder, a regular file reached without
//      passing a symbolic link at any element, the last included.
// Refusals are the fixed error "not a project file" (ErrNotProjectFile);
// a file that is missing gives the system's own error instead ("open
// <path>: no such file or directory"). No refusal quotes a byte of the
// refused file.
//
// Prefer OpenProjectFile when the file is then read: the descriptor is the
// checked file itself, while a path may be swapped for a link by the time
// the caller opens it.
//
// Stateless; safe for concurrent use.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"
#include "lumarel/project_folder.h"

namespace lumarel {

inline const base::ErrorId ErrNotProjectFile{"not a project file"};

// Rules 1 to 4 alone (no file system access).
base::Result<void> CheckProjectPath(std::string_view rel);

struct ProjectFileHandle {
  base::UniqueFd fd;      // open for reading
  std::string path;       // the absolute path: the project folder's real path joined with rel
  struct stat st = {};    // the opened file's status
};
// The file, opened; refusals as above.
base::Result<ProjectFileHandle> OpenProjectFile(const ProjectFolder& project, std::string_view rel);
// The absolute path of the file; refusals as above.
base::Result<std::string> ProjectFile(const ProjectFolder& project, std::string_view rel);

// The project folder's real path (symbolic links resolved, its current
// name when it was renamed while open).
std::string RealProjectPath(const ProjectFolder& project);

}  // namespace lumarel
