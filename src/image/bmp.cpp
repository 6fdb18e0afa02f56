// Our own BMP reader: BITMAPCOREHEADER and BITMAPINFOHEADER up to V5; 1, 4
// and 8 bits with a palette; 16, 24 and 32 bits, plain or with bit fields;
// bottom-up and top-down. Every size and index is checked against the data.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "image/image.h"
#include "image/internal.h"

namespace image {
namespace detail {

namespace {

// Reads little-endian without a bounds check of its own; the caller must know that at + 1 lies
// inside d.
uint32_t U16(Bytes d, size_t at) { return d[at] | d[at + 1] << 8; }
uint32_t U32(Bytes d, size_t at) {
  // Each byte is widened before shifting so that a top byte of 0x80 or more doesn't land in the
  // sign bit of an int.
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

struct Bmp {
  uint32_t offset = 0;
  uint32_t header = 0;
  // With 64 bits, DecodeBMP can negate a stored height of -2147483648 without overflow.
  int64_t width = 0, height = 0;  // height > 0: bottom-up
  uint32_t bpp = 0, compression = 0, colors = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
  bool alpha = false;
};

base::Result<Bmp> ReadHeader(Bytes d) {
  // 26 bytes are the 14-byte file header plus the 12-byte core header, the shortest accepted.
  if (d.size() < 26) return base::Fail("bmp: unexpected EOF");
  Bmp b;
  b.offset = U32(d, 10);
  b.header = U32(d, 14);
  // The core header has 16-bit sizes and no compression or colour count, so those stay 0, meaning
  // plain pixels and a full palette.
  if (b.header == 12) {
    b.width = U16(d, 18);
    b.height = int16_t(U16(d, 20));
    b.bpp = U16(d, 24);
    return b;
  }
  if (b.header < 40 || b.header > 124) return base::Fail("bmp: unsupported header");
  // With a header of at least 40 bytes, this one check covers the fixed fields read below, which
  // end at byte 50.
  if (d.size() < 14 + size_t(b.header)) return base::Fail("bmp: unexpected EOF");
  b.width = int32_t(U32(d, 18));
  b.height = int32_t(U32(d, 22));
  b.bpp = U16(d, 28);
  b.compression = U32(d, 30);
  b.colors = U32(d, 46);
  if (b.compression == 3 || b.compression == 6) {
    size_t at = 54;  // masks follow a 40-byte header, or sit inside a longer one
    // The masks start at byte 54 either way; three need 66 bytes of data and four need 70, which a
    // 40-byte header alone doesn't guarantee.
    int n = b.compression == 6 || b.header >= 56 ? 4 : 3;
    if (d.size() < at + 4 * size_t(n)) return base::Fail("bmp: unexpected EOF");
    for (int i = 0; i < n; i++) b.masks[i] = U32(d, at + 4 * i);
  } else if (b.header >= 108 && b.bpp == 32) {
    // Plain 32-bit pixels take just the alpha mask from the header; DecodeBMP fills in the colour
    // masks.
    b.masks[3] = U32(d, 66);
  }
  b.alpha = b.masks[3] != 0 && b.bpp >= 16;
  return b;
}

// A masked channel scaled to 0..255.
uint8_t Channel(uint32_t v, uint32_t mask) {
  // A zero mask has no lowest set bit: the shift would be 32, which is undefined, and max would be
  // no valid divisor.
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  uint32_t max = mask >> shift;
  // Mask 0x7c00 gives shift 10 and max 31, so a field of 16 becomes 16 * 255 / 31 = 131 and a full
  // field becomes 255.
  return uint8_t(((v & mask) >> shift) * 255 / max);
}

}  // namespace

// Looks at the header alone, so a file can pass here and still fail in DecodeBMP for its depth,
// compression or short pixel data.
base::Result<Header> ProbeBMP(Bytes d) {
  auto b = ReadHeader(d);
  if (!b) return base::Fail(b.error());
  int64_t h = b->height < 0 ? -b->height : b->height;
  if (b->width <= 0 || h <= 0) return base::Fail("bmp: invalid image size");
  return Header{int(b->width), int(h), 1};
}

base::Result<Raw> DecodeBMP(Bytes d, const DecodeOptions& opts) {
  auto hb = ReadHeader(d);
  if (!hb) return base::Fail(hb.error());
  const Bmp& b = *hb;
  const bool top_down = b.height < 0;
  const int64_t w = b.width, h = top_down ? -b.height : b.height;
  if (w <= 0 || h <= 0) return base::Fail("bmp: invalid image size");
  if (b.compression != 0 && b.compression != 3 && b.compression != 6)
    return base::Fail("bmp: unsupported compression");
  switch (b.bpp) {
    case 1: case 4: case 8: case 24: break;
    case 16: case 32: break;
    default: return base::Fail("bmp: unsupported bit depth");
  }
  if (b.bpp <= 8 && b.compression != 0) return base::Fail("bmp: unsupported compression");
  // The size limit is applied before the image is allocated.
  if (auto ok = CheckDims(w, h, opts.max_pixels); !ok) return base::Fail(ok.error());
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits use 15 bytes but take 16.
  const uint64_t stride = ((uint64_t(w) * b.bpp + 31) / 32) * 4;
  // Testing the offset first keeps the subtraction from wrapping, and dividing avoids overflow in
  // stride * h. After this, every row read below lies inside d.
  if (b.offset > d.size() || (d.size() - b.offset) / stride < uint64_t(h)) return base::Fail("bmp: unexpected EOF");

  // Palette (entries of 3 bytes for the old core header, else 4).
  std::vector<Color> palette;
  if (b.bpp <= 8) {
    size_t entry = b.header == 12 ? 3 : 4;
    size_t count = b.colors ? b.colors : (1u << b.bpp);
    size_t at = 14 + b.header;
    if (b.compression == 3) at += 12;
    // A count that is too large is cut to the entries that fit before the pixel data: from byte 54
    // to an offset of 118, 16 entries of 4 bytes. Capping at to the offset gives 0 entries instead
    // of a wrapped difference.
    if (count > 256 || at + count * entry > b.offset) count = std::min<size_t>(256, (b.offset - std::min<size_t>(at, b.offset)) / entry);
    // Entries are stored blue, green, red; a fourth byte, where present, is ignored.
    for (size_t i = 0; i < count; i++) palette.push_back({d[at + i * entry + 2], d[at + i * entry + 1], d[at + i * entry], 255});
  }
  uint32_t masks[4] = {b.masks[0], b.masks[1], b.masks[2], b.alpha ? b.masks[3] : 0};
  // Plain 16-bit pixels carry five bits per channel, with the top bit unused.
  if (b.compression == 0 && b.bpp == 16) masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  if (b.compression == 0 && b.bpp == 32) masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;

  Raw raw;
  raw.image = Image(ColorModel::kNRGBA, int(w), int(h));
  for (int64_t y = 0; y < h; y++) {
    // Bottom-up files store the last row first, so with h = 3 output row 0 comes from stored row
    // 2.
    const uint8_t* s = d.data() + b.offset + stride * uint64_t(top_down ? y : h - 1 - y);
    uint8_t* p = raw.image.Row(int(y));
    for (int64_t x = 0; x < w; x++, p += 4) {
      if (b.bpp <= 8) {
        uint32_t bits = b.bpp, per_byte = 8 / bits;
        uint32_t byte = s[x / per_byte];
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        uint32_t shift = 8 - bits * (1 + x % per_byte);
        uint32_t idx = (byte >> shift) & ((1u << bits) - 1);
        // The palette may hold fewer than 2^bpp entries, so an index can miss it, and one such
        // pixel fails the whole decode.
        if (idx >= palette.size()) return base::Fail("bmp: palette index out of range");
        const Color& c = palette[idx];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      } else if (b.bpp == 24) {
        p[0] = s[3 * x + 2], p[1] = s[3 * x + 1], p[2] = s[3 * x], p[3] = 255;
      } else {
        uint32_t v = b.bpp == 16 ? U16(Bytes(s, stride), 2 * x) : U32(Bytes(s, stride), 4 * x);
        p[0] = Channel(v, masks[0]), p[1] = Channel(v, masks[1]), p[2] = Channel(v, masks[2]);
        // Without an alpha mask the pixel must be set opaque here, as Channel returns 0 for an
        // empty mask.
        p[3] = masks[3] ? Channel(v, masks[3]) : 255;
      }
    }
  }
  raw.opaque = Opaque(raw.image);
  return raw;
}

}  // namespace detail
}  // namespace image
