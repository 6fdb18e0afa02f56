// The account client's one way out to the network.
#include "base/gofmt.h"
#include "cloud/client.h"
#include "cloud/wire.h"

namespace cloud {

namespace http = base::http;

namespace {

// "GET" -> "Get", as the HTTP client names the operation in its errors.
std::string OpName(const std::string& method) {
  std::string out = method;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// The client's failure text is `Get "<full address>": <reason>`. The
// address may carry a query; the reason may quote a redirect's address.
base::Error HostOnly(const base::Error& e, const http::Request& req, const wire::Address& where) {
  const std::string prefix = OpName(req.method) + " " + base::Quote(req.url) + ": ";
  std::string reason = e.Text().starts_with(prefix) ? e.Text().substr(prefix.size()) : e.Text();
  base::Error out(fmt::format("{} {}: {}", OpName(req.method), base::Quote(where.scheme + "://" + where.host + where.path),
                              wire::WithoutQueries(reason)));
  if (e.Id() != nullptr) out.WithId(*e.Id());
  return out;
}

}  // namespace

base::Result<void> Client::CheckBase() const {
  auto a = wire::ParseAddress(opt_.base);
  if (!a || (a->scheme != "https" && a->scheme != "http")) {
    return base::Fail(std::string("the account service address is not an http or https address"));
  }
  // Bearer and refresh tokens never cross the network in the clear; plain
  // http is only for a service on this computer (tests, development).
  if (a->scheme == "http" && !wire::IsLoopback(*a)) {
    return base::Fail(base::Errorf("the account service address must use https, not http://{}", a->host));
  }
  return {};
}

base::Result<http::Response> Client::Send(const base::Context& ctx, http::Request req, std::chrono::milliseconds limit,
                                          bool follow_redirects) {
  if (auto e = ctx.Err(); !e) return base::Fail(e.error());
  if (auto b = CheckBase(); !b) return base::Fail(b.error());
  auto where = wire::ParseAddress(req.url);
  if (!where) return base::Fail(std::string("the account service address is not an http or https address"));
  http::ClientOptions o;
  o.timeout = limit;
  o.max_redirects = follow_redirects ? 10 : 0;
  auto resp = http::Client(o).Do(ctx, req);
  if (auto e = ctx.Err(); !e) return base::Fail(e.error());
  if (!resp) return base::Fail(HostOnly(resp.error(), req, *where));
  return resp;
}

}  // namespace cloud
