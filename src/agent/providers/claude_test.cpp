// The Claude provider against fake `node` and `claude` programs and fake
// adapter packages, on a PATH of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "agent/providers/claude.h"
#include "agent/providers/fakes.h"
#include "runtimes/testutil.h"

namespace agent {
namespace {

using testing::Fakes;
using testing::Get;
using testing::Launched;
using testing::Put;

const std::string kNoNode = "Node.js 22 or later is not installed.";
const std::string kNoAdapter = "The Claude adapter is missing from this install of Lumarel.";

// A downloaded Node.js in a runtimes folder, as its `current` names it.
std::string Downloaded(const std::string& rt_dir, Fakes& f) {
  const std::string node = f.Node(22);
  const std::string base = "node-v22.11.0-linux-x64";
  Put(rt_dir + "/node/" + base + ".d/" + base + "/bin/node", Get(node), 0755);
  Put(rt_dir + "/node/" + base + ".d/" + base + "/lib/node_modules/npm/bin/npm-cli.js", "// npm\n");
  Put(rt_dir + "/node/current", base + ".d/" + base);
  return rt_dir + "/node/" + base + ".d/" + base + "/bin/node";
}

TEST(ClaudeDetect, FindsNodeTheAdapterAndWhatClaudeReports) {
  struct Case {
    std::string name;
    int path_node = 0;          // major of a `node` on the PATH; 0: none
    bool lumarel_node = false;  // LUMAREL_NODE names a Node.js 22
    bool bad_lumarel_node = false;  // LUMAREL_NODE names a missing file
    bool bundled = false;       // LUMAREL_BUNDLED set
    bool adapter = false;       // in LUMAREL_ADAPTER_DIR
    bool claude = false;        // `claude` on the PATH
    std::string want_node;      // "path", "lumarel" or "" for the command
    std::string missing;
    bool probed = false;        // version and sign-in state reported
  } cases[] = {
      {"the adapter under Node.js 22", 22, false, false, false, true, false, "path", "", true},
      {"a Node.js older than 22 counts as none", 20, false, false, false, true, true, "", kNoNode, true},
      {"no adapter: claude answers", 22, false, false, false, false, true, "", kNoAdapter, true},
      {"nothing at all", 0, false, false, false, false, false, "", kNoNode, false},
      {"LUMAREL_NODE first", 20, true, false, false, true, false, "lumarel", "", true},
      {"LUMAREL_NODE missing: the PATH's", 22, false, true, false, true, false, "path", "", true},
      {"bundled: nothing from the PATH", 22, false, false, true, true, true, "", kNoNode, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    std::string path_node = c.path_node ? f.NodeOnPath(c.path_node) : "";
    std::string lumarel_node = f.Node(22);
    if (c.lumarel_node) f.vars[kEnvNode] = lumarel_node;
    if (c.bad_lumarel_node) f.vars[kEnvNode] = f.tmp / "gone/node";
    if (c.bundled) f.vars[kEnvBundled] = "1";
    f.vars[kEnvAdapterDir] = f.tmp / "adapter";
    f.vars[kEnvClaudeConfig] = f.tmp / "config";
    std::string prog = c.adapter ? f.ClaudeAdapter(f.tmp / "adapter") : "";
    if (c.claude) f.OnPath("claude");

    Claude claude({.env = f.Env()});
    Detection d = claude.Detect(base::Context());
    const std::string want = c.want_node == "path" ? path_node : c.want_node == "lumarel" ? lumarel_node : "";
    EXPECT_EQ(d.command, want);
    EXPECT_EQ(d.missing, c.missing);
    if (!want.empty()) {
      EXPECT_EQ(d.args, std::vector<std::string>{prog});
      EXPECT_EQ(d.dir, base::Dir(prog));
    }
    if (c.probed) {
      EXPECT_EQ(d.version, "2.1.42");
      EXPECT_EQ(d.signed_in, std::optional<bool>(true));
      EXPECT_EQ(d.email, "ada@example.com");
      EXPECT_EQ(d.plan, "max");
      // Both probes ran with Claude's own folder, which only the agent
      // environment holds.
      auto runs = f.ClaudeRuns();
      std::sort(runs.begin(), runs.end());
      EXPECT_EQ(runs, (std::vector<std::string>{"--version|" + f.tmp / "config",
                                                "auth status --json|" + f.tmp / "config"}));
    } else {
      EXPECT_EQ(d.version, "");
      EXPECT_EQ(d.signed_in, std::nullopt);
      EXPECT_TRUE(f.ClaudeRuns().empty());
    }
    EXPECT_EQ(std::getenv(kEnvClaudeConfig), nullptr);
  }
}

TEST(ClaudeDetect, SignInStateReplies) {
  struct Case {
    std::string out;
    int exit = 0;
    std::optional<bool> signed_in;
    std::string email;
  } cases[] = {
      {"Checking your account\n{\"loggedIn\": false}\n", 1, false, ""},
      {"{\"loggedIn\": true, \"email\": \"a@b.c\"}\nDone.\n", 0, std::nullopt, ""},
      {"{\"email\": \"a@b.c\"}", 0, std::nullopt, "a@b.c"},
      {"{\"loggedIn\": \"yes\"}", 0, std::nullopt, ""},
      {"not signed in", 1, std::nullopt, ""},
      {"", 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Fakes f;
    f.OnPath("claude");
    f.vars["FAKE_CLAUDE_AUTH"] = c.out;
    f.vars["FAKE_CLAUDE_AUTH_EXIT"] = std::to_string(c.exit);
    f.vars["FAKE_CLAUDE_VERSION"] = "Claude Code, no version here";
    Claude claude({.env = f.Env()});
    Detection d = claude.Detect(base::Context());
    EXPECT_EQ(d.missing, kNoNode);
    EXPECT_EQ(d.signed_in, c.signed_in);
    EXPECT_EQ(d.email, c.email);
    EXPECT_EQ(d.version, "");
  }
}

TEST(ClaudeDetect, AnAdapterInTheWorkingFolderOrAboveIsNeverRun) {
  Fakes f;
  f.NodeOnPath(22);
  const std::string work = f.tmp / "projects/work";
  f.ClaudeAdapter(work);
  f.ClaudeAdapter(f.tmp / "projects");
  f.ClaudeAdapter(f.tmp / "projects/adapter");
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  Claude claude({.env = f.Env(), .rt = runtimes::testing::Fresh(f.tmp / "runtimes")});
  Detection d = claude.Detect(base::Context());
  auto roots = claude.SearchRoots();
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_EQ(d.command, "");
  EXPECT_EQ(d.missing, kNoAdapter);
  EXPECT_EQ(roots, std::vector<std::string>{f.tmp / "runtimes/adapter"});
}

TEST(NewClaude, KeepsItsSettingsInTheAgentEnvironment) {
  Fakes f;
  runtimes::Runtimes rt = runtimes::testing::Fresh(f.tmp / "runtimes");
  const std::string downloaded = Downloaded(rt.Dir, f);
  {
    // The user's folders and the runtimes folder; the launching
    // environment's Node.js gives way to the downloaded one.
    f.vars[kEnvNode] = f.Node(20);
    auto env = f.Env();
    NewClaude(env, rt, f.tmp / "config");
    EXPECT_EQ(env->Get(kEnvClaudeConfig), f.tmp / "config/LumarelByOndrel/claude");
    struct stat st{};
    ASSERT_EQ(::stat((f.tmp / "config/LumarelByOndrel/claude").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(env->Get(kEnvAdapterDir), f.tmp / "runtimes/adapter");
    EXPECT_EQ(env->Get(kEnvNode), downloaded);
    EXPECT_EQ(env->Get(kEnvBundled), "");
  }
  {
    // What the launching environment names stays.
    f.vars[kEnvClaudeConfig] = f.tmp / "theirs";
    f.vars[kEnvAdapterDir] = f.tmp / "adapters";
    auto env = f.Env();
    NewClaude(env, rt, f.tmp / "config2");
    EXPECT_EQ(env->Get(kEnvClaudeConfig), f.tmp / "theirs");
    EXPECT_EQ(env->Get(kEnvAdapterDir), f.tmp / "adapters");
    EXPECT_FALSE(base::Exists(f.tmp / "config2"));
  }
  {
    // A configuration folder that cannot be made leaves it unset.
    f.vars.erase(kEnvClaudeConfig);
    Put(f.tmp / "file", "");
    auto env = f.Env();
    NewClaude(env, std::nullopt, f.tmp / "file");
    EXPECT_EQ(env->Get(kEnvClaudeConfig), "");
  }
  for (const char* v : {kEnvClaudeConfig, kEnvNode, kEnvAdapterDir, kEnvBundled}) EXPECT_EQ(std::getenv(v), nullptr) << v;
}

TEST(NewClaude, ARuntimeBesideTheProgramIsUsedAndNothingFromThePath) {
  Fakes f;
  f.NodeOnPath(22);
  f.OnPath("claude");
  const std::string program = f.tmp / "install/bin/lumarel";
  Put(program, "", 0755);
  const std::string runtime = f.tmp / "install/lib/lumarel/runtime";
  Put(runtime + "/node", Get(f.Node(22)), 0755);
  ASSERT_TRUE(base::MkdirAll(runtime + "/adapter/node_modules"));
  // The program is reached through a link, as a desktop entry may.
  ASSERT_EQ(::symlink(program.c_str(), (f.tmp / "lumarel").c_str()), 0);

  auto env = f.Env();
  auto claude = NewClaude(env, runtimes::testing::Fresh(f.tmp / "runtimes"), "", f.tmp / "lumarel");
  EXPECT_EQ(env->Get(kEnvBundled), "1");
  EXPECT_EQ(env->Get(kEnvNode), runtime + "/node");
  EXPECT_EQ(env->Get(kEnvAdapterDir), runtime + "/adapter");
  Detection d = claude->Detect(base::Context());
  EXPECT_EQ(d.missing, kNoAdapter);
  EXPECT_EQ(d.version, "");
  EXPECT_TRUE(f.ClaudeRuns().empty());
  // Nothing is installed for Claude when the runtime comes with Lumarel.
  std::vector<std::string> lines;
  EXPECT_TRUE(claude->Setup(base::Context(), d, runtimes::testing::Collect(lines)));
  EXPECT_TRUE(lines.empty());

  const std::string prog = f.ClaudeAdapter(runtime + "/adapter");
  d = claude->Detect(base::Context());
  EXPECT_EQ(d.command, runtime + "/node");
  EXPECT_EQ(d.args, std::vector<std::string>{prog});
}

// What a launched adapter was given: its environment and folder.
TEST(ClaudeLaunch, TheAdapterGetsClaudesFolderTheToolTimeoutAndTheKey) {
  Fakes f;
  f.vars["ANTHROPIC_API_KEY"] = "from-the-shell";
  f.vars["MCP_TOOL_TIMEOUT"] = "1";
  auto env = f.Env();
  auto claude = NewClaude(env, std::nullopt, f.tmp / "config");
  ASSERT_TRUE(base::MkdirAll(f.tmp / "adapter-dir"));
  Detection d;
  d.dir = f.tmp / "adapter-dir";
  d.api_key = "sk-ant-api03-key";
  auto got = Launched(*claude, d, f.tmp / "env1");
  EXPECT_EQ(got["ANTHROPIC_API_KEY"], "sk-ant-api03-key");
  EXPECT_EQ(got["MCP_TOOL_TIMEOUT"], "300000");
  EXPECT_EQ(got["CLAUDE_CONFIG_DIR"], f.tmp / "config/LumarelByOndrel/claude");
  EXPECT_EQ(got["HOME"], f.home);
  EXPECT_EQ(got["PWD_NOW"], f.tmp / "adapter-dir");
  d.api_key.clear();
  got = Launched(*claude, d, f.tmp / "env2");
  EXPECT_EQ(got["ANTHROPIC_API_KEY"], "from-the-shell");
  EXPECT_EQ(got["MCP_TOOL_TIMEOUT"], "300000");
}

TEST(ClaudeSetup, InstallsTheAdapterAndRemembersTheNodeThatDidIt) {
  Fakes f;
  runtimes::Runtimes rt = runtimes::testing::Fresh(f.tmp / "runtimes");
  const std::string downloaded = Downloaded(rt.Dir, f);
  std::vector<runtimes::NpmCommand> runs;
  rt.RunNpm = [&](const runtimes::Context&, const runtimes::NpmCommand& cmd) -> base::Result<void> {
    runs.push_back(cmd);
    // As npm would: the package, at its version, in the prefix.
    Put(cmd.dir + "/node_modules/@agentclientprotocol/claude-agent-acp/package.json",
        R"({"name": "@agentclientprotocol/claude-agent-acp", "version": "0.85.1", "type": "module",)"
        R"( "bin": {"claude-agent-acp": "dist/index.js"}})");
    Put(cmd.dir + "/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js",
        Get(testing::Testdata("agent/adapter.js")));
    return {};
  };
  f.NodeOnPath(20);  // too old: the downloaded one installs
  auto env = f.Env();
  auto claude = NewClaude(env, rt, "");
  env->Set(kEnvNode, "");  // as before the first download
  Detection d = claude->Detect(base::Context());
  ASSERT_EQ(d.missing, kNoNode);
  std::vector<std::string> lines;
  ASSERT_TRUE(claude->Setup(base::Context(), d, runtimes::testing::Collect(lines)));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].node, downloaded);
  EXPECT_EQ(runs[0].args.back(), "@agentclientprotocol/claude-agent-acp@0.85.1");
  EXPECT_EQ(std::count(runs[0].args.begin(), runs[0].args.end(), "--omit=optional"), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"Installing the Claude adapter"});
  EXPECT_EQ(env->Get(kEnvNode), downloaded);
  d = claude->Detect(base::Context());
  EXPECT_EQ(d.command, downloaded);
  EXPECT_EQ(d.args, std::vector<std::string>{
                        f.tmp / "runtimes/adapter/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js"});
  EXPECT_EQ(std::getenv(kEnvNode), nullptr);
}

TEST(ClaudeRules, KeysModelsAndInstallHelp) {
  Claude claude({.env = std::make_shared<AgentEnv>(std::map<std::string, std::string>{})});
  struct Key {
    std::string key;
    bool ok;
  } keys[] = {
      {"sk-ant-123456789", true},     // 16 characters
      {"sk-ant-12345678", false},     // 15
      {"sk-ant-api03-abc\n", false},  // the shell trims keys; a line feed is refused here
      {"sk-ant-api03 abcd", false},
      {"sk-ant\t-api03-abcd", false},
      {"sk-proj-123456789012", false},
  };
  for (const auto& k : keys) {
    auto r = claude.CheckKey(k.key);
    EXPECT_EQ(r.has_value(), k.ok) << k.key;
    if (!r) {
      EXPECT_EQ(r.error().Text(), "that does not look like an Anthropic API key (it starts with Anthropic's key prefix)");
    }
  }
  EXPECT_EQ(claude.DefaultModel({{"opus", "Claude Opus"}, {"x-2", "Claude Sonnet 4"}}), "x-2");
  EXPECT_EQ(claude.DefaultModel({{"opus", "Claude Opus"}}), "");

  // Install help follows what the last detection lacked.
  Fakes f;
  f.NodeOnPath(22);
  f.OnPath("claude");
  f.vars[kEnvAdapterDir] = f.tmp / "my adapter's";
  Claude found({.env = f.Env()});
  Detection d = found.Detect(base::Context());
  ASSERT_EQ(d.missing, kNoAdapter);
  EXPECT_EQ(found.InstallHelp(d), "PATH='" + f.tmp / "node22/bin" + "':\"$PATH\" npm install --prefix '" + f.tmp /
                                      "my adapter'\\''s' @agentclientprotocol/claude-agent-acp@0.85.1");
  f.ClaudeAdapter(f.tmp / "my adapter's");
  d = found.Detect(base::Context());
  ASSERT_NE(d.command, "");
  EXPECT_EQ(found.InstallHelp(d), "npm install -g @anthropic-ai/claude-code");
  Fakes none;
  none.OnPath("claude");
  Claude bare({.env = none.Env()});
  d = bare.Detect(base::Context());
  EXPECT_EQ(bare.InstallHelp(d),
            "curl -fsSL https://deb.nodesource.com/setup_22.x | sudo -E bash - && sudo apt-get install -y nodejs");
}

}  // namespace
}  // namespace agent
