/*
 * Turns a request's conditional and range headers, with a file's size and time, into a status,
 * headers and a span, without touching the file itself. PrepareFileAnswer runs first; a span it
 * returns can go to FileBody to become the body, while nullopt means resp is already final.
 * HTTPDate and ParseHTTPDate convert between header text and the whole Unix seconds that the
 * comparisons use. Calls share no state beyond the constant name tables.
 */
#include "base/http_file.h"

#include <errno.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "base/strings.h"

namespace base::http {
namespace {

// Indexed directly by tm_wday (Sunday is 0) and tm_mon (January is 0), so the order matters; fixed
// English names keep dates independent of the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<uint64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects trailing characters and overflow alike, so callers see either the exact number or
  // nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n". nullopt: the header
// is malformed or asks for several ranges (the whole file is served);
// length 0: nothing of the file is asked for (416).
std::optional<FileSpan> ParseRange(std::string_view header, uint64_t size) {
  if (!HasPrefix(header, "bytes=")) return std::nullopt;
  std::string_view spec = TrimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = TrimSpace(spec.substr(0, dash)), b = TrimSpace(spec.substr(dash + 1));
  if (a.empty()) {
    auto n = Digits(b);
    if (!n) return std::nullopt;
    // For size 1000, "bytes=-300" gives {700, 300}. "bytes=-0", or any suffix of an empty file,
    // gives length 0 and so 416.
    uint64_t len = std::min(*n, size);
    return FileSpan{size - len, len};
  }
  auto first = Digits(a);
  if (!first) return std::nullopt;
  if (*first >= size) return FileSpan{0, 0};
  uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = Digits(b);
    if (!l || *l < *first) return std::nullopt;
    // An end past the file is cut to its last byte: "bytes=900-4999" of 1000 bytes gives last 999
    // and {900, 100}, since both ends are inclusive.
    last = std::min(*l, size - 1);
  }
  return FileSpan{*first, last - *first + 1};
}

}  // namespace

std::string HTTPDate(int64_t unix_seconds) {
  time_t t = time_t(unix_seconds);
  struct tm tm;
  // The reentrant form fills a local tm, so threads answering at once do not share a buffer.
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<int64_t> ParseHTTPDate(std::string_view s) {
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return std::nullopt;
  // The length check above must come first: it keeps these fixed offsets inside the text, where
  // substr would otherwise throw.
  auto num = [&](size_t at, size_t len) { return Digits(s.substr(at, len)); };
  auto day = num(5, 2), year = num(12, 4), hour = num(17, 2), min = num(20, 2), sec = num(23, 2);
  int month = -1;
  for (int i = 0; i < 12; i++)
    if (s.substr(8, 3) == kMonths[i]) month = i;
  if (!day || !year || !hour || !min || !sec || month < 0 || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':')
    return std::nullopt;
  struct tm tm = {};
  tm.tm_mday = int(*day), tm.tm_mon = month, tm.tm_year = int(*year) - 1900;
  tm.tm_hour = int(*hour), tm.tm_min = int(*min), tm.tm_sec = int(*sec);
  // timegm reads the fields as UTC, matching gmtime_r in HTTPDate; mktime would shift them by the
  // local zone.
  return int64_t(timegm(&tm));
}

std::optional<FileSpan> PrepareFileAnswer(const Request& req, Response& resp, uint64_t size, int64_t modified) {
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  // An empty or unreadable date parses to nullopt and the condition is skipped. This test applies
  // to every method, while the 304 below is for GET and HEAD.
  if (auto ius = ParseHTTPDate(req.Header("If-Unmodified-Since")); ius && modified > *ius) {
    resp.status = 412;
    resp.headers.erase("Content-Type");
    resp.body.clear();
    return std::nullopt;
  }
  resp.SetHeader("Last-Modified", HTTPDate(modified));
  if (auto ims = ParseHTTPDate(req.Header("If-Modified-Since")); ims && get_or_head && modified <= *ims) {
    resp.status = 304;
    resp.headers.erase("Content-Type");
    resp.body.clear();
    return std::nullopt;
  }
  resp.SetHeader("Accept-Ranges", "bytes");

  std::optional<FileSpan> span;
  std::string range = req.Header("Range");
  if (!range.empty() && get_or_head) {
    std::string if_range = req.Header("If-Range");
    auto ir = ParseHTTPDate(if_range);
    if (if_range.empty() || (ir && modified == *ir)) span = ParseRange(range, size);
  }
  // Returning here keeps a zero length away from the Content-Range below, where start + length - 1
  // would name a wrong last byte.
  if (span && span->length == 0) {
    resp.status = 416;
    resp.SetHeader("Content-Range", fmt::format("bytes */{}", size));
    resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
    resp.SetHeader("X-Content-Type-Options", "nosniff");
    resp.body = "invalid range: failed to overlap\n";
    return std::nullopt;
  }
  if (!span) {
    resp.status = 200;
    // An empty file requested without a range gets 200 and a span of length 0, so callers must
    // accept that.
    return FileSpan{0, size};
  }
  resp.status = 206;
  resp.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", span->start, span->start + span->length - 1, size));
  // HEAD gets a span too, as this function does not drop the body for it.
  return span;
}

BodyStream FileBody(std::shared_ptr<UniqueFd> fd, FileSpan span) {
  return BodyStream{span.length, [fd = std::move(fd), start = span.start](uint64_t off, char* buf, size_t n) -> int64_t {
                      for (;;) {
                        // Positional reads keep no cursor, so bodies sharing one descriptor do not
                        // disturb each other. With start 700, off 100 reads at byte 800.
                        ssize_t r = ::pread(fd->Get(), buf, n, static_cast<off_t>(start + off));
                        // A signal that interrupts the read is not a failure; other errors go back
                        // as a negative count.
                        if (r < 0 && errno == EINTR) continue;
                        return r;
                      }
                    }};
}

}  // namespace base::http
