// lumarel-dev woff2: unpack a WOFF2 font.
#include "base/files.h"
#include "dev.h"
#include "woff2/woff2.h"

namespace {

int ttf(const dev::Args& a) {
  if (a.rest.size() != 2) return dev::Usage(a);
  auto in = base::ReadFileCapped(a.rest[0], 256ull << 20);
  if (!in) return dev::Fail(in.error());
  auto out = woff2::ToTTF(*in);
  if (!out) return dev::Fail(out.error());
  if (auto w = base::WriteFileAtomic(a.rest[1], *out); !w) return dev::Fail(w.error());
  return 0;
}

LUMAREL_DEV_COMMAND("woff2", "ttf", "IN OUT", ttf);

}  // namespace
