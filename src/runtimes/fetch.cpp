// Every request of the runtimes goes through this file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "runtimes/internal.h"

namespace runtimes {

namespace {

// Archives are streamed to disk; this only stops a runaway body.
constexpr size_t kMaxArchive = size_t{4} << 30;
constexpr int64_t kMiB = int64_t{1} << 20;

// An address without "://" yields an empty scheme, which matches neither "https" nor "http", so a
// strict fetch turns it down.
std::string schemeOf(std::string_view url) {
  size_t colon = url.find("://");
  return colon == std::string_view::npos ? std::string() : base::ToLowerASCII(url.substr(0, colon));
}

bool loopbackHost(std::string_view host_port) {
  std::string_view host = host_port;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string h = base::ToLowerASCII(host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

// A host name or address with an optional port, nothing else: no user
// part ("127.0.0.1:80@elsewhere" goes elsewhere) and no escapes.
bool plainAuthority(std::string_view host_port) {
  if (host_port.empty()) return false;
  for (char c : host_port) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Runs before anything is sent. Lenient fetches pass with any address; strict ones need a plain
// host with https, or http to loopback. The host comes from hostOf, which keeps a user part or a
// query such as "example.org?x", so plainAuthority sees those characters and rejects them.
base::Result<void> checkRules(const std::string& url, FetchRules rules) {
  if (!rules.strict) return {};
  const std::string scheme = schemeOf(url), host = hostOf(url);
  if (plainAuthority(host) && (scheme == "https" || (scheme == "http" && loopbackHost(host)))) return {};
  return base::Fail(base::Errorf("{} is not a plain https address", base::Quote(url)));
}

// Builds a client per request from a copy of rt.HTTP's options, so its timeout carries over while
// the body limit fits the kind of request. rt.HTTP itself stays unchanged.
base::http::Client clientFor(const Runtimes& rt, size_t max_body, FetchRules rules) {
  base::http::ClientOptions opt = rt.HTTP.Options();
  opt.max_body = max_body;
  if (rules.strict) opt.max_redirects = 0;
  return base::http::Client(opt);
}

base::Error unreachable(const std::string& url, const base::Error& cause) {
  return base::Wrapf(cause, "could not reach " + hostOf(url));
}

base::Error refused(const std::string& url, const base::http::Response& resp) {
  return base::Errorf("{} answered {}", hostOf(url), resp.Status());
}

// Ten digits keep downloads that share one Dir from taking the same file name.
std::string randomDigits() {
  std::string bytes = base::RandomBytes(10);
  std::string out;
  for (unsigned char c : bytes) out.push_back(static_cast<char>('0' + c % 10));
  return out;
}

// Hashes in blocks of 256 KiB, so memory use does not grow with the archive. O_NOFOLLOW makes the
// open fail if the path itself is a symbolic link.
base::Result<std::string> sha256File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Fail(base::SysError("open", path, errno));
  base::Sha256Stream sha;
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t r = base::RetryEintr([&] { return ::read(fd, buf.data(), buf.size()); });
    if (r < 0) {
      // close may overwrite errno, so the read's error is kept first.
      int e = errno;
      ::close(fd);
      return base::Fail(base::SysError("read", path, e));
    }
    if (r == 0) break;
    sha.Update(std::string_view(buf.data(), static_cast<size_t>(r)));
  }
  ::close(fd);
  return base::Hex(sha.Final());
}

}  // namespace

// Without a slash after the host, find gives npos and the whole remainder is returned.
std::string hostOf(std::string_view url) {
  if (url.starts_with("https://")) url.remove_prefix(8);
  if (url.starts_with("http://")) url.remove_prefix(7);
  return std::string(url.substr(0, url.find('/')));
}

// Prints once at least 1 MiB has come in since the last line, then counts anew from the present
// position, not from a round MiB. One chunk of 3 MiB therefore gives a single line. The shifts
// round down: 3.5 MiB shows as 3 MB.
void counter::Write(int64_t len) {
  n += len;
  if (progress == nullptr || n - last < kMiB) return;
  last = n;
  if (total > 0) {
    report(*progress, fmt::format("Downloading {}, {} of {} MB", label, n >> 20, total >> 20));
  } else {
    report(*progress, fmt::format("Downloading {}, {} MB", label, n >> 20));
  }
}

base::Result<std::string> get(const Runtimes& rt, const Context& ctx, const std::string& url, FetchRules rules) {
  if (auto r = checkRules(url, rules); !r) return base::Fail(r.error());
  // A context that has already ended stops here, before any request goes out.
  if (auto e = ctx.Err(); !e) return base::Fail(unreachable(url, e.error()));
  auto resp = clientFor(rt, kMaxDocument, rules).Get(ctx, url);
  if (!resp) {
    // A body past the limit is no transport failure: pass the cap's error on.
    if (base::Is(resp.error(), base::http::ErrBodyTooLarge)) return base::Fail(resp.error());
    return base::Fail(unreachable(url, resp.error()));
  }
  if (resp->status != 200) return base::Fail(refused(url, *resp));
  return std::move(resp->body);
}

base::Result<base::Json> getJSON(const Runtimes& rt, const Context& ctx, const std::string& url, FetchRules rules) {
  auto body = get(rt, ctx, url, rules);
  if (!body) return base::Fail(body.error());
  return base::ParseJSON(*body);
}

base::Result<Downloaded> download(const Runtimes& rt, const Context& ctx, const std::string& url,
                                  const std::string& sum, const std::string& label, const Progress& progress,
                                  FetchRules rules) {
  if (auto r = checkRules(url, rules); !r) return base::Fail(r.error());
  if (auto e = ctx.Err(); !e) return base::Fail(unreachable(url, e.error()));
  if (auto r = base::MkdirAll(rt.Dir); !r) return base::Fail(r.error());
  // The folder is made only after the address and the context have passed, so a refused call
  // creates nothing on disk.
  const std::string path = base::JoinPath(rt.Dir, "download-" + randomDigits());

  counter meter;
  meter.label = label;
  meter.progress = &progress;
  auto client = clientFor(rt, kMaxArchive, rules);
  auto resp = client.Download(ctx, url, path, [&](int64_t done, int64_t total) {
    // The client reports the bytes so far, but Write takes an increment. Subtracting meter.n
    // converts one to the other and leaves meter.n equal to done, which the error path below
    // relies on. total is set first so that the line can show it.
    meter.total = total;
    meter.Write(done - meter.n);
  });
  if (!resp) {
    // The client keeps no file of a failed download.
    if (meter.n > 0) return base::Fail(base::Wrapf(resp.error(), "the download of " + label + " broke off"));
    // Nothing arrived: either the host could not be reached or it refused.
    // The client does not report the status of a refused download, so ask
    // for it once more without a body.
    if (!base::Is(resp.error(), base::ErrCanceled) && !base::Is(resp.error(), base::ErrDeadlineExceeded) &&
        !base::Is(resp.error(), base::http::ErrTimeout)) {
      // A cancelled or timed-out call skips this request. If HEAD fails too or answers 200, it
      // explains nothing, and the download's own error is reported.
      base::http::Request head;
      head.method = "HEAD";
      head.url = url;
      auto h = client.Do(ctx, head);
      if (h && h->status != 200) return base::Fail(refused(url, *h));
    }
    return base::Fail(unreachable(url, resp.error()));
  }
  // The digest is taken from the file on disk, so it covers what was stored and will be unpacked.
  auto digest = sha256File(path);
  if (!digest) {
    base::RemoveAll(path);
    return base::Fail(base::Wrapf(digest.error(), "the download of " + label + " broke off"));
  }
  // The computed digest is lower case, so the published one is lowered to match. Without a
  // published sum the digest is still returned to the caller.
  if (!sum.empty() && base::ToLowerASCII(sum) != *digest) {
    base::RemoveAll(path);
    return base::Fail(base::Errorf("{} did not match its published checksum, so it was not used", label));
  }
  return Downloaded{path, *digest};
}

}  // namespace runtimes
