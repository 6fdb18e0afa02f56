#pragma once
// Operations that exist only in tests of the bridge (never in the
// program): Echo, Fail, Slow, Emit and Report, registered on an App.
//   Echo(value) -> value
//   Fail(text) rejects with text, unchanged
//   Slow(n) answers n once n Slow calls run at the same time (a call that
//     waits 60 s without company fails), so calls run one by one fail
//   Emit(name, count, text) sends count events {"i": k, "text": text} from
//     its own thread, in order
//   Report(name, value) hands a page's finding to the test
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"

namespace app::testkit {

// Options of an application object whose folders all lie under dir
// ("config", "cache", "home" with its "Downloads"), with a keychain in memory and an account
// service that is never reached.
AppOptions OptionsUnder(const std::string& dir);

class TestOps {
 public:
  // Registers the operations on app; this object must outlive the calls.
  void Register(App& app);

  // Waits for the page's report of that name, at most limit.
  std::optional<base::Json> WaitReport(const std::string& name, std::chrono::milliseconds limit) const;
  // Every value Echo was called with.
  std::vector<base::Json> Echoed() const;
  // The most Slow calls that ran at once.
  int MostSlow() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, base::Json> reports_;  // guarded by mu_
  std::vector<base::Json> echoed_;             // guarded by mu_
  int slow_ = 0;                               // guarded by mu_
  int most_slow_ = 0;                          // guarded by mu_
};

}  // namespace app::testkit
