// Adapter packages installed with npm at their pinned versions.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/fd_io.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "runtimes/internal.h"

namespace runtimes {

namespace {

// npm's error output is kept up to this tail; the message quotes less.
constexpr size_t kKeepErr = 64 * 1024;
constexpr size_t kQuoteErr = 400;

}  // namespace

std::string Runtimes::NpmDir(const NpmPackage& pkg) const { return base::JoinPath(Dir, pkg.Dir); }

// The pin is an exact string match, so a changed Version makes the old install count as absent. A
// manifest that can't be read or parsed counts the same, which sends EnsureNpm to npm again.
bool Runtimes::NpmInstalled(const NpmPackage& pkg) const {
  auto text = base::ReadFileCapped(base::JoinPath(NpmDir(pkg), "node_modules/" + pkg.Name + "/package.json"),
                                   4u << 20);
  if (!text) return false;
  auto doc = base::ParseJSON(*text);
  if (!doc || !doc->is_object()) return false;
  auto v = doc->find("version");
  return v != doc->end() && v->is_string() && v->get<std::string>() == pkg.Version;
}

base::Result<std::string> Runtimes::EnsureNpm(const Context& ctx, const std::string& node, const NpmPackage& pkg,
                                              const Progress& progress) const {
  // A Node.js older than the adapters need counts as none.
  std::string chosen;
  // NodeMajor comes last because it has to run the program; it gives 0 for one that does not run,
  // which fails the comparison just as 20 does against 22.
  if (!node.empty() && !npmCLI(node).empty() && NodeMajor(ctx, node) >= kMinNodeMajor) chosen = node;
  if (chosen.empty()) chosen = Node();
  if (chosen.empty()) {
    auto got = EnsureNode(ctx, progress);
    if (!got) return base::Fail(got.error());
    chosen = *got;
  }
  // Node.js is settled before this check because the caller gets its path back even when the
  // package is already there.
  if (NpmInstalled(pkg)) return chosen;

  report(progress, "Installing " + pkg.Label);
  const std::string prefix = NpmDir(pkg);
  if (auto r = base::MkdirAll(prefix); !r) return base::Fail(r.error());
  const std::string cli = npmCLI(chosen);
  if (cli.empty()) {
    return base::Fail(base::Error(
        "the Node.js on this computer has no npm; remove it from PATH or reinstall it, then try again"));
  }
  NpmCommand cmd;
  cmd.node = chosen;
  cmd.args = {cli, "install", "--prefix", prefix, "--no-audit", "--no-fund", "--omit=dev", "--loglevel=error"};
  if (pkg.Lean) cmd.args.push_back("--omit=optional");
  cmd.args.push_back(pkg.Name + "@" + pkg.Version);
  // npm works in the prefix, so no .npmrc of wherever the application was
  // started applies; the registry, when set, is stated outright.
  cmd.dir = prefix;
  if (!NpmRegistry.empty()) cmd.env["npm_config_registry"] = NpmRegistry;
  // An empty RunNpm falls back to runNpm. The conditional yields a temporary, which the const
  // reference keeps alive until the function returns.
  const NpmRunner& run = RunNpm ? RunNpm : NpmRunner(runNpm);
  if (auto r = run(ctx, cmd); !r) return base::Fail(base::Wrapf(r.error(), "installing " + pkg.Label + " failed"));
  // A clean exit from npm is not taken as proof; the manifest on disk decides.
  if (NpmInstalled(pkg)) return chosen;
  return base::Fail(base::Errorf("{} did not install; check the internet connection and try again", pkg.Label));
}

base::Result<void> runNpm(const Context& ctx, const NpmCommand& cmd) {
  if (auto e = ctx.Err(); !e) return e;
  base::SpawnOptions opt;
  opt.argv = {cmd.node};
  opt.argv.insert(opt.argv.end(), cmd.args.begin(), cmd.args.end());
  opt.dir = cmd.dir;
  auto env = base::Environ();
  // Entries of the command replace inherited variables of the same name.
  for (const auto& [k, v] : cmd.env) env[k] = v;
  opt.env = std::move(env);
  opt.pipe_stderr = true;
  auto proc = base::Process::Spawn(opt);
  if (!proc) return base::Fail(proc.error());

  std::string err;
  {
    // Cancelling the context, or its deadline, kills npm and everything it
    // started; its error output then ends.
    base::CancelHook hook(ctx, [&proc] { proc->Kill(); });
    bool killed = false;
    // The context may have ended between the first check and the hook's creation.
    if (ctx.Done()) {
      proc->Kill();
      killed = true;
    }
    char buf[16 * 1024];
    for (;;) {
      int wait_ms = -1;
      // Once npm is killed the deadline no longer matters: the wait is unbounded and the loop
      // reads on until the pipe ends.
      if (!killed && ctx.Deadline() != base::kNoDeadline) {
        // Rounding up turns 0.4 ms left into 1, so npm is not killed before its deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(ctx.Deadline() - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          proc->Kill();
          killed = true;
        } else {
          // The cap keeps the value within int. With ten minutes left, poll wakes after 60 s at
          // the latest, and the loop works out the remainder again.
          wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 60000));
        }
      }
      pollfd p{proc->StderrFd(), POLLIN, 0};
      int r = ::poll(&p, 1, wait_ms);
      if (r < 0 && errno == EINTR) continue;  // the deadline is checked again
      if (r == 0) continue;
      ssize_t n = base::RetryEintr([&] { return ::read(proc->StderrFd(), buf, sizeof buf); });
      if (n <= 0) break;
      err.append(buf, static_cast<size_t>(n));
      // Trimming waits until the text passes 128 KiB and then cuts it to the last 64 KiB, so not
      // every read shifts the buffer.
      if (err.size() > 2 * kKeepErr) err.erase(0, err.size() - kKeepErr);
    }
  }
  auto exit = proc->Wait();
  if (exit.Success()) return {};
  // An ended context is reported as itself, not as the exit status the kill left behind.
  if (auto e = ctx.Err(); !e) return e;
  base::Error failed(exit.Text());
  std::string_view tail = base::TrimSpace(err);
  if (tail.empty()) return base::Fail(failed);
  // The end is kept, and tail still points into err until the message copies it.
  if (tail.size() > kQuoteErr) tail = tail.substr(tail.size() - kQuoteErr);
  return base::Fail(base::Error::Wrap(failed.Text() + ": " + std::string(tail), failed));
}

}  // namespace runtimes
