/*
 * Supplies app options confined to one folder and a set of operations through which a test can
 * watch calls cross the bridge. The handlers run on whatever threads the app calls them from and
 * leave their traces in fields under one mutex, which the test reads through the accessors. One
 * condition variable serves both the Slow calls waiting for each other and a test waiting for a
 * report, so wakeups go to all waiters and each checks its own condition.
 */
#include "app/testing/test_ops.h"

#include "secure/keychain.h"

namespace app::testkit {

AppOptions OptionsUnder(const std::string& dir) {
  AppOptions o;
  o.config_dir = dir + "/config";
  o.cache_dir = dir + "/cache";
  o.home_dir = dir + "/home";
  o.downloads_dir = dir + "/home/Downloads";
  o.keychain_backend = secure::MemoryBackend();
  o.api_base = "https://accounts.example.test";
  return o;
}

void TestOps::Register(App& app) {
  Registry& r = app.Operations();
  r.Add("Echo", {{"value"}}, "unknown", [this](const base::Json& v) -> base::Result<base::OrderedJson> {
    {
      std::lock_guard<std::mutex> lock(mu_);
      echoed_.push_back(v);
    }
    // Goes through text because the answer needs the ordered JSON type, while the argument is of
    // the plain one.
    return base::OrderedJson::parse(v.dump());
  });
  r.Add("Fail", {{"text"}}, "void", [](const std::string& text) -> base::Result<void> { return base::Fail(text); });
  r.Add("Slow", {{"n"}}, "number", [this](int64_t n) -> base::Result<int64_t> {
    std::unique_lock<std::mutex> lock(mu_);
    slow_++;
    most_slow_ = std::max(most_slow_, slow_);
    changed_.notify_all();
    // Waits on the highest count reached, not the current one. With n = 2 the second call raises
    // it to 2 and both pass, even if one leaves and lowers slow_ before the other wakes. The mark
    // never falls, so use a fresh object for each measurement.
    bool together = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return most_slow_ >= n; });
    slow_--;
    if (!together) return base::Fail(base::Errorf("Slow: only {} of {} calls ran together", most_slow_, n));
    return n;
  });
  r.Add("Emit", {{"name"}, {"count"}, {"text"}}, "void",
        [&app](const std::string& name, int64_t count, const std::string& text) -> base::Result<void> {
          for (int64_t i = 0; i < count; i++) {
            base::OrderedJson payload = {{"i", i}, {"text", text}};
            app.emit(name, payload);
          }
          return {};
        });
  r.Add("Report", {{"name"}, {"value"}}, "void",
        [this](const std::string& name, const base::Json& value) -> base::Result<void> {
          {
            std::lock_guard<std::mutex> lock(mu_);
            reports_[name] = value;
          }
          changed_.notify_all();
          return {};
        });
}

// Reports are kept, so one that came before the wait is returned at once; a later report of the
// same name replaces it.
std::optional<base::Json> TestOps::WaitReport(const std::string& name, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  if (!changed_.wait_for(lock, limit, [&] { return reports_.count(name) != 0; })) return std::nullopt;
  return reports_.at(name);
}

std::vector<base::Json> TestOps::Echoed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return echoed_;
}

int TestOps::MostSlow() const {
  std::lock_guard<std::mutex> lock(mu_);
  return most_slow_;
}

}  // namespace app::testkit
