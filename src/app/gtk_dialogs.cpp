// The open-files dialog: the desktop's native chooser, modal to the
// window, answered to a caller waiting on another thread.
#include "app/gtk_shell_internal.h"
#include "app/window_rules.h"

namespace app {

// Main thread only. It returns once the dialog is shown; the answer comes later through the
// response handler.
void GtkShell::Impl::showDialog(const std::shared_ptr<GtkShell::Impl::MainCall>& c, const std::string& title,
                                const std::vector<FileFilter>& filters) {
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window),
                                                        GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), TRUE);
  for (const FileFilter& f : filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    for (const std::string& p : FilterPatterns(f.patterns)) gtk_file_filter_add_pattern(ff, p.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), ff);  // takes ff
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  // Kept so that abandonCalls can destroy a dialog still open when the window goes.
  c->dialog = d;
  struct Ctx {
    Impl* m;
    std::shared_ptr<GtkShell::Impl::MainCall> c;
  };
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
        auto* x = static_cast<Ctx*>(p);
        std::vector<std::string> paths;
        // Any other response leaves paths empty, so a cancelled dialog gives an empty list and not
        // an error.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          for (GSList* i = files; i; i = i->next) {
            paths.emplace_back(static_cast<char*>(i->data));
            g_free(i->data);
          }
          g_slist_free(files);
        }
        auto c = x->c;
        Impl* m = x->m;
        // Off the list first, so that abandonCalls cannot find this call and release its dialog a
        // second time.
        m->dropCall(c);
        c->dialog = nullptr;
        {
          // The files are set before finished and under the same lock, so the woken caller sees
          // both.
          std::lock_guard<std::mutex> lock(c->mu);
          c->files = std::move(paths);
          c->finished = true;
        }
        c->cv.notify_all();
        g_object_unref(dialog);
      }),
      new Ctx{this, c}, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

base::Result<std::vector<std::string>> GtkShell::OpenFiles(const std::string& title,
                                                           const std::vector<FileFilter>& filters) {
  Impl* m = impl_.get();
  if (!m->running) return base::Fail(std::string("the window is not ready"));
  auto c = m->addCall();
  Post(m->alive, [m, c, title, filters] {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      // The call may have been abandoned while this task was queued; its caller has gone, so no
      // dialog opens.
      if (c->finished) return;
    }
    m->showDialog(c, title, filters);
  });
  std::unique_lock<std::mutex> lock(c->mu);
  c->cv.wait(lock, [&] { return c->finished; });
  // files has a value here: the response handler and abandonCalls both fill it before they set
  // finished.
  return std::move(*c->files);
}

}  // namespace app
