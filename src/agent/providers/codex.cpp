/*
 * Finds the `codex` program and its adapter, then starts the adapter and signs in through it.
 * Detect does the searching and leaves the Node.js path, the `codex` path and the too-old flag
 * behind mu_. LaunchEnv and Setup work from those fields and not from the Detection handed around,
 * so Detect has to run first: before it, CODEX_PATH is empty and Setup returns ok without
 * installing. What Setup installs shows up in the next Detect.
 */
#include "agent/providers/codex.h"

#include "agent/login.h"
#include "agent/providers/brief.h"
#include "agent/providers/programs.h"
#include "base/files.h"
#include "base/strings.h"

namespace agent {

namespace {

constexpr std::string_view kKeyPrefix = "sk-";

long long VersionPart(std::string_view s) {
  auto n = base::ParseInt(s);
  return n ? *n : 0;
}

}  // namespace

// Compares as numbers from left to right, and the first difference decides: "0.160.0" against
// 0.159.1 is settled by 160 > 159, without looking at the patch.
bool OlderCodex(std::string_view version, CodexVersion min) {
  // At most three parts; the third keeps any further dots (and so reads 0).
  std::string_view rest = version;
  long long parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
    parts[i] = VersionPart(rest.substr(0, dot));
    // No further dot leaves the remaining parts at 0, so "1" is compared as 1.0.0.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const long long want[3] = {min.major, min.minor, min.patch};
  for (int i = 0; i < 3; ++i)
    if (parts[i] != want[i]) return parts[i] < want[i];
  return false;
}

// o_ is const, so a missing env has to be filled in on the parameter before the move; the other
// methods use o_.env without a null check.
Codex::Codex(Options o) : o_([&] {
  if (!o.env) o.env = AgentEnv::FromProcess();
  return std::move(o);
}()) {}

std::vector<std::string> Codex::BriefFiles() { return kCodexBriefFiles; }

base::Result<void> Codex::CheckKey(const std::string& key) {
  // Only the form is checked. The size test asks for at least 21 characters, and white space
  // anywhere refuses the key, a pasted line end included.
  if (base::HasPrefix(key, kKeyPrefix) && key.size() > 20 && key.find_first_of(" \t\r\n") == std::string::npos)
    return {};
  return base::Fail("that does not look like an OpenAI API key (it starts with OpenAI's key prefix)");
}

std::string Codex::codexHome() const {
  // A CODEX_HOME that is set but empty counts as unset. With no HOME either the result is "",
  // which Detect reports as not signed in.
  if (std::string h = o_.env->Get("CODEX_HOME"); !h.empty()) return h;
  std::string home = o_.env->Get("HOME");
  return home.empty() ? "" : base::JoinPath(home, ".codex");
}

Detection Codex::Detect(const base::Context& ctx) {
  const std::string node = LumarelNode(ctx, *o_.env);
  std::string codex = o_.env->Get("LUMAREL_CODEX");
  if (codex.empty() || !base::Exists(codex)) codex = o_.env->LookPath("codex");

  Detection d;
  if (!codex.empty()) {
    Probe p = RunProbe(ctx, o_.env->Child(), {codex}, {"--version"});
    if (p.err) d.version = FirstVersion(p.out);
  }
  std::string adapter;
  if (o_.rt) {
    adapter = FindNpmBin({o_.rt->NpmDir(runtimes::kCodexAdapter)}, runtimes::kCodexAdapter.Name, "codex-acp",
                         "dist/index.js");
  }
  // An empty version would read as 0.0.0 and count as older, so it is ruled out first: a `codex`
  // whose version is unknown is accepted.
  const bool old = !d.version.empty() && OlderCodex(d.version);
  if (codex.empty()) {
    d.missing = "Codex is not installed on this computer. Install it, then check again.";
  } else if (old) {
    d.missing = "This Codex (" + d.version + ") is too old for Lumarel. Update it, then check again.";
  } else if (!node.empty() && !adapter.empty()) {
    d.command = node;
    d.args = {adapter};
    d.dir = base::Dir(adapter);
  } else {
    d.missing = "The Codex connection is not set up yet.";
  }
  const std::string home = codexHome();
  d.signed_in = !home.empty() && base::Exists(base::JoinPath(home, "auth.json"));

  // Locked only after the probing, so no one waits on a child process, and the three fields change
  // together.
  std::lock_guard<std::mutex> g(mu_);
  node_ = node;
  codex_ = codex;
  old_ = old;
  return d;
}

ProviderInfo Codex::Info() {
  ProviderInfo i;
  i.id = "codex";
  i.name = "Codex";
  i.vendor = "OpenAI";
  i.about = "OpenAI's Codex on this computer, with your ChatGPT plan or an API key.";
  i.account = "ChatGPT account";
  i.sign_in = "Sign in with ChatGPT";
  i.sign_in_hint = "Use your ChatGPT plan. The sign in opens in your browser.";
  i.usage = "Usage counts toward your ChatGPT plan.";
  i.key_name = "OpenAI API key";
  i.key_url = o_.key_url;
  i.key_store = "openai-api-key";
  return i;
}

std::string Codex::InstallHelp(const Detection&) { return "npm install -g @openai/codex@latest"; }

std::map<std::string, std::string> Codex::LaunchEnv(const std::string& api_key) {
  std::map<std::string, std::string> env;
  {
    std::lock_guard<std::mutex> g(mu_);
    env["CODEX_PATH"] = codex_;
  }
  if (!api_key.empty()) {
    // QuoteJSON supplies the quotes around the key and escapes those inside it, so a key holding a
    // quote or backslash cannot break the request.
    env["DEFAULT_AUTH_REQUEST"] =
        R"({"_meta":{"api-key":{"apiKey":)" + base::QuoteJSON(api_key) + R"(}},"methodId":"api-key"})";
  }
  return env;
}

base::Result<std::shared_ptr<Transport>> Codex::Launch(const Detection& det) {
  return LaunchAdapter(det, o_.env->Child(LaunchEnv(det.api_key)));
}

std::map<std::string, std::string> Codex::SessionDefaults() { return {{"mode", "agent-full-access"}}; }

base::Result<void> Codex::Setup(const base::Context& ctx, const Detection&,
                                const std::function<void(const std::string&)>& progress) {
  std::string node, codex;
  bool old = false;
  {
    // Copied out so that mu_ is not held during the install.
    std::lock_guard<std::mutex> g(mu_);
    node = node_;
    codex = codex_;
    old = old_;
  }
  // Without a current `codex` the next detection says what is missing.
  if (codex.empty() || old || !o_.rt) return {};
  auto used = o_.rt->EnsureNpm(ctx, node, runtimes::kCodexAdapter, progress);
  if (!used) return base::Fail(used.error());
  // Stored in the shared environment only when EnsureNpm settled on another Node.js than the
  // detected one.
  if (*used != node) o_.env->Set(kEnvNode, *used);
  return {};
}

base::Result<void> Codex::SignIn(const base::Context& ctx, const Detection&, Login& login) {
  auto conn = login.Connection(ctx);
  if (!conn) return base::Fail(conn.error());
  login.Waiting("Finish signing in to ChatGPT in your browser.");
  // The limit starts once the connection stands, so the time to get it is not counted.
  base::Context limited = base::Context::WithTimeout(ctx, kSignInLimit);
  auto r = (*conn)->Call(limited, "authenticate", base::Json{{"methodId", "chat-gpt"}});
  if (r) return {};
  if (limited.Done()) return base::Fail("it took too long");
  return base::Fail(r.error().err);
}

base::Result<void> Codex::WriteBrief(const base::Root& project, const std::string& brief, const std::string& memory,
                                     const std::vector<std::string>& cards) {
  return WriteCodexBrief(project, brief, memory, cards);
}

}  // namespace agent
