// Format sniffing, header probes and the decode entry points.
#include <cstring>
#include <new>

#include "base/files.h"
#include "image/image.h"
#include "image/internal.h"

namespace image {

namespace {

// The length test comes first, so input shorter than the pattern, empty input included, is simply
// no match and memcmp reads nothing past its end.
bool HasPrefix(std::span<const uint8_t> d, std::string_view p) {
  return d.size() >= p.size() && std::memcmp(d.data(), p.data(), p.size()) == 0;
}

constexpr uint64_t kMaxFileBytes = 512ull << 20;

}  // namespace

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::kPNG: return "png";
    case Format::kJPEG: return "jpeg";
    case Format::kGIF: return "gif";
    case Format::kBMP: return "bmp";
    case Format::kTIFF: return "tiff";
    case Format::kWebP: return "webp";
  }
  return "";
}

// Looks only at leading bytes, so a match says nothing about whether the rest of the file is
// whole.
std::optional<Format> Sniff(std::span<const uint8_t> d) {
  using namespace std::string_view_literals;
  if (HasPrefix(d, "\x89PNG\r\n\x1a\n"sv)) return Format::kPNG;
  if (HasPrefix(d, "\xff\xd8\xff"sv)) return Format::kJPEG;
  if (HasPrefix(d, "GIF87a"sv) || HasPrefix(d, "GIF89a"sv)) return Format::kGIF;
  if (HasPrefix(d, "BM"sv)) return Format::kBMP;
  // The sv suffix keeps the NUL bytes in the pattern: "II*\0"sv is four bytes long, where a plain
  // C string would end after three and match more files.
  if (HasPrefix(d, "II*\0"sv) || HasPrefix(d, "MM\0*"sv) || HasPrefix(d, "II+\0"sv) ||
      HasPrefix(d, "MM\0+"sv))
    return Format::kTIFF;
  // Bytes 4 to 7 hold the RIFF size and are not compared. The pattern stops before the last
  // character of the chunk name, so "VP8 ", "VP8L" and "VP8X" files all match.
  if (d.size() >= 16 && HasPrefix(d, "RIFF"sv) && std::memcmp(d.data() + 8, "WEBPVP8", 7) == 0)
    return Format::kWebP;
  return std::nullopt;
}

base::Result<Info> Probe(std::span<const uint8_t> data) {
  auto f = Sniff(data);
  if (!f) return base::Fail(ErrUnknownFormat);
  base::Result<detail::Header> h;
  switch (*f) {
    case Format::kPNG: h = detail::ProbePNG(data); break;
    case Format::kJPEG: h = detail::ProbeJPEG(data); break;
    case Format::kGIF: h = detail::ProbeGIF(data); break;
    case Format::kBMP: h = detail::ProbeBMP(data); break;
    case Format::kTIFF: h = detail::ProbeTIFF(data); break;
    case Format::kWebP: h = detail::ProbeWebP(data); break;
  }
  if (!h) return base::Fail(h.error());
  Info info{*f, h->width, h->height};
  // Orientations 5 to 8 exchange rows and columns, so a picture stored as 8x6 with orientation 6
  // is reported as 6x8, the size Decode gives with orient on.
  if (h->orientation >= 5 && h->orientation <= 8) std::swap(info.width, info.height);
  return info;
}

namespace {

base::Result<Decoded> DecodeBytes(std::span<const uint8_t> data, const DecodeOptions& opts) {
  auto f = Sniff(data);
  if (!f) return base::Fail(ErrUnknownFormat);
  // The cap, from the header alone, before any decoder allocates. A header
  // the probe cannot read is left to the decoder's own error.
  if (auto info = Probe(data)) {
    if (auto ok = detail::CheckDims(info->width, info->height, opts.max_pixels); !ok) return base::Fail(ok.error());
  }
  base::Result<detail::Raw> raw;
  switch (*f) {
    case Format::kPNG: raw = detail::DecodePNG(data, opts); break;
    case Format::kJPEG: raw = detail::DecodeJPEG(data, opts); break;
    case Format::kGIF: raw = detail::DecodeGIF(data, opts); break;
    case Format::kBMP: raw = detail::DecodeBMP(data, opts); break;
    case Format::kTIFF: raw = detail::DecodeTIFF(data, opts); break;
    case Format::kWebP: raw = detail::DecodeWebP(data, opts); break;
  }
  if (!raw) return base::Fail(raw.error());
  Decoded out;
  out.format = *f;
  out.opaque = raw->opaque;
  // Orientation 1 and values out of range take the move below, which avoids a pixel copy. With
  // opts.orient off, orientations 5 to 8 leave the size the other way round from what Probe
  // reports.
  if (opts.orient && raw->orientation >= 2 && raw->orientation <= 8)
    out.image = Orient(raw->image, raw->orientation);
  else
    out.image = std::move(raw->image);
  return out;
}

}  // namespace

base::Result<Decoded> Decode(std::span<const uint8_t> data, const DecodeOptions& opts) {
  // A picture under the cap can still be more than the machine has free.
  try {
    return DecodeBytes(data, opts);
  } catch (const std::bad_alloc&) {
    return base::Fail("image: out of memory");
  }
}

base::Result<Decoded> Decode(std::string_view data, const DecodeOptions& opts) {
  return Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                opts);
}

base::Result<Decoded> DecodeFile(const std::string& path, const DecodeOptions& opts) {
  auto bytes = base::ReadFileCapped(path, kMaxFileBytes);
  if (!bytes) return base::Fail(bytes.error());
  return Decode(std::string_view(*bytes), opts);
}

// Walks the result and looks up the stored pixel for each position, so every output pixel is
// written once. An orientation of 1, one out of range or an empty image gives back a plain copy.
Image Orient(const Image& img, int o) {
  if (o < 2 || o > 8 || img.Empty()) return img;
  const int w = img.Width(), h = img.Height(), ch = img.Channels();
  const bool swap = o >= 5;
  Image out(img.Model(), swap ? h : w, swap ? w : h);
  const int ow = out.Width();
  // The callback only reads img and writes rows y0 up to but not including y1 of out, so row
  // ranges do not depend on each other.
  ForRows(out.Height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      uint8_t* d = out.Row(y);
      for (int x = 0; x < ow; x++) {
        int sx = 0, sy = 0;
        switch (o) {
          case 2: sx = w - 1 - x, sy = y; break;
          case 3: sx = w - 1 - x, sy = h - 1 - y; break;
          case 4: sx = x, sy = h - 1 - y; break;
          case 5: sx = y, sy = x; break;
          // For a stored 3x2 picture the result is 2x3, and its pixel (1, 0) reads sx = 0, sy = 2
          // - 1 - 1 = 0: the stored top-left corner lands at the top right.
          case 6: sx = y, sy = h - 1 - x; break;
          case 7: sx = w - 1 - y, sy = h - 1 - x; break;
          case 8: sx = w - 1 - y, sy = x; break;
        }
        std::memcpy(d + size_t(x) * ch, img.At(sx, sy), ch);
      }
    }
  });
  return out;
}

namespace detail {

// Reads the orientation from a TIFF block, and answers 1, meaning upright, whenever the block is
// malformed, cut short or has no usable tag.
int ExifOrientation(Bytes t) {
  if (t.size() < 8) return 1;
  bool le;
  if (t[0] == 'I' && t[1] == 'I') le = true;
  else if (t[0] == 'M' && t[1] == 'M') le = false;
  else return 1;
  // Neither reader checks bounds, so the caller must first make sure that at + 2 or at + 4 bytes
  // exist.
  auto u16 = [&](size_t at) -> uint32_t {
    return le ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 | uint32_t(t[at + 2]) << 16 | uint32_t(t[at + 3]) << 24
              : uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 | uint32_t(t[at + 2]) << 8 | uint32_t(t[at + 3]);
  };
  if (u16(2) != 42) return 1;
  // The offset is held in 64 bits because it can be close to 4 GiB, where ifd + 2 would wrap in 32
  // bits and pass the size test.
  uint64_t ifd = u32(4);
  if (ifd + 2 > t.size()) return 1;
  uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; i++) {
    uint64_t e = ifd + 2 + uint64_t(i) * 12;
    if (e + 12 > t.size()) return 1;
    // The entry must be a single 16-bit value, which sits in the first two bytes of the value
    // field at e + 8. The first such entry decides, even when its value is out of range.
    if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {
      uint32_t v = u16(e + 8);
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

}  // namespace detail

}  // namespace image
