// PNG through libpng. libpng reports errors with longjmp, so every function
// that can jump keeps only plain locals; buffers are allocated between the
// guarded phases.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/internal.h"

namespace image {
namespace detail {

namespace {

struct Reader {
  Bytes data;
  size_t pos = 0;
  char error[256] = {0};
};

void OnError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->error, sizeof r->error, "%s", msg);
  std::longjmp(png_jmpbuf(png), 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "unexpected EOF");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

struct Session {
  Reader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Session() = default;
  Session(const Session&) = delete;
  ~Session() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  base::Error Err() const { return base::Error(std::string("png: ") + reader.error); }
};

struct Layout {
  png_uint_32 width = 0, height = 0;
  int depth = 0;  // after transforms: 8 or 16
  int interlace = 0;
  int passes = 1;
};

// Phase 1: header and transforms to RGBA (8 or 16 bits per channel).
bool ReadHeader(Session* s, Layout* l) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_user_limits(s->png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(s->png, 16u << 20);
  png_set_read_fn(s->png, &s->reader, ReadData);
  // Text is never used; skipping it also skips inflating zTXt and iTXt.
  static const png_byte kText[] = "tEXt\0zTXt\0iTXt";
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
  png_read_info(s->png, s->info);
  int color = 0;
  png_get_IHDR(s->png, s->info, &l->width, &l->height, &l->depth, &color, &l->interlace, nullptr,
               nullptr);
  png_set_expand(s->png);  // palette -> RGB, low-bit grey -> 8, tRNS -> alpha
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s->png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(s->png, s->info, PNG_INFO_tRNS))
    png_set_add_alpha(s->png, 0xffff, PNG_FILLER_AFTER);
  if (l->depth == 16) png_set_swap(s->png);  // host (little-endian) order for our own narrowing
  l->passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  l->depth = png_get_bit_depth(s->png, s->info);
  return true;
}

// Phase 2: rows of an 8-bit image straight into the output.
bool ReadRows8(Session* s, png_bytep* rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  png_read_end(s->png, nullptr);
  return true;
}

bool ReadEnd(Session* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_end(s->png, nullptr);
  return true;
}

bool ReadRow16(Session* s, png_bytep row) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_row(s->png, row, nullptr);
  return true;
}

bool ReadImage16(Session* s, png_bytep* rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  png_read_end(s->png, nullptr);
  return true;
}

// 16-bit RGBA (host order) to 8-bit by the high byte; alpha judged at 16 bits.
bool Narrow(const uint16_t* src, uint8_t* dst, size_t pixels) {
  bool opaque = true;
  for (size_t i = 0; i < pixels * 4; i += 4) {
    dst[i] = uint8_t(src[i] >> 8);
    dst[i + 1] = uint8_t(src[i + 1] >> 8);
    dst[i + 2] = uint8_t(src[i + 2] >> 8);
    dst[i + 3] = uint8_t(src[i + 3] >> 8);
    opaque &= src[i + 3] == 0xffff;
  }
  return opaque;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The most compressed image data an encoder can honestly produce for an IHDR:
// the filtered rows (every interlace pass) as deflate's worst case, 9 bits a
// byte, with room for a flush on every row. Zero when the header is not one
// libpng would accept; libpng then refuses it by itself.
uint64_t MaxImageData(const uint8_t* ihdr) {
  const uint64_t w = BigEndian32(ihdr), h = BigEndian32(ihdr + 4);
  const int depth = ihdr[8], color = ihdr[9], interlace = ihdr[12];
  int channels = 0;
  switch (color) {
    case 0: case 3: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff || depth == 0 || depth > 16) return 0;
  const uint64_t bits = uint64_t(channels) * uint64_t(depth);
  // Adam7 passes: column start, column step, row start, row step.
  static const int kPasses[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  unsigned __int128 raw = 0, rows = 0;
  if (interlace == 0) {
    rows = h;
    raw = rows * (1 + (w * bits + 7) / 8);
  } else {
    for (const auto& p : kPasses) {
      const uint64_t pw = w > uint64_t(p[0]) ? (w - p[0] + p[1] - 1) / p[1] : 0;
      const uint64_t ph = h > uint64_t(p[2]) ? (h - p[2] + p[3] - 1) / p[3] : 0;
      if (pw == 0 || ph == 0) continue;
      rows += ph;
      raw += (unsigned __int128)ph * (1 + (pw * bits + 7) / 8);
    }
  }
  const unsigned __int128 bound = raw + raw / 8 + 8 * rows + 1024;
  return bound > UINT64_MAX ? UINT64_MAX : uint64_t(bound);
}

// Walks the chunk list up to IEND. libpng allocates a text chunk's declared
// length before it reads a byte of it, so a tiny file claiming a 2 GiB chunk
// would cost 2 GiB; no chunk may claim more than the bytes that follow it.
// libpng also inflates every IDAT byte, even past the last row, so image data
// longer than the picture can need is refused: a few MB would cost minutes.
base::Result<void> CheckChunks(Bytes data) {
  if (data.size() < 8) return base::Fail("png: unexpected EOF");
  size_t pos = 8;
  uint64_t max_idat = UINT64_MAX, idat = 0;
  while (data.size() - pos >= 8) {
    const uint8_t* c = data.data() + pos;
    uint32_t len = BigEndian32(c);
    if (len > 0x7fffffffu) return base::Fail("png: invalid chunk length");
    if (uint64_t(len) + 12 > data.size() - pos) break;
    if (std::memcmp(c + 4, "IEND", 4) == 0) return {};
    if (pos == 8 && len == 13 && std::memcmp(c + 4, "IHDR", 4) == 0) {
      if (uint64_t m = MaxImageData(c + 8); m != 0) max_idat = m;
    }
    if (std::memcmp(c + 4, "IDAT", 4) == 0) {
      idat += len;
      if (idat > max_idat) return base::Fail("png: image data is longer than the picture needs");
    }
    pos += size_t(len) + 12;
  }
  return base::Fail("png: unexpected EOF");
}

bool Open(Session* s, Bytes data) {
  s->reader.data = data;
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s->reader, OnError, OnWarning);
  if (!s->png) return false;
  s->info = png_create_info_struct(s->png);
  return s->info != nullptr;
}

}  // namespace

base::Result<Header> ProbePNG(Bytes data) {
  // IHDR is always first: signature(8) length(4) "IHDR"(4) width(4) height(4).
  if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
    return base::Fail("png: invalid format: missing IHDR");
  auto be = [&](size_t at) {
    return int64_t(data[at]) << 24 | int64_t(data[at + 1]) << 16 | int64_t(data[at + 2]) << 8 | data[at + 3];
  };
  int64_t w = be(16), h = be(20);
  if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff)
    return base::Fail("png: invalid format: invalid image size");
  return Header{int(w), int(h), 1};
}

base::Result<Raw> DecodePNG(Bytes data, const DecodeOptions& opts) {
  if (auto ok = CheckChunks(data); !ok) return base::Fail(ok.error());
  Session s;
  if (!Open(&s, data)) return base::Fail("png: out of memory");
  Layout l;
  if (!ReadHeader(&s, &l)) return base::Fail(s.Err());
  if (auto ok = CheckDims(l.width, l.height, opts.max_pixels); !ok) return base::Fail(ok.error());
  Raw raw;
  raw.image = Image(ColorModel::kNRGBA, int(l.width), int(l.height));
  const size_t w = l.width;
  if (l.depth == 8) {
    std::vector<png_bytep> rows(l.height);
    for (png_uint_32 y = 0; y < l.height; y++) rows[y] = raw.image.Row(int(y));
    if (!ReadRows8(&s, rows.data())) return base::Fail(s.Err());
    raw.opaque = Opaque(raw.image);
  } else if (l.passes == 1) {
    std::vector<uint16_t> row(w * 4);
    for (png_uint_32 y = 0; y < l.height; y++) {
      if (!ReadRow16(&s, reinterpret_cast<png_bytep>(row.data()))) return base::Fail(s.Err());
      raw.opaque &= Narrow(row.data(), raw.image.Row(int(y)), w);
    }
    if (!ReadEnd(&s)) return base::Fail(s.Err());
  } else {
    std::vector<uint16_t> all(w * 4 * l.height);
    std::vector<png_bytep> rows(l.height);
    for (png_uint_32 y = 0; y < l.height; y++) rows[y] = reinterpret_cast<png_bytep>(all.data() + w * 4 * y);
    if (!ReadImage16(&s, rows.data())) return base::Fail(s.Err());
    for (png_uint_32 y = 0; y < l.height; y++)
      raw.opaque &= Narrow(all.data() + w * 4 * y, raw.image.Row(int(y)), w);
  }
  return raw;
}

// ---------------------------------------------------------------- encoding

namespace {

struct Writer {
  std::vector<uint8_t>* out;
  char error[256] = {0};
};

void OnWriteError(png_structp png, png_const_charp msg) {
  auto* w = static_cast<Writer*>(png_get_error_ptr(png));
  std::snprintf(w->error, sizeof w->error, "%s", msg);
  std::longjmp(png_jmpbuf(png), 1);
}

void WriteData(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<Writer*>(png_get_io_ptr(png));
  w->out->insert(w->out->end(), data, data + n);
}

void Flush(png_structp) {}

struct RowSource {
  const Image* img;
  int color_type;  // PNG_COLOR_TYPE_GRAY, _RGB or _RGBA
  std::vector<uint8_t> buf;
  const uint8_t* Row(int y) {
    const uint8_t* s = img->Row(y);
    const int w = img->Width();
    if (color_type == PNG_COLOR_TYPE_GRAY) return s;
    if (color_type == PNG_COLOR_TYPE_RGB) {
      for (int x = 0; x < w; x++) std::memcpy(&buf[3 * size_t(x)], s + 4 * size_t(x), 3);
      return buf.data();
    }
    if (img->Model() == ColorModel::kNRGBA) return s;
    for (int x = 0; x < w; x++) {
      Color c = img->ColorAt(x, y);
      uint8_t* d = &buf[4 * size_t(x)];
      d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = c.a;
    }
    return buf.data();
  }
};

bool WriteAll(png_structp png, png_infop info, RowSource* src, int level, int filter, int strategy) {
  if (setjmp(png_jmpbuf(png))) return false;
  const Image& img = *src->img;
  png_set_IHDR(png, info, img.Width(), img.Height(), 8, src->color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_compression_strategy(png, strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_write_info(png, info);
  for (int y = 0; y < img.Height(); y++) png_write_row(png, const_cast<png_bytep>(src->Row(y)));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

base::Result<std::vector<uint8_t>> EncodePNGWith(const Image& img, int level, int filter, int strategy) {
  if (img.Empty()) return base::Fail("png: invalid image size: " + std::to_string(img.Width()) + "x" +
                                     std::to_string(img.Height()));
  std::vector<uint8_t> out;
  Writer w{&out};
  RowSource src{&img, PNG_COLOR_TYPE_GRAY, {}};
  if (img.Model() != ColorModel::kGray) {
    src.color_type = Opaque(img) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    src.buf.resize(size_t(img.Width()) * 4);
  }
  out.reserve(img.Pix().size() / 2 + 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, OnWriteError, OnWarning);
  if (!png) return base::Fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &w, WriteData, Flush);
  bool ok = info && WriteAll(png, info, &src, level, filter, strategy);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return base::Fail(std::string("png: ") + w.error);
  return out;
}

}  // namespace detail

base::Result<std::vector<uint8_t>> EncodePNG(const Image& img, const PNGOptions& opts) {
  int level = opts.level < 0 ? 0 : opts.level > 9 ? 9 : opts.level;
  // Measured on a 12-megapixel photo: the Up filter with run-length
  // matching at level 1 is 3-4x faster than adaptive filtering and smaller.
  try {
    return detail::EncodePNGWith(img, level, PNG_FILTER_UP, level <= 1 ? Z_RLE : Z_DEFAULT_STRATEGY);
  } catch (const std::bad_alloc&) {
    return base::Fail("png: out of memory");
  }
}

}  // namespace image
