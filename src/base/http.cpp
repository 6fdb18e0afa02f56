#include "base/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/gofmt.h"
#include "base/time.h"

namespace base::http {

namespace {

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string FirstHeader(const Headers& h, const std::string& name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

// RFC 7230 token characters, for methods and header names.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

bool ValidHeaderValue(const std::string& v) {
  for (unsigned char c : v) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as Go's url.PathUnescape (plus_is_space false) or
// url.QueryUnescape (true). nullopt on a malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexVal(s[i + 1]);
      int lo = HexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Go's url.ParseQuery keeping the first value of each key; malformed pairs
// (bad escapes, semicolons) are dropped as r.URL.Query() drops them.
std::map<std::string, std::string> ParseQuery(std::string_view raw) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= raw.size()) {
    size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view pair = raw.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto dk = Unescape(k, true);
    auto dv = Unescape(v, true);
    if (!dk || !dv) continue;
    out.emplace(std::move(*dk), std::move(*dv));  // keeps the first value
  }
  return out;
}

}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = LowerASCII(a[i]);
    char y = LowerASCII(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

std::string Request::Header(const std::string& name) const { return FirstHeader(headers, name); }

std::string Response::Header(const std::string& name) const { return FirstHeader(headers, name); }

void Response::SetHeader(const std::string& name, std::string value) {
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

std::string Response::Status() const {
  std::string text = reason.empty() ? StatusText(status) : reason;
  std::string out = Itoa(status);
  if (!text.empty()) out += " " + text;
  return out;
}

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// ============================== client ==============================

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
  const std::function<void(int64_t, int64_t)>* progress = nullptr;
  const std::vector<MultipartPart>* parts = nullptr;
};

Result<Response> Perform(const Context& ctx, const ClientOptions& opt, const Request& req, const Sink& sink) {
  const std::string op = OpName(req.method);
  auto fail = [&](std::string reason) {
    return Error(fmt::format("{} {}: {}", op, Quote(req.url), reason));
  };
  if (!IsToken(req.method)) {
    return Fail(Error(fmt::format("net/http: invalid method {}", Quote(req.method))));
  }
  for (unsigned char ch : req.url) {
    if (ch < 0x20 || ch == 0x7f) return Fail(fail("invalid control character in URL"));
  }
  auto scheme = URLScheme(req.url);
  if (!scheme) return Fail(fail(scheme.error().Text()));
  if (*scheme != "http" && *scheme != "https") {
    return Fail(fail(fmt::format("unsupported protocol scheme {}", Quote(*scheme))));
  }

  CurlGlobalInit();
  CurlHandle c;
  if (c.h == nullptr) return Fail(fail("cannot create a transfer"));
  CURL* h = c.h;

  bool has_auth = false, has_type = false, has_agent = false, has_encoding = false;
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return Fail(fail(fmt::format("net/http: invalid header field name {}", Quote(name))));
    if (!ValidHeaderValue(value)) {
      return Fail(fail(fmt::format("net/http: invalid header field value for {}", Quote(name))));
    }
    if (EqualFold(name, "Authorization")) has_auth = true;
    if (EqualFold(name, "Content-Type")) has_type = true;
    if (EqualFold(name, "User-Agent")) has_agent = true;
    if (EqualFold(name, "Accept-Encoding")) has_encoding = true;
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    c.headers = curl_slist_append(c.headers, line.c_str());
  }
  if (!has_auth && !opt.bearer_token.empty()) {
    if (!ValidHeaderValue(opt.bearer_token)) {
      return Fail(fail("net/http: invalid header field value for \"Authorization\""));
    }
    c.headers = curl_slist_append(c.headers, ("Authorization: Bearer " + opt.bearer_token).c_str());
  }
  if (!has_agent) c.headers = curl_slist_append(c.headers, "User-Agent: lumarel");
  // No "Expect: 100-continue" round trip before a large body.
  c.headers = curl_slist_append(c.headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, opt.max_redirects)));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The whole request must end by the options' time-out and by the
  // context's deadline, whichever comes first.
  std::chrono::milliseconds limit = opt.timeout;
  const SteadyTime deadline = ctx.Deadline();
  if (deadline != kNoDeadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    left = std::max(left, std::chrono::milliseconds(1));
    if (limit.count() <= 0 || left < limit) limit = left;
  }
  if (limit.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  std::string no_proxy = NoProxyList();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (opt.max_body < static_cast<size_t>(INT64_MAX)) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body));
  }
  // As Go's transport: ask for gzip and decode it, unless the caller chose
  // an encoding (then the bytes stay as sent). Downloads keep the bytes.
  const bool decode = sink.fd < 0 && !has_encoding;
  if (decode) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");

  if (sink.parts != nullptr) {
    c.mime = curl_mime_init(h);
    for (const auto& p : *sink.parts) {
      curl_mimepart* part = curl_mime_addpart(c.mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.filename.empty()) {
        curl_mime_filename(part, p.filename.c_str());
        curl_mime_type(part, p.content_type.empty() ? "application/octet-stream" : p.content_type.c_str());
      } else if (!p.content_type.empty()) {
        curl_mime_type(part, p.content_type.c_str());
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, c.mime);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.empty() ? "" : req.body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // curl would label a raw body as a form; send no type unless given.
    if (!has_type) c.headers = curl_slist_append(c.headers, "Content-Type:");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);

  Transfer t;
  t.h = h;
  t.cap = opt.max_body;
  t.ctx = &ctx;
  t.fd = sink.fd;
  t.to_file = sink.fd >= 0;
  t.progress = sink.progress;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // The progress callback is where a cancellation is noticed while idle.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  // A context that ends names its own reason: "context canceled" or
  // "context deadline exceeded".
  auto ended = [&]() -> std::optional<Error> {
    auto e = ctx.Err();
    if (e) return std::nullopt;
    return fail(e.error().Text()).WithId(*e.error().Id());
  };
  if (auto e = ended()) return Fail(*e);
  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  t.resp.status = static_cast<int>(code);

  if (t.canceled || rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) {
    if (auto e = ended()) return Fail(*e);
  }
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Fail(fail(fmt::format("response body too large (limit {} bytes)", opt.max_body)).WithId(ErrBodyTooLarge));
  }
  if (t.to_file && (t.bad_status || (rc == CURLE_OK && (code < 200 || code > 299)))) {
    // Go's form for a refused download: "GET <url>: 404 Not Found".
    return Fail(Error(fmt::format("{} {}: {}", req.method, req.url, t.resp.Status())));
  }
  if (t.write_errno != 0) return Fail(fail(SysError("write", "", t.write_errno).Text()));
  if (t.callback_failed) return Fail(fail("progress callback failed"));
  switch (rc) {
    case CURLE_OK: break;
    case CURLE_OPERATION_TIMEDOUT:
      return Fail(fail("timed out after " + FormatDuration(opt.timeout)).WithId(ErrTimeout));
    case CURLE_TOO_MANY_REDIRECTS:
      return Fail(fail(fmt::format("stopped after {} redirects", opt.max_redirects)));
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // The first address was checked above, so this is a redirect; curl
      // stops before the new response, so the headers are the redirect's.
      std::string where = t.resp.Header("Location");
      if (!where.empty()) {
        auto s = URLScheme(where);
        return Fail(fail(fmt::format("redirect to {} refused: unsupported protocol scheme {}", Quote(where),
                                     Quote(s ? *s : std::string()))));
      }
      return Fail(fail(errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc)));
    }
    default: return Fail(fail(errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc)));
  }
  if (decode && EqualFold(t.resp.Header("Content-Encoding"), "gzip")) {
    // The body is decoded: these described the encoded one.
    t.resp.headers.erase("Content-Encoding");
    t.resp.headers.erase("Content-Length");
  }
  return std::move(t.resp);
}

Result<Response> PerformSafe(const Context& ctx, const ClientOptions& opt, const Request& req, const Sink& sink) {
  try {
    return Perform(ctx, opt, req, sink);
  } catch (const std::exception& e) {
    return Fail(Error(fmt::format("{} {}: {}", OpName(req.method), Quote(req.url), e.what())));
  }
}

}  // namespace

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  return PerformSafe(ctx, opt_, req, Sink{});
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
  return PerformSafe(ctx, opt_, req, sink);
}

Result<Response> Client::Download(const Context& ctx, const std::string& url, const std::string& dest_path,
                                  std::function<void(int64_t, int64_t)> progress) const {
  Request req;
  req.method = "GET";
  req.url = url;
  const std::string part = dest_path + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(SysError("open", part, errno));
  Sink sink;
  sink.fd = fd;
  sink.progress = &progress;
  auto res = PerformSafe(ctx, opt_, req, sink);
  if (res && ::fsync(fd) != 0) res = Fail(SysError("sync", part, errno));
  if (::close(fd) != 0 && res) res = Fail(SysError("close", part, errno));
  if (res && ::rename(part.c_str(), dest_path.c_str()) != 0) res = Fail(SysError("rename", part, errno));
  if (!res) ::unlink(part.c_str());
  return res;
}

// ============================== server ==============================

namespace {

bool WaitFd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

int TimeoutMs(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

void SockAddrText(const sockaddr_storage& a, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    port = ntohs(in6->sin6_port);
  }
  ip = buf;
}

// One accepted connection, read through a small buffer (the library reads
// request lines a byte at a time).
class ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, int read_ms, int write_ms) : fd_(fd), read_ms_(read_ms), write_ms_(write_ms) {}

  bool is_readable() const override { return pos_ < len_ || WaitFd(fd_, POLLIN, read_ms_); }
  bool is_writable() const override { return WaitFd(fd_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < len_) {
      size_t n = std::min(size, len_ - pos_);
      std::memcpy(ptr, buf_ + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFd(fd_, POLLIN, read_ms_)) return -1;
    if (size >= sizeof buf_) return Recv(ptr, size);
    ssize_t r = Recv(buf_, sizeof buf_);
    if (r <= 0) return r;
    len_ = static_cast<size_t>(r);
    pos_ = 0;
    return read(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t r = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) SockAddrText(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) SockAddrText(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t Recv(char* p, size_t n) {
    for (;;) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

  int fd_;
  int read_ms_, write_ms_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// Connections get a thread each (reused when idle): a handler may wait for
// minutes (a question to the person), which would starve a fixed pool.
class ConnQueue : public httplib::TaskQueue {
 public:
  explicit ConnQueue(size_t max_threads) : max_(max_threads) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_) {
      try {
        threads_.emplace_back([this] { Work(); });
        return;
      } catch (...) {
        if (threads_.empty()) {
          // No worker at all: serve this one on the accepting thread.
          auto job = std::move(jobs_.back());
          jobs_.pop_back();
          lock.unlock();
          Run(job);
          return;
        }
      }
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  static void Run(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
    }
  }

  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        --idle_;
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Run(fn);
    }
  }

  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

// Connection bookkeeping shared by the listener and Shutdown.
struct ConnState {
  std::mutex mu;
  std::condition_variable cv;
  std::set<int> active;
  std::atomic<bool> stopping{false};
  int wake_fd = -1;  // eventfd, readable once stopping
};

class LoopbackServer : public httplib::Server {
 public:
  explicit LoopbackServer(ConnState* st) : st_(st) {}

  // The library listens with a backlog of 5: a burst of connections (a
  // browser opening a page) would see SYNs dropped and retried a second
  // later. listen() again raises it.
  void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // Replaces the library's connection loop so that Shutdown can end idle
  // keep-alive waits at once and shut connections after the grace period.
  bool process_and_close_socket(socket_t sock) override {
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    {
      std::lock_guard lock(st_->mu);
      st_->active.insert(sock);
    }
    try {
      ConnStream strm(sock, TimeoutMs(read_timeout_sec_, read_timeout_usec_),
                      TimeoutMs(write_timeout_sec_, write_timeout_usec_));
      size_t count = keep_alive_max_count_;
      while (count > 0 && WaitRequest(sock)) {
        bool closed = false;
        bool close_connection = count == 1 || st_->stopping.load();
        if (!process_request(strm, close_connection, closed, nullptr) || closed) break;
        --count;
      }
    } catch (...) {
    }
    {
      std::lock_guard lock(st_->mu);
      st_->active.erase(sock);
    }
    st_->cv.notify_all();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  // True when a request is waiting to be read. While stopping, only data
  // already sent is served; an idle connection is dropped.
  bool WaitRequest(int sock) {
    if (st_->stopping.load()) return WaitFd(sock, POLLIN, 0);
    pollfd p[2] = {{sock, POLLIN, 0}, {st_->wake_fd, POLLIN, 0}};
    int timeout = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    for (;;) {
      int r = ::poll(p, 2, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (p[0].revents != 0) return true;
      return WaitFd(sock, POLLIN, 0);
    }
  }

  ConnState* st_;
};

std::string HostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + Itoa(port);
  return host + ":" + Itoa(port);
}

Request ToRequest(const httplib::Request& in, bool& bad) {
  Request r;
  r.method = in.method;
  std::string_view target = in.target;
  size_t q = target.find('?');
  auto path = Unescape(target.substr(0, q), false);
  bad = !path.has_value();
  if (path) r.path = std::move(*path);
  if (q != std::string_view::npos) {
    r.raw_query = std::string(target.substr(q + 1));
    r.query = ParseQuery(r.raw_query);
  }
  for (const auto& [name, value] : in.headers) {
    // The library files the peer's addresses as headers; they are not.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    r.headers.emplace(name, value);
  }
  r.body = in.body;
  r.remote_addr = HostPort(in.remote_addr, in.remote_port);
  return r;
}

void Answer(const Request& req, Response&& out, httplib::Response& res) {
  int status = out.status;
  if (status < 100 || status > 999) status = 500;
  res.status = status;
  bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304;
  for (const auto& [name, value] : out.headers) {
    // Framing is the library's; a handler's own length counts only for a
    // HEAD answer without a body.
    if (EqualFold(name, "Content-Length")) {
      if (req.method != "HEAD" || !out.body.empty()) continue;
    } else if (EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Connection") ||
               EqualFold(name, "Keep-Alive")) {
      continue;
    }
    if (!IsToken(name)) continue;
    res.set_header(name, value);  // drops values with CR or LF
  }
  if (!no_body) res.body = std::move(out.body);
}

// The server whose handler this thread is running, if any.
thread_local const void* tl_serving = nullptr;

struct Serving {
  const void* prev;
  explicit Serving(const void* s) : prev(tl_serving) { tl_serving = s; }
  ~Serving() { tl_serving = prev; }
};

}  // namespace

struct Server::Impl {
  ConnState state;
  std::unique_ptr<LoopbackServer> svr;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  Handler handler;
  int port = 0;
  bool started = false;
  bool shut = false;
  std::atomic<bool> accept_stopped{false};
  std::mutex life_mu;  // Start and Shutdown

  // Stops accepting and ends idle connections; safe from any thread, once.
  void StopAccepting() {
    if (accept_stopped.exchange(true)) return;
    state.stopping = true;
    uint64_t one = 1;
    (void)!::write(state.wake_fd, &one, sizeof one);
    svr->stop();
  }

  void Serve(const httplib::Request& in, httplib::Response& res) {
    bool bad = false;
    Request req = ToRequest(in, bad);
    // The handler owns ranges and encodings: keep the library from slicing
    // or compressing what it answers. The request object is the library's
    // own non-const one, handed to us as const.
    auto& mut = const_cast<httplib::Request&>(in);
    mut.ranges.clear();
    mut.headers.erase("Accept-Encoding");
    if (bad) {
      res.status = 400;
      res.set_header("Content-Type", "text/plain; charset=utf-8");
      res.body = "400 Bad Request: invalid URL escape";
      return;
    }
    Response out;
    try {
      Serving mark(this);
      handler(req, out);
    } catch (...) {
      out = Response{};
      out.status = 500;
      out.SetHeader("Content-Type", "text/plain; charset=utf-8");
      out.body = "Internal Server Error";
    }
    Answer(req, std::move(out), res);
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() { Shutdown(); }

int Server::Port() const { return impl_->port; }

Result<int> Server::Start(Handler handler, int port, const std::string& host) {
  Impl& m = *impl_;
  std::lock_guard life(m.life_mu);
  if (m.started) return Fail(std::string("http: server already started"));
  m.started = true;
  m.handler = std::move(handler);
  m.state.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.state.wake_fd < 0) return Fail(SysError("eventfd", "", errno));
  auto give_up = [&m] {
    m.svr.reset();
    ::close(m.state.wake_fd);
    m.state.wake_fd = -1;
  };

  m.svr = std::make_unique<LoopbackServer>(&m.state);
  auto& svr = *m.svr;
  svr.new_task_queue = [] { return new ConnQueue(512); };
  svr.set_payload_max_length(kMaxRequestBody);
  // The library's default adds SO_REUSEPORT, which lets a second listener
  // (any process of this user) share the port and take its connections.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.body = "Internal Server Error";
  });
  const std::string all = "[\\s\\S]*";
  auto route = [&m](const httplib::Request& in, httplib::Response& res) { m.Serve(in, res); };
  svr.Get(all, route);
  svr.Post(all, route);
  svr.Put(all, route);
  svr.Patch(all, route);
  svr.Delete(all, route);
  svr.Options(all, route);

  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = svr.bind_to_any_port(host);
  } else if (svr.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) {
    int e = errno;
    give_up();
    std::string where = HostPort(host, port);
    if (e != 0) return Fail(SysError("listen tcp", where, e));
    return Fail(Errorf("listen tcp {}: cannot bind", where));
  }
  m.port = bound;
  svr.RaiseBacklog();
  try {
    m.listener = std::thread([&m] {
      try {
        m.svr->listen_after_bind();
      } catch (...) {
      }
      m.listener_done = true;
    });
  } catch (const std::exception& e) {
    give_up();
    return Fail(Errorf("http: cannot start the server thread: {}", e.what()));
  }
  // Stop only works once the accept loop runs.
  while (!m.svr->is_running() && !m.listener_done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return bound;
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  Impl& m = *impl_;
  if (tl_serving == &m) {
    // Called from our own handler (a one-shot callback closing itself):
    // joining here would wait for this very thread. Stop accepting; the
    // owner's Shutdown or the destructor joins.
    m.StopAccepting();
    return;
  }
  std::lock_guard life(m.life_mu);
  if (m.shut || !m.svr) return;
  m.shut = true;
  ConnState& st = m.state;
  m.StopAccepting();
  {
    std::unique_lock lock(st.mu);
    auto until = std::chrono::steady_clock::now() + std::max(grace, std::chrono::milliseconds(0));
    if (!st.cv.wait_until(lock, until, [&] { return st.active.empty(); })) {
      for (int fd : st.active) ::shutdown(fd, SHUT_RDWR);
    }
  }
  if (m.listener.joinable()) m.listener.join();
  m.svr.reset();
  ::close(st.wake_fd);
  st.wake_fd = -1;
}

}  // namespace base::http
