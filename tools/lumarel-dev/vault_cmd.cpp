// Area "vault": sealed project files.
#include <unistd.h>

#include <cstdio>

#include "base/strings.h"
#include "dev.h"
#include "vault/vault.h"

namespace {

vault::Names skipSet(const dev::Flags& f) {
  vault::Names names;
  if (!f.Has("skip")) return names;
  for (auto& n : base::Split(f.Get("skip"), ",")) {
    if (!n.empty()) names.insert(n);
  }
  return names;
}

int Seal(const dev::Args& a) {
  auto f = dev::ParseFlags(a.rest);
  if (!f) return dev::Fail(f.error());
  if (f->positional.size() != 2) return dev::Usage(a);
  if (auto r = vault::Seal(f->positional[0], f->positional[1], skipSet(*f)); !r) return dev::Fail(r.error());
  return 0;
}

int Unseal(const dev::Args& a) {
  auto f = dev::ParseFlags(a.rest);
  if (!f) return dev::Fail(f.error());
  if (f->positional.size() != 2) return dev::Usage(a);
  if (auto r = vault::Unseal(f->positional[0], f->positional[1], skipSet(*f)); !r)
    return dev::Fail(r.error());
  return 0;
}

int Read(const dev::Args& a) {
  if (a.rest.size() != 2) return dev::Usage(a);
  auto data = vault::ReadFile(a.rest[0], a.rest[1]);
  if (!data) return dev::Fail(data.error());
  std::fwrite(data->data(), 1, data->size(), stdout);
  return 0;
}

int Zip(const dev::Args& a) {
  if (a.rest.size() != 1) return dev::Usage(a);
  std::fflush(stdout);
  if (auto r = vault::WriteZip(a.rest[0], STDOUT_FILENO); !r) return dev::Fail(r.error());
  return 0;
}

}  // namespace

LUMAREL_DEV_COMMAND("vault", "seal", "[--skip NAME,NAME] DIR FILE", Seal);
LUMAREL_DEV_COMMAND("vault", "unseal", "[--skip NAME,NAME] FILE DIR", Unseal);
LUMAREL_DEV_COMMAND("vault", "read", "FILE NAME  (member bytes to stdout)", Read);
LUMAREL_DEV_COMMAND("vault", "zip", "FILE  (the decrypted ZIP archive to stdout)", Zip);
