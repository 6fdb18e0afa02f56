// JPEG through the libjpeg API (libjpeg-turbo): errors arrive by longjmp, so
// the guarded functions keep plain locals only and buffers are allocated
// between them.
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/image.h"
#include "image/internal.h"

namespace image {
namespace detail {

namespace {

// Progressive files can hold endless scans over a small picture.
constexpr int kMaxScans = 1000;

// A whole Huffman-coded file spends at least a bit on every 8x8 block, and
// libjpeg writes a flat grey picture at 256 pixels per byte. A file with far
// fewer bytes than its picture needs is cut short (or, arithmetic-coded,
// unreadable by browsers anyway), yet would make libjpeg allocate and fill
// the whole picture and, when progressive, its coefficients as well: about
// 10 bytes per pixel.
constexpr int64_t kMaxPixelsPerByte = 1024;

// pub must stay the first member: libjpeg passes around a pointer to it, and the callbacks cast
// that back to ErrorMgr.
struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// libjpeg requires error_exit not to return. The text is formatted before the jump, while the
// library's error state is still at hand.
void OnErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Level -1 marks a warning. At the end of a memory source libjpeg only warns and supplies a
// made-up end marker, so a cut file would decode with filler; the flag lets DecodeJPEG refuse it.
// Other warnings and trace messages are dropped.
void OnMessage(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  if (level == -1 && c->err->msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

struct Progress {
  jpeg_progress_mgr pub;
  ErrorMgr* err;
};

// libjpeg calls this repeatedly while it works, which makes it the place to stop a long run of
// scans. Scan 1000 is still accepted and 1001 jumps out. It writes its own message because this
// error doesn't pass through OnErrorExit.
void OnProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (c->is_decompressor && d->input_scan_number > kMaxScans) {
    std::snprintf(reinterpret_cast<Progress*>(c->progress)->err->message, JMSG_LENGTH_MAX,
                  "too many scans");
    std::longjmp(reinterpret_cast<Progress*>(c->progress)->err->jump, 1);
  }
}

// The library keeps pointers into this struct (err, progress), so it must not move once Begin has
// run. Begin and Read share it, in that order.
struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  Progress progress;
  bool created = false;
  bool cmyk = false;
  int orientation = 1;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  // Truncation takes precedence, since running out of data may cause a later, less telling error.
  // With truncation alone, message is empty.
  base::Error Err() const {
    if (err.truncated) return base::Error("jpeg: unexpected EOF");
    return base::Error(std::string("jpeg: ") + err.message);
  }
};

// Parses the header and settles colour space and scale without decoding pixels, so the caller can
// check sizes before Read makes libjpeg allocate for the picture.
bool Begin(Decoder* d, Bytes data, int min_long_side) {
  std::memset(&d->cinfo, 0, sizeof d->cinfo);
  d->cinfo.err = jpeg_std_error(&d->err.pub);
  d->err.pub.error_exit = OnErrorExit;
  d->err.pub.emit_message = OnMessage;
  d->err.truncated = false;
  d->err.message[0] = 0;
  // Must be armed before the first library call that can fail, as OnErrorExit jumps here.
  if (setjmp(d->err.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  // Set after creation because jpeg_create_decompress clears most of the struct, progress pointer
  // included.
  d->progress.pub.progress_monitor = OnProgress;
  d->progress.err = &d->err;
  d->cinfo.progress = &d->progress.pub;
  d->cinfo.mem->max_memory_to_use = 3l << 30;
  jpeg_mem_src(&d->cinfo, data.data(), static_cast<unsigned long>(data.size()));
  // Marker saving has to be requested before the header is read, or the EXIF segment would be
  // skipped.
  jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&d->cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = d->cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      d->orientation = ExifOrientation(Bytes(m->data + 6, m->data_length - 6));
      break;
    }
  }
  // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so Read does that last
  // step itself.
  if (d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK) {
    d->cinfo.out_color_space = JCS_CMYK;
    d->cmyk = true;
  } else {
    d->cinfo.out_color_space = JCS_EXT_RGBA;
  }
  if (min_long_side > 0) {
    unsigned long_side = std::max(d->cinfo.image_width, d->cinfo.image_height);
    // Tries the strongest reduction first and keeps the first whose long side, rounded up, still
    // reaches the minimum. For 320x240 and a minimum of 100, 1/8 gives 40 and 1/4 gives 80, both
    // too small; 1/2 gives 160 and is taken. If none fits, the picture stays full size.
    for (unsigned denom : {8u, 4u, 2u}) {
      if ((long_side + denom - 1) / denom >= unsigned(min_long_side)) {
        d->cinfo.scale_num = 1;
        d->cinfo.scale_denom = denom;
        break;
      }
    }
  }
  jpeg_calc_output_dimensions(&d->cinfo);
  return true;
}

bool Read(Decoder* d, uint8_t* pix, size_t stride, uint8_t* cmyk_row) {
  // Armed again because Begin has returned, and jumping into a function that has returned is
  // undefined.
  if (setjmp(d->err.jump)) return false;
  jpeg_start_decompress(&d->cinfo);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the destination must be worked out before
    // the call.
    uint8_t* row = pix + stride * d->cinfo.output_scanline;
    JSAMPROW target = d->cmyk ? cmyk_row : row;
    if (jpeg_read_scanlines(&d->cinfo, &target, 1) != 1) break;
    if (d->cmyk) {
      // Adobe writes CMYK inverted; libjpeg hands it over as stored.
      bool inverted = d->cinfo.saw_Adobe_marker;
      for (JDIMENSION x = 0; x < d->cinfo.output_width; x++) {
        uint32_t c = cmyk_row[4 * x], m = cmyk_row[4 * x + 1], y = cmyk_row[4 * x + 2], k = cmyk_row[4 * x + 3];
        // Brings both conventions to the inverted sense, where 255 means no ink, so that each
        // colour is simply ink value times black value.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        uint32_t w = k * 0x101;
        // Scaling by 0x101 spreads 0..255 over 0..65535, and the largest product still fits in 32
        // bits. For c = k = 128: 32896 * 32896 / 65535 = 16512, and the high byte is 64.
        row[4 * x] = uint8_t(((c * 0x101) * w / 0xffff) >> 8);
        row[4 * x + 1] = uint8_t(((m * 0x101) * w / 0xffff) >> 8);
        row[4 * x + 2] = uint8_t(((y * 0x101) * w / 0xffff) >> 8);
        row[4 * x + 3] = 255;
      }
    }
  }
  if (!d->err.truncated) jpeg_finish_decompress(&d->cinfo);
  return true;
}

}  // namespace

// Walks the segments up to the frame header without using libjpeg. The first two bytes are skipped
// unchecked, and the orientation is reported only if its EXIF segment precedes the frame header.
base::Result<Header> ProbeJPEG(Bytes d) {
  size_t i = 2;
  int orientation = 1;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xff) {  // stray bytes between segments, as decoders tolerate
      i++;
      continue;
    }
    uint8_t m = d[i + 1];
    if (m == 0xff) {  // fill byte
      i++;
      continue;
    }
    // These markers stand alone, with no length field; reading one would misplace the next
    // segment.
    if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes, so values under 2 are impossible and the payload is len
    // - 2 bytes.
    size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
    if (len < 2) return base::Fail("jpeg: invalid JPEG format: short segment length");
    const uint8_t* seg = d.data() + i + 4;
    size_t avail = d.size() - (i + 4);
    // The frame headers occupy C0 to CF except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic conditioning).
    bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (sof) {
      if (avail < 5) break;
      // After one precision byte come height, then width, both big-endian: 00 F0 01 40 reads as
      // 240 high and 320 wide.
      int h = seg[1] << 8 | seg[2], w = seg[3] << 8 | seg[4];
      if (w == 0 || h == 0) return base::Fail("jpeg: invalid JPEG format: zero size");
      return Header{w, h, orientation};
    }
    if (m == 0xe1 && len > 8 && avail >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0)
      orientation = ExifOrientation(Bytes(seg + 6, std::min(len - 2, avail) - 6));
    // Scan data or the end of the image follows here, and a frame header must come before either.
    if (m == 0xda || m == 0xd9) break;
    i += 2 + len;
  }
  return base::Fail("jpeg: invalid JPEG format: missing SOF marker");
}

base::Result<Raw> DecodeJPEG(Bytes data, const DecodeOptions& opts) {
  auto d = std::make_unique<Decoder>();
  if (!Begin(d.get(), data, opts.min_long_side)) return base::Fail(d->Err());
  const int64_t w = d->cinfo.image_width, h = d->cinfo.image_height;
  // Both checks use the full stored size, even when a smaller scale was chosen, and come before
  // the pixel buffer is allocated.
  if (auto ok = CheckDims(w, h, opts.max_pixels); !ok) return base::Fail(ok.error());
  // A 3000x3000 picture needs at least 8790 bytes to pass: 8789 * 1024 falls just short of
  // 9,000,000.
  if (w * h > kMaxPixelsPerByte * int64_t(data.size()))
    return base::Fail(fmt::format("jpeg: too little data for {}x{} pixels", w, h));
  Raw raw;
  raw.orientation = d->orientation;
  // These are the scaled dimensions that Begin calculated, and Read fills exactly that many rows.
  raw.image = Image(ColorModel::kNRGBA, int(d->cinfo.output_width), int(d->cinfo.output_height));
  std::vector<uint8_t> cmyk_row(d->cmyk ? size_t(d->cinfo.output_width) * 4 : 0);
  if (!Read(d.get(), raw.image.Pix().data(), raw.image.Stride(), cmyk_row.data())) return base::Fail(d->Err());
  // Read can succeed on a cut file, as truncation is only a warning to libjpeg; the filled-in
  // picture is discarded here.
  if (d->err.truncated) return base::Fail(d->Err());
  return raw;
}

// ---------------------------------------------------------------- encoding

namespace {

struct Encoder {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  bool created = false;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocates the output with malloc because out starts null, and leaves freeing
    // it to the caller.
    std::free(out);
  }
};

// Rows of kNRGBA images go through rowbuf, which must hold four bytes per pixel; for other models
// it is unused and may be null.
bool Compress(Encoder* e, const Image* img, int quality, uint8_t* rowbuf) {
  std::memset(&e->cinfo, 0, sizeof e->cinfo);
  e->cinfo.err = jpeg_std_error(&e->err.pub);
  e->err.pub.error_exit = OnErrorExit;
  e->err.pub.emit_message = OnMessage;
  if (setjmp(e->err.jump)) return false;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  jpeg_mem_dest(&e->cinfo, &e->out, &e->out_size);
  e->cinfo.image_width = img->Width();
  e->cinfo.image_height = img->Height();
  bool gray = img->Model() == ColorModel::kGray;
  e->cinfo.input_components = gray ? 1 : 4;
  e->cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  // The defaults depend on in_color_space, so it has to be set first; the quality then replaces
  // the default tables.
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
  const int w = img->Width();
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    int y = int(e->cinfo.next_scanline);
    JSAMPROW row = const_cast<JSAMPROW>(img->Row(y));
    if (img->Model() == ColorModel::kNRGBA) {
      // Premultiply: a translucent pixel shows over black, as it would when
      // its colour is stored premultiplied.
      const uint8_t* s = img->Row(y);
      for (int x = 0; x < w; x++) {
        uint32_t a = s[4 * x + 3] * 0x101u;
        // For value 200 at alpha 128: 51400 * 32896 / 65535 = 25800, whose high byte is 100.
        rowbuf[4 * x] = uint8_t(Premul16(s[4 * x], a) >> 8);
        rowbuf[4 * x + 1] = uint8_t(Premul16(s[4 * x + 1], a) >> 8);
        rowbuf[4 * x + 2] = uint8_t(Premul16(s[4 * x + 2], a) >> 8);
        rowbuf[4 * x + 3] = 255;
      }
      row = rowbuf;
    }
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  return true;
}

}  // namespace

}  // namespace detail

base::Result<std::vector<uint8_t>> EncodeJPEG(const Image& img, int quality) {
  if (img.Empty()) return base::Fail("jpeg: invalid image size");
  // 65500 is libjpeg's own limit per side, slightly below the 65535 the format can express.
  if (img.Width() > 65500 || img.Height() > 65500) return base::Fail("jpeg: image is too large to encode");
  // Out-of-range qualities are clamped, not refused: 0 becomes 1 and 150 becomes 100.
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  try {
    auto e = std::make_unique<detail::Encoder>();
    std::vector<uint8_t> rowbuf(img.Model() == ColorModel::kNRGBA ? size_t(img.Width()) * 4 : 0);
    if (!detail::Compress(e.get(), &img, quality, rowbuf.data()))
      return base::Fail(std::string("jpeg: ") + e->err.message);
    // The bytes are copied out because the Encoder frees its buffer on return.
    return std::vector<uint8_t>(e->out, e->out + e->out_size);
  } catch (const std::bad_alloc&) {
    return base::Fail("jpeg: out of memory");
  }
}

}  // namespace image
