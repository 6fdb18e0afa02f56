#pragma once
// Raster images: codecs, pixel buffers, resampling and compositing.
//
// Every decoder sniffs the format from the leading bytes, reads the size from
// the header first and refuses anything above kMaxPixels before it allocates
// pixels. Decoded images are 8-bit NRGBA (straight alpha), upright (the EXIF
// orientation of JPEG, TIFF and WebP is applied). A body is checked against
// what its header claims before a library allocates for it (a JPEG must
// hold at least one byte per 1024 pixels; a PNG's data must not outgrow
// what its picture can need), so a few hundred bytes never cost
// gigabytes; a truncated file is an error, never a padded picture. This is
// the one place pictures are decoded, resampled and encoded.
//
// Pixel arithmetic follows the usual 16-bit premultiplied conventions: a
// straight value v with alpha a premultiplies to v*0x101*a*0x101/0xffff, and
// 8-bit results take the high byte. Resampling kernels widen their support
// when shrinking, so downscaling is area-like and does not alias.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace image {

// ---------------------------------------------------------------- errors

inline const base::ErrorId ErrUnknownFormat{"image: unknown format"};
// Carried by "image is too large (%dx%d)".
inline const base::ErrorId ErrTooLarge{"image is too large"};

// Largest number of pixels any decoder accepts (a 150-megapixel camera file
// still opens; about 640 MB as RGBA).
inline constexpr int64_t kMaxPixels = 160'000'000;

// ---------------------------------------------------------------- buffers

// How the bytes of a pixel are laid out.
//   kGray:  1 byte, luminance.
//   kRGBA:  4 bytes, premultiplied alpha (colour <= alpha).
//   kNRGBA: 4 bytes, straight alpha.
enum class ColorModel { kGray, kRGBA, kNRGBA };

// A straight-alpha colour.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// A rectangle [x0, x1) x [y0, y1).
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int Dx() const { return x1 - x0; }
  int Dy() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

namespace detail {
// Large pixel buffers are asked for in transparent huge pages: first-touch
// page faults otherwise dominate decoding and allocating big images. The
// memory comes back zeroed, so elements are not initialised a second time.
void* AllocatePixels(size_t n);
void FreePixels(void* p, size_t n);
template <typename T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocatePixels(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { FreePixels(p, n * sizeof(T)); }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) == 0) {
      ::new (static_cast<void*>(p)) U;  // already zero
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  }
  friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};
}  // namespace detail

// A pixel buffer at origin (0, 0), rows packed (stride = width * channels).
// Rows are independent, so row ranges can be processed in parallel.
class Image {
 public:
  Image() = default;
  // A zeroed buffer. Sizes must be positive (0x0 gives an empty image).
  Image(ColorModel model, int width, int height);

  ColorModel Model() const { return model_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Rect Bounds() const { return {0, 0, width_, height_}; }
  int Channels() const { return model_ == ColorModel::kGray ? 1 : 4; }
  size_t Stride() const { return static_cast<size_t>(width_) * Channels(); }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  uint8_t* Row(int y) { return pix_.data() + static_cast<size_t>(y) * Stride(); }
  const uint8_t* Row(int y) const { return pix_.data() + static_cast<size_t>(y) * Stride(); }
  uint8_t* At(int x, int y) { return Row(y) + static_cast<size_t>(x) * Channels(); }
  const uint8_t* At(int x, int y) const { return Row(y) + static_cast<size_t>(x) * Channels(); }
  std::span<uint8_t> Pix() { return pix_; }
  std::span<const uint8_t> Pix() const { return pix_; }

  // The pixel as a straight-alpha colour, whatever the model.
  Color ColorAt(int x, int y) const;
  // Stores a straight-alpha colour, converting to the model.
  void Set(int x, int y, Color c);

  friend bool operator==(const Image&, const Image&) = default;

 private:
  ColorModel model_ = ColorModel::kNRGBA;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t, detail::PixelAllocator<uint8_t>> pix_;
};

// Runs fn(y0, y1) over [0, height) split into bands on the current worker
// pool (base/pool.h); fn must be safe to call concurrently for disjoint
// bands. Small jobs run inline.
void ForRows(int height, const std::function<void(int y0, int y1)>& fn);

// Conversions (new buffers). Grey uses the 16-bit luma of the premultiplied
// colour: Y = (19595 R + 38470 G + 7471 B + 1<<15) >> 24.
Image ToNRGBA(const Image& src);
Image ToRGBA(const Image& src);
Image ToGray(const Image& src);
Image Convert(const Image& src, ColorModel model);

// True when every pixel is fully opaque (grey images always are).
bool Opaque(const Image& img);

// ---------------------------------------------------------------- codecs

enum class Format { kPNG, kJPEG, kGIF, kBMP, kTIFF, kWebP };

// "png", "jpeg", "gif", "bmp", "tiff", "webp".
std::string_view FormatName(Format f);
// The format named by the leading bytes, if any.
std::optional<Format> Sniff(std::span<const uint8_t> data);

struct Info {
  Format format = Format::kPNG;
  int width = 0;   // upright
  int height = 0;  // upright
};

// Reads only the header: format and upright size. Fails with
// ErrUnknownFormat, or the format's error for a broken header. The pixel cap
// is not applied here (see CheckSize).
base::Result<Info> Probe(std::span<const uint8_t> data);
// "image is too large (%dx%d)" (ErrTooLarge) when w*h exceeds max_pixels;
// "image: invalid size (%dx%d)" when a side is not positive.
base::Result<void> CheckSize(int64_t width, int64_t height, int64_t max_pixels = kMaxPixels);

struct DecodeOptions {
  int64_t max_pixels = kMaxPixels;
  // Apply the EXIF orientation.
  bool orient = true;
  // When > 0, a JPEG may be decoded at 1/2, 1/4 or 1/8 size as long as its
  // longer side stays at least this long (faster previews and checks).
  int min_long_side = 0;
};

struct Decoded {
  Format format = Format::kPNG;
  Image image;  // kNRGBA
  // The source says every pixel is fully opaque (JPEG always; 16-bit alpha
  // is judged at full precision; palettes only by the entries used).
  bool opaque = true;
};

base::Result<Decoded> Decode(std::span<const uint8_t> data, const DecodeOptions& opts = {});
base::Result<Decoded> Decode(std::string_view data, const DecodeOptions& opts = {});
// Reads the file (refusing files above 512 MiB) and decodes it.
base::Result<Decoded> DecodeFile(const std::string& path, const DecodeOptions& opts = {});

struct PNGOptions {
  // zlib level 0..9; the default favours speed (photos barely compress).
  int level = 1;
};
// Any model. Opaque colour images are written as RGB, others as RGBA
// (premultiplied input is un-premultiplied), grey as grey.
base::Result<std::vector<uint8_t>> EncodePNG(const Image& img, const PNGOptions& opts = {});
// quality 1..100; alpha is dropped after premultiplying (over black).
base::Result<std::vector<uint8_t>> EncodeJPEG(const Image& img, int quality);

// ---------------------------------------------------------------- drawing

enum class Op {
  kSrc,   // replace the destination
  kOver,  // source-over
};

enum class Kernel {
  kNearest,
  kApproxBiLinear,  // 4 taps, no widening when shrinking
  kBiLinear,        // triangle, support 1 (widened when shrinking)
  kCatmullRom,      // support 2 (widened when shrinking)
  kLanczos3,        // support 3 (widened when shrinking)
};

// "nearest", "approxbilinear", "bilinear", "catmullrom", "lanczos3".
std::optional<Kernel> ParseKernel(std::string_view name);

// Fills r (clipped) of dst with c (Src).
void FillRect(Image& dst, Rect r, Color c);
void Fill(Image& dst, Color c);

// Composites src onto dst: the pixel at sp in src lands at r.Min in dst, r
// clipped to both images. With a mask (kGray: coverage 0..255, or an image
// whose alpha is the coverage), mp is the mask point aligned with r.Min.
// dst must be kRGBA or kNRGBA.
void Draw(Image& dst, Rect r, const Image& src, int spx, int spy, Op op);
void DrawMask(Image& dst, Rect r, const Image& src, int spx, int spy, const Image* mask, int mpx,
              int mpy, Op op);
// A new opaque kRGBA image: the colour with img drawn over it, optionally
// through a mask aligned at the top-left corners.
Image OverColor(const Image& img, Color background, const Image* mask = nullptr);

// Scales the sr part of src onto the dr part of dst (dst kRGBA, kNRGBA or
// kGray; src any model).
void Scale(Image& dst, Rect dr, const Image& src, Rect sr, Kernel k, Op op);
// A new image of the given size in src's model (kRGBA for kRGBA, kNRGBA for
// colour, kGray for grey). The size is checked like a decoded picture's
// before anything is allocated: "image is too large (%dx%d)" (ErrTooLarge)
// above max_pixels, "image: invalid size (%dx%d)" when not positive.
base::Result<Image> Resize(const Image& src, int width, int height, Kernel k,
                           int64_t max_pixels = kMaxPixels);
// Largest size with src's aspect ratio that fits inside max_w x max_h, never
// enlarging (sides at least 1; halves rounded away from zero).
void FitSize(int w, int h, int max_w, int max_h, int* out_w, int* out_h);
// Scaled to fit inside max_w x max_h (never enlarged).
Image Fit(const Image& src, int max_w, int max_h, Kernel k);
// Scaled to cover width x height and cropped about the centre; the size is
// checked as by Resize.
base::Result<Image> Cover(const Image& src, int width, int height, Kernel k,
                          int64_t max_pixels = kMaxPixels);

// Gaussian blur with standard deviation sigma, horizontally then vertically,
// kernel radius ceil(3 sigma); taps outside the image are dropped and the
// weights renormalised; colour is weighted by alpha, alpha is the plain
// mean; rounded to the nearest byte. sigma <= 0 gives a copy. The result has
// src's model (kRGBA input is blurred as premultiplied values).
Image GaussianBlur(const Image& src, double sigma);
// Unsharp masking with a gain of 1: every channel, alpha included, becomes
// clamp(2v - blur(v)) with the blur of sigma.
Image Sharpen(const Image& src, double sigma);

// Applies EXIF orientation o (1..8) to img (new buffer; 1 or unknown gives a
// copy).
Image Orient(const Image& img, int o);

}  // namespace image
