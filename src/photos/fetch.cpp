#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/url.h"
#include "photos/internal.h"

namespace photos {
namespace {

// The client's failure text is `Get "<url>": <reason>`; the address there
// may carry a key in its query. Keep the reason, name the host, and keep
// the identity (time-out, cancellation) for callers.
base::Error TransportError(const base::Address& a, const std::string& url, const base::Error& err) {
  std::string text = err.Text();
  std::string prefix = "Get " + base::Quote(url) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  base::Error out(a.host + ": " + base::HostsOnly(text));
  if (err.Id() != nullptr) out.WithId(*err.Id());
  return out;
}

}  // namespace

base::Result<std::string> Fetch(const base::Context& ctx, const Settings& s, const std::string& url,
                                const Headers& headers, size_t limit) {
  auto a = base::ParseAddress(url);
  if (!a) return base::Fail("malformed address");
  if (a->scheme != "http" && a->scheme != "https") {
    return base::Fail("unsupported protocol scheme " + base::Quote(a->scheme));
  }
  if (a->host.empty()) return base::Fail("malformed address");
  base::http::ClientOptions opt = s.http;
  opt.max_body = limit;
  base::http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = headers;
  req.headers.erase("User-Agent");
  req.headers.emplace("User-Agent", "LumarelByOndrel/1 (+" + s.product_page + ")");
  auto resp = base::http::Client(opt).Do(ctx, req);
  if (!resp) {
    if (base::Is(resp.error(), base::http::ErrBodyTooLarge)) return base::Fail("the file is too large");
    return base::Fail(TransportError(*a, url, resp.error()));
  }
  if (resp->status != 200) return base::Fail(fmt::format("{} answered {}", a->host, resp->Status()));
  return std::move(resp->body);
}

base::Result<base::Json> GetJSON(const base::Context& ctx, const Settings& s, const std::string& url,
                                 const Headers& headers) {
  auto body = Fetch(ctx, s, url, headers, kMaxReply);
  if (!body) return base::Fail(body.error());
  // Ids and sizes are integers; reading them as such keeps large ids exact.
  return base::ParseJSON(*body, {.numbers_as_double = false});
}

}  // namespace photos
