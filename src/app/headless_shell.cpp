/*
 * Keeps what the program asks of its window in lists behind mu_, and the getters return copies, so
 * a test can read them while other threads still emit. Emit and Quit wake the waiting methods
 * through changed_ after releasing the lock. OpenFiles takes its reply from what was set
 * beforehand, so it never waits for one.
 */
#include "app/headless_shell.h"

namespace app {

void HeadlessShell::OnEvent(std::function<void(const Event&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  on_event_ = std::move(fn);
}

void HeadlessShell::Emit(std::string_view name, std::string payload_json) {
  Event e{std::string(name), std::move(payload_json)};
  std::function<void(const Event&)> fn;
  {
    // The handler is copied out and runs unlocked: mu_ is not recursive, so one that calls
    // Events() or Emit would otherwise deadlock. The event is recorded first, so a waiter may wake
    // before the handler has finished.
    std::lock_guard<std::mutex> lock(mu_);
    fn = on_event_;
    events_.push_back(e);
  }
  changed_.notify_all();
  if (fn) fn(e);
}

base::Result<void> HeadlessShell::OpenURL(const std::string& url) {
  auto address = CheckExternalURL(url);
  // A refused address leaves urls_ unchanged.
  if (!address) return base::Fail(address.error());
  std::lock_guard<std::mutex> lock(mu_);
  urls_.push_back(std::move(*address));
  return {};
}

base::Result<std::vector<std::string>> HeadlessShell::OpenFiles(const std::string& title,
                                                                const std::vector<FileFilter>& filters) {
  std::lock_guard<std::mutex> lock(mu_);
  dialogs_.push_back({title, filters});
  // standing_ is copied and stays, scripted answers are used up: with two queued, a third dialog
  // gets standing_.
  if (answers_.empty()) return standing_;
  auto out = std::move(answers_.front());
  answers_.pop_front();
  return out;
}

void HeadlessShell::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  changed_.notify_all();
}

void HeadlessShell::AnswerDialog(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(std::move(paths));
}

void HeadlessShell::FailDialog(std::string error) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(base::Fail(std::move(error)));
}

void HeadlessShell::AnswerEveryDialog(DialogAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  standing_ = std::move(answer);
}

std::vector<HeadlessShell::Event> HeadlessShell::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<std::string> HeadlessShell::OpenedURLs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return urls_;
}

std::vector<HeadlessShell::Dialog> HeadlessShell::Dialogs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dialogs_;
}

bool HeadlessShell::Quitted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return quit_;
}

bool HeadlessShell::WaitForEvents(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts all events since construction: after three, waiting for 3 returns at once.
  return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
}

bool HeadlessShell::WaitForQuit(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return quit_; });
}

}  // namespace app
