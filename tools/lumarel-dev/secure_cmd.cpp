// lumarel-dev keychain: the items of the system keychain under the program's
// service ("--user NAME" files them as "NAME:<item>").
#include <cstdio>

#include "dev.h"
#include "secure/keychain.h"

namespace {

// Three handlers store, print and remove one keychain item. Each opens its own handle through the
// same helper, so --user picks the same item naming in all of them, and without it the user part
// passed on is empty. A failed keychain call is turned into dev::Fail and returned at once;
// otherwise the handler returns 0.
secure::Keychain Open(const dev::Call& c) {
  return secure::Keychain(secure::SecretService(), secure::kService, c.Has("--user") ? c.Text("--user") : "");
}

int Set(const dev::Call& c) {
  auto k = Open(c);
  if (auto r = k.Set(c.Text("ITEM"), c.Text("VALUE")); !r) return dev::Fail(r.error());
  return 0;
}

int Get(const dev::Call& c) {
  auto k = Open(c);
  auto v = k.Get(c.Text("ITEM"));
  if (!v) return dev::Fail(v.error());
  // Written by length, so a value holding a NUL byte comes out whole. The newline after it is not
  // part of the value: a 5-byte item prints 6 bytes.
  std::fwrite(v->data(), 1, v->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int Delete(const dev::Call& c) {
  auto k = Open(c);
  if (auto r = k.Delete(c.Text("ITEM")); !r) return dev::Fail(r.error());
  return 0;
}

// The names here must match the strings the handlers ask for through c.Has and c.Text.
const dev::Arg kUser{.name = "--user", .meta = "NAME", .help = "files the item as NAME:ITEM"};
const dev::Arg kItem{.name = "ITEM", .help = "the item's name: tokens, anthropic-api-key, openai-api-key, ..."};

}  // namespace

LUMAREL_DEV_COMMAND({.area = "keychain",
                     .name = "set",
                     .args = {kUser, kItem, {.name = "VALUE", .help = "the text to keep"}},
                     .help = "Stores an item in the system keychain, replacing its value.",
                     .run = Set});
LUMAREL_DEV_COMMAND({.area = "keychain",
                     .name = "get",
                     .args = {kUser, kItem},
                     .help = "Prints an item's value from the system keychain.",
                     .run = Get});
LUMAREL_DEV_COMMAND({.area = "keychain",
                     .name = "delete",
                     .args = {kUser, kItem},
                     .help = "Removes an item from the system keychain (a missing one counts as removed).",
                     .run = Delete});
