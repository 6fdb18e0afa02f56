// The person's browser on Linux: xdg-open with the address as one argument.
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/process.h"
#include "base/url.h"
#include "cloud/client.h"

namespace cloud {

namespace {

// How long a failure of the opener itself is waited for. xdg-open returns
// at once when it hands over to the desktop, but runs some browsers in the
// foreground until they close: after this it counts as opened.
constexpr std::chrono::seconds kOpenerVerdict{5};
// Until then it is asked again after 2, 4, 8 ... ms, and every 100 ms at most.
constexpr base::Backoff kOpenerPolls{std::chrono::milliseconds(2), INT_MAX, std::chrono::milliseconds(100)};
const base::ErrorId kStillRunning{"the opener is still running"};

// Openers still running after their verdict; reaped at the next call.
struct Running {
  std::mutex mu;
  std::vector<base::Process> children;  // guarded by mu

  void Reap() {
    std::lock_guard lock(mu);
    std::erase_if(children, [](base::Process& p) { return p.TryWait().has_value(); });
  }
  void Keep(base::Process p) {
    std::lock_guard lock(mu);
    children.push_back(std::move(p));
  }
};

}  // namespace

BrowserOpener SystemBrowser(std::string program, base::Clock& clock) {
  auto running = std::make_shared<Running>();
  return [program = std::move(program), running, &clock](const std::string& url) -> base::Result<void> {
    running->Reap();
    // Only web addresses: xdg-open would also open files and hand other
    // schemes to whatever program claims them.
    auto a = base::ParseAddress(url);
    if (!a || a->host.empty() || (a->scheme != "http" && a->scheme != "https")) {
      return base::Fail(std::string("only http and https addresses are opened in the browser"));
    }
    base::SpawnOptions o;
    o.argv = {program, url};
    auto p = base::Process::Spawn(o);
    if (!p) return base::Fail(base::Wrapf(p.error(), "could not open the browser"));
    using Exit = std::optional<base::Process::Exit>;
    const auto until = clock.Now() + kOpenerVerdict;
    auto exit = base::RetryWithBackoff<Exit>(
        clock, base::Context(), kOpenerPolls,
        [&]() -> base::Result<Exit> {
          if (auto exit = p->TryWait()) return exit;
          if (clock.Now() >= until) return Exit();  // still running: it counts as opened
          return base::Fail(base::Error(kStillRunning));
        },
        [](const base::Error&) { return true; });
    if (exit && *exit) {
      if ((*exit)->Success()) return {};
      return base::Fail("could not open the browser: " + program + ": " + (*exit)->Text());
    }
    running->Keep(std::move(*p));
    return {};
  };
}

}  // namespace cloud
