// The account client's one way out to the network.
#include "base/url.h"
#include "cloud/client.h"
#include "cloud/wire.h"

namespace cloud {

namespace http = base::http;

namespace {

// The client's failure texts quote the whole address, query included; a
// redirect's address may show up too. Only their hosts remain.
base::Error HostsOnly(const base::Error& e) {
  base::Error out(base::HostsOnly(e.Text()));
  if (e.Id() != nullptr) out.WithId(*e.Id());
  return out;
}

}  // namespace

base::Result<void> Client::CheckBase() const {
  auto a = base::ParseAddress(opt_.base);
  if (!a || a->host.empty() || (a->scheme != "https" && a->scheme != "http")) {
    return base::Fail(std::string("the account service address is not an http or https address"));
  }
  // Bearer and refresh tokens never cross the network in the clear; plain
  // http is only for a service on this computer (tests, development).
  if (a->scheme == "http" && !base::http::IsLoopback(a->host)) {
    return base::Fail(base::Errorf("the account service address must use https, not http://{}", a->host));
  }
  return {};
}

base::Result<http::Response> Client::Send(const base::Context& ctx, http::Request req, std::chrono::milliseconds limit,
                                          bool follow_redirects) {
  if (auto e = ctx.Err(); !e) return base::Fail(e.error());
  if (auto b = CheckBase(); !b) return base::Fail(b.error());
  http::ClientOptions o;
  o.timeout = limit;
  o.max_redirects = follow_redirects ? 10 : 0;
  auto resp = http::Client(o).Do(ctx, req);
  if (auto e = ctx.Err(); !e) return base::Fail(e.error());
  if (!resp) return base::Fail(HostsOnly(resp.error()));
  return resp;
}

}  // namespace cloud
