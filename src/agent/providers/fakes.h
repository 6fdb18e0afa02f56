#pragma once
// Test fixture of the providers: a folder of its own with the fake
// programs of testdata/agent on a PATH that the test controls (given to
// the providers as their agent environment, never set in this process),
// Node.js programs of a chosen major version, and adapter packages laid out
// as npm installs them.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/provider.h"
#include "agent/providers/env.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace agent::testing {

inline std::string Testdata(const std::string& rel) {
  return std::string(LUMAREL_SOURCE_DIR) + "/testdata/" + rel;
}

inline void Put(const std::string& path, std::string_view data, unsigned mode = 0644) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFile(path, data, mode));
  ::chmod(path.c_str(), mode);
}

inline std::string Get(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

// The machine's Node.js, its links resolved.
inline std::string RealNode() {
  auto node = base::LookPath("node");
  if (!node) return "";
  char real[PATH_MAX];
  return ::realpath(node->c_str(), real) ? std::string(real) : *node;
}

// "NAME=value" entries split at `sep` into a map.
inline std::map<std::string, std::string> EnvEntries(const std::string& text, const std::string& sep) {
  std::map<std::string, std::string> env;
  for (auto& e : base::Split(text, sep))
    if (size_t eq = e.find('='); eq != std::string::npos) env[e.substr(0, eq)] = e.substr(eq + 1);
  return env;
}

// What a provider's launch gives the adapter: its environment, and its
// working folder as PWD_NOW. `out` is a file for the report.
inline std::map<std::string, std::string> Launched(Provider& p, Detection d, const std::string& out) {
  d.command = "/bin/sh";
  d.args = {"-c", "/usr/bin/env > '" + out + "'; echo \"PWD_NOW=$(pwd)\" >> '" + out + "'"};
  auto t = p.Launch(d);
  EXPECT_TRUE(t) << (t ? "" : t.error().Text());
  if (!t) return {};
  EXPECT_TRUE((*t)->exited());
  return EnvEntries(Get(out), "\n");
}

struct Fakes {
  base::TempDir tmp{"lumarel-providers"};
  std::string home = tmp / "home";
  std::string claude_log = tmp / "claude.log";
  std::string start_log = tmp / "start.log";
  std::vector<std::string> path{tmp / "bin"};
  // Everything else in the agent environment besides PATH.
  std::map<std::string, std::string> vars;

  Fakes() {
    EXPECT_TRUE(base::MkdirAll(home));
    EXPECT_TRUE(base::MkdirAll(tmp / "bin"));
    vars = {{"HOME", home},
            {"FAKE_CLAUDE", Testdata("agent/bin/claude")},
            {"FAKE_CLAUDE_LOG", claude_log},
            {"FAKE_START_LOG", start_log},
            {"FAKE_AGENT", Testdata("js/fake-agent/agent.js")}};
  }

  // A fake program of testdata/agent/bin on the PATH.
  void OnPath(const std::string& name) {
    ASSERT_EQ(::symlink(Testdata("agent/bin/" + name).c_str(), (tmp / ("bin/" + name)).c_str()), 0);
  }

  // A Node.js of this major version in a folder of its own, with npm's
  // script beside it as a release has it; "node" answers the version and
  // hands everything else to the machine's Node.js. Its path.
  std::string Node(int major) {
    const std::string dir = tmp / ("node" + std::to_string(major));
    Put(dir + "/bin/node",
        "#!/bin/sh\nif [ \"$1\" = --version ]; then echo v" + std::to_string(major) + ".11.0; exit 0; fi\nexec '" +
            RealNode() + "' \"$@\"\n",
        0755);
    Put(dir + "/lib/node_modules/npm/bin/npm-cli.js", "// npm\n");
    return dir + "/bin/node";
  }
  // The same, its folder on the PATH.
  std::string NodeOnPath(int major) {
    std::string node = Node(major);
    path.push_back(base::Dir(node));
    return node;
  }

  // An adapter package installed below root, with this package.json "bin"
  // value (JSON text; "" for none) and the fake adapter program at `entry`.
  // The program's path.
  std::string Package(const std::string& root, const std::string& name, const std::string& bin,
                      const std::string& entry) {
    const std::string dir = root + "/node_modules/" + name;
    std::string pkg = R"({"name": ")" + name + R"(", "version": "1.0.0", "type": "module")";
    if (!bin.empty()) pkg += R"(, "bin": )" + bin;
    Put(dir + "/package.json", pkg + "}\n");
    Put(dir + "/" + entry, Get(Testdata("agent/adapter.js")));
    return dir + "/" + entry;
  }
  std::string ClaudeAdapter(const std::string& root) {
    return Package(root, "@agentclientprotocol/claude-agent-acp", R"({"claude-agent-acp": "dist/index.js"})",
                   "dist/index.js");
  }

  std::map<std::string, std::string> Vars() const {
    auto v = vars;
    v["PATH"] = base::Join(path, ":");
    return v;
  }
  std::shared_ptr<AgentEnv> Env() const { return std::make_shared<AgentEnv>(Vars()); }

  // The fake claude's runs: "<arguments>|<CLAUDE_CONFIG_DIR>" each.
  std::vector<std::string> ClaudeRuns() const {
    std::vector<std::string> out;
    for (auto& l : base::Split(Get(claude_log), "\n"))
      if (!l.empty() && l != "<missing>") out.push_back(l);
    return out;
  }
};

}  // namespace agent::testing
