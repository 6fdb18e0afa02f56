// The HTTP client on libcurl: a request is checked, its headers and body
// are set on a curl handle, the transfer runs with our callbacks, and its
// outcome is turned into a Response or an error in Go's form.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/gofmt.h"
#include "base/http.h"
#include "base/http_internal.h"
#include "base/time.h"
#include "base/unique_fd.h"

namespace base::http {

using internal::EqualFold;
using internal::IsToken;
using internal::LowerASCII;
using internal::ValidHeaderValue;

namespace {

std::once_flag g_curl_once;

void CurlGlobalInit() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as Go's url.Error prints the operation.
std::string OpName(const std::string& method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    out.push_back(i == 0 ? method[i] : LowerASCII(method[i]));
  }
  return out;
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~CurlHandle() {
    if (mime != nullptr) curl_mime_free(mime);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

struct Transfer {
  Response resp;
  size_t cap = 0;
  bool too_large = false;
  bool canceled = false;
  const Context* ctx = nullptr;
  // Download only.
  int fd = -1;
  bool to_file = false;
  bool bad_status = false;
  bool callback_failed = false;
  int write_errno = 0;
  int64_t received = 0;
  int64_t total = -1;
  bool total_known = false;
  CURL* h = nullptr;
  const std::function<void(int64_t, int64_t)>* progress = nullptr;
};

size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start over.
    t->resp.headers.clear();
    t->resp.reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->resp.reason = std::string(line.substr(sp2 + 1));
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp.headers.emplace(std::move(name), std::string(value));
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (!t->ctx->Err()) {
    t->canceled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->to_file && !t->total_known) {
    long code = 0;
    curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      t->bad_status = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t cl = -1;
    if (curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0) {
      t->total = cl;
    }
    t->total_known = true;
  }
  if (static_cast<uint64_t>(t->received) + len > t->cap) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->to_file) {
    size_t off = 0;
    while (off < len) {
      ssize_t w = ::write(t->fd, data + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        t->write_errno = errno;
        return CURL_WRITEFUNC_ERROR;
      }
      off += static_cast<size_t>(w);
    }
  } else {
    t->resp.body.append(data, len);
  }
  t->received += static_cast<int64_t>(len);
  if (t->progress != nullptr && *t->progress) {
    try {
      (*t->progress)(t->received, t->total);
    } catch (...) {
      // An exception must not unwind through curl.
      t->callback_failed = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return len;
}

int OnProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if (!t->ctx->Err()) {
    t->canceled = true;
    return 1;
  }
  return 0;
}

// Go never sends loopback requests through a proxy; curl would when
// http_proxy is set, unless told otherwise.
std::string NoProxyList() {
  std::string list;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) {
      list = v;
      break;
    }
  }
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

// Scheme of an absolute URL, lower-cased, or an error text.
Result<std::string> URLScheme(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return Fail(std::string("out of memory"));
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return Fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  std::string out = (rc == CURLUE_OK && scheme != nullptr) ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(u);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

struct Sink {
  int fd = -1;  // >= 0: stream the body into this file
  // With fd: a reply that is not 2xx is answered as a Response, not an
  // error.
  bool answer_status = false;
  const std::function<void(int64_t, int64_t)>* progress = nullptr;
  const std::vector<MultipartPart>* parts = nullptr;
};

// One request on its way through curl, cut into the steps below.
class Call {
 public:
  Call(const Context& ctx, const ClientOptions& opt, const Request& req, const Sink& sink)
      : ctx_(ctx), opt_(opt), req_(req), sink_(sink), op_(OpName(req.method)) {}

  Result<Response> Run() {
    if (auto r = check(); !r) return Fail(r.error());
    CurlGlobalInit();
    if (c_.h == nullptr) return Fail(fail("cannot create a transfer"));
    if (auto r = setHeaders(); !r) return Fail(r.error());
    setOptions();
    setBody();
    curl_easy_setopt(c_.h, CURLOPT_HTTPHEADER, c_.headers);
    setCallbacks();
    if (auto e = ended()) return Fail(*e);
    CURLcode rc = curl_easy_perform(c_.h);
    return outcome(rc);
  }

 private:
  // `<Op> "<url>": <reason>`, as Go's url.Error prints a failure.
  Error fail(const std::string& reason) const { return Error(fmt::format("{} {}: {}", op_, Quote(req_.url), reason)); }

  // A context that ended names its own reason: "context canceled" or
  // "context deadline exceeded".
  std::optional<Error> ended() const {
    auto e = ctx_.Err();
    if (e) return std::nullopt;
    return fail(e.error().Text()).WithId(*e.error().Id());
  }

  // The method, the URL's characters and its scheme.
  Result<void> check() const {
    if (!IsToken(req_.method)) {
      return Fail(Error(fmt::format("net/http: invalid method {}", Quote(req_.method))));
    }
    for (unsigned char ch : req_.url) {
      if (ch < 0x20 || ch == 0x7f) return Fail(fail("invalid control character in URL"));
    }
    auto scheme = URLScheme(req_.url);
    if (!scheme) return Fail(fail(scheme.error().Text()));
    if ((*scheme != "http" || opt_.https_only) && *scheme != "https") {
      return Fail(fail(fmt::format("unsupported protocol scheme {}", Quote(*scheme))));
    }
    return {};
  }

  // The caller's headers (checked), the bearer token, our User-Agent.
  Result<void> setHeaders() {
    for (const auto& [name, value] : req_.headers) {
      if (!IsToken(name)) return Fail(fail(fmt::format("net/http: invalid header field name {}", Quote(name))));
      if (!ValidHeaderValue(value)) {
        return Fail(fail(fmt::format("net/http: invalid header field value for {}", Quote(name))));
      }
      if (EqualFold(name, "Authorization")) has_auth_ = true;
      if (EqualFold(name, "Content-Type")) has_type_ = true;
      if (EqualFold(name, "User-Agent")) has_agent_ = true;
      if (EqualFold(name, "Accept-Encoding")) has_encoding_ = true;
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      c_.headers = curl_slist_append(c_.headers, line.c_str());
    }
    if (!has_auth_ && !opt_.bearer_token.empty()) {
      if (!ValidHeaderValue(opt_.bearer_token)) {
        return Fail(fail("net/http: invalid header field value for \"Authorization\""));
      }
      c_.headers = curl_slist_append(c_.headers, ("Authorization: Bearer " + opt_.bearer_token).c_str());
    }
    if (!has_agent_) c_.headers = curl_slist_append(c_.headers, "User-Agent: lumarel");
    // No "Expect: 100-continue" round trip before a large body.
    c_.headers = curl_slist_append(c_.headers, "Expect:");
    return {};
  }

  // Protocols, redirects, the deadline, proxies, the body cap, encodings.
  void setOptions() {
    CURL* h = c_.h;
    curl_easy_setopt(h, CURLOPT_URL, req_.url.c_str());
    const char* protocols = opt_.https_only ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (!opt_.ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, opt_.ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, opt_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, opt_.max_redirects)));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The whole request must end by the options' time-out and by the
    // context's deadline, whichever comes first.
    std::chrono::milliseconds limit = opt_.timeout;
    const SteadyTime deadline = ctx_.Deadline();
    if (deadline != kNoDeadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = std::max(left, std::chrono::milliseconds(1));
      if (limit.count() <= 0 || left < limit) limit = left;
    }
    if (limit.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    no_proxy_ = NoProxyList();
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy_.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    if (opt_.max_body < static_cast<size_t>(INT64_MAX)) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt_.max_body));
    }
    // As Go's transport: ask for gzip and decode it, unless the caller chose
    // an encoding (then the bytes stay as sent). Downloads keep the bytes.
    decode_ = sink_.fd < 0 && !has_encoding_;
    if (decode_) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  }

  // A multipart form, nothing (HEAD, GET) or the raw body.
  void setBody() {
    CURL* h = c_.h;
    if (sink_.parts != nullptr) {
      c_.mime = curl_mime_init(h);
      for (const auto& p : *sink_.parts) {
        curl_mimepart* part = curl_mime_addpart(c_.mime);
        curl_mime_name(part, p.name.c_str());
        curl_mime_data(part, p.data.data(), p.data.size());
        if (!p.filename.empty()) {
          curl_mime_filename(part, p.filename.c_str());
          curl_mime_type(part, p.content_type.empty() ? "application/octet-stream" : p.content_type.c_str());
        } else if (!p.content_type.empty()) {
          curl_mime_type(part, p.content_type.c_str());
        }
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, c_.mime);
    } else if (req_.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req_.method == "GET" && req_.body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req_.body.empty() ? "" : req_.body.data());
      if (req_.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req_.method.c_str());
      // curl would label a raw body as a form; send no type unless given.
      if (!has_type_) c_.headers = curl_slist_append(c_.headers, "Content-Type:");
    }
  }

  void setCallbacks() {
    CURL* h = c_.h;
    t_.h = h;
    t_.cap = opt_.max_body;
    t_.ctx = &ctx_;
    t_.fd = sink_.fd;
    t_.to_file = sink_.fd >= 0;
    t_.progress = sink_.progress;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t_);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t_);
    // The progress callback is where a cancellation is noticed while idle.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  // The transfer's end as a Response or an error.
  Result<Response> outcome(CURLcode rc) {
    long code = 0;
    curl_easy_getinfo(c_.h, CURLINFO_RESPONSE_CODE, &code);
    t_.resp.status = static_cast<int>(code);

    if (t_.canceled || rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) {
      if (auto e = ended()) return Fail(*e);
    }
    if (t_.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return Fail(
          fail(fmt::format("response body too large (limit {} bytes)", opt_.max_body)).WithId(ErrBodyTooLarge));
    }
    if (t_.to_file && (t_.bad_status || (rc == CURLE_OK && (code < 200 || code > 299)))) {
      if (sink_.answer_status) return std::move(t_.resp);
      // Go's form for a refused download: "GET <url>: 404 Not Found".
      return Fail(Error(fmt::format("{} {}: {}", req_.method, req_.url, t_.resp.Status())));
    }
    if (t_.write_errno != 0) return Fail(fail(SysError("write", "", t_.write_errno).Text()));
    if (t_.callback_failed) return Fail(fail("progress callback failed"));
    switch (rc) {
      case CURLE_OK: break;
      case CURLE_OPERATION_TIMEDOUT:
        return Fail(fail("timed out after " + FormatDuration(opt_.timeout)).WithId(ErrTimeout));
      case CURLE_TOO_MANY_REDIRECTS:
        return Fail(fail(fmt::format("stopped after {} redirects", opt_.max_redirects)));
      case CURLE_UNSUPPORTED_PROTOCOL: {
        // The first address was checked above, so this is a redirect; curl
        // stops before the new response, so the headers are the redirect's.
        std::string where = t_.resp.Header("Location");
        if (!where.empty()) {
          auto s = URLScheme(where);
          return Fail(fail(fmt::format("redirect to {} refused: unsupported protocol scheme {}", Quote(where),
                                       Quote(s ? *s : std::string()))));
        }
        return Fail(fail(errbuf_[0] != 0 ? errbuf_ : curl_easy_strerror(rc)));
      }
      default: return Fail(fail(errbuf_[0] != 0 ? errbuf_ : curl_easy_strerror(rc)));
    }
    if (decode_ && EqualFold(t_.resp.Header("Content-Encoding"), "gzip")) {
      // The body is decoded: these described the encoded one.
      t_.resp.headers.erase("Content-Encoding");
      t_.resp.headers.erase("Content-Length");
    }
    return std::move(t_.resp);
  }

  const Context& ctx_;
  const ClientOptions& opt_;
  const Request& req_;
  const Sink& sink_;
  const std::string op_;
  CurlHandle c_;
  Transfer t_;
  std::string no_proxy_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  bool has_auth_ = false, has_type_ = false, has_agent_ = false, has_encoding_ = false;
  bool decode_ = false;
};

Result<Response> Perform(const Context& ctx, const ClientOptions& opt, const Request& req, const Sink& sink) {
  try {
    return Call(ctx, opt, req, sink).Run();
  } catch (const std::exception& e) {
    return Fail(Error(fmt::format("{} {}: {}", OpName(req.method), Quote(req.url), e.what())));
  }
}

}  // namespace

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  return Perform(ctx, opt_, req, Sink{});
}

Result<Response> Client::Get(const Context& ctx, const std::string& url) const {
  Request req;
  req.method = "GET";
  req.url = url;
  return Do(ctx, req);
}

Result<Response> Client::PostJSON(const Context& ctx, const std::string& url, const std::string& json_body) const {
  Request req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace("Content-Type", "application/json");
  req.body = json_body;
  return Do(ctx, req);
}

Result<Response> Client::PostMultipart(const Context& ctx, const std::string& url,
                                       const std::vector<MultipartPart>& parts) const {
  Request req;
  req.method = "POST";
  req.url = url;
  Sink sink;
  sink.parts = &parts;
  return Perform(ctx, opt_, req, sink);
}

Result<Response> Client::Download(const Context& ctx, const std::string& url, const std::string& dest_path,
                                  std::function<void(int64_t, int64_t)> progress) const {
  Request req;
  req.method = "GET";
  req.url = url;
  const std::string part = dest_path + ".part";
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return Fail(SysError("open", part, errno));
  Sink sink;
  sink.fd = fd.Get();
  sink.progress = &progress;
  auto res = Perform(ctx, opt_, req, sink);
  if (res && ::fsync(fd.Get()) != 0) res = Fail(SysError("sync", part, errno));
  if (!fd.Close() && res) res = Fail(SysError("close", part, errno));
  if (res && ::rename(part.c_str(), dest_path.c_str()) != 0) res = Fail(SysError("rename", part, errno));
  if (!res) ::unlink(part.c_str());
  return res;
}

Result<Response> Client::DownloadTo(const Context& ctx, const std::string& url, int fd,
                                    std::function<void(int64_t, int64_t)> progress) const {
  Request req;
  req.method = "GET";
  req.url = url;
  Sink sink;
  sink.fd = fd;
  sink.answer_status = true;
  sink.progress = &progress;
  return Perform(ctx, opt_, req, sink);
}

}  // namespace base::http
