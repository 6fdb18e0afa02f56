// The page's bridge: calls posted by our top frame's script with its
// secret, replied to on the main thread, and events delivered in order,
// one batch at a time.
#include "app/gtk_shell_internal.h"
#include "base/strings.h"

namespace app {

namespace {

void ReplyNow(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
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

void GtkShell::Impl::wireBridge() {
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

void GtkShell::Emit(std::string_view name, std::string payload_json) {
  Impl* m = impl_.get();
  if (m->events.Push(name, payload_json)) Post(m->alive, [m] { m->deliver(); });
}

}  // namespace app
