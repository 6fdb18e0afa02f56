#pragma once
// Inside the render engine: the tab of one render with its sandbox, and
// the pool of tabs prepared ahead of their design.
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/unique_fd.h"
#include "render/devtools.h"
#include "render/engine.h"

namespace render {

using namespace std::chrono_literals;

// How long the browser may take to answer on its pipe after its start.
inline constexpr auto kStartTimeout = 20s;
// A new tab: its browser context, its target and a renderer process. On a
// loaded machine starting a process is the slow part.
inline constexpr auto kOpenTimeout = 60s;
// Bounds on single DevTools steps that should be quick; only a browser
// that hangs reaches them.
inline constexpr auto kCallTimeout = 30s;
// A capture or a print of a large poster takes longer.
inline constexpr auto kCaptureTimeout = 120s;
// Slack beyond the ready time-out before the host gives up on a page that
// no longer answers at all (an endless loop blocks the in-page wait).
inline constexpr auto kReadyGrace = 3s;
// However often a page reports progress, it is given up after this long
// (or its ready time-out, when that is longer).
inline constexpr auto kReadyCap = 5min;
// How long a tab may take to load and prepare the render page.
inline constexpr auto kPrepareTimeout = 60s;
// The largest answer of an expression evaluated in a page: what the
// read-back of a ready page may hand over (about 1 MiB of text), with
// every character escaped on the way (up to 6 bytes each).
inline constexpr size_t kMaxEvaluateReply = 8u << 20;

// The longest text of the page's that goes into an error: its error, an
// exception it threw.
inline constexpr size_t kMaxPageText = 1000;
// text, cut to at most max bytes (and "...") on a character's boundary.
std::string CutText(std::string_view text, size_t max);

inline base::SteadyTime after(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

// "scheme://host:port" of an http or https address, with the default port
// filled in; nothing for any other address.
std::optional<std::string> OriginOf(std::string_view url);

// What the pages of one tab may reach.
struct Sandbox {
  std::vector<std::string> origins;  // http(s) origins; the page's own first
  bool file = false;                 // file: addresses (a page loaded from disk)

  // The page's and the files' origins of a job (and file: for a page
  // loaded from disk).
  static Sandbox For(const Job& job);
  // data:, blob: and about: always; http(s) only to the origins; file: only
  // when allowed.
  bool Allows(std::string_view url) const;
  // The proxy bypass list that lets exactly the origins' hosts and ports
  // past the refusing proxy: "<-loopback>;127.0.0.1:8080".
  std::string ProxyBypass() const;
};

// A loopback port that refuses every connection for as long as the engine
// lives: bound, never listening, so no other program can take it.
struct RefusingPort {
  base::UniqueFd fd;
  int port = 0;
  static base::Result<RefusingPort> Open();
  std::string ProxyServer() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The compiled code of the render page's script, taken from the first
// prepared tab and seeded into every later prepared tab, so their
// preparation does not compile the script from scratch. Safe for
// concurrent use.
class CodeCache {
 public:
  // The script's address for a page address ("render.js" beside it).
  static std::string ScriptOf(const std::string& page_url);
  void Put(std::string url, std::string data);
  std::optional<std::string> Get(const std::string& url) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> data_;  // guarded by mu_
};

// One tab of the browser in a browser context of its own, closed (context
// and all) when it goes away. Used by one thread at a time.
class Tab {
 public:
  // Opens the context and the tab, attaches, and turns on the page events
  // and the sandbox's request interception. The caller's set-up commands
  // for the tab go out in the same batch, after those.
  static base::Result<std::unique_ptr<Tab>> Open(std::shared_ptr<devtools::Conn> conn, const base::Context& ctx,
                                                 const Sandbox& sandbox, const std::string& proxy_server,
                                                 std::vector<std::pair<std::string, base::Json>> setup = {});
  ~Tab();
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;

  // The context whose end closes the tab at once and fails its calls; a
  // prepared tab is bound to the render that takes it.
  void Bind(const base::Context& ctx);

  // max_reply: the reply's own cap in bytes (devtools::Conn::Call).
  base::Result<base::Json> Call(std::string_view method, base::Json params, base::SteadyTime deadline,
                                size_t max_reply = 0);
  // The commands sent together, their replies awaited after (in order).
  base::Result<void> CallAll(std::vector<std::pair<std::string, base::Json>> commands, base::SteadyTime deadline);
  // Evaluates expr in the page and returns its value. A page that does not
  // answer by the deadline has its script stopped. The page's code can
  // answer in place of expr, so its answer may be no larger than
  // kMaxEvaluateReply (a longer one fails with ErrReplyTooLarge).
  base::Result<base::Json> Evaluate(const std::string& expr, bool await, base::SteadyTime deadline);
  // Stops whatever script the page is running (an endless loop included).
  void Stop();
  // Navigates and waits for the main frame's document to load. A failure
  // at the deadline is reported as `timed_out`. With `quiet`, the wait also
  // times out once that long passes with no event from the tab (a request,
  // a lifecycle step), and only then: a load that is slow on a busy
  // machine but still moving runs on to the deadline.
  struct LoadFailure {
    base::Error err;
    bool timed_out = false;
  };
  // on_commit runs once the browser has begun the navigation (its failure
  // fails the load).
  std::optional<LoadFailure> Navigate(const std::string& url, base::SteadyTime deadline,
                                      const std::function<base::Result<void>()>& on_commit = {},
                                      std::chrono::nanoseconds quiet = {});

  devtools::Session& Events() { return *events_; }
  const base::Context& Ctx() const { return ctx_; }
  const Sandbox& Box() const { return sandbox_; }
  // The error the tab's end gave (ErrTargetClosed or ErrBrowserClosed),
  // when it has ended.
  std::optional<base::Error> Gone() const;
  // True until the tab is bound to a render: no design code has run in it.
  std::shared_ptr<const std::atomic<bool>> Unused() const { return unused_; }

 private:
  Tab(std::shared_ptr<devtools::Conn> conn, const base::Context& ctx, Sandbox sandbox)
      : conn_(std::move(conn)), ctx_(ctx), sandbox_(std::move(sandbox)) {}
  base::Error lost(base::Error e) const;

  std::shared_ptr<devtools::Conn> conn_;
  base::Context ctx_;
  Sandbox sandbox_;
  std::string browser_context_;
  std::string target_;
  std::string session_;
  std::shared_ptr<devtools::Session> events_;
  uint64_t hook_ = 0;
  std::shared_ptr<std::atomic<bool>> unused_ = std::make_shared<std::atomic<bool>>(true);
};

// Tabs with the render page loaded and prepared (window.__lumarelPrepare),
// waiting for a design. Worker threads (one per tab) prepare them for the
// page address most recently rendered, up to `size`; Take hands one out
// (never twice); a worker replaces it once that render has ended, or at
// once when it was the last one, so renders back to back do not find the
// pool empty.
// Safe for concurrent use; the lock is never held across a browser call.
class TabPool {
 public:
  TabPool(std::shared_ptr<devtools::Conn> conn, int size, const std::string& proxy_server);
  ~TabPool();  // stops the worker and closes the tabs

  // A prepared tab for the job's page, bound to ctx, when one is ready and
  // its sandbox admits the job's files; nothing otherwise. When none is
  // ready but some are being prepared for the page, as many callers as
  // there are such tabs wait for them (until `until` at most): a tab half
  // prepared is ready sooner than a fresh one would be.
  std::unique_ptr<Tab> Take(const Job& job, const base::Context& ctx, base::SteadyTime until);
  // Tells the pool a render of page_url has ended: prepare for it.
  void Want(const std::string& page_url);
  void Close();
  int Used() const;
  // Waits until the pool holds its full count of tabs for the last page
  // address; fails with the preparation's error when a tab could not be
  // prepared, or with ctx's.
  base::Result<void> AwaitFull(const base::Context& ctx);

 private:
  void work();
  base::Result<std::unique_ptr<Tab>> prepare(const std::string& url);

  std::shared_ptr<devtools::Conn> conn_;
  const int size_;
  const std::string proxy_;
  std::shared_ptr<CodeCache> code_ = std::make_shared<CodeCache>();
  base::Context ctx_;  // ends when the pool closes
  base::Context::CancelFunc cancel_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string url_;                          // guarded by mu_: the page address tabs are prepared for
  std::deque<std::unique_ptr<Tab>> ready_;   // guarded by mu_
  int wanted_ = 0;                           // guarded by mu_: tabs the worker should still make
  std::multiset<std::string> preparing_;     // guarded by mu_: the pages of tabs being prepared
  int waiting_ = 0;                          // guarded by mu_: renders waiting for one of them
  int used_ = 0;                             // guarded by mu_
  std::optional<base::Error> failed_;        // guarded by mu_: the last preparation's failure
  bool closed_ = false;                      // guarded by mu_
  std::vector<std::thread> workers_;
};

}  // namespace render
