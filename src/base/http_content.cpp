/*
 * Settles a file request in one pass: dates first, then the byte range, and only then is a reader
 * built over the descriptor. Each early return in ServeContent leaves resp finished, with its
 * status set and no stream attached. Date parsing and formatting come from base/http_file.h, while
 * the range is parsed here. ReadAll sits on the other side of the same BodyStream contract,
 * calling read at growing offsets until the declared length is reached.
 */
#include "base/http_content.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/http_file.h"
#include "base/strings.h"

namespace base::http {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<uint64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12x" fails, as do a sign and a number too large for 64
  // bits.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Span {
  uint64_t start = 0, length = 0;
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n". nullopt: the header
// is malformed or asks for several ranges (the whole file is served);
// length 0: nothing of the file is asked for (416).
std::optional<Span> ParseRange(std::string_view header, uint64_t size) {
  if (!HasPrefix(header, "bytes=")) return std::nullopt;
  std::string_view spec = TrimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = TrimSpace(spec.substr(0, dash)), b = TrimSpace(spec.substr(dash + 1));
  if (a.empty()) {
    auto n = Digits(b);
    if (!n) return std::nullopt;
    // A suffix longer than the file means all of it, and the clamp keeps size - len from wrapping:
    // with size 1000, n=200 gives {800, 200} and n=5000 gives {0, 1000}.
    uint64_t len = std::min(*n, size);
    return Span{size - len, len};
  }
  auto first = Digits(a);
  if (!first) return std::nullopt;
  // Must come before size - 1 below: past this test size is at least 1, so the subtraction cannot
  // wrap.
  if (*first >= size) return Span{0, 0};
  uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = Digits(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, size - 1);
  }
  return Span{*first, last - *first + 1};
}

}  // namespace

std::optional<std::string> ReadAll(const BodyStream& stream) {
  // The full length is allocated up front, so the stream must declare a real length, not an
  // unknown one.
  std::string out(size_t(stream.length), '\0');
  uint64_t done = 0;
  while (done < stream.length) {
    int64_t got = stream.read(done, out.data() + done, size_t(stream.length - done));
    if (got <= 0) return std::nullopt;
    done += uint64_t(got);
  }
  return out;
}

void PlainText(Response& resp, int status, std::string text) {
  resp.status = status;
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  // The server sends a stream in preference to body, so one left set would hide this text.
  resp.stream.reset();
  resp.body = std::move(text) + "\n";
}

void ServeContent(const Request& req, Response& resp, std::shared_ptr<UniqueFd> fd, const struct stat& st) {
  const uint64_t size = uint64_t(st.st_size);
  // HTTP dates carry no fraction; comparing whole seconds lets a client send back our
  // Last-Modified and match it.
  const int64_t modified = int64_t(st.st_mtim.tv_sec);
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  resp.body.clear();
  resp.stream.reset();

  if (auto ius = ParseHTTPDate(req.Header("If-Unmodified-Since")); ius && modified > *ius) {
    resp.status = 412;
    return;
  }
  resp.SetHeader("Last-Modified", HTTPDate(modified));
  if (auto ims = ParseHTTPDate(req.Header("If-Modified-Since")); ims && get_or_head && modified <= *ims) {
    resp.status = 304;
    resp.headers.erase("Content-Type");
    return;
  }
  resp.SetHeader("Accept-Ranges", "bytes");

  std::optional<Span> span;
  std::string range = req.Header("Range");
  if (!range.empty() && get_or_head) {
    std::string if_range = req.Header("If-Range");
    auto ir = ParseHTTPDate(if_range);
    // If-Range needs the exact time, not merely a later one. A value that is not a date, such as
    // an entity tag, leaves span empty and the whole file is sent.
    if (if_range.empty() || (ir && modified == *ir)) span = ParseRange(range, size);
  }
  if (span && span->length == 0) {
    resp.SetHeader("Content-Range", fmt::format("bytes */{}", size));
    return PlainText(resp, 416, "invalid range: failed to overlap");
  }

  Span part = span.value_or(Span{0, size});
  resp.status = span ? 206 : 200;
  if (span) {
    resp.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", part.start, part.start + part.length - 1, size));
  }
  if (req.method == "HEAD") {
    // With body empty and no stream, the server passes this length on for a HEAD answer.
    resp.SetHeader("Content-Length", Itoa(int64_t(part.length)));
    return;
  }
  if (part.length == 0) return;
  // Offsets are relative to the part: with start 100, offset 50 reads at byte 150. The lambda
  // shares ownership of the descriptor, and pread leaves its file position alone.
  resp.stream = BodyStream{part.length, [fd = std::move(fd), start = part.start](uint64_t offset, char* buf, size_t n) {
                             for (;;) {
                               ssize_t got = ::pread(fd->Get(), buf, n, off_t(start + offset));
                               if (got < 0 && errno == EINTR) continue;
                               // A file cut short meanwhile ends the answer.
                               return int64_t(got);
                             }
                           }};
}

}  // namespace base::http
