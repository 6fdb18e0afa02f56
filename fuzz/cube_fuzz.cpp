// .cube colour lookup tables from the project folder: read, then applied to
// a small picture holding every corner of the colour cube.
#include <cstdint>
#include <string_view>

#include "fx/treat.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto lut = fx::parseCube(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!lut) return 0;
  image::Image img(image::ColorModel::kNRGBA, 4, 3);
  for (int y = 0; y < img.Height(); ++y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < img.Width(); ++x, p += 4) {
      const int i = y * img.Width() + x;
      p[0] = (i & 1) ? 255 : 0, p[1] = (i & 2) ? 255 : 1, p[2] = (i & 4) ? 254 : 128, p[3] = 255;
    }
  }
  fx::applyLUT(img, *lut, 0.75);
  return 0;
}
