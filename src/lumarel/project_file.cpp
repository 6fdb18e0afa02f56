#include "lumarel/project_file.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/files.h"
#include "base/gofmt.h"

namespace lumarel {

base::Result<void> CheckProjectPath(std::string_view rel) {
  if (rel.empty() || rel.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
    return base::Fail(ErrNotProjectFile);
  }
  if (rel.front() == '/') return base::Fail(ErrNotProjectFile);
  if (base::CleanPath(rel) != rel) return base::Fail(ErrNotProjectFile);
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end == start || rel[start] == '.') return base::Fail(ErrNotProjectFile);
    start = end + 1;
  }
  return {};
}

std::string RealProjectPath(const ProjectFolder& project) {
  // The folder as the kernel knows the open descriptor; realpath of the
  // path it was opened with where /proc is missing.
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + base::Itoa(project.Root().Fd());
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n > 0 && buf[0] == '/') return std::string(buf, static_cast<size_t>(n));
  if (char* real = ::realpath(project.Path().c_str(), nullptr)) {
    std::string out(real);
    ::free(real);
    return out;
  }
  return project.Path();
}

base::Result<ProjectFileHandle> OpenProjectFile(const ProjectFolder& project, std::string_view rel) {
  if (auto c = CheckProjectPath(rel); !c) return base::Fail(c.error());
  ProjectFileHandle out;
  auto fd = project.Root().OpenRead(rel, &out.st);
  if (!fd) {
    // A link at any element, a folder, a pipe or a device; anything else
    // (a missing file) is the system's own error.
    if (base::Is(fd.error(), base::ErrPathRefused)) return base::Fail(ErrNotProjectFile);
    return base::Fail(fd.error());
  }
  out.fd = std::move(*fd);
  out.path = base::JoinPath(RealProjectPath(project), rel);
  return out;
}

base::Result<std::string> ProjectFile(const ProjectFolder& project, std::string_view rel) {
  auto f = OpenProjectFile(project, rel);
  if (!f) return base::Fail(f.error());
  return std::move(f->path);
}

}  // namespace lumarel
