// lumarel-dev woff2: unpack a WOFF2 font.
#include "base/files.h"
#include "dev.h"
#include "woff2/woff2.h"

namespace {

// Reads a WOFF2 font, converts it in memory and writes the result, stopping at the first step that
// fails, so the output path is not written unless the conversion succeeded. The cap passed for the
// input is 256 * 1,048,576 = 268,435,456 bytes.
int ttf(const dev::Call& c) {
  auto in = base::ReadFileCapped(c.Text("IN"), 256ull << 20);
  if (!in) return dev::Fail(in.error());
  auto out = woff2::ToTTF(*in);
  if (!out) return dev::Fail(out.error());
  if (auto w = base::WriteFileAtomic(c.Text("OUT"), *out); !w) return dev::Fail(w.error());
  return 0;
}

LUMAREL_DEV_COMMAND({.area = "woff2",
                     .name = "ttf",
                     .args = {{.name = "IN", .help = "a WOFF2 font"}, {.name = "OUT", .help = "the TrueType font to write"}},
                     .help = "Unpacks a WOFF2 font to TrueType.",
                     .run = ttf});

}  // namespace
