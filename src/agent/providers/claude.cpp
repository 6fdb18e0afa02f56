#include "agent/providers/claude.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "agent/login.h"
#include "agent/providers/brief.h"
#include "agent/providers/programs.h"
#include "base/files.h"
#include "base/strings.h"

namespace agent {

namespace {

constexpr std::string_view kProgram = "claude-agent-acp";
constexpr std::string_view kFallback = "dist/index.js";
constexpr std::string_view kKeyPrefix = "sk-ant-";

// Debian's own Node.js is older than the adapters accept; this is the
// Node.js project's package source for Debian and Ubuntu. Lumarel downloads
// its own Node.js first: this is shown only when that could not be done.
constexpr const char* kInstallNode =
    "curl -fsSL https://deb.nodesource.com/setup_22.x | sudo -E bash - && sudo apt-get install -y nodejs";

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string SelfProgram() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Version(const base::Context& ctx, const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& cli, std::chrono::nanoseconds limit) {
  Probe p = RunProbe(ctx, env, cli, {"--version"}, limit);
  return p.err ? FirstVersion(p.out) : std::string();
}

struct Auth {
  std::optional<bool> signed_in;
  std::string email, plan;
};

// "auth status --json": a JSON object from the first "{" to the end. A
// failing exit still reports the state (signed out exits 1).
Auth ReadAuth(const base::Context& ctx, const std::map<std::string, std::string>& env,
              const std::vector<std::string>& cli, std::chrono::nanoseconds limit) {
  Probe p = RunProbe(ctx, env, cli, {"auth", "status", "--json"}, limit);
  size_t brace = p.out.find('{');
  if (brace == std::string::npos) return {};
  auto doc = base::ParseJSON(std::string_view(p.out).substr(brace));
  if (!doc || !doc->is_object()) return {};
  auto text = [&](const char* key) {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Auth a;
  if (auto it = doc->find("loggedIn"); it != doc->end() && it->is_boolean()) a.signed_in = it->get<bool>();
  a.email = text("email");
  a.plan = text("subscriptionType");
  return a;
}

}  // namespace

Claude::Claude(Options o) : o_([&] {
  if (!o.env) o.env = AgentEnv::FromProcess();
  return std::move(o);
}()) {}

std::vector<std::string> Claude::BriefFiles() { return kClaudeBriefFiles; }

base::Result<void> Claude::CheckKey(const std::string& key) {
  if (base::HasPrefix(key, kKeyPrefix) && key.size() > 15 && key.find_first_of(" \t\r\n") == std::string::npos)
    return {};
  return base::Fail("that does not look like an Anthropic API key (it starts with Anthropic's key prefix)");
}

std::string Claude::DefaultModel(const std::vector<Model>& models) {
  for (const auto& m : models)
    if (base::ToLowerASCII(m.id + " " + m.name).find("sonnet") != std::string::npos) return m.id;
  return "";
}

std::vector<std::string> Claude::SearchRoots() const {
  std::vector<std::string> roots;
  auto add = [&](const std::string& dir) {
    if (!dir.empty() && std::find(roots.begin(), roots.end(), dir) == roots.end()) roots.push_back(dir);
  };
  add(o_.env->Get(kEnvAdapterDir));
  if (auto b = FindBundledRuntime(o_.program)) add(b->adapter);
  if (o_.rt) add(o_.rt->NpmDir(runtimes::kClaudeAdapter));
  return roots;
}

Detection Claude::Detect(const base::Context& ctx) {
  const std::string node = LumarelNode(ctx, *o_.env);
  std::string claude;
  if (o_.env->Get(kEnvBundled).empty()) claude = o_.env->LookPath("claude");
  const std::string adapter = FindNpmBin(SearchRoots(), runtimes::kClaudeAdapter.Name, kProgram, kFallback);

  Detection d;
  std::vector<std::string> cli;
  if (!node.empty() && !adapter.empty()) {
    d.command = node;
    d.args = {adapter};
    d.dir = base::Dir(adapter);
    cli = {node, adapter, "--cli"};
  } else if (!node.empty()) {
    d.missing = "The Claude adapter is missing from this install of Lumarel.";
  } else {
    // An older Node.js on the PATH counts as none: name the version needed.
    d.missing = "Node.js " + std::to_string(runtimes::kMinNodeMajor) + " or later is not installed.";
  }
  if (cli.empty() && !claude.empty()) cli = {claude};
  if (!cli.empty()) {
    const auto env = o_.env->Child();
    // Each probe may take its whole limit; they do not depend on each other.
    std::thread version([&] { d.version = Version(ctx, env, cli, o_.probe_limit); });
    Auth a = ReadAuth(ctx, env, cli, o_.probe_limit);
    version.join();
    d.signed_in = a.signed_in;
    d.email = a.email;
    d.plan = a.plan;
  }
  std::lock_guard<std::mutex> g(mu_);
  node_ = node;
  cli_ = cli;
  return d;
}

ProviderInfo Claude::Info() {
  ProviderInfo i;
  i.id = "claude";
  i.name = "Claude";
  i.vendor = "Anthropic";
  i.about = "Anthropic's Claude, with your Claude plan or an API key.";
  i.account = "Claude subscription";
  i.sign_in = "Sign in to Claude";
  i.sign_in_hint = "Use your Claude Pro or Max plan. Claude's own sign in opens in your browser.";
  i.usage = "Usage counts toward your Claude plan.";
  i.key_name = "Anthropic API key";
  i.key_url = o_.key_url;
  i.key_store = "anthropic-api-key";
  return i;
}

std::string Claude::InstallHelp(const Detection& det) {
  std::string node;
  {
    std::lock_guard<std::mutex> g(mu_);
    node = node_;
  }
  if (node.empty()) return kInstallNode;
  if (!det.command.empty()) return "npm install -g @anthropic-ai/claude-code";
  const auto roots = SearchRoots();
  const std::string pkg = runtimes::kClaudeAdapter.Name + "@" + runtimes::kClaudeAdapter.Version;
  if (roots.empty()) return "npm install " + runtimes::kClaudeAdapter.Name;
  // Into the first folder searched, with the npm of the Node.js found
  // (Lumarel's own download, when that is the one).
  return "PATH=" + ShellQuote(base::Dir(node)) + ":\"$PATH\" npm install --prefix " + ShellQuote(roots.front()) + " " +
         pkg;
}

base::Result<std::shared_ptr<Transport>> Claude::Launch(const Detection& det) {
  std::map<std::string, std::string> extra{{"MCP_TOOL_TIMEOUT", "300000"}};
  if (!det.api_key.empty()) extra["ANTHROPIC_API_KEY"] = det.api_key;
  return LaunchAdapter(det, o_.env->Child(extra));
}

base::Result<void> Claude::Setup(const base::Context& ctx, const Detection&,
                                 const std::function<void(const std::string&)>& progress) {
  if (!o_.rt) return {};
  std::string node;
  {
    std::lock_guard<std::mutex> g(mu_);
    node = node_;
  }
  auto used = o_.rt->EnsureNpm(ctx, node, runtimes::kClaudeAdapter, progress);
  if (!used) return base::Fail(used.error());
  // The next detection finds the Node.js that installed the adapter.
  if (*used != node) o_.env->Set(kEnvNode, *used);
  return {};
}

base::Result<void> Claude::SignIn(const base::Context& ctx, const Detection&, Login& login) {
  LaunchCommand cmd;
  {
    std::lock_guard<std::mutex> g(mu_);
    cmd.argv = cli_;
  }
  if (cmd.argv.empty()) return base::Fail(ErrNotSetUp);
  for (const char* a : {"auth", "login", "--claudeai"}) cmd.argv.push_back(a);
  cmd.env = o_.env->Child();
  base::Context limited = base::Context::WithTimeout(ctx, kSignInLimit);
  login.Waiting("Finish signing in to Claude in your browser.");
  auto r = RunSignInProgram(limited, cmd, login);
  if (!r && limited.Done()) return base::Fail("it took too long");
  return r;
}

base::Result<void> Claude::WriteBrief(const base::Root& project, const std::string& brief, const std::string& memory,
                                      const std::vector<std::string>& cards) {
  return WriteClaudeBrief(project, brief, memory, cards);
}

std::optional<BundledRuntime> FindBundledRuntime(const std::string& program) {
  std::string exe = program.empty() ? SelfProgram() : program;
  if (exe.empty()) return std::nullopt;
  char real[PATH_MAX];
  if (::realpath(exe.c_str(), real) != nullptr) exe = real;
  const std::string dir = base::CleanPath(base::JoinPath(base::Dir(exe), "../lib/lumarel/runtime"));
  BundledRuntime b{base::JoinPath(dir, "node"), base::JoinPath(dir, "adapter")};
  if (!base::Exists(b.node) || !base::IsDir(base::JoinPath(b.adapter, "node_modules"))) return std::nullopt;
  return b;
}

std::shared_ptr<Claude> NewClaude(std::shared_ptr<AgentEnv> env, std::optional<runtimes::Runtimes> rt,
                                  const std::string& config_dir, const std::string& program,
                                  std::chrono::nanoseconds probe_limit) {
  if (!env) env = AgentEnv::FromProcess();
  if (env->Get(kEnvClaudeConfig).empty() && !config_dir.empty()) {
    const std::string dir = base::JoinPath(base::JoinPath(config_dir, "LumarelByOndrel"), "claude");
    // Claude's sign-in is kept there: for this user only.
    if (base::MkdirAll(dir, 0700)) env->Set(kEnvClaudeConfig, dir);
  }
  if (auto b = FindBundledRuntime(program)) {
    env->Set(kEnvBundled, "1");
    env->Set(kEnvNode, b->node);
    env->Set(kEnvAdapterDir, b->adapter);
    return std::make_shared<Claude>(Claude::Options{.env = env, .program = program, .probe_limit = probe_limit});
  }
  if (rt) {
    if (env->Get(kEnvAdapterDir).empty()) env->Set(kEnvAdapterDir, rt->NpmDir(runtimes::kClaudeAdapter));
    if (std::string node = rt->Node(); !node.empty()) env->Set(kEnvNode, node);
  }
  return std::make_shared<Claude>(
      Claude::Options{.env = env, .rt = std::move(rt), .program = program, .probe_limit = probe_limit});
}

}  // namespace agent
