#pragma once
// Photo-like content for benchmarks: smooth gradients, some edges and
// sensor-like noise, the same for every run.
#include <algorithm>
#include <cmath>
#include <random>

#include "image/image.h"

namespace bench {

inline image::Image SyntheticPhoto(int w, int h) {
  image::Image out(image::ColorModel::kNRGBA, w, h);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 3);
  for (int y = 0; y < h; y++) {
    uint8_t* p = out.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      float fx = float(x) / w, fy = float(y) / h;
      float base = 110 + 60 * std::sin(fx * 7 + fy * 3) + 40 * std::cos(fy * 11 - fx * 2);
      float edge = ((x / 500 + y / 400) % 3 == 0) ? 35.0f : 0.0f;
      for (int c = 0; c < 3; c++) {
        float v = base + edge * (c - 1) + 20 * std::sin(fx * (c + 2) * 5) + noise(rng);
        p[c] = uint8_t(std::clamp(v, 0.0f, 255.0f));
      }
      p[3] = 255;
    }
  }
  return out;
}

}  // namespace bench
