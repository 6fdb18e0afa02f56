#pragma once
// What both providers use to find and run the programs behind the agent:
// the Node.js program, an npm package's program below a list of folders,
// the probe runner and the version pattern.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider.h"
#include "agent/providers/env.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace agent {

// Every probe (a version, a sign-in state) ends after this.
inline constexpr std::chrono::seconds kProbeLimit{15};
// A sign-in, finished by the user in the browser, ends after this.
inline constexpr std::chrono::seconds kSignInLimit{600};

// The Node.js program for the adapters: LUMAREL_NODE when a file is there,
// else (unless LUMAREL_BUNDLED is set) `node` on the PATH; one older than
// runtimes::kMinNodeMajor counts as none, since the adapters refuse it.
// "" when there is none.
std::string LumarelNode(const base::Context& ctx, const AgentEnv& env);

// The program of an npm package installed below one of the roots, in
// order: "<root>/node_modules/<package>/" plus the package.json's "bin"
// entry for `program` (or `fallback`), when that file exists. "" when no
// root has it.
std::string FindNpmBin(const std::vector<std::string>& roots, std::string_view package, std::string_view program,
                       std::string_view fallback);

// The path inside a package named by its package.json's "bin" value: the
// text itself, or the entry for `program` of an object of texts (another
// entry when it has none); "" for anything else.
std::string BinEntry(const base::Json& bin, std::string_view program);

// A probe's standard output, whole, and how the run ended: ok only for
// exit status 0 (the output is kept either way).
struct Probe {
  std::string out;
  base::Result<void> err;
};
// Runs argv followed by `extra` with no input, the given environment and
// our working folder, for at most `limit` of the caller's context.
Probe RunProbe(const base::Context& ctx, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& argv, const std::vector<std::string>& extra,
               std::chrono::nanoseconds limit = kProbeLimit);

// Starts the adapter a detection names (its command, arguments and
// folder) with this whole environment.
base::Result<std::shared_ptr<Transport>> LaunchAdapter(const Detection& det, std::map<std::string, std::string> env);

// The first "<digits>.<digits>.<digits>" in a text; "" when none.
std::string FirstVersion(std::string_view text);

}  // namespace agent
