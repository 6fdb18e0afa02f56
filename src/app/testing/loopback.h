#pragma once
// The bridge over loopback HTTP, so that a browser test (Playwright in
// Debian chromium) can drive the real back end. Test builds only: the
// program never links it.
//
//   GET  /bridge.js?token=T   the page's bridge object (the same script as
//                             the window's, over this transport); a test
//                             adds it to each page before the page's scripts
//   POST /call                body {"n":T,"op":...,"args":[...]}, reply as
//                             the window's: {"ok":true,"result":...} or
//                             {"ok":false,"error":"text"}
//   GET  /events?token=T      the events as server-sent events, one batch
//                             (a JSON array) per message and response; the
//                             client reconnects with Last-Event-ID and
//                             misses nothing after its first connection
//   GET  anything else        the page bundle, then the application's
//                             files; the first request with ?token=T sets
//                             a cookie that later requests carry
//
// It listens on 127.0.0.1 only, answers 401 "unauthorized" without the
// token (a random 24 bytes per run) or with another, as the tool server
// does, and never logs a request or a body. Requests are judged from their
// heads before any body is read; a call, whose token is in its body, is
// read up to what the longest paste of an image takes.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/headless_shell.h"
#include "app/pages.h"
#include "base/http.h"

namespace app::testkit {

// The window context of the loopback transport: records like
// HeadlessShell, and hands every event to the browser.
class LoopbackShell : public HeadlessShell {
 public:
  void Emit(std::string_view name, std::string payload_json) override;

  struct Batch {
    int64_t last = 0;   // sequence number of the newest event in text
    std::string text;   // JSON array of the events after `after`
  };
  // Events after sequence number `after`, waiting up to limit for one.
  Batch After(int64_t after, std::chrono::milliseconds limit);
  int64_t Newest();
  // Wakes every waiting After and makes later ones return at once.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::string> items_;  // guarded by mu_: {"event":..,"payload":..}, oldest first
  int64_t first_ = 1;              // guarded by mu_: sequence number of items_.front()
  bool closed_ = false;            // guarded by mu_
};

class LoopbackBridge {
 public:
  LoopbackBridge(App& app, const PageFiles& pages);
  ~LoopbackBridge();

  // Listens on 127.0.0.1 at a free port; returns the port.
  base::Result<int> Start();
  void Stop();
  LoopbackShell& Shell() { return shell_; }
  const std::string& Token() const { return token_; }
  // "http://127.0.0.1:<port>"
  std::string Base() const;

 private:
  void handle(const base::http::Request& req, base::http::Response& resp);
  bool authorised(const base::http::Request& req) const;
  base::http::HeadVerdict judge(const base::http::Request& head) const;

  App& app_;
  const PageFiles& pages_;
  std::string token_;
  LoopbackShell shell_;
  base::http::Server server_;
  int port_ = 0;
};

}  // namespace app::testkit
