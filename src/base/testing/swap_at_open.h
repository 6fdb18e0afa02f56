#pragma once
// For tests only: an agent that swaps a project's photo for a link to a
// picture outside the project, in steps that the requests wait for. A thread
// racing freely against the requests shows nothing on a small machine (on
// one core it wins every race, or never lands inside a request), so each
// round asks once with the photo in place, once with the link, and once with
// the photo while the link is swapped in the moment something opens the
// photo: between a gate's check and any later read, however the scheduler
// runs the two threads.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unique_fd.h"

namespace base::testing {

// One answer for the photo: its status and the width of the picture it
// carries (-1 when it carries none).
struct PhotoAnswer {
  int status = 0;
  int width = -1;
};

struct SwapRounds {
  int rounds = 0;
  int races = 0;      // rounds whose link came in while the request ran
  std::string fault;  // the first wrong answer, empty when there was none
};

// Rounds until `races` swaps landed inside a request (at most 10 times as
// many rounds). `photo` is the file behind the gate, `inside` the bytes of
// a picture `width` wide, `outside` the path the link leads to. Every answer
// for the photo must be that picture, and none for the link a 200.
inline SwapRounds SwapPhotoForLink(const std::string& photo, const std::string& inside, int width,
                                   const std::string& outside, const std::function<PhotoAnswer()>& ask,
                                   int races = 500) {
  SwapRounds out;
  const size_t slash = photo.rfind('/');
  const std::string dir = photo.substr(0, slash), name = photo.substr(slash + 1), staged = dir + "/staged";
  UniqueFd opens(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!opens || !wake || ::inotify_add_watch(opens.Get(), dir.c_str(), IN_OPEN) < 0) {
    out.fault = "cannot watch " + dir;
    return out;
  }
  // Reads the opens queued so far: whether the photo was among them.
  auto photoOpened = [&] {
    bool seen = false;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(opens.Get(), buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && name == e->name) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return seen;
  };
  auto place = [&](bool link) {
    ::unlink(staged.c_str());
    if (link) {
      (void)::symlink(outside.c_str(), staged.c_str());
    } else {
      (void)WriteFile(staged, inside);
    }
    (void)::rename(staged.c_str(), photo.c_str());
  };

  enum class Step { kPhoto, kLink, kSwapAtOpen, kEnd };
  std::mutex mu;
  std::condition_variable cv;
  Step step = Step::kPhoto;  // guarded by mu, with the two counts
  int asked = 0, reached = 0;
  std::atomic<int> swaps{0};
  std::thread agent([&] {
    bool armed = false;
    for (;;) {
      pollfd p[2] = {{wake.Get(), POLLIN, 0}, {opens.Get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (photoOpened() && armed) {
        place(true);
        swaps++;
        armed = false;
      }
      if ((p[0].revents & POLLIN) == 0) continue;
      uint64_t n;
      (void)!::read(wake.Get(), &n, sizeof n);
      std::lock_guard l(mu);
      if (step == Step::kEnd) return;
      place(step == Step::kLink);
      (void)photoOpened();  // the opens of earlier requests
      armed = step == Step::kSwapAtOpen;
      reached = asked;
      cv.notify_all();
    }
  });
  auto to = [&](Step s) {
    std::unique_lock l(mu);
    step = s;
    asked++;
    const uint64_t one = 1;
    (void)!::write(wake.Get(), &one, sizeof one);
    if (s != Step::kEnd) cv.wait(l, [&] { return reached == asked; });
  };
  auto wrong = [](const char* when, PhotoAnswer a) { return fmt::format("{}: {} rendered {} wide", when, a.status, a.width); };

  for (; out.races < races && out.rounds < 10 * races && out.fault.empty(); out.rounds++) {
    to(Step::kPhoto);
    if (PhotoAnswer a = ask(); a.status != 200 || a.width != width) {
      out.fault = wrong("the photo", a);
      break;
    }
    to(Step::kLink);
    if (PhotoAnswer a = ask(); a.status == 200) {
      out.fault = wrong("the link", a);
      break;
    }
    to(Step::kSwapAtOpen);
    const int before = swaps;
    PhotoAnswer a = ask();
    out.races += swaps > before;
    if (a.status != 200 || a.width != width) out.fault = wrong("a swap at open", a);
  }
  to(Step::kEnd);
  agent.join();
  return out;
}

}  // namespace base::testing
