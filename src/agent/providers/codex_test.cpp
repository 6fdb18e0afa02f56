// The Codex provider against a fake `codex` and fake Node.js programs on a
// PATH of the test's own, with adapter packages in a runtimes folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/providers/codex.h"
#include "agent/providers/fakes.h"
#include "runtimes/testutil.h"

namespace agent {
namespace {

using testing::Fakes;
using testing::Get;
using testing::Put;

// Has to match the text in Detect exactly.
const std::string kNotSetUp = "The Codex connection is not set up yet.";

// Lays the adapter out in its own codex-acp folder below the runtimes folder, where Detect
// searches, and returns the program path that Detect should pass to Node.js.
std::string CodexAdapter(Fakes& f, const std::string& rt_dir) {
  return f.Package(rt_dir + "/codex-acp", "@agentclientprotocol/codex-acp", R"({"codex-acp": "dist/index.js"})",
                   "dist/index.js");
}

// Each row changes what Detect can find and names the one message expected. The versions sit
// around the minimum 0.159.1: 0.159.0 is refused, 0.159.1 passes, and 1.0.0 passes on its major
// part alone. "codex-cli dev" yields no version and is accepted.
TEST(CodexDetect, NeedsACurrentCodexNodeAndTheAdapterInTheRuntimesFolder) {
  struct Case {
    std::string name;
    bool codex = true;            // the fake `codex` on the PATH
    std::string version;          // what it prints for --version
    bool runtimes = true;         // a runtimes folder with the adapter
    std::string missing;
    std::string want_version;
  } cases[] = {
      {"no codex", false, "", true, "Codex is not installed on this computer. Install it, then check again.", ""},
      {"too old", true, "codex-cli 0.159.0", true,
       "This Codex (0.159.0) is too old for Lumarel. Update it, then check again.", "0.159.0"},
      {"the oldest that works", true, "codex-cli 0.159.1", true, "", "0.159.1"},
      {"newer", true, "codex-cli 0.160.0", true, "", "0.160.0"},
      {"a new major", true, "1.0.0", true, "", "1.0.0"},
      {"no version printed: accepted", true, "codex-cli dev", true, "", ""},
      {"no runtimes folder", true, "codex-cli 0.160.0", false, kNotSetUp, "0.160.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so that no program or adapter of an earlier row is found.
    Fakes f;
    // Node.js is there in every row, so only `codex` or the adapter can be what is missing.
    const std::string node = f.NodeOnPath(22);
    if (c.codex) f.OnPath("codex");
    // Has to be set before f.Env(), which copies the variables.
    f.vars["FAKE_CODEX_VERSION"] = c.version;
    std::optional<runtimes::Runtimes> rt;
    std::string prog;
    if (c.runtimes) {
      rt = runtimes::testing::Fresh(f.tmp / "runtimes");
      prog = CodexAdapter(f, rt->Dir);
    }
    Codex codex({.env = f.Env(), .rt = rt});
    Detection d = codex.Detect(base::Context());
    EXPECT_EQ(d.missing, c.missing);
    EXPECT_EQ(d.version, c.want_version);
    if (c.missing.empty()) {
      EXPECT_EQ(d.command, node);
      EXPECT_EQ(d.args, std::vector<std::string>{prog});
      EXPECT_EQ(d.dir, base::Dir(prog));
    } else {
      // A detection that names something missing carries no command to launch.
      EXPECT_EQ(d.command, "");
    }
    // The fixture's home has no .codex/auth.json, so the answer is a definite false in every row,
    // even without a `codex`.
    EXPECT_EQ(d.signed_in, std::optional<bool>(false));
  }
}

// No runtimes folder is given here, so the adapter is never found; the version, the sign-in state
// and the `codex` path are filled in all the same.
TEST(CodexDetect, WhichCodexAndWhetherItIsSignedIn) {
  Fakes f;
  f.OnPath("codex");
  const std::string path_codex = f.tmp / "bin/codex";
  // LUMAREL_CODEX naming a missing file: the PATH's codex, which the adapter
  // is then told about.
  f.vars["LUMAREL_CODEX"] = f.tmp / "gone/codex";
  {
    Codex codex({.env = f.Env()});
    Detection d = codex.Detect(base::Context());
    EXPECT_EQ(d.version, "0.160.0");
    EXPECT_EQ(d.signed_in, std::optional<bool>(false));
    EXPECT_EQ(codex.LaunchEnv("")["CODEX_PATH"], path_codex);
  }
  // Signed in is Codex's own file in its home folder: CODEX_HOME, else
  // ~/.codex.
  const std::string mine = f.tmp / "codex-home";
  Put(mine + "/auth.json", "{}");
  Put(f.home + "/.codex/auth.json", "{}");
  // Now the variable names an existing file, which wins over the PATH. The PATH's entry is a link
  // with another path, so the check on CODEX_PATH below can tell the two apart.
  f.vars["LUMAREL_CODEX"] = testing::Testdata("agent/bin/codex");
  struct Case {
    std::string codex_home;
    bool signed_in;
  } cases[] = {{mine, true}, {f.tmp / "elsewhere", false}, {"", true}};
  // A CODEX_HOME without auth.json means not signed in, although ~/.codex has one: the home folder
  // is used only when the variable is empty, as in the last row.
  for (const auto& c : cases) {
    f.vars["CODEX_HOME"] = c.codex_home;
    // A new provider each time, because f.Env() is a copy that later changes to f.vars do not
    // reach.
    Codex codex({.env = f.Env()});
    Detection d = codex.Detect(base::Context());
    EXPECT_EQ(d.signed_in, std::optional<bool>(c.signed_in)) << c.codex_home;
    EXPECT_EQ(codex.LaunchEnv("")["CODEX_PATH"], testing::Testdata("agent/bin/codex"));
  }
}

TEST(CodexLaunch, TheAdapterIsToldWhereCodexIsAndGetsTheKeyAsASignInRequest) {
  Fakes f;
  f.OnPath("codex");
  // An inherited value that the launch has to replace with its own request.
  f.vars["DEFAULT_AUTH_REQUEST"] = "from-the-shell";
  Codex codex({.env = f.Env()});
  (void)codex.Detect(base::Context());
  // Built by hand with just the key: the `codex` path in the launch comes from the Detect above,
  // not from this value.
  Detection d;
  // The quotes and the backslash show that the key is escaped within the JSON text.
  d.api_key = "sk-proj-\"quoted\"\\key";
  auto env = testing::Launched(codex, d, f.tmp / "env");
  EXPECT_EQ(env["CODEX_PATH"], f.tmp / "bin/codex");
  EXPECT_EQ(env["DEFAULT_AUTH_REQUEST"],
            R"({"_meta":{"api-key":{"apiKey":"sk-proj-\"quoted\"\\key"}},"methodId":"api-key"})");
  EXPECT_EQ(codex.LaunchEnv("").count("DEFAULT_AUTH_REQUEST"), 0u);
}

// Setup returns ok in every row; whether it did anything is seen from the number of npm runs.
TEST(CodexSetup, InstallsTheLeanAdapterOnlyForACurrentCodex) {
  struct Case {
    std::string name;
    bool codex;
    std::string version;
    bool runs;
  } cases[] = {
      {"no codex: nothing is downloaded", false, "", false},
      {"too old: nothing is downloaded", true, "codex-cli 0.150.0", false},
      {"current", true, "codex-cli 0.160.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    if (c.codex) f.OnPath("codex");
    f.vars["FAKE_CODEX_VERSION"] = c.version;
    const std::string node = f.NodeOnPath(22);
    runtimes::Runtimes rt = runtimes::testing::Fresh(f.tmp / "runtimes");
    std::vector<runtimes::NpmCommand> runs;
    // Takes the place of npm: it records the command and writes the files an install would leave.
    // It has to be set before rt is copied into the provider's options.
    rt.RunNpm = [&](const runtimes::Context&, const runtimes::NpmCommand& cmd) -> base::Result<void> {
      runs.push_back(cmd);
      CodexAdapter(f, rt.Dir);
      // The fixture's package says version 1.0.0, so the manifest with the requested 2.1.1 is
      // written separately, into the command's own folder.
      Put(cmd.dir + "/node_modules/@agentclientprotocol/codex-acp/package.json",
          R"({"name": "@agentclientprotocol/codex-acp", "version": "2.1.1", "type": "module",)"
          R"( "bin": {"codex-acp": "dist/index.js"}})");
      return {};
    };
    auto env = f.Env();
    Codex codex({.env = env, .rt = rt});
    // Setup acts on what this call leaves in the provider, so it cannot be skipped.
    Detection d = codex.Detect(base::Context());
    std::vector<std::string> lines;
    ASSERT_TRUE(codex.Setup(base::Context(), d, runtimes::testing::Collect(lines)));
    ASSERT_EQ(runs.size(), c.runs ? 1u : 0u);
    if (!c.runs) continue;
    // The detected Node.js carries npm: it installs, and stays the one.
    EXPECT_EQ(runs[0].node, node);
    const auto& a = runs[0].args;
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[a.size() - 2], "--omit=optional");
    EXPECT_EQ(a.back(), "@agentclientprotocol/codex-acp@2.1.1");
    EXPECT_EQ(lines, std::vector<std::string>{"Installing the Codex connection"});
    // Setup stores a Node.js only when it differs from the detected one. The test keeps the shared
    // pointer to see what the provider writes.
    EXPECT_EQ(env->Get(kEnvNode), "");
    // Only a new detection picks up the installed adapter.
    d = codex.Detect(base::Context());
    EXPECT_EQ(d.command, node);
  }
}

TEST(CodexRules, KeysModelsSessionDefaultsAndInstallHelp) {
  Codex codex({.env = std::make_shared<AgentEnv>(std::map<std::string, std::string>{})});
  // Each refused key breaks one rule. The prefix and 18 digits make 21 characters, the shortest
  // accepted, and 17 digits make 20. The key with the space has 22 and the one with the carriage
  // return 21, so length is not what refuses them.
  struct Key {
    std::string key;
    bool ok;
  } keys[] = {
      {"sk-123456789012345678", true},    // 21 characters
      {"sk-12345678901234567", false},    // 20
      {"sk-1234567890 12345678", false},
      {"sk-12345678901234567\r", false},
      {"pk-123456789012345678", false},
  };
  for (const auto& k : keys) {
    auto r = codex.CheckKey(k.key);
    EXPECT_EQ(r.has_value(), k.ok) << k.key;
    if (!r) {
      EXPECT_EQ(r.error().Text(), "that does not look like an OpenAI API key (it starts with OpenAI's key prefix)");
    }
  }
  EXPECT_EQ(codex.DefaultModel({{"gpt-5", "GPT-5"}, {"sonnet", "Sonnet"}}), "");
  EXPECT_EQ(codex.SessionDefaults(), (std::map<std::string, std::string>{{"mode", "agent-full-access"}}));
  EXPECT_EQ(codex.InstallHelp(Detection{}), "npm install -g @openai/codex@latest");
  // A detection with a command gets the same help, as the argument is not consulted.
  Detection found;
  found.command = "node";
  EXPECT_EQ(codex.InstallHelp(found), "npm install -g @openai/codex@latest");
}

}  // namespace
}  // namespace agent
