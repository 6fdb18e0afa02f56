#include "app/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include "app/bridge.h"
#include "app/gtk_body_stream.h"
#include "app/log.h"
#include "app/window_rules.h"
#include "base/files.h"
#include "base/strings.h"

namespace app {

namespace {

using Task = std::function<void()>;

gboolean RunTask(gpointer p) {
  (*static_cast<Task*>(p))();
  return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer p) { delete static_cast<Task*>(p); }

// Runs fn on the main loop. Safe from any thread; fn never runs when the
// loop never runs again.
void PostAlways(Task fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new Task(std::move(fn)), DeleteTask);
}

// Runs fn on the main loop while the shell that alive belongs to exists
// (the shell is destroyed on the main thread, so the check cannot race).
void Post(std::weak_ptr<int> alive, Task fn) {
  PostAlways([alive = std::move(alive), fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

void ReplyNow(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

GdkWindowEdge ToGdk(Edge e) {
  switch (e) {
    case Edge::kNorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::kNorth: return GDK_WINDOW_EDGE_NORTH;
    case Edge::kNorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::kWest: return GDK_WINDOW_EDGE_WEST;
    case Edge::kEast: return GDK_WINDOW_EDGE_EAST;
    case Edge::kSouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::kSouth: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::kSouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* CursorName(Edge e) {
  switch (e) {
    case Edge::kNorthWest: return "nw-resize";
    case Edge::kNorth: return "n-resize";
    case Edge::kNorthEast: return "ne-resize";
    case Edge::kWest: return "w-resize";
    case Edge::kEast: return "e-resize";
    case Edge::kSouthWest: return "sw-resize";
    case Edge::kSouth: return "s-resize";
    case Edge::kSouthEast: return "se-resize";
  }
  return "default";
}

// Hands a finished answer to the web view: its body as a stream of length
// bytes (the stream's reference is taken over).
void FinishStream(WebKitURISchemeRequest* req, int status, const base::http::Headers& headers, GInputStream* stream,
                  gint64 length) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  std::string reason = base::http::StatusText(status);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), reason.empty() ? nullptr : reason.c_str());
  std::string type;
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (base::ToLowerASCII(name) == "content-type") type = value;
    if (base::ToLowerASCII(name) == "content-length") continue;
    soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_content_type(resp, type.empty() ? "application/octet-stream" : type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

void FinishBytes(WebKitURISchemeRequest* req, int status, const base::http::Headers& headers, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  FinishStream(req, status, headers, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
}

void Finish(WebKitURISchemeRequest* req, base::http::Response&& resp, bool head) {
  if (resp.stream && !head) {
    // A project file, read from its descriptor as the view takes it.
    gint64 length = static_cast<gint64>(resp.stream->length);
    FinishStream(req, resp.status, resp.headers, NewBodyInputStream(std::move(*resp.stream)), length);
    return;
  }
  auto* body = new std::string(head ? std::string() : std::move(resp.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  FinishBytes(req, resp.status, resp.headers, bytes);
}

// A batch of events is a JSON array; two of them join into one.
std::string JoinBatches(std::string a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  a.pop_back();
  a.push_back(',');
  a.append(b, 1, std::string::npos);
  return a;
}

}  // namespace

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

  void build();
  void deliver();
  Answer runtime(std::string_view name, const base::Json& args);
  void serve(WebKitURISchemeRequest* req);
  void abandonCalls();
  std::shared_ptr<MainCall> addCall();
  void dropCall(const std::shared_ptr<MainCall>& c);
  void showDialog(const std::shared_ptr<MainCall>& c, const std::string& title, const std::vector<FileFilter>& filters);
};

// ---- signals ----

namespace {

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  std::optional<Message> msg;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    msg = DecodeMessage(text, m->secret);
    g_free(text);
  }
  if (!msg) {
    // Not from our page's own bridge: a frame, or a guess.
    m->refused.fetch_add(1);
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  JSCContext* ctx = jsc_value_get_context(value);
  if (base::HasPrefix(msg->op, kRuntimePrefix)) {
    ReplyNow(reply, ctx, EncodeReply(m->runtime(std::string_view(msg->op).substr(kRuntimePrefix.size()), msg->args)));
    return TRUE;
  }
  if (!m->hooks.call) {
    ReplyNow(reply, ctx, EncodeReply(base::Fail(std::string("the window is not ready"))));
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  m->hooks.call(std::move(msg->op), std::move(msg->args), [reply, ctx](std::string text) {
    PostAlways([reply, ctx, text = std::move(text)] {
      ReplyNow(reply, ctx, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  return TRUE;
}

void OnScheme(WebKitURISchemeRequest* req, gpointer data) { static_cast<GtkShell::Impl*>(data)->serve(req); }

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
    // The one moment the top frame's new page is known before it replaces
    // ours (a navigation does not say which frame it is for): a page from
    // anywhere else is never shown there.
    if (webkit_response_policy_decision_is_main_frame_main_resource(r)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
      if (!uri || !TopLevelAllowed(uri)) {
        m->stopped.fetch_add(1);
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
    }
    // What the view cannot show is never saved to disk.
    if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  bool link = webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (JudgeNavigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, link, FrameOrigin())) {
    case Navigation::kAllow:
      webkit_policy_decision_use(d);
      break;
    case Navigation::kOpenOutside:
      webkit_policy_decision_ignore(d);
      (void)m->self->OpenURL(uri);
      break;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(d);
      break;
  }
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // Not expected (the response check comes first); should another page
    // still arrive in the top frame, ours comes back.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && !TopLevelAllowed(uri)) {
      m->stopped.fetch_add(1);
      std::string start = std::string(kOrigin) + m->opt.start_path;
      webkit_web_view_load_uri(view, start.c_str());
      return;
    }
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    m->retries = 0;
    m->deliver();
  }
}

#ifdef LUMAREL_AUTOMATION
// A WebDriver session drives the one window's view rather than a new one.
WebKitWebView* OnAutomationView(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell::Impl*>(data)->view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationView), data);
}
#endif

gboolean OnProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  m->log.Error(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page ran out of memory"
                                                                  : "the page stopped unexpectedly");
  // Reload once in a while, never in a loop of crashes.
  gint64 now = g_get_monotonic_time();
  if (m->last_crash == 0 || now - m->last_crash > 10 * G_USEC_PER_SEC) {
    m->last_crash = now;
    webkit_web_view_reload(view);
  }
  return TRUE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  m->maximised = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  m->fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->self->Quit();
  return TRUE;  // the shell destroys the window itself
}

bool CanResize(const GtkShell::Impl& m) { return m.opt.frameless && !m.maximised && !m.fullscreen; }

gboolean OnButtonPress(GtkWidget* w, GdkEventButton* ev, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  m->press = {ev->button, ev->x_root, ev->y_root, ev->time, true};
  if (ev->type != GDK_BUTTON_PRESS || ev->button != GDK_BUTTON_PRIMARY || !CanResize(*m)) return FALSE;
  auto edge = HitEdge(ev->x, ev->y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(m->window), ToGdk(*edge), static_cast<gint>(ev->button),
                               static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

gboolean OnMotion(GtkWidget* w, GdkEventMotion* ev, gpointer data) {
  auto* m = static_cast<GtkShell::Impl*>(data);
  GdkWindow* gw = gtk_widget_get_window(w);
  std::optional<Edge> edge;
  if (CanResize(*m)) edge = HitEdge(ev->x, ev->y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
  if (edge) {
    GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(w), CursorName(*edge));
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
    m->on_edge = true;
    return TRUE;  // the page must not set its own cursor over the border
  }
  if (m->on_edge) {
    gdk_window_set_cursor(gw, nullptr);
    m->on_edge = false;
  }
  return FALSE;
}

// The view asks for the dragged data while the pointer moves over it; the
// file list of the drag is noted here and handed to the page on the drop.
void OnDragData(GtkWidget*, GdkDragContext* dc, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  auto* m = static_cast<GtkShell::Impl*>(p);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  m->drag = dc;
  m->drag_uris.clear();
  for (gchar** u = uris; *u; ++u) m->drag_uris.emplace_back(*u);
  g_strfreev(uris);
}

gboolean OnDragDrop(GtkWidget*, GdkDragContext* dc, gint x, gint y, guint, gpointer p) {
  auto* m = static_cast<GtkShell::Impl*>(p);
  if (dc == m->drag && !m->drag_uris.empty()) {
    auto paths = DroppedPaths(m->drag_uris);
    if (!paths.empty()) {
      base::OrderedJson payload = {{"x", x}, {"y", y}, {"paths", paths}};
      if (auto text = base::Compact(payload)) m->self->Emit("runtime:filedrop", std::move(*text));
    }
  }
  m->drag = nullptr;
  m->drag_uris.clear();
  return FALSE;  // the view goes on; a file dropped on the page itself is refused as a navigation
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // No menu of our own: only text fields and selections keep theirs
  // (copy, paste), never back, reload or "open in new window".
  bool text = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return text ? FALSE : TRUE;
}

void OnDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void OnDelivered(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<GtkShell::Impl::Delivery> owned(static_cast<GtkShell::Impl::Delivery*>(data));
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
  bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (err) g_error_free(err);
  if (cancelled || !owned->alive.lock()) {
    if (v) g_object_unref(v);
    return;
  }
  GtkShell::Impl* m = owned->m;
  m->delivering = false;
  bool no_bridge = v && jsc_value_is_boolean(v) && !jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (no_bridge) {
    // The page is still loading: the batch waits for the load to finish.
    // Should the load have finished meanwhile, try again shortly, a few
    // times (a page that never gets the bridge keeps them until it loads).
    m->held = JoinBatches(std::move(owned->batch), m->held);
    if (!webkit_web_view_is_loading(m->view) && m->retries < 20) {
      m->retries++;
      std::weak_ptr<int> alive = m->alive;
      g_timeout_add_full(G_PRIORITY_DEFAULT, 50, RunTask, new Task([alive, m] {
                           if (alive.lock()) m->deliver();
                         }),
                         DeleteTask);
    }
    return;
  }
  m->retries = 0;
  // Delivered (or thrown away with a page that went mid-way): next batch.
  m->deliver();
}

}  // namespace

// ---- Impl ----

void GtkShell::Impl::build() {
  loop = g_main_loop_new(nullptr, FALSE);
  cancel = g_cancellable_new();

  WebKitWebsiteDataManager* data;
  if (opt.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    // One person's page storage: 0700, like every folder of their choices.
    (void)base::MkdirAll(opt.data_dir, 0700);
    if (!opt.cache_dir.empty()) (void)base::MkdirAll(opt.cache_dir, 0700);
    std::string cache = opt.cache_dir.empty() ? opt.data_dir + "/cache" : opt.cache_dir;
    data = webkit_website_data_manager_new("base-data-directory", opt.data_dir.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), OnScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownload), this);
#ifdef LUMAREL_AUTOMATION
  if (opt.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }
#endif

  content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumarel", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::lumarel", G_CALLBACK(OnMessage), this);
  // Our top frame only, and only on our own pages: a frame never gets the
  // bridge or its secret.
  std::string allow = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string script = BridgeScript(secret, WebKitTransport());
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);

#ifdef LUMAREL_AUTOMATION
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", opt.automation ? TRUE : FALSE, nullptr));
#else
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      nullptr));
#endif
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, opt.console_to_stdout);
  GdkRGBA bg{opt.background.r / 255.0, opt.background.g / 255.0, opt.background.b / 255.0, opt.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);

  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnProcessGone), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragData), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), opt.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), opt.width, opt.height);
  GdkGeometry hints{};
  hints.min_width = opt.min_width;
  hints.min_height = opt.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window), opt.frameless ? FALSE : TRUE);
  if (opt.maximised) gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), this);
}

void GtkShell::Impl::deliver() {
  if (delivering || !running) return;
  std::string batch = JoinBatches(std::move(held), events.Drain());
  held.clear();
  if (batch.empty()) return;
  delivering = true;
  // The batch goes in as one JSON string that the page parses: data, never
  // script.
  std::string js = "(() => { const b = window.__lumarelBridge; if (!b) return false; b._emit(" +
                   base::QuoteJSON(batch) + "); return true; })()";
  auto* ctx = new Delivery{alive, this, std::move(batch)};
  webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, cancel,
                                      OnDelivered, ctx);
}

Answer GtkShell::Impl::runtime(std::string_view name, const base::Json& args) {
  GtkWindow* w = GTK_WINDOW(window);
  if (name == "minimise") {
    gtk_window_iconify(w);
  } else if (name == "toggleMaximise") {
    if (maximised) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  } else if (name == "isMaximised") {
    return base::OrderedJson(maximised);
  } else if (name == "fullscreen") {
    if (fullscreen) {
      gtk_window_unfullscreen(w);
    } else {
      gtk_window_fullscreen(w);
    }
  } else if (name == "quit") {
    self->Quit();
  } else if (name == "setBackground") {
    double c[4];
    bool ok = args.is_array() && args.size() == 4;
    for (size_t i = 0; ok && i < 4; i++) {
      ok = args[i].is_number() && args[i].get<double>() >= 0 && args[i].get<double>() <= 255;
      if (ok) c[i] = args[i].get<double>() / 255.0;
    }
    if (!ok) return base::Fail(std::string("setBackground: expects four numbers from 0 to 255"));
    GdkRGBA rgba{c[0], c[1], c[2], c[3]};
    webkit_web_view_set_background_color(view, &rgba);
  } else if (name == "startDrag") {
    if (press.valid) {
      gtk_window_begin_move_drag(w, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                 static_cast<gint>(press.y_root), press.time);
    }
  } else if (name == "openURL") {
    if (!args.is_array() || args.size() != 1 || !args[0].is_string()) {
      return base::Fail(std::string("openURL: expects one address"));
    }
    if (auto ok = self->OpenURL(args[0].get<std::string>()); !ok) return base::Fail(ok.error());
  } else {
    return base::Fail(base::Errorf("unknown operation \"runtime:{}\"", name));
  }
  return base::OrderedJson();
}

void GtkShell::Impl::serve(WebKitURISchemeRequest* req) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  base::http::Request r;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  bool head = r.method == "HEAD";
  base::http::Response resp;
  // Only lumarel://app/...; the page's origin has no other host.
  if (!base::HasPrefix(uri, kOrigin) || (uri.size() > kOrigin.size() && uri[kOrigin.size()] != '/')) {
    NotFound(r, resp);
    Finish(req, std::move(resp), head);
    return;
  }
  std::string_view target = uri.substr(kOrigin.size());
  target = target.substr(0, target.find('#'));
  std::string target_text = target.empty() ? std::string("/") : std::string(target);
  if (!base::http::ParseTarget(target_text, r) || r.path.find('\0') != std::string::npos) {
    resp.status = 400;
    resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
    resp.body = "400 Bad Request";
    Finish(req, std::move(resp), head);
    return;
  }
  if ((r.method == "GET" || head) && r.path.find('\0') == std::string::npos) {
    auto f = pages.Open(r.path);
    bool found = f.has_value();
    if (!found) f = pages.Missing(r.path);
    if (f) {
      // Straight from the program's own bytes, no copy.
      base::http::Response ok = BundleResponse(*f);
      if (!found) ok.status = 404;
      GBytes* bytes = head ? g_bytes_new_static("", 0) : g_bytes_new_static(f->data.data(), f->data.size());
      FinishBytes(req, ok.status, ok.headers, bytes);
      return;
    }
  }
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<base::http::Headers*>(out)->emplace(name, value);
        },
        &r.headers);
  }
  base::http::Handler fallback = hooks.fallback ? hooks.fallback : base::http::Handler(NotFound);
  g_object_ref(req);
  bool started = work.Go([req, head, fallback = std::move(fallback), r = std::move(r)] {
    base::http::Response out;
    try {
      fallback(r, out);
    } catch (...) {
      out = base::http::Response();
      out.status = 500;
    }
    PostAlways([req, head, out = std::move(out)]() mutable {
      Finish(req, std::move(out), head);
      g_object_unref(req);
    });
  });
  if (!started) {
    resp.status = 503;
    Finish(req, std::move(resp), head);
    g_object_unref(req);
  }
}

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
    left.swap(calls);
  }
  for (auto& c : left) {
    if (c->dialog) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(c->dialog));
      g_object_unref(c->dialog);
      c->dialog = nullptr;
    }
    std::lock_guard<std::mutex> lock(c->mu);
    if (!c->files) c->files = std::vector<std::string>{};
    c->finished = true;
    c->cv.notify_all();
  }
}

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
        m->dropCall(c);
        c->dialog = nullptr;
        {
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
  gtk_widget_show_all(m.window);
  std::string start = std::string(kOrigin) + m.opt.start_path;
  webkit_web_view_load_uri(m.view, start.c_str());
  if (m.hooks.startup) {
    m.starter = std::thread([this] {
      try {
        impl_->hooks.startup(*this);
      } catch (...) {
        impl_->log.Error("the start hook failed");
      }
    });
  }
  g_main_loop_run(m.loop);
  m.running = false;
  m.abandonCalls();
  gtk_widget_hide(m.window);
  if (m.starter.joinable()) m.starter.join();
  if (m.hooks.shutdown) m.hooks.shutdown();
  return 0;
}

void GtkShell::Emit(std::string_view name, std::string payload_json) {
  Impl* m = impl_.get();
  if (m->events.Push(name, payload_json)) Post(m->alive, [m] { m->deliver(); });
}

base::Result<void> GtkShell::OpenURL(const std::string& url) {
  if (auto ok = CheckExternalURL(url); !ok) return ok;
  if (impl_->hooks.launch) return impl_->hooks.launch(url);
  // One argument to the desktop's handler for the address, never a shell;
  // on the main thread, where the toolkit expects launches.
  base::Result<void> out = base::Fail(std::string("the window is not ready"));
  OnMainThread([&] {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      out = {};
    } else {
      out = base::Fail("cannot open the system browser: " + std::string(err ? err->message : "no handler"));
    }
    if (err) g_error_free(err);
  });
  return out;
}

base::Result<std::vector<std::string>> GtkShell::OpenFiles(const std::string& title,
                                                           const std::vector<FileFilter>& filters) {
  Impl* m = impl_.get();
  if (!m->running) return base::Fail(std::string("the window is not ready"));
  auto c = m->addCall();
  Post(m->alive, [m, c, title, filters] {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      if (c->finished) return;
    }
    m->showDialog(c, title, filters);
  });
  std::unique_lock<std::mutex> lock(c->mu);
  c->cv.wait(lock, [&] { return c->finished; });
  return std::move(*c->files);
}

void GtkShell::Quit() {
  Impl* m = impl_.get();
  Post(m->alive, [m] { g_main_loop_quit(m->loop); });
}

bool GtkShell::OnMainThread(std::function<void()> fn) {
  Impl* m = impl_.get();
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return true;
  }
  if (!m->running) return false;
  auto c = m->addCall();
  Post(m->alive, [m, c, fn = std::move(fn)] {
    {
      std::lock_guard<std::mutex> lock(c->mu);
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
