#pragma once
// A window context without a window, for tests and the lumarel-call
// harness: it records events and the addresses it was asked to open,
// answers open dialogs from a script, and notes a quit. Safe for
// concurrent use.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace app {

class HeadlessShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
  };
  struct Dialog {
    std::string title;
    std::vector<FileFilter> filters;
  };

  // Called for each event as it is emitted, on the emitting thread.
  void OnEvent(std::function<void(const Event&)> fn);

  void Emit(std::string_view name, std::string payload_json) override;
  // Checks the address like the real window, then records it.
  base::Result<void> OpenURL(const std::string& url) override;
  // Answers with the next scripted answer; when none is left, with the
  // standing answer (nothing chosen unless one was set).
  base::Result<std::vector<std::string>> OpenFiles(const std::string& title,
                                                   const std::vector<FileFilter>& filters) override;
  void Quit() override;

  // What a dialog answers: the chosen paths, or the dialog's error.
  using DialogAnswer = base::Result<std::vector<std::string>>;
  // The next dialog's answer (paths chosen, or an error); scripted
  // answers are used in the order given.
  void AnswerDialog(std::vector<std::string> paths);
  void FailDialog(std::string error);
  // The answer of every dialog once the scripted ones are used up.
  void AnswerEveryDialog(DialogAnswer answer);
  std::vector<Event> Events() const;
  std::vector<std::string> OpenedURLs() const;
  std::vector<Dialog> Dialogs() const;
  bool Quitted() const;
  // Wait until n events arrived (or quit was called) for at most limit;
  // true when that happened.
  bool WaitForEvents(size_t n, std::chrono::milliseconds limit) const;
  bool WaitForQuit(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::function<void(const Event&)> on_event_;  // guarded by mu_ (copied out to call)
  std::vector<Event> events_;                   // guarded by mu_
  std::vector<std::string> urls_;               // guarded by mu_
  std::deque<DialogAnswer> answers_;            // guarded by mu_
  DialogAnswer standing_ = std::vector<std::string>{};  // guarded by mu_
  std::vector<Dialog> dialogs_;                 // guarded by mu_
  bool quit_ = false;                           // guarded by mu_
};

}  // namespace app
