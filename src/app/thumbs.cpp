/*
 * Keeps one JPEG per project up to date with its first design. A request enters either as a
 * delayed check, run by a single timer thread, or from a listing, which checks at once; both
 * compare file times and queue a drawing if the picture is behind. Drawings run as tasks handed to
 * s_.go, at most one per project at a time, and a failed one is retried with growing pauses. The
 * mutex guards the bookkeeping and is released for disk scans, rendering and events. Stop must
 * come before the end of the object, and the destructor calls it.
 */
#include "app/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/preview.h"
#include "app/thumb_files.h"
#include "base/context.h"
#include "base/files.h"
#include "base/root.h"
#include "image/image.h"
#include "lumarel/project_folder.h"

namespace app {

namespace {

constexpr int kThumbWidth = 360;
constexpr double kThumbScale = 0.3;
constexpr int kThumbQuality = 82;
// Deadline for a single render, after which the drawing counts as failed.
constexpr auto kDrawLimit = std::chrono::seconds(60);

int64_t Nanos(const struct timespec& ts) { return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

}  // namespace

// The latest modification time in nanoseconds of the regular files at any depth below rel. A
// folder that can't be opened or has no files gives 0, older than any real thumbnail, so a project
// without a brand folder isn't stale on that account.
int64_t Newest(const std::string& folder, const std::string& rel) {
  auto root = base::Root::Open(folder);
  if (!root) return 0;
  auto below = root->OpenRoot(rel);
  if (!below) return 0;
  int64_t newest = 0;
  base::WalkOptions wo;
  wo.skip_unreadable = true;
  (void)base::WalkDirAt(
      below->Fd(), below->Path(),
      [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
        if (S_ISREG(e.st.st_mode)) newest = std::max(newest, Nanos(e.st.st_mtim));
        return base::WalkNext::kDescend;
      },
      {}, wo);
  return newest;
}

// Keeps the proportions at a width of 360: 1080 x 1350 gives 1350 * 360 / 1080 = 450. The product
// is taken in 64 bits, and a very flat picture such as 10000 x 10, which would round down to 0,
// gets a height of 1.
int ThumbHeight(int width, int height) {
  int64_t h = int64_t(height) * kThumbWidth / (width < 2 ? 1 : width);
  return static_cast<int>(std::max<int64_t>(h, 1));
}

Thumbs::~Thumbs() { Stop(); }

void Thumbs::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    soon_.clear();
  }
  cv_.notify_all();
  // A thread can't join itself, so a Stop that arrives on the timer thread only sets the flag and
  // the loop ends after it returns.
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
}

int Thumbs::Drawings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return drawings_;
}

// Gives the first design's id and whether its picture must be drawn. A missing thumbnail is stale;
// an existing one is stale only if a file is strictly newer, since Draw sets its time equal to the
// newest file it knew of.
std::pair<std::string, bool> Thumbs::Stale(const std::string& project_id, const std::string& folder) const {
  std::string file = ThumbFile(s_.cache_folder, project_id);
  if (file.empty()) return {"", false};
  auto project = lumarel::ProjectFolder::Open(folder);
  if (!project) return {"", false};
  auto designs = project->Designs();
  if (!designs || designs->empty()) return {"", false};
  std::string design = designs->front().id;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {design, true};
  int64_t drawn = Nanos(st.st_mtim);
  if (Newest(folder, "designs/" + design) > drawn) return {design, true};
  return {design, Newest(folder, "brand") > drawn};
}

int64_t Thumbs::stamp(const std::string& folder, const std::string& design_id) const {
  return std::max(Newest(folder, "designs/" + design_id), Newest(folder, "brand"));
}

// Each call moves the project's check back, so a burst of edits leads to one check, t_.soon after
// the last of them.
void Thumbs::Soon(const std::string& project_id, const std::string& folder) {
  arm(project_id, folder, std::chrono::steady_clock::now() + t_.soon);
}

// Returns the picture as it is now, even a stale one, and does not wait for the drawing;
// "projects:changed" tells when a new one is ready.
std::string Thumbs::Listed(const std::string& project_id, const std::string& folder) {
  auto [design, stale] = Stale(project_id, folder);
  if (stale) (void)queue(project_id, folder, design);
  return ThumbData(s_.cache_folder, project_id);
}

void Thumbs::arm(const std::string& project_id, const std::string& folder,
                 std::chrono::steady_clock::time_point due) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    // One entry per project: a new time replaces the old one.
    soon_[project_id] = Timer{due, folder};
    if (!timer_.joinable()) timer_ = std::thread([this] { loop(); });
  }
  cv_.notify_all();
}

void Thumbs::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopped_) {
    if (soon_.empty()) {
      cv_.wait(lock);
      continue;
    }
    // The earliest entry is looked up again after every wakeup, because arm() may have added an
    // earlier one or moved this one.
    auto next = std::min_element(soon_.begin(), soon_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    // A copy: while waiting, arm() may replace or erase this entry.
    const auto due = next->second.due;
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    std::string id = next->first, folder = next->second.folder;
    // Removed before the lock is released: fire() may arm the same project again, and erasing
    // afterwards would lose that new entry.
    soon_.erase(next);
    lock.unlock();
    fire(id, folder);
    lock.lock();
  }
}

void Thumbs::fire(const std::string& project_id, const std::string& folder) {
  auto [design, stale] = Stale(project_id, folder);
  if (!stale) return;
  if (auto later = queue(project_id, folder, design)) arm(project_id, folder, *later);
}

// Returns a time only when the same content failed before and its pause isn't over; the caller may
// try again then. Otherwise nullopt, whether a drawing was queued, is already pending or can't be
// started.
std::optional<std::chrono::steady_clock::time_point> Thumbs::queue(const std::string& project_id,
                                                                   const std::string& folder,
                                                                   const std::string& design_id) {
  // Taken before the drawing starts, so that an edit made meanwhile is newer than the stamp and
  // makes the picture stale again.
  int64_t before = stamp(folder, design_id);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || pending_.contains(project_id) || !s_.preview()) return std::nullopt;
    if (auto f = failed_.find(project_id); f != failed_.end() && f->second.stamp == before &&
                                           std::chrono::steady_clock::now() < f->second.retry) {
      return f->second.retry;
    }
    pending_.insert(project_id);
    ++drawings_;
  }
  bool started = s_.go([this, project_id, folder, design_id, before] {
    auto drawn = Draw(project_id, folder, design_id, before);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (drawn) {
        failed_.erase(project_id);
      } else {
        Failure& f = failed_[project_id];
        // The pause doubles while the content stays the same: with a first pause of 10 s and a
        // limit of 60 s it would run 10, 20, 40, 60, 60. An edit changes the stamp and starts
        // again from the first pause.
        f.backoff = f.stamp == before && f.backoff.count() > 0 ? std::min(f.backoff * 2, t_.max_backoff)
                                                               : t_.first_backoff;
        f.stamp = before;
        f.retry = std::chrono::steady_clock::now() + f.backoff;
      }
    }
    // Sent without holding mu_, so a listener that asks for the list again can enter this object.
    if (drawn) s_.emit("projects:changed", base::OrderedJson{{"projectId", project_id}});
    // A change made while drawing is picked up by the next check.
    Soon(project_id, folder);
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(project_id);
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(mu_);
    // The task that would clear the mark was not taken, and a mark left behind would block every
    // later drawing of this project.
    pending_.erase(project_id);
  }
  return std::nullopt;
}

// Runs inside the queued task without the lock. Any step that fails returns its error, which
// queue() turns into a pause before the next try.
base::Result<void> Thumbs::Draw(const std::string& project_id, const std::string& folder,
                                const std::string& design_id, int64_t stamp) {
  std::string file = ThumbFile(s_.cache_folder, project_id);
  if (file.empty()) return base::Fail("thumbnail: no cache folder");
  Preview* preview = s_.preview();
  if (!preview) return base::Fail("thumbnail: no preview side");
  auto job = preview->Job(folder, design_id, kThumbScale);
  if (!job) return base::Fail(job.error());
  auto result = preview->Render(base::Context::WithTimeout(base::Context(), kDrawLimit), *job);
  if (!result) return base::Fail(result.error());
  if (result->frames.empty()) return base::Fail("thumbnail: the render gave no frame");
  auto frame = image::Decode(result->frames.front());
  if (!frame) return base::Fail(frame.error());
  const image::Image& img = frame->image;
  auto small = image::Resize(img, kThumbWidth, ThumbHeight(img.Width(), img.Height()), image::Kernel::kCatmullRom);
  if (!small) return base::Fail(small.error());
  auto jpeg = image::EncodeJPEG(*small, kThumbQuality);
  if (!jpeg) return base::Fail(jpeg.error());
  if (auto made = base::MkdirAll(base::Dir(file), 0755); !made) return made;
  if (auto w = base::WriteFileAtomic(file, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()),
                                    0644);
      !w) {
    return w;
  }
  // The file's own time would be later than an edit made while drawing (or
  // share its clock tick), and that edit would never be drawn.
  if (stamp > 0) {
    // Leaves the access time alone and sets the modification time to the stamp, split into seconds
    // and nanoseconds: 5000000007 becomes 5 s and 7 ns. Stale() then finds both times equal and
    // the picture current.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(stamp / 1000000000), long(stamp % 1000000000)}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) return base::Fail(base::SysError("utimensat", file, errno));
  }
  return {};
}

}  // namespace app
