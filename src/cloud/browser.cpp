// The person's browser on Linux: xdg-open with the address as one argument.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/process.h"
#include "cloud/client.h"
#include "photos/address.h"

namespace cloud {

namespace {

// How long a failure of the opener itself is waited for. xdg-open returns
// at once when it hands over to the desktop, but runs some browsers in the
// foreground until they close: after this it counts as opened.
constexpr std::chrono::seconds kOpenerVerdict{5};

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

BrowserOpener SystemBrowser(std::string program) {
  auto running = std::make_shared<Running>();
  return [program = std::move(program), running](const std::string& url) -> base::Result<void> {
    running->Reap();
    // Only web addresses: xdg-open would also open files and hand other
    // schemes to whatever program claims them.
    auto a = photos::ParseAddress(url);
    if (!a || a->host.empty() || (a->scheme != "http" && a->scheme != "https")) {
      return base::Fail(std::string("only http and https addresses are opened in the browser"));
    }
    base::SpawnOptions o;
    o.argv = {program, url};
    auto p = base::Process::Spawn(o);
    if (!p) return base::Fail(base::Wrapf(p.error(), "could not open the browser"));
    const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
    for (auto wait = std::chrono::milliseconds(2);; wait = std::min(wait * 2, std::chrono::milliseconds(100))) {
      if (auto exit = p->TryWait()) {
        if (exit->Success()) return {};
        return base::Fail("could not open the browser: " + program + ": " + exit->Text());
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(wait);
    }
    running->Keep(std::move(*p));
    return {};
  };
}

}  // namespace cloud
