#pragma once
// The shell's own scene writes, so that a change the project watcher
// reports can be told apart from the agent's: the page skips reloading a
// poster after its own edit. A write counts as ours while the design's
// scene file still holds exactly the bytes we wrote, and only for a second
// after it; the key is the project and the design together, so an edit of
// one project never marks a design of the same name in another.
//
// Safe for concurrent use: edits mark from page threads, the watcher asks
// from its timer threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/crypto.h"

namespace app {

class OwnWrites {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a write of ours counts as ours.
  static constexpr std::chrono::milliseconds kWindow{1000};
  // How long Own waits for an edit still being written.
  static constexpr std::chrono::milliseconds kWaitForEdit{2000};

  // Before the shell writes a scene: the write is under way.
  void Begin(const std::string& project_id, const std::string& design_id);
  // After it: the bytes written, or nullopt when nothing was written.
  void End(const std::string& project_id, const std::string& design_id, std::optional<base::Sha256Digest> written);

  // Whether a change whose scene now holds `current` is ours: a write of
  // ours, less than kWindow old, wrote exactly these bytes. An edit still
  // under way is waited for (at most kWaitForEdit), since the watcher may
  // see its file before the store has returned. Nothing is read when no
  // write of the design is recent.
  bool Recent(const std::string& project_id, const std::string& design_id) const;
  bool Own(const std::string& project_id, const std::string& design_id, const base::Sha256Digest& current) const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Entry {
    int in_flight = 0;
    Clock::time_point began{};
    std::deque<std::pair<Clock::time_point, base::Sha256Digest>> written;  // oldest first
  };
  // Drops what is older than the window; false when nothing is left.
  static bool prune(Entry& e, Clock::time_point now);

  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  mutable std::map<Key, Entry> marks_;  // guarded by mu_
};

}  // namespace app
