#pragma once
// Code-layer bundling: each TSX file of a design is built in memory into one
// browser module by esbuild, whose imports of the UI library and the kit are
// left for the render page to supply.
//
// A design's code is hostile input (the agent writes it; projects arrive
// from other people), so a build never lets esbuild read the disk itself:
// every import is resolved and every module read by us, through the
// project's base::Root (beneath the project, no links, no hidden elements).
// An import of anything outside the project ("/etc/shadow", "../../../x",
// a link, a package above the project) is refused before a byte of it is
// read, so no output and no error text can hold any.
//
// One esbuild service child serves every build (about 30 times faster than
// a process per build); its owner is an Esbuild object the caller creates
// and passes down, so there is no process-wide state. A build that meets a
// dead child starts another and runs once more, so no caller sees the
// death. "react", "react-dom" and "@lumarel/kit" stay external.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/root.h"

namespace render {

// Identity of a failed build; the error's text is "bundle: " and the
// messages joined by "; ".
inline const base::ErrorId ErrBundle{"bundle"};

// A module a design may import is at most this large.
inline constexpr uint64_t kMaxModuleBytes = 8u << 20;

// The build errors of a failed build, one text per error esbuild reported.
struct BundleError {
  std::vector<std::string> Messages;
  std::string Text() const;
  base::Error ToError() const;
};

// One esbuild message: file, line (from 1), column (from 0 as esbuild
// counts) and text; a message without a location has an empty file.
struct BundleMessage {
  std::string file;
  int line = 0;
  int column = 0;
  std::string text;
};

// "%s:%d:%d: %s" with the column counted from 1, or the text alone.
std::string formatMessage(const BundleMessage& m);

// Result of one build: either build errors (messages) or output files.
struct BuildOutput {
  std::vector<BundleMessage> errors;
  std::vector<std::string> files;  // contents of the output files, in order
};

// Answers esbuild's questions during one build: given an "on-resolve" or
// "on-load" request (esbuild's own fields), returns the answer value. When
// a build has one, esbuild asks it about every import and every module.
using BuildHooks = std::function<base::Json(const base::Json& request)>;

// esbuild, spoken to over its binary stdin/stdout protocol. In service mode
// one child serves every build (requests carry ids and may overlap); it
// starts with the first build, is replaced when it dies, and ends with its
// owner. A build that meets a dead service (a failed write, or the child
// ending while the build waits) restarts it and tries once more, so callers
// never see the death. In per-build mode each build starts and ends its own
// child. Safe for concurrent use.
enum class EsbuildMode { kService, kPerBuild };

struct EsbuildOptions {
  std::string path;  // empty: LocateEsbuild()
  EsbuildMode mode = EsbuildMode::kService;
};

class Esbuild {
 public:
  using Mode = EsbuildMode;

  // Finds and checks the program (its version); no child runs yet.
  static base::Result<std::unique_ptr<Esbuild>> Start(EsbuildOptions opt = {});
  ~Esbuild();  // ends the service child
  Esbuild(const Esbuild&) = delete;
  Esbuild& operator=(const Esbuild&) = delete;

  // One build of `entry` (absolute) in work_dir with command-line style
  // flags, output kept in memory.
  base::Result<BuildOutput> Build(const std::string& entry, const std::string& work_dir,
                                  const std::vector<std::string>& flags, const BuildHooks& hooks = {});

  const std::string& Version() const { return version_; }
  // The running service child's pid (tests), -1 when none.
  int ServicePid() const;

  struct Impl;

 private:
  Esbuild() = default;
  // The live service, started or replaced when there is none or it died.
  base::Result<std::shared_ptr<Impl>> service();

  std::string path_;
  std::string version_;
  Mode mode_ = Mode::kService;
  std::atomic<int> next_key_{0};
  mutable std::mutex mu_;        // guards impl_
  std::shared_ptr<Impl> impl_;  // the service child, null until the first build
};

// Where the esbuild program is: $LUMAREL_ESBUILD, then "esbuild" beside the
// running program, then the search path.
base::Result<std::string> LocateEsbuild();

// Builds one TSX/TS entry file, rel beneath the project, into an ES module.
// Build errors come back as an error with identity ErrBundle (text
// "bundle: ..."); when build_errors is given it receives their messages.
base::Result<std::string> BundleFile(Esbuild& es, const base::Root& project, std::string_view rel,
                                     BundleError* build_errors = nullptr);

// Builds every "layers/*.tsx" of a design folder (design_rel beneath the
// project), keyed "layers/<name>". Build errors of all layers are gathered
// in `errors` (in file order) while the layers that built stay in the map;
// any other failure is the error.
struct LayersResult {
  std::map<std::string, std::string> modules;
  std::optional<BundleError> errors;
};
base::Result<LayersResult> BundleLayers(Esbuild& es, const base::Root& project, std::string_view design_rel);

}  // namespace render
