// lumarel-dev runtimes: Node.js, npm packages and the headless Chrome build.
// Each command prints its progress lines, then the program's path.
#include <cstdio>

#include "base/process.h"
#include "dev.h"
#include "runtimes/runtimes.h"

namespace {

// Gives every command in this area its starting settings: the defaults, with the folder replaced
// if --dir was given. Callers then override the download addresses that concern them, before the
// Ensure call that uses them.
base::Result<runtimes::Runtimes> Open(const dev::Call& c) {
  auto rt = runtimes::Default();
  if (!rt) return rt;
  if (c.Has("--dir")) rt->Dir = c.Text("--dir");
  return rt;
}

// Serves both as the progress callback and for the final path. The flush after each line lets a
// reader on a pipe follow a long download as it happens.
void Print(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Prints the path after all progress lines, so on success it is the last line of output and a
// script can pick it from there.
int Done(const base::Result<std::string>& path) {
  if (!path) return dev::Fail(path.error());
  Print(*path);
  return 0;
}

int EnsureNode(const dev::Call& c) {
  auto rt = Open(c);
  if (!rt) return dev::Fail(rt.error());
  if (c.Has("--dist")) rt->NodeDist = c.Text("--dist");
  return Done(rt->EnsureNode(runtimes::Context(), Print));
}

int NpmInstall(const dev::Call& c) {
  const std::string& spec = c.Text("PACKAGE@VERSION");
  size_t at = spec.rfind('@');
  if (at == 0 || at == std::string::npos) return dev::Fail("want PACKAGE@VERSION, got " + spec);
  auto rt = Open(c);
  if (!rt) return dev::Fail(rt.error());
  if (c.Has("--registry")) rt->NpmRegistry = c.Text("--registry");
  if (c.Has("--dist")) rt->NodeDist = c.Text("--dist");
  runtimes::NpmPackage pkg;
  pkg.Name = spec.substr(0, at);
  pkg.Version = spec.substr(at + 1);
  // A package that matches a known adapter keeps the requested version but takes that adapter's
  // folder, label and Lean setting.
  for (const auto& known : {runtimes::kClaudeAdapter, runtimes::kCodexAdapter}) {
    if (known.Name == pkg.Name) pkg = runtimes::NpmPackage{pkg.Name, pkg.Version, known.Dir, known.Label, known.Lean};
  }
  // An empty folder marks a package that matched neither adapter; it goes under "npm" with its own
  // name as the label.
  if (pkg.Dir.empty()) {
    pkg.Dir = "npm";
    pkg.Label = pkg.Name;
  }
  // The flag wins over PATH. Finding no node is not an error here: the empty string is passed on
  // to EnsureNpm.
  std::string node = c.Has("--node") ? c.Text("--node") : base::LookPath("node").value_or("");
  return Done(rt->EnsureNpm(runtimes::Context(), node, pkg, Print));
}

// Follows the same steps as EnsureNode, with --list replacing the address of the build list.
int EnsureChrome(const dev::Call& c) {
  auto rt = Open(c);
  if (!rt) return dev::Fail(rt.error());
  if (c.Has("--list")) rt->ChromeAPI = c.Text("--list");
  return Done(rt->EnsureChrome(runtimes::Context(), Print));
}

// Shared by ensure-node and npm-install. It has to stand above their registrations, since globals
// in one file are initialized from top to bottom.
const dev::Arg kDist{.name = "--dist", .meta = "URL", .help = "where Node.js releases are downloaded from"};

}  // namespace

// Declared once for the area instead of in each command's arguments; Open reads it for all three.
LUMAREL_DEV_AREA({.name = "runtimes",
                  .options = {{.name = "--dir", .meta = "DIR", .help = "the runtimes folder (default: the user's)"}}});
LUMAREL_DEV_COMMAND({.area = "runtimes",
                     .name = "ensure-node",
                     .args = {kDist},
                     .help = "Makes sure a Node.js runtime is installed; prints its path.",
                     .run = EnsureNode});
// NpmInstall looks the last argument up by its exact name, so renaming it here means changing the
// lookup too.
LUMAREL_DEV_COMMAND({.area = "runtimes",
                     .name = "npm-install",
                     .args = {{.name = "--registry", .meta = "URL", .help = "the npm registry"},
                              kDist,
                              {.name = "--node", .meta = "PATH", .help = "the node program (default: node on PATH)"},
                              {.name = "PACKAGE@VERSION"}},
                     .help = "Makes sure an npm package is installed; prints its program's path.",
                     .run = NpmInstall});
LUMAREL_DEV_COMMAND({.area = "runtimes",
                     .name = "ensure-chrome",
                     .args = {{.name = "--list", .meta = "URL", .help = "the list of Chrome builds"}},
                     .help = "Makes sure the headless Chrome build is installed; prints its path.",
                     .run = EnsureChrome});
