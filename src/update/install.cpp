// The install: unpack beside the running version, switch `current`, start
// the new program.
#include "update/install.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/process.h"
#include "base/root.h"
#include "runtimes/unpack.h"
#include "semver/semver.h"
#include "update/checker.h"
#include "update/internal.h"

namespace update {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// The target of the link `name` in dir, "" when it is not a link.
std::string linkTarget(int dir, const char* name) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir, name, buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Points `current` at versions/<version> in one rename: whoever starts the
// program sees the old version or the new one, never neither.
base::Result<void> pointCurrent(const base::Root& prefix, const std::string& version) {
  const std::string link = "current.new-" + randomSuffix();
  const std::string target = "versions/" + version;
  if (::symlinkat(target.c_str(), prefix.Fd(), link.c_str()) != 0) {
    return base::Fail(base::SysError("symlink", base::JoinPath(prefix.Path(), link), errno));
  }
  if (::renameat(prefix.Fd(), link.c_str(), prefix.Fd(), "current") != 0) {
    int e = errno;
    ::unlinkat(prefix.Fd(), link.c_str(), 0);
    return base::Fail(base::SysError("rename", base::JoinPath(prefix.Path(), link), e));
  }
  return {};
}

// Unpacks the artefact into a hidden temporary folder and moves it to
// versions/<version>; nothing is left behind on failure.
base::Result<void> unpackVersion(const Artefact& file, const base::Root& versions) {
  const std::string tmp = "." + file.version + ".tmp-" + randomSuffix(6);
  if (auto r = versions.Mkdir(tmp, 0755); !r) return base::Fail(r.error());
  struct Cleanup {
    const base::Root& versions;
    const std::string& tmp;
    ~Cleanup() { (void)versions.RemoveAll(tmp); }
  } cleanup{versions, tmp};

  if (auto r = runtimes::UntarGz(file.fd.Get(), base::JoinPath(versions.Path(), tmp), {.strict = true}); !r) {
    return base::Fail(base::Wrapf(r.error(), "the update could not be unpacked"));
  }
  auto program = versions.Stat(tmp + "/" + std::string(kProgram));
  if (!program || !S_ISREG(program->st_mode) || (program->st_mode & S_IXUSR) == 0) {
    return base::Fail(base::Error("the update holds no program"));
  }
  if (auto r = versions.RenameNoReplace(tmp, file.version); !r) {
    if (r.error().Errno() != EEXIST && r.error().Errno() != ENOTEMPTY) return base::Fail(r.error());
    // A folder of that version is there already (an earlier attempt):
    // swap in the fresh one; the cleanup takes the old one away.
    if (auto x = versions.Exchange(tmp, file.version); !x) return base::Fail(x.error());
  }
  return {};
}

// Keeps `keep` (the new version and the one before it) and removes other
// version folders and leftovers of broken installs. Best effort.
void prune(const base::Root& versions, std::initializer_list<std::string> keep) {
  auto entries = versions.List();
  if (!entries) return;
  for (const auto& e : *entries) {
    if (std::find(keep.begin(), keep.end(), e.name) != keep.end()) continue;
    const bool leftover = e.name.starts_with('.') && e.name.find(".tmp-") != std::string::npos;
    if (leftover || NameableVersion(e.name)) (void)versions.RemoveAll(e.name);
  }
}

}  // namespace

std::optional<Layout> FindLayout(const std::string& program, const std::string& data_home) {
  if (program.empty() || data_home.empty()) return std::nullopt;
  auto prefix = realPath(base::JoinPath(data_home, kLayoutFolder));
  auto exe = realPath(program);
  if (!prefix || !exe) return std::nullopt;
  const std::string versions = *prefix + "/versions/";
  const std::string tail = "/" + std::string(kProgram);
  if (!exe->starts_with(versions) || !exe->ends_with(tail)) return std::nullopt;
  std::string version = exe->substr(versions.size(), exe->size() - versions.size() - tail.size());
  if (version.empty() || version.find('/') != std::string::npos) return std::nullopt;
  struct stat st{};
  if (::lstat((*prefix + "/current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  return Layout{*prefix, version};
}

base::Result<void> Install(const Artefact& file, const std::string& program, pid_t pid,
                           const std::string& data_home) {
  auto layout = FindLayout(program, data_home);
  if (!layout) return base::Fail(base::Error(std::string(kCannotUpdate)));
  if (!NameableVersion(file.version) || !file.fd) return base::Fail(base::Error(std::string(kNoDownload)));
  // Never back to an older build, whatever the feed said.
  if (semver::Compare(file.version, layout->running) <= 0) return base::Fail(base::Error(std::string(kNotNewer)));
  auto prefix = base::Root::Open(layout->prefix);
  if (!prefix) return base::Fail(prefix.error());
  auto versions = prefix->OpenRoot("versions");
  if (!versions) return base::Fail(versions.error());

  if (auto r = unpackVersion(file, *versions); !r) return base::Fail(r.error());

  const std::string before = linkTarget(prefix->Fd(), "current");
  if (auto r = pointCurrent(*prefix, file.version); !r) return base::Fail(r.error());

  base::SpawnOptions spawn;
  spawn.argv = {base::JoinPath(versions->Path(), file.version + "/" + std::string(kProgram)), "--relaunch-after",
                std::to_string(pid)};
  if (auto child = base::Process::Spawn(spawn); !child) {
    if (before.starts_with("versions/")) (void)pointCurrent(*prefix, before.substr(9));
    return base::Fail(base::Wrapf(child.error(), "the new version did not start"));
  }

  prune(*versions, {file.version, layout->running, before.starts_with("versions/") ? before.substr(9) : ""});
  return {};
}

}  // namespace update
