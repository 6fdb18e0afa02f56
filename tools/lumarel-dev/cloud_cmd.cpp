// lumarel-dev account: the account service client against LUMAREL_API (or
// --api URL), with the tokens in the system keychain.
#include <cstdio>

#include "base/files.h"
#include "cloud/client.h"
#include "dev.h"
#include "secure/keychain.h"

namespace {

// Runs the account client from the shell: sign in, show the account, sign out, and send a photo
// for background removal. Every command builds a fresh client here from --api or the environment,
// with secure::New as its token store, makes one call and prints the result as JSON, except for
// sign-out, which is silent on success. Only sign-in passes a browser opener; the others leave it
// empty.
std::unique_ptr<cloud::Client> Open(const dev::Call& c, cloud::BrowserOpener open = {}) {
  std::string base = c.Has("--api") ? c.Text("--api") : cloud::BaseFromEnv();
  return cloud::New(base, secure::New(), std::move(open));
}

// The address goes to standard output instead of a browser; the command
// waits (up to 5 minutes, as the application does) for the browser to come
// back to the callback.
int SignIn(const dev::Call& c) {
  auto client = Open(c, [](const std::string& url) -> base::Result<void> {
    std::printf("%s\n", url.c_str());
    // Standard output is fully buffered when it is a pipe, so without the flush a script would not
    // see the address while SignIn waits for the browser.
    std::fflush(stdout);
    return {};
  });
  auto account = client->SignIn(base::Context::WithTimeout(base::Context(), std::chrono::minutes(5)));
  if (!account) return dev::Fail(account.error());
  return dev::PrintJSON(cloud::ToJSON(*account));
}

// The client is a temporary that is destroyed at the end of this statement; only the returned
// result is used afterwards.
int Me(const dev::Call& c) {
  auto account = Open(c)->Me(base::Context());
  if (!account) return dev::Fail(account.error());
  return dev::PrintJSON(cloud::ToJSON(*account));
}

int SignOut(const dev::Call& c) {
  if (auto r = Open(c)->SignOut(); !r) return dev::Fail(r.error());
  return 0;
}

// Reads the photo into memory, then sends the bytes with the file's bare name. A file that cannot
// be read, or is over the cap, fails before a client is made.
int Cutout(const dev::Call& c) {
  const std::string& path = c.Text("FILE");
  // The cap is 64 MiB, 67108864 bytes.
  auto image = base::ReadFileCapped(path, 64u << 20);
  if (!image) return dev::Fail(image.error());
  // Sends the part after the last slash, so local folders are not disclosed: pics/cat.jpg becomes
  // cat.jpg. Without a slash find_last_of returns npos, and adding 1 wraps to 0, which keeps the
  // whole name.
  auto r = Open(c)->Cutout(base::Context(), path.substr(path.find_last_of('/') + 1), *image);
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(cloud::ToJSON(*r));
}

// Must stay above the registrations: static objects in one file are initialised from top to
// bottom, and the tables below copy this value.
const dev::Arg kApi{.name = "--api", .meta = "URL", .help = "the account service (default: LUMAREL_API or the built-in one)"};

}  // namespace

LUMAREL_DEV_COMMAND({.area = "account",
                     .name = "signin",
                     .args = {kApi},
                     .help = "Signs in through the browser: prints the address to open, waits for the callback, "
                             "keeps the tokens in the keychain and prints the account.",
                     .run = SignIn});
LUMAREL_DEV_COMMAND(
    {.area = "account", .name = "me", .args = {kApi}, .help = "Prints the signed-in account.", .run = Me});
LUMAREL_DEV_COMMAND({.area = "account",
                     .name = "signout",
                     .args = {kApi},
                     .help = "Revokes the refresh token and forgets the tokens.",
                     .run = SignOut});
// Positionals and the shared option mix freely in one table, since flags are matched by name and
// not by place.
LUMAREL_DEV_COMMAND({.area = "account",
                     .name = "cutout",
                     .args = {kApi, {.name = "FILE", .help = "the photo to send"}},
                     .help = "Sends a photo for background removal and prints the result.",
                     .run = Cutout});
