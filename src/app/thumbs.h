#pragma once
// Project thumbnails: one JPEG per project in the cache folder, a picture
// of its first design, redrawn in the background when that design or the
// brand has changed since it was drawn.
//
// A burst of changes leads to one check 2 seconds after the last change.
// All delayed checks wait on one timer thread; a drawing runs as a counted
// call of its own, at most one per project at a time. A design that fails
// to draw is tried again once it or the brand changes, or after a back-off
// that doubles from 2 seconds up to 10 minutes, never every 2 seconds for
// ever. Failures are silent: the page keeps the picture it has.
//
// Safe for concurrent use; the lock is never held during a render.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "app/services.h"
#include "base/error.h"

namespace app {

// The latest modification time of any regular file below rel in the
// project folder (never through a link), in nanoseconds since the epoch; 0
// when there is none.
int64_t Newest(const std::string& folder, const std::string& rel);
// The thumbnail's height for a frame: height * 360 / width (a width under
// 2 counts as 1), at least 1.
int ThumbHeight(int width, int height);

struct ThumbTiming {
  std::chrono::milliseconds soon{2000};
  std::chrono::milliseconds first_backoff{2000};
  std::chrono::milliseconds max_backoff{std::chrono::minutes(10)};
};

// What thumbnails reach.
struct ThumbServices {
  PreviewSource preview;
  Emitter emit;
  Spawner go;
  // "<cache>/LumarelByOndrel"; empty when unknown.
  std::string cache_folder;
};

class Thumbs {
 public:
  explicit Thumbs(ThumbServices s, ThumbTiming timing = {}) : s_(std::move(s)), t_(timing) {}
  ~Thumbs();  // Stop
  Thumbs(const Thumbs&) = delete;
  Thumbs& operator=(const Thumbs&) = delete;

  // A check of the project 2 seconds from now (a check already armed moves
  // there).
  void Soon(const std::string& project_id, const std::string& folder);
  // The listing's thumbnail (a data URL, or "") and a drawing when stale.
  std::string Listed(const std::string& project_id, const std::string& folder);
  // The first design and whether its thumbnail is stale.
  std::pair<std::string, bool> Stale(const std::string& project_id, const std::string& folder) const;
  // Renders and writes the thumbnail.
  // stamp: the newest source time the drawing starts from; the thumbnail
  // carries it as its own time, so a change made while drawing stays newer.
  base::Result<void> Draw(const std::string& project_id, const std::string& folder, const std::string& design_id,
                          int64_t stamp);
  // Ends the timer thread; later checks do nothing.
  void Stop();

  // Drawings started so far (tests count them).
  int Drawings() const;

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::string folder;
  };
  struct Failure {
    int64_t stamp = 0;  // newest of the design and the brand when it failed
    std::chrono::milliseconds backoff{0};
    std::chrono::steady_clock::time_point retry;
  };
  void arm(const std::string& project_id, const std::string& folder, std::chrono::steady_clock::time_point due);
  void loop();
  void fire(const std::string& project_id, const std::string& folder);
  // Queues a drawing unless the design failed and has not changed since,
  // and its back-off has not passed; then answers when to look again.
  std::optional<std::chrono::steady_clock::time_point> queue(const std::string& project_id, const std::string& folder,
                                                             const std::string& design_id);
  int64_t stamp(const std::string& folder, const std::string& design_id) const;

  const ThumbServices s_;
  const ThumbTiming t_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Timer> soon_;        // guarded by mu_
  std::set<std::string> pending_;            // guarded by mu_
  std::map<std::string, Failure> failed_;    // guarded by mu_
  int drawings_ = 0;                         // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
  std::thread timer_;                        // started by the first check
};

}  // namespace app
