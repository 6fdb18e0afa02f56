/*
 * Tracks writes per project and design, so a later change can be matched by digest. Begin counts a
 * write as under way; End lowers the count, records the digest and wakes the waiters in Own. Each
 * Begin needs its End, or Own waits out its limit.
 */
#include "app/own_writes.h"

#include <algorithm>

namespace app {

// End appends in time order, so the loop can stop at the first young entry; one aged exactly 1000
// ms goes.
bool OwnWrites::prune(Entry& e, Clock::time_point now) {
  while (!e.written.empty() && now - e.written.front().first >= kWindow) e.written.pop_front();
  return e.in_flight > 0 || !e.written.empty();
}

void OwnWrites::Begin(const std::string& project_id, const std::string& design_id) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = marks_[{project_id, design_id}];
  e.in_flight++;
  e.began = Clock::now();
}

void OwnWrites::End(const std::string& project_id, const std::string& design_id,
                    std::optional<base::Sha256Digest> written) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = marks_.find({project_id, design_id});
    if (it == marks_.end()) return;
    Entry& e = it->second;
    // A count below zero would keep Own waiting, as it looks for exactly 0.
    e.in_flight = std::max(0, e.in_flight - 1);
    auto now = Clock::now();
    if (written) e.written.emplace_back(now, *written);
    if (!prune(e, now)) marks_.erase(it);
  }
  ended_.notify_all();
}

bool OwnWrites::Recent(const std::string& project_id, const std::string& design_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = marks_.find({project_id, design_id});
  if (it == marks_.end()) return false;
  if (prune(it->second, Clock::now())) return true;
  marks_.erase(it);
  return false;
}

bool OwnWrites::Own(const std::string& project_id, const std::string& design_id,
                    const base::Sha256Digest& current) const {
  std::unique_lock<std::mutex> lock(mu_);
  const Key key{project_id, design_id};
  ended_.wait_for(lock, kWaitForEdit, [&] {
    // Looked up on every wake, since End may erase the entry while the wait has released the lock.
    auto it = marks_.find(key);
    return it == marks_.end() || it->second.in_flight == 0;
  });
  auto it = marks_.find(key);
  if (it == marks_.end()) return false;
  prune(it->second, Clock::now());
  return std::any_of(it->second.written.begin(), it->second.written.end(),
                     [&](const auto& w) { return w.second == current; });
}

}  // namespace app
