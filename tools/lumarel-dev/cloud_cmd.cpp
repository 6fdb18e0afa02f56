// lumarel-dev account: the account service client against LUMAREL_API (or
// --api URL), with the tokens in the system keychain.
#include <cstdio>
#include <optional>

#include "base/files.h"
#include "cloud/client.h"
#include "dev.h"
#include "secure/keychain.h"

namespace {

// "[--api URL] ARGS...": a client and the positional arguments, or nullopt
// after printing the usage.
struct Call {
  std::unique_ptr<cloud::Client> client;
  std::vector<std::string> args;
};

std::optional<Call> Open(const dev::Args& a, size_t nargs, cloud::BrowserOpener open = {}) {
  auto f = dev::ParseFlags(a.rest);
  if (!f || f->positional.size() != nargs) return std::nullopt;
  std::string base = f->Has("api") ? f->Get("api") : cloud::BaseFromEnv();
  return Call{cloud::New(base, secure::New(), std::move(open)), f->positional};
}

// Sign-in: the address goes to standard output instead of a browser; the
// command waits (up to 5 minutes, as the application does) for the
// browser to come back to the callback.
int SignIn(const dev::Args& a) {
  auto c = Open(a, 0, [](const std::string& url) -> base::Result<void> {
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    return {};
  });
  if (!c) return dev::Usage(a);
  auto ctx = base::Context::WithTimeout(base::Context(), std::chrono::minutes(5));
  auto account = c->client->SignIn(ctx);
  if (!account) return dev::Fail(account.error());
  return dev::PrintJSON(cloud::ToJSON(*account));
}

int Me(const dev::Args& a) {
  auto c = Open(a, 0);
  if (!c) return dev::Usage(a);
  auto account = c->client->Me(base::Context());
  if (!account) return dev::Fail(account.error());
  return dev::PrintJSON(cloud::ToJSON(*account));
}

int SignOut(const dev::Args& a) {
  auto c = Open(a, 0);
  if (!c) return dev::Usage(a);
  if (auto r = c->client->SignOut(); !r) return dev::Fail(r.error());
  return 0;
}

int Cutout(const dev::Args& a) {
  auto c = Open(a, 1);
  if (!c) return dev::Usage(a);
  const std::string& path = c->args[0];
  auto image = base::ReadFileCapped(path, 64u << 20);
  if (!image) return dev::Fail(image.error());
  std::string name = path.substr(path.find_last_of('/') + 1);
  auto r = c->client->Cutout(base::Context(), name, *image);
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(cloud::ToJSON(*r));
}

LUMAREL_DEV_COMMAND("account", "signin", "[--api URL]   (prints the sign-in address, waits for the browser)", SignIn);
LUMAREL_DEV_COMMAND("account", "me", "[--api URL]", Me);
LUMAREL_DEV_COMMAND("account", "signout", "[--api URL]", SignOut);
LUMAREL_DEV_COMMAND("account", "cutout", "[--api URL] FILE", Cutout);

}  // namespace
