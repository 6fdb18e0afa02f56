#pragma once
// Neutral HTTP request/response types (http.cpp), a client on libcurl
// (http_client.cpp) and a loopback server (http_server.cpp).
// Request/Response are shared with the desktop shell's web-view scheme
// handler.
//
// Every client call takes a Context and has one whole-request deadline (the
// options' time-out or the context's, whichever comes first). Tests reach
// TLS servers with certificates they made through the options' own trust
// roots.
//
// The server uses cpp-httplib only to parse and frame. Each connection has
// a thread, so a handler may wait for minutes without starving the others.
// A connection is closed when its request head is late, when it idles
// between requests too long, or when its answer stops moving because the
// client does not take it (ServerOptions); the one that has waited longest
// is closed first when too many are open. A request body and a running
// handler have no deadline; a body is judged from its request's head (route,
// token, size) before any of it is read, and counted as it arrives. A
// kept-alive connection carries any number of requests. The listener binds
// without SO_REUSEPORT, so no other process of the user can share its port
// and take its connections.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base::http {

// Identities of client failures that callers tell apart (besides the
// context's ErrCanceled and ErrDeadlineExceeded).
inline const ErrorId ErrTimeout{"timed out"};
inline const ErrorId ErrBodyTooLarge{"response body too large"};

// Header names compare case-insensitively.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

struct Request {
  std::string method = "GET";
  std::string url;        // client: full URL; server: unused
  std::string path;       // server: decoded path, e.g. "/files/x.png"
  std::string raw_query;  // server: text after "?", undecoded
  std::map<std::string, std::string> query;  // server: decoded query (first value)
  Headers headers;
  std::string body;
  std::string remote_addr;  // server: "ip:port" of the peer ("[::1]:port" for IPv6)

  std::string Header(const std::string& name) const;  // first value or ""
};

// A server response body read piece by piece instead of held whole (a file
// streamed from its descriptor): `length` bytes, which `read` gives in
// order, up to n bytes at offset into buf, returning how many it gave; 0 or
// less cuts the answer short (the connection is closed). With `length`
// kUnknownLength the body is sent chunked as `read` produces it (an event
// stream): there 0 ends the body and less than 0 cuts it short, and `read`
// may wait for its next piece. The function owns whatever it reads from,
// may run on any of the server's threads, and is destroyed when the answer
// ends, whether it was sent whole or the client went away.
struct BodyStream {
  static constexpr uint64_t kUnknownLength = ~uint64_t{0};
  uint64_t length = 0;
  std::function<int64_t(uint64_t offset, char* buf, size_t n)> read;
};

struct Response {
  int status = 200;
  std::string reason;  // client: the status line's reason phrase, if any
  Headers headers;
  std::string body;
  // Server only: when set, the body is streamed from here and `body` is
  // ignored (HEAD sends the length and no body).
  std::optional<BodyStream> stream;
  std::string Header(const std::string& name) const;
  // Replaces every value of the header.
  void SetHeader(const std::string& name, std::string value);
  // A plain-text answer (an error's text for a page): the status, the text
  // and a line feed, never sniffed as anything else; drops a stream.
  void SetPlainText(int code, std::string_view text);
  // "404 Not Found": the code and the reason phrase (StatusText when the
  // peer sent none, as HTTP/2 does).
  std::string Status() const;
};

// 127.0.0.0/8, ::1 and localhost, given a host as an address writes it
// ("127.0.0.1:8080", "[::1]:1", "LOCALHOST"): a service on this computer.
bool IsLoopback(std::string_view host);

// Standard reason phrase of a status code ("Not Found"), "" when unknown.
std::string StatusText(int code);

// Fills path (percent-decoded as Go's url.PathUnescape), raw_query and
// query from a request target "/path?query", as the loopback server does;
// false on a malformed escape in the path. Shared with the web-view scheme.
bool ParseTarget(std::string_view target, Request& out);

// ---- client ----

struct MultipartPart {
  std::string name;
  std::string filename;     // empty for a plain field
  std::string content_type; // empty: none for a field, application/octet-stream for a file
  std::string data;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole request deadline, 0 = none
  std::string bearer_token;     // adds "Authorization: Bearer <token>"
  size_t max_body = 256u << 20; // a larger reply body fails the request
  int max_redirects = 10;
  // Only https, for the address asked and for every redirect.
  bool https_only = false;
  // A PEM file of the certificates to trust instead of the system's; empty:
  // the system's.
  std::string ca_file;
  // false: a redirect comes back as the Response it is (status 3xx with its
  // Location), for callers that check each hop themselves.
  bool follow_redirects = true;
};

// Failures are errors in Go's form, `Get "<url>": <reason>`; a reply with
// any status is a Response, not an error (Download excepted). The options'
// timeout, the body cap, and the context's cancellation and deadline carry
// ErrTimeout, ErrBodyTooLarge, ErrCanceled and ErrDeadlineExceeded. Nothing
// throws; a Client may be used from many threads.
class Client {
 public:
  explicit Client(ClientOptions opt = {}) : opt_(std::move(opt)) {}
  const ClientOptions& Options() const { return opt_; }
  // Only http and https URLs are accepted, also after redirects. The
  // Authorization header is not carried over to another host.
  Result<Response> Do(const Context& ctx, const Request& req) const;
  Result<Response> Get(const Context& ctx, const std::string& url) const;
  Result<Response> PostJSON(const Context& ctx, const std::string& url, const std::string& json_body) const;
  Result<Response> PostMultipart(const Context& ctx, const std::string& url,
                                 const std::vector<MultipartPart>& parts) const;
  // Streams the body into a file (written through a ".part" file, renamed
  // on success). progress(done, total) is called as bytes arrive; total is
  // -1 when unknown. Non-2xx is an error "GET <url>: <status text>". A
  // context that ends stops the transfer and leaves no file.
  Result<Response> Download(const Context& ctx, const std::string& url, const std::string& dest_path,
                            std::function<void(int64_t, int64_t)> progress = {}) const;
  // Streams the body of a 2xx reply into fd, an open file the caller owns,
  // from its current offset; progress as for Download. A reply with any
  // other status is answered as it came (status and headers) with nothing
  // written, so the caller can name it.
  Result<Response> DownloadTo(const Context& ctx, const std::string& url, int fd,
                              std::function<void(int64_t, int64_t)> progress = {}) const;

 private:
  ClientOptions opt_;
};

// ---- loopback server ----

// The handler runs on the connection's thread, concurrently with others.
// An exception it throws is answered with 500. For HEAD the handler sees
// method "HEAD"; whatever body it sets gives the Content-Length and is not
// sent. Range and Accept-Encoding are left to the handler (the server
// neither slices nor compresses bodies).
using Handler = std::function<void(const Request&, Response&)>;

// The most a request body may hold where the head check does not say
// otherwise: what the largest route of the product takes (the tool
// transport's messages).
inline constexpr size_t kMaxRequestBody = 4u << 20;

// The most a request's head (request line and headers) may hold: a longer
// one ends its connection, so that a head that never ends is not gathered
// in memory for as long as its time limit allows.
inline constexpr size_t kMaxRequestHead = 1u << 20;

// What the server makes of a request from its head alone, before any of its
// body is read.
struct HeadVerdict {
  // Set: sent at once instead of the handler's answer; the body is never
  // read and the connection is closed after it.
  std::optional<Response> refusal;
  // The most body bytes the request's route takes. A longer body is refused
  // with 413: at once when its length is declared, as the bytes arrive when
  // it is chunked.
  size_t max_body = kMaxRequestBody;
};
// Judges a request whose body has not been read (`body` is empty).
using HeadCheck = std::function<HeadVerdict(const Request& head)>;

// The server's defences against clients that hold connections without
// finishing requests (on purpose or not).
struct ServerOptions {
  // A request's head (request line and headers) must be complete within
  // this time, however slowly it trickles: counted from the connection's
  // arrival for its first request (a connection that sends nothing is
  // closed then), from the first byte for a later one. A head that misses
  // it is answered 400 if its request line came, and the connection closed.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // A kept-alive connection whose next request has not begun this long
  // after the last answer ended is closed. Answers state it in whole
  // seconds ("Keep-Alive: timeout=30"), so a client that reads it drops the
  // connection first instead of sending into the close.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  // At most this many connections are open. A newcomer beyond it closes the
  // connection that has waited longest for its next request (a slow or idle
  // one); a connection whose handler runs is never closed this way. At most
  // twice this many connections are served at once, a thread each; more
  // wait for a thread.
  size_t max_connections = 256;
  // A write of an answer that makes no progress for this long (the client
  // has stopped reading) ends the connection with a reset, dropping what
  // the client did not take. Each write that moves starts the wait again,
  // so a slow reader and an event stream whose client takes its pings are
  // never cut off.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // Answer only requests whose Host is "127.0.0.1:<port>" or
  // "localhost:<port>" of this server (421 otherwise): a web page of some
  // other site whose name was rebound to 127.0.0.1 sends its own name.
  bool loopback_host_only = false;
  // Judges each request from its head, after the Host check. Without one,
  // every route takes bodies up to kMaxRequestBody. Either way a POST, PUT
  // or PATCH must state its length or be chunked (411 otherwise), and a
  // refused request whose body would follow closes its connection rather
  // than reading the body.
  HeadCheck check_head;
};

// Requests that arrive pipelined on one connection are answered in order.
class Server {
 public:
  explicit Server(ServerOptions opt = {});
  ~Server();  // Shutdown
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Serves every request with one handler. Binds 127.0.0.1 (port 0 = any
  // free port) and serves on its own thread until Shutdown; returns the
  // bound port. A Server starts once.
  Result<int> Start(Handler handler, int port = 0, const std::string& host = "127.0.0.1");
  int Port() const;
  // Stops accepting, closes idle connections, lets running requests finish
  // (up to grace; then their connections are shut), joins. Returns once
  // every handler has returned. Idempotent. Called from inside a handler it
  // only stops accepting; a later Shutdown or the destructor joins.
  void Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::http
