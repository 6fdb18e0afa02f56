#pragma once
// Test helpers: an emitter that records, and a provider factory for the
// fake agent.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/manager.h"
#include "agent/providers/command.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"

namespace agent::testing {

struct Emitted {
  std::string name;
  OrderedJson payload;
  int64_t at_ns = 0;  // monotonic time of the emit
};

class Recorder {
 public:
  Emitter Fn() {
    return [this](const std::string& name, const OrderedJson& payload) {
      std::lock_guard<std::mutex> g(mu_);
      all_.push_back({name, payload, base::MonotonicNano()});
      cv_.notify_all();
    };
  }
  std::vector<Emitted> All() {
    std::lock_guard<std::mutex> g(mu_);
    return all_;
  }
  std::vector<std::string> States() {
    std::vector<std::string> out;
    for (const auto& e : All())
      if (e.name == "agent:status") out.push_back(e.payload["state"].get<std::string>());
    return out;
  }
  std::vector<OrderedJson> Events() {
    std::vector<OrderedJson> out;
    for (const auto& e : All())
      if (e.name == "agent:event") out.push_back(e.payload);
    return out;
  }
  std::vector<OrderedJson> Statuses() {
    std::vector<OrderedJson> out;
    for (const auto& e : All())
      if (e.name == "agent:status") out.push_back(e.payload);
    return out;
  }
  // Waits until an event of this kind has been emitted (count times).
  bool WaitEvent(const std::string& kind, int count = 1, int ms = 60000) {
    return Wait(ms, [&] {
      int n = 0;
      for (const auto& e : all_)
        if (e.name == "agent:event" && e.payload["kind"] == kind) ++n;
      return n >= count;
    });
  }
  bool WaitState(const std::string& state, int count = 1, int ms = 60000) {
    return Wait(ms, [&] {
      int n = 0;
      for (const auto& e : all_)
        if (e.name == "agent:status" && e.payload["state"] == state) ++n;
      return n >= count;
    });
  }
  // Waits until the turn's closing status (the last item) is "ready".
  bool WaitTurnSettled(int ms = 60000) {
    return Wait(ms, [&] {
      bool done = false;
      for (const auto& e : all_)
        if (e.name == "agent:event" && (e.payload["kind"] == "done" || e.payload["kind"] == "error")) done = true;
      return done && !all_.empty() && all_.back().name == "agent:status" && all_.back().payload["state"] == "ready";
    });
  }
  // Waits until an item of this name whose payload passes `pred` has been
  // emitted.
  template <typename Pred>
  bool WaitItem(const std::string& name, Pred pred, int ms = 60000) {
    return Wait(ms, [&] {
      for (const auto& e : all_)
        if (e.name == name && pred(e.payload)) return true;
      return false;
    });
  }
  // pred runs with the recorder's lock held: it reads all_, never All().
  template <typename Pred>
  bool Wait(int ms, Pred pred) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), pred);
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    all_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emitted> all_;
};

// Polls pred until it holds or the bound passes; for states that no event
// announces (a process gone, a file written by a peer).
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Whether a process has ended: gone, or a zombie until its parent reaps it.
inline bool Gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The pid a shell wrote to file (`echo $! > file`), once it is there.
inline pid_t PidIn(const std::string& file) {
  pid_t pid = 0;
  EXPECT_TRUE(Eventually([&] {
    auto text = base::ReadFile(file);
    auto n = text ? base::ParseInt(base::TrimSpace(*text)) : std::nullopt;
    if (n) pid = static_cast<pid_t>(*n);
    return n.has_value();
  }));
  return pid;
}

// The fake agent on the official protocol SDK.
inline std::string AgentJs() { return std::string(LUMAREL_SOURCE_DIR) + "/testdata/js/fake-agent/agent.js"; }

// The fake agent's log of every request it received ("log=" argument), in a
// folder of its own.
struct TempLog {
  base::TempDir dir{"agent-log"};
  std::string path = dir / "requests.jsonl";
  std::string Arg() const { return "log=" + path; }
};

inline std::vector<base::Json> ReadLog(const std::string& path) {
  std::vector<base::Json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The last line may be half written while the agent runs.
    base::Json j = base::Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

inline int Count(const std::vector<base::Json>& log, const std::string& method) {
  int n = 0;
  for (const auto& l : log) n += l["method"] == method;
  return n;
}

inline ProviderInfo TestInfo(const std::string& id = "fake") {
  ProviderInfo i;
  i.id = id;
  i.name = id == "fake" ? "Fake" : id;
  i.vendor = "Tests";
  i.key_store = id + "-api-key";
  return i;
}

}  // namespace agent::testing
