#pragma once
// Internal: the state of the GTK window shared by the gtk_* files, each of
// which holds one job (gtk_shell.cpp: life and main-thread calls,
// gtk_window.cpp: the window and its view, gtk_scheme.cpp: the page
// scheme, gtk_bridge.cpp: page calls and events, gtk_dialogs.cpp: file
// dialogs). Main thread unless a member says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "app/gtk_shell.h"
#include "app/log.h"

namespace app {

using Task = std::function<void()>;

// A g_idle/g_timeout source's function and its destroy notify for a
// heap-held Task.
gboolean RunTask(gpointer p);
void DeleteTask(gpointer p);
// Runs fn on the main loop. Safe from any thread; fn never runs when the
// loop never runs again.
void PostAlways(Task fn);
// Runs fn on the main loop while the shell that alive belongs to exists
// (the shell is destroyed on the main thread, so the check cannot race).
void Post(std::weak_ptr<int> alive, Task fn);

struct GtkShell::Impl {
  // Work that another thread waits for on the main loop; abandoned when
  // the loop ends before it ran.
  struct MainCall {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;  // guarded by mu
    bool ran = false;       // guarded by mu
    std::optional<base::Result<std::vector<std::string>>> files;  // guarded by mu (open dialogs)
    GtkFileChooserNative* dialog = nullptr;  // main thread
  };
  // An event batch on its way to the page.
  struct Delivery {
    std::weak_ptr<int> alive;
    Impl* m;
    std::string batch;
  };

  GtkShell* self = nullptr;
  std::atomic<int64_t> refused{0};
  std::atomic<int64_t> stopped{0};
  WindowOptions opt;
  const PageFiles& pages;
  WindowHooks hooks;
  std::string secret = NewSecret();
  Logger log;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GMainLoop* loop = nullptr;
  GCancellable* cancel = nullptr;
  // Closures posted to the main loop hold a weak copy and run only while
  // the shell exists.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::atomic<bool> running{false};
  std::thread starter;

  // Events: the queue is filled from any thread; the rest is the main
  // thread's.
  EventQueue events;
  bool delivering = false;
  std::string held;  // a batch that found no bridge yet (the page was loading)
  int retries = 0;   // of a held batch while no load is under way

  // Window state, main thread.
  bool maximised = false;
  bool fullscreen = false;
  bool on_edge = false;
  double pinch = 1;  // the scale of the touchpad pinch under way, as last handed on
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
    bool valid = false;
  } press;
  GdkDragContext* drag = nullptr;  // the drag whose files were last offered
  std::vector<std::string> drag_uris;
  gint64 last_crash = 0;

  std::mutex calls_mu;
  std::vector<std::shared_ptr<MainCall>> calls;  // guarded by calls_mu

  // Last: fallback requests finish before the rest goes.
  Runner work;

  Impl(WindowOptions o, const PageFiles& p) : opt(std::move(o)), pages(p) {}

  void build();          // gtk_window.cpp
  void wireScheme();     // gtk_scheme.cpp: the page scheme on the context
  void wireBridge();     // gtk_bridge.cpp: the bridge on the content manager
  void deliver();
  Answer runtime(std::string_view name, const base::Json& args);
  void serve(WebKitURISchemeRequest* req);
  void abandonCalls();
  std::shared_ptr<MainCall> addCall();
  void dropCall(const std::shared_ptr<MainCall>& c);
  void showDialog(const std::shared_ptr<MainCall>& c, const std::string& title, const std::vector<FileFilter>& filters);
};

}  // namespace app
