// The page's own scheme, lumarel://app: the program's bundled pages
// straight from its bytes, everything else through the fallback hook on a
// thread of its own.
#include <libsoup/soup.h>

#include "app/gtk_body_stream.h"
#include "app/gtk_shell_internal.h"
#include "base/strings.h"

namespace app {

namespace {

// Hands a finished answer to the web view: its body as a stream of length
// bytes (the stream's reference is taken over).
void FinishStream(WebKitURISchemeRequest* req, int status, const base::http::Headers& headers, GInputStream* stream,
                  gint64 length) {
  // The response holds its own reference to the stream, so both of ours are dropped at the end.
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  std::string reason = base::http::StatusText(status);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), reason.empty() ? nullptr : reason.c_str());
  std::string type;
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // Header names are compared in lower case, as HTTP ignores their case. The type is also passed
    // through its own setter below; if it is repeated, the last one is used there.
    if (base::ToLowerASCII(name) == "content-type") type = value;
    // The length given to the response is the one that counts. A HEAD answer goes out with an
    // empty body, so a length header copied from the handler would disagree with it.
    if (base::ToLowerASCII(name) == "content-length") continue;
    soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_content_type(resp, type.empty() ? "application/octet-stream" : type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Takes over the caller's reference to bytes; the memory stream keeps its own for as long as it is
// read.
void FinishBytes(WebKitURISchemeRequest* req, int status, const base::http::Headers& headers, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  FinishStream(req, status, headers, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
}

void Finish(WebKitURISchemeRequest* req, base::http::Response&& resp, bool head) {
  // A HEAD request never opens the stream: it falls through to the empty string below, and the
  // body goes away with resp.
  if (resp.stream && !head) {
    // A project file, read from its descriptor as the view takes it.
    gint64 length = static_cast<gint64>(resp.stream->length);
    // The length is read in a statement of its own because the order in which arguments are
    // evaluated is not fixed, and body is moved in this call.
    FinishStream(req, resp.status, resp.headers, NewBodyInputStream(std::move(*resp.stream)), length);
    return;
  }
  // The string moves to the heap and GBytes points into it without a copy. The free function
  // deletes it when the last reference goes, which may be well after this returns.
  auto* body = new std::string(head ? std::string() : std::move(resp.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  FinishBytes(req, resp.status, resp.headers, bytes);
}

void OnScheme(WebKitURISchemeRequest* req, gpointer data) { static_cast<GtkShell::Impl*>(data)->serve(req); }

}  // namespace

void GtkShell::Impl::wireScheme() {
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), OnScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure makes the view treat these pages as it does https ones; CORS-enabled lets scripts send
  // cross-origin requests to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

// Answers bundled pages at once on the calling thread and hands the rest to a worker. Each path
// ends in one Finish or FinishBytes, so a request is neither left open nor answered twice.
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
  // Cuts the fragment: "/a?b=1#top" becomes "/a?b=1". Without a '#', find gives npos and the whole
  // target stays.
  target = target.substr(0, target.find('#'));
  std::string target_text = target.empty() ? std::string("/") : std::string(target);
  // A zero byte in the path is refused because C file calls would stop at it and open a different,
  // shorter name.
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
    // A path not in the bundle may still get a page from Missing, sent with status 404. If that
    // gives nothing either, the request goes on to the fallback.
    if (!found) f = pages.Missing(r.path);
    if (f) {
      // Straight from the program's own bytes, no copy.
      base::http::Response ok = BundleResponse(*f);
      if (!found) ok.status = 404;
      // Static bytes are not copied or freed, so the data must outlive every response made from
      // it.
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
  // The worker outlives this call, so the request needs a reference of its own. It is dropped
  // after Finish on the main thread, or below if no work was started.
  g_object_ref(req);
  bool started = work.Go([req, head, fallback = std::move(fallback), r = std::move(r)] {
    base::http::Response out;
    try {
      fallback(r, out);
    } catch (...) {
      // An exception leaving the thread would end the program. The answer starts afresh so that
      // nothing half filled goes out with the 500.
      out = base::http::Response();
      out.status = 500;
    }
    // PostAlways and not Post: the request must be finished and released even if the shell has
    // gone, and the task touches nothing of the shell.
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

}  // namespace app
