// WebP through libwebp; animated files give their first frame on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <string>

#include "image/image.h"
#include "image/internal.h"

namespace image {
namespace detail {

namespace {

// Reads WebP data through two libwebp interfaces: the demuxer gives the canvas size and the EXIF
// orientation, and a decoder gives the pixels. Probing needs only the header, while decoding needs
// a complete file and checks its sizes before allocating. Demux frees the demuxer on every return
// path; the demuxer points into the caller's bytes, which must outlive it.
struct Demux {
  WebPDemuxer* d = nullptr;
  ~Demux() {
    if (d) WebPDemuxDelete(d);
  }
};

int Orientation(WebPDemuxer* d) {
  if (!(WebPDemuxGetI(d, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG)) return 1;
  WebPChunkIterator it;
  int o = 1;
  if (WebPDemuxGetChunk(d, "EXIF", 1, &it)) {
    Bytes exif(it.chunk.bytes, it.chunk.size);
    // Some writers keep the "Exif\0\0" prefix of the JPEG segment.
    if (exif.size() > 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    o = ExifOrientation(exif);
    // The chunk's bytes are reached through the iterator, so it is released only after they are
    // parsed.
    WebPDemuxReleaseChunkIterator(&it);
  }
  return o;
}

}  // namespace

base::Result<Header> ProbeWebP(Bytes data) {
  WebPData wd{data.data(), data.size()};
  Demux dm;
  WebPDemuxState state;
  dm.d = WebPDemuxPartial(&wd, &state);
  // The partial demuxer accepts a truncated file, so the state must show that the header was
  // parsed before the canvas size is read; a parse error is negative and fails here too.
  if (!dm.d || state < WEBP_DEMUX_PARSED_HEADER) return base::Fail("webp: invalid format");
  int w = int(WebPDemuxGetI(dm.d, WEBP_FF_CANVAS_WIDTH)), h = int(WebPDemuxGetI(dm.d, WEBP_FF_CANVAS_HEIGHT));
  if (w <= 0 || h <= 0) return base::Fail("webp: invalid image size");
  return Header{w, h, Orientation(dm.d)};
}

base::Result<Raw> DecodeWebP(Bytes data, const DecodeOptions& opts) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) return base::Fail("webp: invalid format");
  WebPData wd{data.data(), data.size()};
  Demux dm;
  dm.d = WebPDemux(&wd);
  if (!dm.d) return base::Fail("webp: invalid format");
  int w = int(WebPDemuxGetI(dm.d, WEBP_FF_CANVAS_WIDTH)), h = int(WebPDemuxGetI(dm.d, WEBP_FF_CANVAS_HEIGHT));
  if (auto ok = CheckDims(w, h, opts.max_pixels); !ok) return base::Fail(ok.error());
  if (auto ok = CheckDims(f.width, f.height, opts.max_pixels); !ok) return base::Fail(ok.error());
  Raw raw;
  raw.orientation = Orientation(dm.d);
  raw.image = Image(ColorModel::kNRGBA, w, h);
  auto pix = raw.image.Pix();
  if (!f.has_animation) {
    // A still picture is written at its own size, so it must match the canvas that pix was sized
    // for.
    if (f.width != w || f.height != h) return base::Fail("webp: invalid format");
    if (!WebPDecodeRGBAInto(data.data(), data.size(), pix.data(), pix.size(), int(raw.image.Stride())))
      return base::Fail("webp: cannot decode the image");
  } else {
    WebPAnimDecoderOptions o;
    WebPAnimDecoderOptionsInit(&o);
    o.color_mode = MODE_RGBA;
    o.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &o);
    if (!dec) return base::Fail("webp: invalid format");
    uint8_t* frame = nullptr;
    int ts = 0;
    bool ok = WebPAnimDecoderGetNext(dec, &frame, &ts) && frame;
    // The frame is the whole composed canvas and belongs to the decoder, so it is copied before
    // the decoder is deleted.
    if (ok) std::memcpy(pix.data(), frame, pix.size());
    WebPAnimDecoderDelete(dec);
    if (!ok) return base::Fail("webp: cannot decode the first frame");
  }
  raw.opaque = Opaque(raw.image);
  return raw;
}

}  // namespace detail
}  // namespace image
