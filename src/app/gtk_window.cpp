// The window and its view: building both, the frameless window's resize
// edges and drag, the top frame's navigation policy, a crashed page's
// reload, dropped files and the window operations the page asks for.
// Compiled again, with automation allowed, into the end-to-end program.
#include "app/gtk_shell_internal.h"
#include "app/window_rules.h"
#include "base/files.h"

namespace app {

namespace {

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

// A pinch on the touchpad would zoom the whole view. Taken here before the
// view's own gesture sees it, it goes to the element under the fingers as
// the event "lumarel:pinch" with the step of scale since the last one; the
// canvas zooms by it.
gboolean OnViewEvent(GtkWidget*, GdkEvent* ev, gpointer data) {
  if (ev->type != GDK_TOUCHPAD_PINCH) return FALSE;
  auto* m = static_cast<GtkShell::Impl*>(data);
  const GdkEventTouchpadPinch& p = ev->touchpad_pinch;
  if (p.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) m->pinch = 1;
  if (p.phase != GDK_TOUCHPAD_GESTURE_PHASE_UPDATE || p.scale <= 0) return TRUE;
  base::OrderedJson detail = {{"x", p.x}, {"y", p.y}, {"scale", p.scale / m->pinch}};
  m->pinch = p.scale;
  auto text = base::Compact(detail);
  if (!text) return TRUE;
  std::string js =
      "((d) => { const t = document.elementFromPoint(d.x, d.y);"
      " if (t) t.dispatchEvent(new CustomEvent(\"lumarel:pinch\", { bubbles: true, detail: d })); })(" +
      *text + ")";
  webkit_web_view_evaluate_javascript(m->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // No menu of our own: only text fields and selections keep theirs
  // (copy, paste), never back, reload or "open in new window".
  bool text = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return text ? FALSE : TRUE;
}

void OnDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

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
  wireScheme();
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownload), this);
#ifdef LUMAREL_AUTOMATION
  if (opt.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }
#endif

  content = webkit_user_content_manager_new();
  wireBridge();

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
  g_signal_connect(view, "event", G_CALLBACK(OnViewEvent), this);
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

}  // namespace app
