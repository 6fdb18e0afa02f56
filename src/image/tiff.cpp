// TIFF through libtiff's RGBA reader, from memory, with per-open error
// handlers and an allocation ceiling.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/image.h"
#include "image/internal.h"

namespace image {
namespace detail {

namespace {

// Reads a TIFF held in memory, giving either its size and orientation or the whole picture as
// straight RGBA. Both entry points start with Open, which hands libtiff the callbacks below with
// Mem as their shared handle: Read and Seek move its position, and OnError leaves a message there
// for Tiff::Err. The bytes are borrowed, so they must outlive the Tiff object.
struct Mem {
  Bytes data;
  toff_t pos = 0;
  std::string error;
};

tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<Mem*>(h);
  if (m->pos >= m->data.size()) return 0;
  // Cuts the request to what is left: with 10 bytes, position 8 and n = 4, it copies 2.
  tsize_t take = std::min<tsize_t>(n, tsize_t(m->data.size() - m->pos));
  std::memcpy(buf, m->data.data() + m->pos, size_t(take));
  m->pos += toff_t(take);
  return take;
}
tsize_t Write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Mem*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
  m->pos = base + off;
  return m->pos;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<Mem*>(h)->data.size(); }
int Map(thandle_t h, tdata_t* base, toff_t* size) {
  auto* m = static_cast<Mem*>(h);
  *base = const_cast<uint8_t*>(m->data.data());
  *size = m->data.size();
  return 1;
}
void Unmap(thandle_t, tdata_t, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<Mem*>(user);
  // Later messages are dropped, so the report names the first failure; text beyond 511 characters
  // is cut off.
  if (m->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = buf;
  }
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff holds the address of mem from Open until TIFFClose, so an opened Tiff must not be copied
// or moved. The destructor body runs before mem is destroyed, so the callbacks still work during
// the close.
struct Tiff {
  Mem mem;
  TIFF* tif = nullptr;
  ~Tiff() {
    if (tif) TIFFClose(tif);
  }
  base::Error Err(std::string_view fallback) const {
    return base::Error("tiff: " + (mem.error.empty() ? std::string(fallback) : mem.error));
  }
};

base::Result<void> Open(Tiff* t, Bytes data) {
  t->mem.data = data;
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(o, tmsize_t(1) << 30);
  TIFFOpenOptionsSetErrorHandlerExtR(o, OnError, &t->mem);
  TIFFOpenOptionsSetWarningHandlerExtR(o, OnWarning, &t->mem);
  // The m in the mode turns off memory mapping, so libtiff fetches the bytes through Read and
  // Seek.
  t->tif = TIFFClientOpenExt("memory", "rm", &t->mem, Read, Write, Seek, Close, Size, Map, Unmap, o);
  TIFFOpenOptionsFree(o);
  if (!t->tif) return base::Fail(t->Err("cannot open"));
  return {};
}

}  // namespace

base::Result<Header> ProbeTIFF(Bytes data) {
  Tiff t;
  if (auto ok = Open(&t, data); !ok) return base::Fail(ok.error());
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h) || !w || !h)
    return base::Fail(t.Err("invalid image size"));
  if (w > 0x7fffffff || h > 0x7fffffff) return base::Fail("tiff: invalid image size");
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_ORIENTATION, &orientation);
  return Header{int(w), int(h), orientation >= 1 && orientation <= 8 ? int(orientation) : 1};
}

base::Result<Raw> DecodeTIFF(Bytes data, const DecodeOptions& opts) {
  Tiff t;
  if (auto ok = Open(&t, data); !ok) return base::Fail(ok.error());
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h))
    return base::Fail(t.Err("invalid image size"));
  // Must come before the Image is built, so that an oversized picture is refused without
  // allocating its pixels.
  if (auto ok = CheckDims(w, h, opts.max_pixels); !ok) return base::Fail(ok.error());
  char emsg[1024] = {0};
  if (!TIFFRGBAImageOK(t.tif, emsg)) return base::Fail(std::string("tiff: ") + emsg);
  // Asking for the file's own orientation makes the reader copy rows as
  // stored; turning them upright is left to Orient, which handles all eight.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
  Raw raw;
  raw.orientation = orientation;
  raw.image = Image(ColorModel::kNRGBA, int(w), int(h));
  // The reader fills packed ABGR words (R in the low byte), premultiplied
  // when the file has alpha; on a little-endian host that is RGBA in memory.
  static_assert(std::endian::native == std::endian::little);
  auto* raster = reinterpret_cast<uint32_t*>(raw.image.Pix().data());
  // The last argument, 0, lets libtiff carry on after a read error instead of stopping at once.
  if (!TIFFReadRGBAImageOriented(t.tif, w, h, raster, orientation, 0))
    return base::Fail(t.Err("cannot read the image"));
  auto pix = raw.image.Pix();
  bool opaque = true;
  for (size_t i = 0; i < pix.size(); i += 4) {
    uint32_t a = pix[i + 3];
    if (a == 255) continue;
    opaque = false;
    if (a == 0) {
      pix[i] = pix[i + 1] = pix[i + 2] = 0;
      continue;
    }
    // Undoes the premultiplication, rounding to nearest: colour 64 at alpha 128 gives (16320 + 64)
    // / 128 = 128. A colour above its alpha would pass 255, so it is clamped: 200 at alpha 100
    // gives 510, stored as 255.
    for (int c = 0; c < 3; c++) pix[i + c] = uint8_t(std::min<uint32_t>(255, (pix[i + c] * 255 + a / 2) / a));
  }
  raw.opaque = opaque;
  return raw;
}

}  // namespace detail
}  // namespace image
