#pragma once
// Code-layer bundling: each TSX file of a design is built in memory into one
// browser module by esbuild, whose imports of the UI library and the kit are
// left for the render page to supply.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace render {

// Identity of a failed build; the error's text is "bundle: " and the
// messages joined by "; ".
inline const base::ErrorId ErrBundle{"bundle"};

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

// esbuild, spoken to over its binary stdin/stdout protocol. In service mode
// one child serves every build (requests carry ids and may overlap); in
// per-build mode each build starts and ends its own child.
class Esbuild {
 public:
  enum class Mode { kService, kPerBuild };

  // path empty: LocateEsbuild().
  static base::Result<std::shared_ptr<Esbuild>> Start(std::string path = "", Mode mode = Mode::kService);
  ~Esbuild();
  Esbuild(const Esbuild&) = delete;
  Esbuild& operator=(const Esbuild&) = delete;

  // One build of `entry` (absolute) in work_dir with command-line style
  // flags, output kept in memory. Safe from many threads.
  base::Result<BuildOutput> Build(const std::string& entry, const std::string& work_dir,
                                  const std::vector<std::string>& flags);

  const std::string& Version() const { return version_; }
  // The running service child's pid (tests), -1 when none.
  int ServicePid() const;

  struct Impl;

 private:
  Esbuild() = default;
  std::string path_;
  std::string version_;
  Mode mode_ = Mode::kService;
  std::shared_ptr<Impl> impl_;
};

// Where the esbuild program is: $LUMAREL_ESBUILD, then "esbuild" beside the
// running program, then the build tree's copy from node_modules.
base::Result<std::string> LocateEsbuild();

// The process-wide esbuild service, started on first use.
base::Result<std::shared_ptr<Esbuild>> SharedEsbuild();

// Builds one TSX/TS entry file into an ES module. Build errors come back as
// an error with identity ErrBundle (text "bundle: ..."); when build_errors
// is given it receives their messages.
base::Result<std::string> BundleFile(const std::string& path, BundleError* build_errors = nullptr);

// Builds every "layers/*.tsx" of a design folder, keyed "layers/<name>".
// Build errors of all layers are gathered in `errors` (in file order) while
// the layers that built stay in the map; any other failure is the error.
struct LayersResult {
  std::map<std::string, std::string> modules;
  std::optional<BundleError> errors;
};
base::Result<LayersResult> BundleLayers(const std::string& design_dir);

}  // namespace render
