// lumarel-dev keychain: the items of the system keychain under the program's
// service ("--user NAME" files them as "NAME:<item>").
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dev.h"
#include "secure/keychain.h"

namespace {

// "[--user NAME] ARGS...": the keychain and the positional arguments, or
// nullopt after printing the usage.
struct Call {
  secure::Keychain keychain;
  std::vector<std::string> args;
};

std::optional<Call> Open(const dev::Args& a, size_t nargs) {
  auto f = dev::ParseFlags(a.rest);
  if (!f || f->positional.size() != nargs) return std::nullopt;
  return Call{secure::Keychain(secure::SecretService(), secure::kService, f->Get("user")), f->positional};
}

int Set(const dev::Args& a) {
  auto c = Open(a, 2);
  if (!c) return dev::Usage(a);
  if (auto r = c->keychain.Set(c->args[0], c->args[1]); !r) return dev::Fail(r.error());
  return 0;
}

int Get(const dev::Args& a) {
  auto c = Open(a, 1);
  if (!c) return dev::Usage(a);
  auto v = c->keychain.Get(c->args[0]);
  if (!v) return dev::Fail(v.error());
  std::fwrite(v->data(), 1, v->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int Delete(const dev::Args& a) {
  auto c = Open(a, 1);
  if (!c) return dev::Usage(a);
  if (auto r = c->keychain.Delete(c->args[0]); !r) return dev::Fail(r.error());
  return 0;
}

LUMAREL_DEV_COMMAND("keychain", "set", "[--user NAME] ITEM VALUE", Set);
LUMAREL_DEV_COMMAND("keychain", "get", "[--user NAME] ITEM", Get);
LUMAREL_DEV_COMMAND("keychain", "delete", "[--user NAME] ITEM", Delete);

}  // namespace
