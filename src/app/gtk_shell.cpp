/*
 * Builds the window, runs its main loop and takes it down again, and carries work from other
 * threads to the main one. A thread that needs an answer registers a MainCall, posts a task and
 * sleeps on the call's condition variable until the task marks it finished. When the loop ends,
 * abandonCalls finishes whatever is still registered, so no registered waiter sleeps on a loop
 * that has stopped. That has to come before the startup thread is joined, as its hook may be one
 * of those waiters.
 */
#include "app/gtk_shell.h"

#include "app/gtk_shell_internal.h"

namespace app {

// Removing the source makes the task run once; GLib then frees it through DeleteTask, as it also
// does for a source destroyed before it ran.
gboolean RunTask(gpointer p) {
  (*static_cast<Task*>(p))();
  return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer p) { delete static_cast<Task*>(p); }

// May be called from any thread. The default priority puts tasks ahead of ordinary idle work, and
// tasks of equal priority run in the order posted.
void PostAlways(Task fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new Task(std::move(fn)), DeleteTask);
}

// The token is tested when the task runs, not when it is posted. The destructor resets it on the
// main thread, so a task holding a bare Impl pointer is skipped afterwards.
void Post(std::weak_ptr<int> alive, Task fn) {
  PostAlways([alive = std::move(alive), fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

// ---- work another thread waits for ----

std::shared_ptr<GtkShell::Impl::MainCall> GtkShell::Impl::addCall() {
  auto c = std::make_shared<MainCall>();
  std::lock_guard<std::mutex> lock(calls_mu);
  calls.push_back(c);
  return c;
}

void GtkShell::Impl::dropCall(const std::shared_ptr<GtkShell::Impl::MainCall>& c) {
  std::lock_guard<std::mutex> lock(calls_mu);
  std::erase(calls, c);
}

void GtkShell::Impl::abandonCalls() {
  std::vector<std::shared_ptr<GtkShell::Impl::MainCall>> left;
  {
    std::lock_guard<std::mutex> lock(calls_mu);
    // The list is taken out whole, so calls_mu is not held while dialogs are destroyed and callers
    // are woken.
    left.swap(calls);
  }
  for (auto& c : left) {
    if (c->dialog) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(c->dialog));
      g_object_unref(c->dialog);
      c->dialog = nullptr;
    }
    std::lock_guard<std::mutex> lock(c->mu);
    // OpenFiles reads files without a check, so an abandoned call gets an empty list.
    if (!c->files) c->files = std::vector<std::string>{};
    c->finished = true;
    c->cv.notify_all();
  }
}

// ---- GtkShell ----

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

base::Result<std::unique_ptr<GtkShell>> GtkShell::New(WindowOptions opt, const PageFiles& pages) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Fail(std::string("cannot open the window: no graphical display is available"));
  }
  auto impl = std::make_unique<Impl>(std::move(opt), pages);
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  shell->impl_->build();
  return shell;
}

GtkShell::~GtkShell() {
  Impl& m = *impl_;
  m.running = false;
  m.abandonCalls();
  if (m.starter.joinable()) m.starter.join();
  // Cancelled before the view is destroyed, so that a pending delivery of events ends as cancelled
  // and leaves the Impl alone.
  g_cancellable_cancel(m.cancel);
  m.alive.reset();
  if (m.window) gtk_widget_destroy(m.window);
  if (m.content) g_object_unref(m.content);
  if (m.context) g_object_unref(m.context);
  g_object_unref(m.cancel);
  g_main_loop_unref(m.loop);
}

int GtkShell::Run(WindowHooks hooks) {
  Impl& m = *impl_;
  m.hooks = std::move(hooks);
  m.running = true;
  // The start hook first: its slow work (the agent's connect) overlaps
  // the web process starting and the first page loading.
  if (m.hooks.startup) {
    m.starter = std::thread([this] {
      try {
        impl_->hooks.startup(*this);
      } catch (...) {
        impl_->log.Error("the start hook failed");
      }
    });
  }
  gtk_widget_show_all(m.window);
  std::string start = std::string(kOrigin) + m.opt.start_path;
  webkit_web_view_load_uri(m.view, start.c_str());
  g_main_loop_run(m.loop);
  m.running = false;
  m.abandonCalls();
  gtk_widget_hide(m.window);
  if (m.starter.joinable()) m.starter.join();
  if (m.hooks.shutdown) m.hooks.shutdown();
  return 0;
}

base::Result<void> GtkShell::OpenURL(const std::string& url) {
  auto address = CheckExternalURL(url);
  if (!address) return base::Fail(address.error());
  if (impl_->hooks.launch) return impl_->hooks.launch(*address);
  // One argument to the desktop's handler for the address, never a shell;
  // on the main thread, where the toolkit expects launches.
  base::Result<void> out = base::Fail(std::string("the window is not ready"));
  // Capturing by reference works because the call waits. If the task is never run, out keeps the
  // failure set above.
  OnMainThread([&] {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(address->c_str(), nullptr, &err)) {
      out = {};
    } else {
      out = base::Fail("cannot open the system browser: " + std::string(err ? err->message : "no handler"));
    }
    if (err) g_error_free(err);
  });
  return out;
}

void GtkShell::Quit() {
  Impl* m = impl_.get();
  Post(m->alive, [m] { g_main_loop_quit(m->loop); });
}

bool GtkShell::OnMainThread(std::function<void()> fn) {
  Impl* m = impl_.get();
  // The main thread runs fn directly; waiting here for its own loop would never end.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return true;
  }
  if (!m->running) return false;
  auto c = m->addCall();
  Post(m->alive, [m, c, fn = std::move(fn)] {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      // An abandoned caller has already returned, and what fn refers to may be gone with it, so fn
      // must not run.
      if (c->finished) return;
    }
    fn();
    m->dropCall(c);
    std::lock_guard<std::mutex> lock(c->mu);
    c->ran = true;
    c->finished = true;
    c->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(c->mu);
  c->cv.wait(lock, [&] { return c->finished; });
  return c->ran;
}

int64_t GtkShell::RefusedMessages() const { return impl_->refused.load(); }
int64_t GtkShell::StoppedNavigations() const { return impl_->stopped.load(); }
GtkWidget* GtkShell::Window() const { return impl_->window; }
WebKitWebView* GtkShell::View() const { return impl_->view; }

}  // namespace app
