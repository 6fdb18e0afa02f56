#pragma once
// The window context: what the application object needs of the desktop
// window once it runs. Every GTK and WebKit call sits behind this interface
// (GtkShell); tests and the lumarel-call harness use HeadlessShell.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app {

// One file-type filter of the open dialog: a name and patterns separated
// by ";" ("*.png;*.jpg"), matched without regard to case.
struct FileFilter {
  std::string name;
  std::string patterns;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Queues an event with one JSON payload (its compact text) for the page.
  // Any thread; never waits for the page. Events reach the page in the
  // order they were emitted.
  virtual void Emit(std::string_view name, std::string payload_json) = 0;
  // Opens an http or https address in the system browser, as
  // CheckExternalURL gives it; every other address is refused.
  virtual base::Result<void> OpenURL(const std::string& url) = 0;
  // The system open dialog for several files; an empty list when the
  // person chose nothing. Any thread; waits for the person.
  virtual base::Result<std::vector<std::string>> OpenFiles(const std::string& title,
                                                           const std::vector<FileFilter>& filters) = 0;
  // Ends the window's run (the shutdown hook follows). Any thread.
  virtual void Quit() = 0;
};

// The one gate for addresses handed to the system browser: "http://" or
// "https://" (any case) followed by a host, and no control characters.
// Answers the address to open: spaces around it dropped, a space in its
// path, query or fragment written "%20", nothing else changed. Refusals
// say why, as "open <quoted address>: <reason>"; any other scheme gets
// "only http and https addresses can be opened".
base::Result<std::string> CheckExternalURL(std::string_view url);

}  // namespace app
