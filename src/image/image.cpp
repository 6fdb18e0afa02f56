/*
 * Provides the storage and pixel conversions behind Image. Buffers come zeroed from
 * AllocatePixels, and Image relies on that instead of clearing them. Convert hands bands of rows
 * through ForRows and ParallelFor to the current pool, each band writing only its own rows.
 * ColorAt and Set do the same 16-bit arithmetic for single pixels, so both routes must change
 * together to keep agreeing.
 */
#include "image/image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "base/pool.h"
#include "image/internal.h"

namespace image {

namespace detail {

constexpr size_t kHugePage = size_t(2) << 20;
// AllocatePixels and FreePixels both choose heap or mapping by this limit, so a buffer must be
// freed with the size it was allocated with.
constexpr size_t kHugeFrom = size_t(4) << 20;

void* AllocatePixels(size_t n) {
  if (n < kHugeFrom) {
    void* p = ::operator new(n);
    std::memset(p, 0, n);
    return p;
  }
  // A fresh mapping (zeroed by the kernel), aligned to a huge page.
  size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
  // One extra huge page guarantees an aligned range wherever the mapping lands. For 5 MiB, rounded
  // is 6 and the mapping 8. If it starts at 3 MiB, the aligned part is 4 to 10, and 1 MiB is
  // unmapped at each end.
  void* m = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(m);
  uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(m, aligned - start);
  size_t tail = (start + rounded + kHugePage) - (aligned + rounded);
  if (tail) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);  // a hint; failure only costs speed
  return reinterpret_cast<void*>(aligned);
}

void FreePixels(void* p, size_t n) {
  if (n < kHugeFrom) {
    ::operator delete(p);
    return;
  }
  // After trimming, the mapping is exactly the rounded size, so it is computed again from n.
  munmap(p, (n + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace detail

Image::Image(ColorModel model, int width, int height) : model_(model) {
  // A side of zero or less leaves a 0x0 image without bytes that still carries its model.
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  // The cast comes first so that the product is computed in size_t and not in int.
  pix_.resize(static_cast<size_t>(width) * height * Channels());  // zeroed by the allocator
}

Color Image::ColorAt(int x, int y) const {
  const uint8_t* p = At(x, y);
  switch (model_) {
    case ColorModel::kGray:
      return {p[0], p[0], p[0], 255};
    case ColorModel::kNRGBA:
      return {p[0], p[1], p[2], p[3]};
    case ColorModel::kRGBA: {
      uint32_t a = p[3] * 0x101u;
      // Avoids dividing by zero below; a clear premultiplied pixel has no colour to recover.
      if (a == 0) return {0, 0, 0, 0};
      if (a == 0xffff) return {p[0], p[1], p[2], 255};
      // Relies on v <= a; a larger v would pass 0xffff and wrap in the cast. For v = 64 and a =
      // 128, 16448 * 65535 / 32896 = 32767, whose high byte is 127.
      auto un = [a](uint8_t v) { return uint8_t(((v * 0x101u) * 0xffff / a) >> 8); };
      return {un(p[0]), un(p[1]), un(p[2]), p[3]};
    }
  }
  return {};
}

void Image::Set(int x, int y, Color c) {
  uint8_t* p = At(x, y);
  switch (model_) {
    // Grey stores no alpha, so a translucent colour is darkened as if over black.
    case ColorModel::kGray: {
      uint32_t a = c.a * 0x101u;
      uint32_t r = detail::Premul16(c.r, a), g = detail::Premul16(c.g, a), b = detail::Premul16(c.b, a);
      // The weights sum to 65536, so white plus the rounding term still fits in 32 bits and gives
      // 255.
      p[0] = uint8_t((19595 * r + 38470 * g + 7471 * b + (1 << 15)) >> 24);
      return;
    }
    case ColorModel::kNRGBA:
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      return;
    case ColorModel::kRGBA: {
      uint32_t a = c.a * 0x101u;
      p[0] = uint8_t(detail::Premul16(c.r, a) >> 8);
      p[1] = uint8_t(detail::Premul16(c.g, a) >> 8);
      p[2] = uint8_t(detail::Premul16(c.b, a) >> 8);
      p[3] = c.a;
      return;
    }
  }
}

void ForRows(int height, const std::function<void(int, int)>& fn) { detail::ParallelFor(height, 8, fn); }

namespace detail {

// Calls fn on contiguous bands that cover each row once. There are at most 16 bands, and no more
// than height / grain. With enough cores, 100 rows at grain 8 give 12 bands: 0 to 8, 8 to 16, 16
// to 25 and so on.
void ParallelFor(int height, int grain, const std::function<void(int, int)>& fn) {
  if (height <= 0) return;
  // The bands follow the machine, not the pool, so that a pool of any size
  // (a test's one worker included) makes the same calls.
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  int bands = static_cast<int>(std::min<unsigned>(hw, 16));
  bands = std::min(bands, std::max(1, height / std::max(1, grain)));
  if (bands <= 1) {
    fn(0, height);
    return;
  }
  base::CurrentPool().For(bands, [&](int i) {
    // The product is taken in 64 bits because height * bands can exceed int. Each band's end is
    // the next one's start, so there are no gaps or overlaps.
    int y0 = static_cast<int>(int64_t(height) * i / bands);
    int y1 = static_cast<int>(int64_t(height) * (i + 1) / bands);
    fn(y0, y1);
  });
}

}  // namespace detail

Image Convert(const Image& src, ColorModel model) {
  if (src.Model() == model) return src;
  Image out(model, src.Width(), src.Height());
  int w = src.Width();
  ColorModel from = src.Model();
  ForRows(src.Height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      const uint8_t* s = src.Row(y);
      uint8_t* d = out.Row(y);
      for (int x = 0; x < w; x++) {
        // Equal models returned above, so the target has four channels here. At alpha 255 straight
        // and premultiplied bytes are the same, and one branch serves both.
        if (from == ColorModel::kGray) {
          uint8_t v = s[x];
          d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = v;
          d[4 * x + 3] = 255;
          continue;
        }
        const uint8_t* p = s + 4 * x;
        if (model == ColorModel::kGray) {
          uint32_t r, g, b;
          if (from == ColorModel::kNRGBA) {
            uint32_t a = p[3] * 0x101u;
            r = detail::Premul16(p[0], a), g = detail::Premul16(p[1], a), b = detail::Premul16(p[2], a);
          } else {
            // Already premultiplied, so the values are only widened to 16 bits.
            r = p[0] * 0x101u, g = p[1] * 0x101u, b = p[2] * 0x101u;
          }
          d[x] = uint8_t((19595 * r + 38470 * g + 7471 * b + (1 << 15)) >> 24);
        } else if (model == ColorModel::kRGBA) {  // from straight
          uint32_t a = p[3] * 0x101u;
          uint8_t* q = d + 4 * x;
          q[0] = uint8_t(detail::Premul16(p[0], a) >> 8);
          q[1] = uint8_t(detail::Premul16(p[1], a) >> 8);
          q[2] = uint8_t(detail::Premul16(p[2], a) >> 8);
          q[3] = p[3];
        } else {  // premultiplied -> straight
          // ColorAt divides by alpha; a pixel with alpha 0 comes out as all zeros.
          Color c = src.ColorAt(x, y);
          uint8_t* q = d + 4 * x;
          q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
        }
      }
    }
  });
  return out;
}

Image ToNRGBA(const Image& src) { return Convert(src, ColorModel::kNRGBA); }
Image ToRGBA(const Image& src) { return Convert(src, ColorModel::kRGBA); }
Image ToGray(const Image& src) { return Convert(src, ColorModel::kGray); }

bool Opaque(const Image& img) {
  if (img.Model() == ColorModel::kGray) return true;
  auto pix = img.Pix();
  // Alpha is the fourth byte in both colour models. An image without pixels counts as opaque.
  for (size_t i = 3; i < pix.size(); i += 4)
    if (pix[i] != 255) return false;
  return true;
}

namespace detail {

base::Result<void> CheckDims(int64_t w, int64_t h, int64_t max_pixels) {
  if (w <= 0 || h <= 0) return base::Fail(base::Errorf("image: invalid size ({}x{})", w, h));
  // The sides are bounded before they are multiplied, so w * h stays below 2^62 and cannot
  // overflow.
  if (w > (int64_t(1) << 31) - 1 || h > (int64_t(1) << 31) - 1 || w * h > max_pixels)
    return base::Fail(base::Error(fmt::format("image is too large ({}x{})", w, h), ErrTooLarge));
  return {};
}

}  // namespace detail

base::Result<void> CheckSize(int64_t width, int64_t height, int64_t max_pixels) {
  return detail::CheckDims(width, height, max_pixels);
}

}  // namespace image
