// lumarel-dev runtimes: Node.js, npm packages and the headless Chrome build.
// Each command prints its progress lines, then the program's path.
#include <algorithm>
#include <cstdio>
#include <map>

#include "base/process.h"
#include "base/strings.h"
#include "dev.h"
#include "runtimes/runtimes.h"

namespace {

base::Result<runtimes::Runtimes> Open(const dev::Args& a) {
  auto rt = runtimes::Default();
  if (!rt) return rt;
  if (auto dir = a.Option("dir")) rt->Dir = *dir;
  return rt;
}

// "--name value" pairs may stand before or after the one positional word.
struct Words {
  std::map<std::string, std::string> flags;
  std::vector<std::string> positional;
  bool ok = true;
  bool Has(const std::string& n) const { return flags.count(n) != 0; }
  std::string Get(const std::string& n, const std::string& def = "") const {
    auto it = flags.find(n);
    return it == flags.end() ? def : it->second;
  }
};

Words Parse(const std::vector<std::string>& rest, const std::vector<std::string>& names) {
  Words w;
  for (size_t i = 0; i < rest.size(); i++) {
    if (!rest[i].starts_with("--")) {
      w.positional.push_back(rest[i]);
      continue;
    }
    std::string name = rest[i].substr(2);
    if (std::find(names.begin(), names.end(), name) == names.end() || i + 1 == rest.size()) {
      w.ok = false;
      return w;
    }
    w.flags[name] = rest[++i];
  }
  return w;
}

void Print(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int Done(const base::Result<std::string>& path) {
  if (!path) return dev::Fail(path.error());
  Print(*path);
  return 0;
}

int EnsureNode(const dev::Args& a) {
  auto flags = Parse(a.rest, {"dist"});
  if (!flags.ok || !flags.positional.empty()) return dev::Usage(a);
  auto rt = Open(a);
  if (!rt) return dev::Fail(rt.error());
  if (flags.Has("dist")) rt->NodeDist = flags.Get("dist");
  return Done(rt->EnsureNode(runtimes::Context(), Print));
}

int NpmInstall(const dev::Args& a) {
  auto flags = Parse(a.rest, {"registry", "dist", "node"});
  if (!flags.ok || flags.positional.size() != 1) return dev::Usage(a);
  const std::string& spec = flags.positional[0];
  size_t at = spec.rfind('@');
  if (at == 0 || at == std::string::npos) return dev::Fail("want PACKAGE@VERSION, got " + spec);
  auto rt = Open(a);
  if (!rt) return dev::Fail(rt.error());
  if (flags.Has("registry")) rt->NpmRegistry = flags.Get("registry");
  if (flags.Has("dist")) rt->NodeDist = flags.Get("dist");
  runtimes::NpmPackage pkg;
  pkg.Name = spec.substr(0, at);
  pkg.Version = spec.substr(at + 1);
  for (const auto& known : {runtimes::kClaudeAdapter, runtimes::kCodexAdapter}) {
    if (known.Name == pkg.Name) pkg = runtimes::NpmPackage{pkg.Name, pkg.Version, known.Dir, known.Label, known.Lean};
  }
  if (pkg.Dir.empty()) {
    pkg.Dir = "npm";
    pkg.Label = pkg.Name;
  }
  std::string node = flags.Get("node", base::LookPath("node").value_or(""));
  return Done(rt->EnsureNpm(runtimes::Context(), node, pkg, Print));
}

int EnsureChrome(const dev::Args& a) {
  auto flags = Parse(a.rest, {"list"});
  if (!flags.ok || !flags.positional.empty()) return dev::Usage(a);
  auto rt = Open(a);
  if (!rt) return dev::Fail(rt.error());
  if (flags.Has("list")) rt->ChromeAPI = flags.Get("list");
  return Done(rt->EnsureChrome(runtimes::Context(), Print));
}

LUMAREL_DEV_COMMAND("runtimes", "ensure-node", "[--dist URL]", EnsureNode);
LUMAREL_DEV_COMMAND("runtimes", "npm-install", "PACKAGE@VERSION [--registry URL] [--dist URL] [--node PATH]",
                    NpmInstall);
LUMAREL_DEV_COMMAND("runtimes", "ensure-chrome", "[--list URL]", EnsureChrome);

}  // namespace
