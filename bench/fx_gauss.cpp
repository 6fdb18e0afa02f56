// Blurs a one-band double image in the vips file format (as written by
// `vips rawload ... --format double`), so the same file goes through our
// blur and `vips gaussblur` side by side:
//   fx_gauss IN.v OUT.raw SIGMA
// The pixels start 64 bytes into the file; the output is raw doubles.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/files.h"
#include "fx/pixels.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fx_gauss IN.v OUT.raw SIGMA\n");
    return 2;
  }
  auto data = base::ReadFile(argv[1]);
  if (!data || data->size() < 64) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  int32_t head[6];
  std::memcpy(head, data->data(), sizeof(head));  // magic, width, height, bands, bits, format (8: double)
  const int w = head[1], h = head[2];
  if (head[3] != 1 || head[5] != 8 || data->size() < 64 + size_t(w) * h * 8) {
    std::fprintf(stderr, "want a one-band double image\n");
    return 1;
  }
  double sigma = 0;
  std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), sigma);
  fx::plane p(w, h);
  std::memcpy(p.v.data(), data->data() + 64, p.v.size() * 8);
  data->clear();
  data->shrink_to_fit();
  fx::plane out = p.gauss(sigma);
  auto ok = base::WriteFile(argv[2], std::string_view(reinterpret_cast<const char*>(out.v.data()), out.v.size() * 8));
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().Text().c_str());
    return 1;
  }
  return 0;
}
