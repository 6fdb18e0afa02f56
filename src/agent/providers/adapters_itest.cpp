// The real Claude and Codex adapters from npm: installed by the providers'
// own setup into a runtimes folder of the test's own, launched by the
// manager as the application launches them, and answering "initialize".
// Neither is signed in and neither reaches a service: Claude gets a key of
// the right form, and Codex a fake `codex` that accepts any key.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/manager.h"
#include "agent/providers/claude.h"
#include "agent/providers/codex.h"
#include "agent/providers/fakes.h"
#include "agent/providers/programs.h"
#include "agent/testutil.h"
#include "runtimes/testutil.h"

namespace agent {
namespace {

using testing::Fakes;
using testing::Recorder;

// A Node.js 22 (the machine's, answering as 22) with the machine's npm
// beside it, so the providers' setup installs with it.
std::string NodeWithNpm(Fakes& f) {
  const std::string node = f.Node(22);
  auto npm = base::LookPath("npm");
  EXPECT_TRUE(npm);
  char real[PATH_MAX];
  EXPECT_NE(::realpath(npm->c_str(), real), nullptr);  // .../npm/bin/npm-cli.js
  const std::string npm_dir = base::Dir(base::Dir(real));
  const std::string here = base::Dir(base::Dir(node)) + "/lib/node_modules/npm";
  EXPECT_TRUE(base::RemoveAll(here));
  EXPECT_EQ(::symlink(npm_dir.c_str(), here.c_str()), 0);
  return node;
}

// npm with what it has already fetched used first, as a second install of
// the same versions on this machine would.
runtimes::Runtimes Runtimes(const std::string& dir) {
  runtimes::Runtimes rt = runtimes::testing::Fresh(dir);
  rt.RunNpm = [](const runtimes::Context& ctx, const runtimes::NpmCommand& cmd) {
    runtimes::NpmCommand c = cmd;
    c.env["npm_config_prefer_offline"] = "true";
    return runtimes::runNpm(ctx, c);
  };
  return rt;
}

// The environment and working folder of the running process whose first
// argument is `program`.
struct Running {
  std::map<std::string, std::string> env;
  std::string cwd;
};
std::optional<Running> RunningProgram(const std::string& program) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (dirent* e = ::readdir(proc.get())) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmdline = base::ReadFile("/proc/" + pid + "/cmdline");
    if (!cmdline) continue;
    auto args = base::Split(*cmdline, std::string(1, '\0'));
    if (args.size() < 2 || args[1] != program) continue;
    Running r;
    r.env = testing::EnvEntries(base::ReadFile("/proc/" + pid + "/environ").value_or(""), std::string(1, '\0'));
    char cwd[PATH_MAX];
    ssize_t n = ::readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd);
    if (n > 0) r.cwd.assign(cwd, static_cast<size_t>(n));
    return r;
  }
  return std::nullopt;
}

constexpr auto kBusyProbeLimit = std::chrono::minutes(2);

bool SetUpWith(Recorder& rec, const std::string& detail) {
  for (const auto& s : rec.Statuses())
    if (s["state"] == "setting_up" && s["detail"] == detail) return true;
  return false;
}

TEST(RealAdapters, ClaudesIsInstalledLaunchedInItsOwnFolderAndAnswersInitialize) {
  Fakes f;
  f.path.insert(f.path.end(), {"/usr/bin", "/bin"});
  f.vars[kEnvNode] = NodeWithNpm(f);
  const std::string key = "sk-ant-api03-" + std::string(40, 'x');
  Recorder rec;
  // Claude's command line takes a few seconds to start on a busy machine,
  // two of them at once; the probes must answer here, so they get time.
  Manager m(rec.Fn(), {NewClaude(f.Env(), Runtimes(f.tmp / "runtimes"), f.tmp / "config", "", kBusyProbeLimit)});
  m.SetKeySource([&](Provider&) { return key; });

  Status st = m.Connect(base::Context());
  ASSERT_EQ(st.state, "ready") << st.detail;
  EXPECT_TRUE(SetUpWith(rec, "Installing the Claude adapter"));
  // Claude's own command-line functions, reached through the adapter,
  // answered the probes: a version, and signed out in Lumarel's folder.
  Detection d = m.GetDetection();
  EXPECT_NE(FirstVersion(st.version), "");
  EXPECT_EQ(d.signed_in, std::optional<bool>(false));
  ASSERT_EQ(d.args.size(), 1u);
  EXPECT_EQ(d.args[0], f.tmp / "runtimes/adapter/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js");

  auto run = RunningProgram(d.args[0]);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->env["CLAUDE_CONFIG_DIR"], f.tmp / "config/LumarelByOndrel/claude");
  EXPECT_EQ(run->env["MCP_TOOL_TIMEOUT"], "300000");
  EXPECT_EQ(run->env["ANTHROPIC_API_KEY"], key);
  EXPECT_EQ(run->cwd, d.dir);
  // The command line says where Claude keeps its configuration.
  Probe p = RunProbe(base::Context(), run->env, {d.command, d.args[0], "--cli"}, {"auth", "status", "--json"},
                     kBusyProbeLimit);
  auto status = base::ParseJSON(p.out.substr(std::min(p.out.find('{'), p.out.size())));
  ASSERT_TRUE(status && status->is_object()) << p.out;
  EXPECT_EQ((*status)["configDirectory"], f.tmp / "config/LumarelByOndrel/claude");
  m.Close();
}

TEST(RealAdapters, CodexsIsInstalledLeanToldWhereCodexIsAndSignsInWithTheKey) {
  Fakes f;
  f.path.insert(f.path.end(), {"/usr/bin", "/bin"});
  f.vars[kEnvNode] = NodeWithNpm(f);
  f.OnPath("codex");
  f.vars["CODEX_HOME"] = f.tmp / "codex-home";
  const std::string codex_log = f.tmp / "codex.log";
  f.vars["FAKE_CODEX_LOG"] = codex_log;
  const std::string key = "sk-proj-" + std::string(40, 'y');
  runtimes::Runtimes rt = Runtimes(f.tmp / "runtimes");
  Recorder rec;
  Manager m(rec.Fn(), {std::make_shared<Codex>(Codex::Options{.env = f.Env(), .rt = rt})});
  m.SetKeySource([&](Provider&) { return key; });

  Status st = m.Connect(base::Context());
  ASSERT_EQ(st.state, "ready") << st.detail;
  EXPECT_TRUE(SetUpWith(rec, "Installing the Codex connection"));
  EXPECT_EQ(st.version, "0.160.0");
  // Lean: Codex's native program, an optional dependency, is left out.
  EXPECT_FALSE(base::Exists(rt.NpmDir(runtimes::kCodexAdapter) + "/node_modules/@openai/codex-linux-x64"));

  Detection d = m.GetDetection();
  ASSERT_EQ(d.args.size(), 1u);
  auto run = RunningProgram(d.args[0]);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->env["CODEX_PATH"], f.tmp / "bin/codex");
  // The adapter signs in when it opens a session: it started the fake
  // `codex` it was pointed at and signed in with the key it was handed
  // (the fake opens no thread, so the prompt itself fails).
  ASSERT_TRUE(base::MkdirAll(f.tmp / "project"));
  (void)m.Send(base::Context(), {.project_id = "p", .design_id = "d", .cwd = f.tmp / "project"}, {.text = "hi"});
  base::Json login;
  for (const auto& l : testing::ReadLog(codex_log))
    if (l["method"] == "account/login/start") login = l["params"];
  EXPECT_EQ(login, (base::Json{{"type", "apiKey"}, {"apiKey", key}}));
  m.Close();
}

}  // namespace
}  // namespace agent
