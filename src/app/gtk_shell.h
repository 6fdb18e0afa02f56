#pragma once
// The desktop window on GTK 3 and WebKitGTK 4.1: one frameless window with
// one web view showing the page from the lumarel://app scheme. The page's
// bridge is a user script installed into our top frame at document start;
// calls run through the hooks on threads of their own and their replies
// come back on the main thread; events go to the page in order, one batch
// per delivery. Every GTK and WebKit call of the program is in the gtk_*
// files that implement it, one job to a file.
//
// Threads: New, Run, the destructor and every GTK call are on the main
// thread. Emit, OpenURL, OpenFiles and Quit may be called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/pages.h"
#include "app/runner.h"
#include "app/shell.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace app {

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowOptions {
  std::string title = "Lumarel by Ondrel";
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
  bool maximised = true;
  bool frameless = true;
  Rgba background;  // opaque white
  std::string start_path = "/";
  // Folders of the page's storage and cache, so that both survive a
  // restart; empty: kept in memory for this run only.
  std::string data_dir;
  std::string cache_dir;
  // Page console lines to standard output (tests).
  bool console_to_stdout = false;
  // Lets a WebDriver session drive the view; honoured only by the
  // automation build, every other build ignores it.
  bool automation = false;
};

struct WindowHooks {
  // On a thread of its own, started as the window opens; the first page
  // may already be loading and calling.
  std::function<void(Shell&)> startup;
  // On the main thread once the window has closed and startup returned.
  std::function<void()> shutdown;
  // A page call; done takes the reply text (see bridge.h) on any thread.
  std::function<void(std::string op, base::Json args, std::function<void(std::string)> done)> call;
  // Page-scheme requests the bundle cannot answer, on a thread of their own.
  base::http::Handler fallback;
  // Opens a checked address in the system browser; empty: the desktop's
  // default handler for it (g_app_info_launch_default_for_uri).
  std::function<base::Result<void>(const std::string&)> launch;
};

class GtkShell : public Shell {
 public:
  // Starts GTK; fails when there is no display to open a window on.
  static base::Result<std::unique_ptr<GtkShell>> New(WindowOptions opt, const PageFiles& pages);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Shows the window, loads the start page, starts the startup hook and
  // runs the main loop until the window closes or Quit; then runs the
  // shutdown hook. Once per shell. Returns 0.
  int Run(WindowHooks hooks);

  void Emit(std::string_view name, std::string payload_json) override;
  base::Result<void> OpenURL(const std::string& url) override;
  base::Result<std::vector<std::string>> OpenFiles(const std::string& title,
                                                   const std::vector<FileFilter>& filters) override;
  void Quit() override;

  // Runs fn on the main thread and waits for it; false when the window no
  // longer runs (fn not run).
  bool OnMainThread(std::function<void()> fn);
  // Messages posted to the bridge without our secret (from other frames).
  int64_t RefusedMessages() const;
  // Loads of the top frame stopped because they left our own pages.
  int64_t StoppedNavigations() const;
  // For tests and benchmarks that look at the real window.
  GtkWidget* Window() const;
  WebKitWebView* View() const;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
