#include "render/browser.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/fd_io.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/temp_folder.h"
#include "render/engine.h"

namespace render {
namespace {

// Bytes of the browser's error output kept for the start failure's text.
constexpr size_t kLogTail = 4096;

bool isFile(const std::string& p) { return base::Exists(p) && !base::IsDir(p); }

bool startsWithShebang(const std::string& p) {
  auto head = base::ReadFileCapped(p, 1 << 20);
  return head && head->size() >= 2 && (*head)[0] == '#' && (*head)[1] == '!';
}

// How long the helpers of a killed browser may take to go away before its
// profile is removed anyway. They are killed with it; this only covers a
// machine so loaded that their exit is slow.
constexpr auto kHelpersGone = std::chrono::seconds(10);

}  // namespace

std::optional<long long> ProcessStartTime(pid_t pid) {
  auto stat = base::ReadFileCapped("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  size_t paren = stat->rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat->size()) return std::nullopt;
  auto fields = base::Split(std::string_view(*stat).substr(paren + 2), " ");
  if (fields.size() < 20) return std::nullopt;  // field 3 is the first after the name
  return base::ParseInt(fields[19]);  // field 22
}

namespace {

// The profile folder a process was started with when it is a preview
// browser of ours (its command name holds "chrom" or "edge" and its
// --user-data-dir is one of our folders); nothing otherwise.
std::optional<std::string> ourProfile(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  auto comm = base::ReadFileCapped(proc + "/comm", 4096);
  if (!comm) return std::nullopt;  // no such process
  std::string name = base::ToLowerASCII(*comm);
  if (name.find("chrom") == std::string::npos && name.find("edge") == std::string::npos) return std::nullopt;
  auto cmdline = base::ReadFileCapped(proc + "/cmdline", 1 << 20);
  if (!cmdline) return std::nullopt;
  const std::string marker = "--user-data-dir=";
  for (const auto& arg : base::Split(*cmdline, std::string_view("\0", 1))) {
    if (!base::HasPrefix(arg, marker)) continue;
    std::string dir = arg.substr(marker.size());
    if (base::HasPrefix(base::BaseName(dir), kProfilePrefix)) return dir;
  }
  return std::nullopt;
}

// Running: not gone, and not a zombie waiting for its parent.
bool running(pid_t pid) {
  auto stat = base::ReadFileCapped("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return false;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] != 'Z';
}

void killGroupOf(pid_t pid) {
  // We start the browser as the leader of its own group: end its helpers with it.
  if (::getpgid(pid) == pid) {
    ::kill(-pid, SIGKILL);
  } else {
    ::kill(pid, SIGKILL);
  }
}

// Whether the process that made a profile is still running. A pid that is
// taken by a process started at another time is someone else's.
bool ownerAlive(pid_t pid, std::optional<long long> started) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  if (!started) return true;
  auto now = ProcessStartTime(pid);
  return !now || *now == *started;
}

// Removes a profile and the folder the browser made for its singleton
// socket in the temporary folder ("org.chromium.Chromium.XXXXXX", found
// through the profile's "SingletonSocket" link): a killed browser never
// removes that folder itself. The link is only read, never followed, and
// only a folder of that name beside the profile's own temporary folder,
// or in /tmp, is removed.
void removeProfile(const std::string& profile) {
  char target[4096];
  ssize_t n = ::readlink(base::JoinPath(profile, "SingletonSocket").c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    std::string dir = base::Dir(target);
    std::string parent = base::Dir(dir);
    if (base::HasPrefix(base::BaseName(dir), "org.chromium.Chromium.") && base::BaseName(target) == "SingletonSocket" &&
        (parent == base::Dir(profile) || parent == "/tmp") && base::CleanPath(dir) == dir) {
      (void)base::RemoveAll(dir);
    }
  }
  (void)base::RemoveAll(profile);
}

// Every preview browser this process runs, for EndAllBrowsers.
struct Registry {
  std::mutex mu;
  std::set<BrowserProcess*> live;  // guarded by mu
};
Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: signals may come during exit
  return *r;
}

}  // namespace

std::vector<std::string> browserCandidates() {
  return {
      "/opt/google/chrome/chrome",
      "/opt/microsoft/msedge/msedge",
      // Chromium's headless build before the full one: without the full
      // browser's windows and profile services, a tab in a browser context
      // of its own costs the browser a tenth of the work.
      "/usr/lib/chromium/chromium-headless-shell",
      "/usr/lib/chromium/chromium",
      "google-chrome",
      "google-chrome-stable",
      "microsoft-edge",
      "chromium",
      "chromium-browser",
  };
}

base::Result<std::string> FindBrowser() {
  if (const char* env = ::getenv("LUMAREL_BROWSER"); env && *env) {
    if (isFile(env)) return std::string(env);
    if (auto p = base::LookPath(env)) return *p;
  }
  for (const auto& c : browserCandidates()) {
    if (c.find('/') != std::string::npos) {
      if (isFile(c)) return c;
    } else if (auto p = base::LookPath(c)) {
      return *p;
    }
  }
  return base::Fail(ErrNoBrowser);
}

std::string resolveBrowser(const std::string& path) {
  std::string exe = path;
  if (path.find('/') == std::string::npos) {
    if (auto p = base::LookPath(path)) exe = *p;
  }
  if (!isFile(exe) || !startsWithShebang(exe)) return exe;
  // A launcher script: Debian's starts <prefix>/lib/<name>/<name>, Google's
  // starts "chrome" beside itself. Start the program itself so that the pid
  // we record and kill is the browser's.
  char* real = ::realpath(exe.c_str(), nullptr);
  std::string resolved = real ? real : exe;
  ::free(real);
  std::string name = base::BaseName(resolved);
  std::vector<std::string> tries = {
      base::JoinPath(base::Dir(resolved), "chrome"),
      base::JoinPath(base::JoinPath(base::Dir(base::Dir(resolved)), "lib/" + name), name),
      "/usr/lib/" + name + "/" + name,
  };
  for (const auto& t : tries) {
    if (t != resolved && isFile(t) && !startsWithShebang(t) && ::access(t.c_str(), X_OK) == 0) return t;
  }
  return exe;
}

std::vector<std::string> browserFlags(bool software_gl, const std::string& profile_dir, bool as_root) {
  std::vector<std::string> f = {
      "--no-first-run",
      "--no-default-browser-check",
      "--headless",
      "--hide-scrollbars",
      "--mute-audio",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--metrics-recording-only",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
      "--use-mock-keychain",
      "--enable-features=NetworkService,NetworkServiceInProcess",
      // Each render has a browser context of its own. Per context the browser
      // would also start a renderer for its address-bar pop-ups and a spare
      // renderer that no other tab of that context takes: three processes
      // where the render needs one.
      "--disable-features=site-per-process,Translate,BlinkGenPropertyTrees,WebUIOmniboxPopup,WebUIOmniboxAimPopup,"
      "WebUIOmniboxFullPopup,SpareRendererForSitePerProcess",
      "--force-color-profile=srgb",
      "--password-store=basic",
      "--font-render-hinting=none",
      "--disable-lcd-text",
      // The machine may be offline and the profile is thrown away.
      "--disable-component-update",
      "--disable-quic",
      // WebRTC bypasses both request interception and the proxy; with this
      // policy it sends nothing but through the proxy, which refuses.
      "--webrtc-ip-handling-policy=disable_non_proxied_udp",
      // The same for the headless build, which reads only this spelling.
      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
      // Frames are made when they are asked for, not on a 60 Hz beat, so a
      // capture and the page's wait for animation frames cost one frame's
      // work instead of the wait for the next tick.
      "--disable-gpu-vsync",
      "--disable-frame-rate-limit",
  };
  if (software_gl) {
    f.push_back("--use-angle=swiftshader");
    f.push_back("--enable-unsafe-swiftshader");
  }
  f.push_back("--user-data-dir=" + profile_dir);
  if (as_root) f.push_back("--no-sandbox");
  f.push_back("--remote-debugging-pipe");
  f.push_back("about:blank");
  return f;
}

void killTree(pid_t pid) {
  if (pid <= 1) return;
  // The pid may have been reused by the user's own browser: only one started
  // with a profile folder of ours is ours.
  if (!ourProfile(pid)) return;
  killGroupOf(pid);
}

std::string profileParent() {
  const char* t = ::getenv("TMPDIR");
  if (t && *t && base::IsDir(t)) return t;
  return "/tmp";
}

void CleanStaleProfiles(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries) return;
  std::vector<std::string> stale;
  for (const auto& e : *entries) {
    if (!e.is_dir || !base::HasPrefix(e.name, kProfilePrefix)) continue;
    // "<pid>-<start>-XXXXXX", or "<pid>-XXXXXX" from older runs.
    auto parts = base::Split(std::string_view(e.name).substr(std::strlen(kProfilePrefix)), "-");
    if (parts.size() != 2 && parts.size() != 3) continue;
    auto pid = base::ParseInt(parts[0]);
    if (!pid || *pid <= 1 || *pid > INT32_MAX) continue;
    std::optional<long long> started;
    if (parts.size() == 3) {
      started = base::ParseInt(parts[1]);
      if (!started) continue;
    }
    if (!ownerAlive(static_cast<pid_t>(*pid), started)) stale.push_back(base::JoinPath(dir, e.name));
  }
  if (stale.empty()) return;
  // A browser of a dead run may still be running on its profile.
  std::vector<pid_t> browsers;
  if (auto procs = base::ListDir("/proc")) {
    for (const auto& p : *procs) {
      auto pid = base::ParseInt(p.name);
      if (!pid || *pid <= 1 || *pid > INT32_MAX) continue;
      auto profile = ourProfile(static_cast<pid_t>(*pid));
      if (profile && std::find(stale.begin(), stale.end(), base::CleanPath(*profile)) != stale.end()) {
        killGroupOf(static_cast<pid_t>(*pid));
        browsers.push_back(static_cast<pid_t>(*pid));
      }
    }
  }
  // They are not our children: their parent, or init, reaps them soon.
  auto until = std::chrono::steady_clock::now() + kHelpersGone;
  for (pid_t b : browsers) {
    while (running(b) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const auto& path : stale) removeProfile(path);
}

void EndAllBrowsers() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (BrowserProcess* b : r.live) b->Stop();
}

namespace {

int g_signal_fd = -1;

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_signal_fd, &b, 1);
  errno = saved;
}

}  // namespace

void InstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    g_signal_fd = fds[1];
    // Removing folders is no work for a signal handler: the handler only
    // writes the signal's number, and this thread does the rest.
    std::thread([rd = fds[0]] {
      unsigned char sig = 0;
      if (base::RetryEintr([&] { return ::read(rd, &sig, 1); }) != 1) return;
      EndAllBrowsers();
      ::signal(sig, SIG_DFL);
      ::kill(::getpid(), sig);
      // Should every thread block the signal, end as it would have.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      ::_exit(128 + sig);
    }).detach();
    for (int sig : {SIGTERM, SIGINT}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

void CleanStale(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!base::HasPrefix(e.name, "preview-browser-") || !base::HasSuffix(e.name, ".pid")) continue;
    if (e.is_dir) continue;
    std::string path = base::JoinPath(dir, e.name);
    auto text = base::ReadFileCapped(path, 4096);
    if (!text) continue;
    auto fields = base::Split(base::TrimSpace(*text), " ");
    std::vector<std::string> nums;
    for (auto& f : fields) {
      std::string_view t = base::TrimSpace(f);
      if (!t.empty()) nums.emplace_back(t);
    }
    std::optional<long long> owner, browser;
    if (nums.size() == 2) {
      owner = base::ParseInt(nums[0]);
      browser = base::ParseInt(nums[1]);
    }
    if (!owner || !browser || *owner <= 0 || *browser <= 0 || *owner > INT32_MAX || *browser > INT32_MAX) {
      (void)base::RemoveAll(path);
      continue;
    }
    if (*owner == ::getpid()) continue;
    // EPERM means someone else's live process holds that id: keep the record.
    if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno == EPERM) continue;
    (void)base::RemoveAll(path);
    killTree(static_cast<pid_t>(*browser));
  }
}

// ---------------------------------------------------------------- process

struct BrowserProcess::Log {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  std::string tail;    // guarded by mu
  bool ended = false;  // guarded by mu: every writer of the pipe is gone
};

base::Result<std::unique_ptr<BrowserProcess>> BrowserProcess::Start(const std::string& exe, bool software_gl) {
  std::string owner = std::to_string(::getpid()) + "-" + std::to_string(ProcessStartTime(::getpid()).value_or(0));
  // The profile outlives this call: stopping the browser removes it, and
  // the engine's start sweeps away those whose owner is gone.
  auto profile = base::MakeTempDir(std::string(kProfilePrefix) + owner, profileParent());
  if (!profile) return base::Fail(profile.error());
  std::unique_ptr<BrowserProcess> bp(new BrowserProcess());
  bp->profile_ = std::move(*profile);
  bp->log_ = std::make_shared<Log>();

  base::SpawnOptions opt;
  opt.argv.push_back(exe);
  for (auto& f : browserFlags(software_gl, bp->profile_, ::geteuid() == 0)) opt.argv.push_back(std::move(f));
  opt.pipe_stderr = true;
  opt.extra_pipes = {{3, true}, {4, false}};
  opt.new_process_group = true;

  auto proc = base::Process::Spawn(opt);
  if (!proc) {
    (void)base::RemoveAll(bp->profile_);
    bp->stopped_ = true;
    return base::Fail(proc.error());
  }
  bp->proc_ = std::move(*proc);
  bp->pid_ = bp->proc_.Pid();
  // Keep draining the browser's chatter so it never blocks on a full pipe;
  // only the tail is kept. Every helper of the browser inherits the pipe,
  // so its end also says that all of them are gone.
  int fd = bp->proc_.StderrFd();
  bp->drain_ = std::thread([fd, log = bp->log_] {
    char chunk[4096];
    for (;;) {
      // A helper of the browser that escaped its group could hold the pipe
      // open forever: look at the stop flag now and then.
      pollfd pfd{fd, POLLIN, 0};
      int r = base::RetryEintr([&] { return ::poll(&pfd, 1, 100); });
      if (r == 0) {
        if (log->stop.load()) break;
        continue;
      }
      ssize_t n = base::RetryEintr([&] { return ::read(fd, chunk, sizeof chunk); });
      if (n <= 0) break;
      std::lock_guard lock(log->mu);
      log->tail.append(chunk, static_cast<size_t>(n));
      if (log->tail.size() > 2 * kLogTail) log->tail.erase(0, log->tail.size() - kLogTail);
    }
    std::lock_guard lock(log->mu);
    log->ended = true;
    log->cv.notify_all();
  });
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live.insert(bp.get());
  return bp;
}

std::pair<int, int> BrowserProcess::TakePipes() {
  // The connection owns its own copies; ours are closed so that closing the
  // connection's write end really ends the pipe for the browser.
  std::lock_guard lock(mu_);
  int to = -1, from = -1;
  const auto& fds = proc_.ExtraFds();
  if (fds.size() == 2 && fds[0] >= 0 && fds[1] >= 0) {
    to = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 3);
    from = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
  }
  proc_.CloseExtra(0);
  proc_.CloseExtra(1);
  return {to, from};
}

std::string BrowserProcess::LogTail() const {
  std::lock_guard lock(log_->mu);
  std::string t = log_->tail.size() > kLogTail ? log_->tail.substr(log_->tail.size() - kLogTail) : log_->tail;
  return std::string(base::TrimSpace(t));
}

void BrowserProcess::Stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  proc_.Kill(SIGKILL);
  proc_.Wait();
  // The browser's helpers die with its group but may still be writing into
  // the profile for a moment: remove it once the last of them is gone.
  {
    std::unique_lock l(log_->mu);
    log_->cv.wait_for(l, kHelpersGone, [&] { return log_->ended; });
  }
  log_->stop = true;
  if (drain_.joinable()) drain_.join();
  removeProfile(profile_);
}

BrowserProcess::~BrowserProcess() {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.live.erase(this);
  }
  Stop();
}

}  // namespace render
