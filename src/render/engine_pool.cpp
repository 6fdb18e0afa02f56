// Tabs prepared ahead of their design: the render page is loaded, its
// script compiled and run, the vector module started and the app fonts
// registered before a render asks; the render then only hands over the
// design and draws.
#include <atomic>

#include "render/engine_internal.h"

namespace render {

namespace {

constexpr const char* kPrepareScript = "window.__lumarelPrepare=true;";

// Resolves once the page is prepared, or has failed.
constexpr const char* kPreparedPoll =
    "new Promise(function(resolve){(function tick(){"
    "if(window.__lumarelPrepared===true||!!window.__lumarelError){"
    "resolve(window.__lumarelPrepared===true&&!window.__lumarelError);return}"
    "setTimeout(tick,10)})()})";

}  // namespace

TabPool::TabPool(std::shared_ptr<devtools::Conn> conn, int size, const std::string& proxy_server)
    : conn_(std::move(conn)), size_(size), proxy_(proxy_server) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  ctx_ = ctx;
  cancel_ = cancel;
  for (int i = 0; i < size_; ++i) workers_.emplace_back([this] { work(); });
}

TabPool::~TabPool() { Close(); }

void TabPool::Close() {
  std::deque<std::unique_ptr<Tab>> tabs;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    tabs.swap(ready_);
    cv_.notify_all();
  }
  cancel_();
  for (auto& w : workers_) w.join();
  tabs.clear();
}

int TabPool::Used() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::unique_ptr<Tab> TabPool::Take(const Job& job, const base::Context& ctx, base::SteadyTime until) {
  std::unique_ptr<Tab> tab;
  std::deque<std::unique_ptr<Tab>> dead;  // closed outside the lock
  {
    std::unique_lock lock(mu_);
    if (closed_ || job.page_url.empty() || job.page_url != url_) return nullptr;
    base::Context wait = base::Context::WithDeadline(ctx, until);
    for (;;) {
      while (!ready_.empty()) {
        std::unique_ptr<Tab> t = std::move(ready_.front());
        ready_.pop_front();
        if (t->Gone()) {
          dead.push_back(std::move(t));
          continue;
        }
        // The tab reaches only the page's origin; files elsewhere need a
        // fresh tab whose sandbox admits them.
        if (!job.files.empty() && !t->Box().Allows(job.files)) {
          ready_.push_front(std::move(t));
          return nullptr;
        }
        tab = std::move(t);
        ++used_;
        // A pool left empty refills now, not when this render ends: the
        // next render back to back would otherwise find nothing. One with
        // tabs to spare refills later, so that the refill does not compete
        // with the render for the machine.
        if (!failed_ && ready_.empty()) {
          wanted_ = std::max(0, size_ - static_cast<int>(ready_.size()) - static_cast<int>(preparing_.count(url_)));
          cv_.notify_all();
        }
        break;
      }
      if (tab) break;
      auto inFlight = [&] { return static_cast<int>(preparing_.count(job.page_url)); };
      if (waiting_ >= inFlight()) break;
      ++waiting_;
      auto waited = base::WaitFor(wait, cv_, lock, [&] { return closed_ || !ready_.empty() || inFlight() < waiting_; });
      --waiting_;
      if (!waited || closed_) break;
    }
  }
  if (tab) tab->Bind(ctx);
  return tab;
}

base::Result<void> TabPool::AwaitFull(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  base::Result<void> waited = base::WaitFor(ctx, cv_, lock, [&] {
    return closed_ || failed_ || (!url_.empty() && static_cast<int>(ready_.size()) >= size_);
  });
  if (!waited) return waited;
  if (failed_) return base::Fail(*failed_);
  if (closed_) return base::Fail(base::Error(ErrBrowserClosed));
  return {};
}

void TabPool::Want(const std::string& page_url) {
  std::deque<std::unique_ptr<Tab>> old;
  {
    std::lock_guard lock(mu_);
    if (closed_ || page_url.empty()) return;
    if (page_url != url_) {
      // Another page (a new page server): what was prepared is of no use.
      old.swap(ready_);
      url_ = page_url;
    }
    failed_.reset();
    wanted_ = std::max(0, size_ - static_cast<int>(ready_.size()) - static_cast<int>(preparing_.count(url_)));
    cv_.notify_all();
  }
}

void TabPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return closed_ || wanted_ > 0; });
    if (closed_) return;
    std::string url = url_;
    --wanted_;
    auto mark = preparing_.insert(url);
    lock.unlock();
    auto tab = prepare(url);
    lock.lock();
    preparing_.erase(mark);
    cv_.notify_all();
    if (closed_) {
      lock.unlock();
      tab = base::Fail(base::Error("closed"));  // closes the tab outside the lock
      return;
    }
    if (!tab) {
      // A page that cannot be prepared is rendered fresh; try again after
      // the next render of it.
      wanted_ = 0;
      failed_ = tab.error();
      cv_.notify_all();
      continue;
    }
    if (url == url_ && static_cast<int>(ready_.size()) < size_) {
      ready_.push_back(std::move(*tab));
      cv_.notify_all();
    } else {
      lock.unlock();
      tab->reset();
      lock.lock();
    }
  }
}

base::Result<std::unique_ptr<Tab>> TabPool::prepare(const std::string& url) {
  Sandbox box;
  if (auto o = OriginOf(url)) box.origins.push_back(*o);
  std::string script = CodeCache::ScriptOf(url);
  auto cached = code_->Get(script);
  std::vector<std::pair<std::string, base::Json>> steps;
  if (cached) steps.emplace_back("Page.addCompilationCache", base::Json{{"url", script}, {"data", *cached}});
  steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", base::Json{{"source", kPrepareScript}});
  steps.emplace_back("Emulation.setFocusEmulationEnabled", base::Json{{"enabled", true}});
  auto opened = Tab::Open(conn_, ctx_, box, proxy_, std::move(steps));
  if (!opened) return base::Fail(opened.error());
  std::unique_ptr<Tab>& tab = *opened;
  base::SteadyTime deadline = after(kPrepareTimeout);
  if (!cached) {
    // The compiled script is taken from a tab that has run no design code
    // yet: once the tab is handed to a render, later offers are ignored.
    tab->Events().Handle("Page.compilationCacheProduced", [code = code_, script, unused = tab->Unused()](const devtools::Event& ev) {
      if (!unused->load() || !ev.params.is_object() || ev.params.value("url", "") != script) return;
      std::string data = ev.params.value("data", "");
      if (!data.empty()) code->Put(script, std::move(data));
    });
  }
  auto produce = [&]() -> base::Result<void> {
    if (cached) return {};
    // Asked for once the navigation has begun: a request made before it is
    // forgotten by the new document.
    auto r = tab->Call("Page.produceCompilationCache",
                       {{"scripts", base::Json::array({{{"url", script}, {"eager", true}}})}}, deadline);
    if (!r) return base::Fail(r.error());
    return {};
  };
  if (auto f = tab->Navigate(url, deadline, produce)) return base::Fail(f->err);
  auto ok = tab->Evaluate(kPreparedPoll, true, deadline);
  if (!ok) return base::Fail(ok.error());
  if (!ok->is_boolean() || !ok->get<bool>()) return base::Fail(base::Error("the page could not be prepared"));
  return std::move(*opened);
}

}  // namespace render
