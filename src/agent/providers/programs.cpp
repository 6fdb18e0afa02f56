/*
 * Finds the Node.js program and an npm package's entry file on disk, and runs commands built from
 * such paths. In the finders an empty string stands for "not found", not an error. FindNpmBin
 * walks the roots and leaves the reading of "bin" to BinEntry. RunProbe waits for a run with a
 * time limit and keeps its output, while LaunchAdapter starts a process and hands back its
 * transport.
 */
#include "agent/providers/programs.h"

#include "base/files.h"
#include "base/process.h"
#include "runtimes/runtimes.h"

namespace agent {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Usable for the adapters: there, and new enough.
bool NodeFits(const base::Context& ctx, const std::string& program) {
  return runtimes::NodeMajor(ctx, program) >= runtimes::kMinNodeMajor;
}

}  // namespace

std::string LumarelNode(const base::Context& ctx, const AgentEnv& env) {
  if (std::string n = env.Get(kEnvNode); !n.empty() && base::Exists(n)) {
    // A file that is there but too old does not end the search: it falls through to the steps
    // below, just like a missing one.
    if (NodeFits(ctx, n)) return n;
  }
  if (!env.Get(kEnvBundled).empty()) return "";
  if (std::string n = env.LookPath("node"); !n.empty() && NodeFits(ctx, n)) return n;
  return "";
}

std::string BinEntry(const base::Json& bin, std::string_view program) {
  if (bin.is_string()) return bin.get<std::string>();
  if (!bin.is_object()) return "";
  // One value that is not text rejects the whole object, even when the entry for `program` is
  // text. The get calls below rely on this check.
  for (const auto& [k, v] : bin.items())
    if (!v.is_string()) return "";
  if (auto it = bin.find(program); it != bin.end()) return it->get<std::string>();
  // Another entry: the first in key order.
  return bin.empty() ? "" : bin.begin()->get<std::string>();
}

std::string FindNpmBin(const std::vector<std::string>& roots, std::string_view package, std::string_view program,
                       std::string_view fallback) {
  for (const auto& root : roots) {
    const std::string dir = base::JoinPath(base::JoinPath(root, "node_modules"), package);
    auto text = base::ReadFile(base::JoinPath(dir, "package.json"));
    if (!text) continue;
    auto doc = base::ParseJSON(*text);
    if (!doc || !doc->is_object()) continue;
    auto it = doc->find("bin");
    // Without a "bin" key BinEntry gets null and returns "", so the fallback takes over.
    std::string entry = BinEntry(it == doc->end() ? base::Json() : *it, program);
    if (entry.empty()) entry = fallback;
    const std::string path = base::CleanPath(base::JoinPath(dir, entry));
    if (base::Exists(path)) return path;
  }
  return "";
}

Probe RunProbe(const base::Context& ctx, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& argv, const std::vector<std::string>& extra,
               std::chrono::nanoseconds limit) {
  base::SpawnOptions opt;
  opt.argv = argv;
  opt.argv.insert(opt.argv.end(), extra.begin(), extra.end());
  opt.env = env;
  auto r = base::Run(base::Context::WithTimeout(ctx, limit), std::move(opt));
  if (!r) return {"", base::Fail(r.error())};
  Probe p{std::move(r->out), {}};
  // Tested before the exit status, so a run cut off by the limit reports the deadline and not its
  // exit text.
  if (r->timed_out) {
    p.err = base::Fail(base::ErrDeadlineExceeded);
  } else if (!r->exit.Success()) {
    p.err = base::Fail(r->exit.Text());
  }
  return p;
}

base::Result<std::shared_ptr<Transport>> LaunchAdapter(const Detection& det, std::map<std::string, std::string> env) {
  LaunchCommand cmd;
  cmd.argv = {det.command};
  cmd.argv.insert(cmd.argv.end(), det.args.begin(), det.args.end());
  cmd.dir = det.dir;
  cmd.env = std::move(env);
  return StartProcess(cmd);
}

// In "build 7.x.1, version 3.4.5" the try at 7 fails on the x, and the scan goes on until 3 gives
// "3.4.5".
std::string FirstVersion(std::string_view s) {
  // <digits>.<digits>.<digits>, leftmost; a match starts at the first digit
  // of a run, since a later start in the same run ends the same way.
  for (size_t i = 0; i < s.size(); ++i) {
    if (!Digit(s[i]) || (i > 0 && Digit(s[i - 1]))) continue;
    size_t j = i;
    bool ok = true;
    for (int part = 0; part < 3 && ok; ++part) {
      if (part > 0) {
        if (j >= s.size() || s[j] != '.') ok = false;
        // Steps on even when the dot was missing; ok is false by then, and the digit loop tests
        // the bound itself.
        ++j;
      }
      size_t start = j;
      while (j < s.size() && Digit(s[j])) ++j;
      if (j == start) ok = false;
    }
    if (ok) return std::string(s.substr(i, j - i));
  }
  return "";
}

}  // namespace agent
