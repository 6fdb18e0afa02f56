// GIF through giflib: the first image of the file, drawn on the logical
// screen, with the transparency of the graphics control block before it.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/internal.h"

namespace image {
namespace detail {

namespace {

struct Source {
  Bytes data;
  size_t pos = 0;
};

// The read callback for giflib; UserData is the Source passed to DGifOpen. Near the end it returns
// fewer bytes than asked, then 0, and pos never passes the data size. Giflib reports the short
// read as a failure, which GifError words as an unexpected EOF.
int ReadFn(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  size_t take = std::min<size_t>(size_t(n), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, take);
  s->pos += take;
  return int(take);
}

// Giflib keeps a pointer to src, so a Gif must stay where it is while open. The destructor closes
// the handle on each return path of DecodeGIF.
struct Gif {
  Source src;
  GifFileType* gif = nullptr;
  ~Gif() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

base::Error GifError(int code) {
  // The text is null for a code giflib does not know, hence the fallback below.
  const char* text = GifErrorString(code);
  if (code == D_GIF_ERR_READ_FAILED) text = "unexpected EOF";
  return base::Error(std::string("gif: ") + (text ? text : "cannot decode"));
}

base::Result<void> Open(Gif* g, Bytes data) {
  // Must be set before DGifOpen, which already reads the file header through ReadFn.
  g->src.data = data;
  int err = 0;
  g->gif = DGifOpen(&g->src, ReadFn, &err);
  if (!g->gif) return base::Fail(GifError(err));
  return {};
}

}  // namespace

base::Result<Header> ProbeGIF(Bytes data) {
  // Logical screen: "GIF89a" width(2, LE) height(2, LE).
  if (data.size() < 10) return base::Fail("gif: unexpected EOF");
  // Low byte first: 0x40 0x01 gives 64 + 256 = 320.
  int w = data[6] | data[7] << 8, h = data[8] | data[9] << 8;
  if (w == 0 || h == 0) return base::Fail("gif: invalid image size");
  return Header{w, h, 1};
}

// Walks the records in file order, remembering the latest transparent index, and returns at the
// first image. Reaching the terminator before one is an error.
base::Result<Raw> DecodeGIF(Bytes data, const DecodeOptions& opts) {
  Gif g;
  if (auto ok = Open(&g, data); !ok) return base::Fail(ok.error());
  GifFileType* gif = g.gif;
  // This is -1, which no pixel index can equal.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return base::Fail(GifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return base::Fail("gif: no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return base::Fail(GifError(gif->Error));
      // ext[0] is the block's byte count and the payload follows it; the control block needs four
      // bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until ext is null before the next record can be.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return base::Fail(GifError(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return base::Fail(GifError(gif->Error));
    const GifImageDesc& d = gif->Image;
    int sw = gif->SWidth > 0 ? gif->SWidth : d.Width;
    int sh = gif->SHeight > 0 ? gif->SHeight : d.Height;
    // Both sizes are checked before allocating: the screen sizes the picture, the frame width
    // sizes the line buffer.
    if (auto ok = CheckDims(sw, sh, opts.max_pixels); !ok) return base::Fail(ok.error());
    if (auto ok = CheckDims(d.Width, d.Height, opts.max_pixels); !ok) return base::Fail(ok.error());
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return base::Fail("gif: no color table");
    Raw raw;
    raw.image = Image(ColorModel::kNRGBA, sw, sh);
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced frames store rows in four passes.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    // Entry i is the picture row of the i-th stored line. Ten interlaced rows arrive as 0, 8, 4,
    // 2, 6, 1, 3, 5, 7, 9.
    std::vector<int> order;
    order.reserve(size_t(d.Height));
    if (d.Interlace) {
      for (int p = 0; p < 4; p++)
        for (int y = kStart[p]; y < d.Height; y += kStep[p]) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; y++) order.push_back(y);
    }
    // A frame that leaves part of the screen bare leaves clear pixels there, so the result cannot
    // be opaque.
    bool covers = d.Left == 0 && d.Top == 0 && d.Width >= sw && d.Height >= sh;
    bool opaque = covers;
    for (int fy : order) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return base::Fail(GifError(gif->Error));
      int y = d.Top + fy;
      // Skipped only after the line is read, since lines decode in sequence. Interlacing can bring
      // a visible row later, so the loop goes on.
      if (y >= sh) continue;
      uint8_t* row = raw.image.Row(y);
      for (int fx = 0; fx < d.Width; fx++) {
        int x = d.Left + fx;
        if (x >= sw) break;
        int idx = line[size_t(fx)];
        // Keeps the lookup in Colors within the palette.
        if (idx >= map->ColorCount) return base::Fail("gif: invalid pixel value");
        uint8_t* p = row + 4 * size_t(x);
        if (idx == transparent) {
          opaque = false;
          continue;  // stays (0, 0, 0, 0)
        }
        const GifColorType& c = map->Colors[idx];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
      }
    }
    raw.opaque = opaque;
    return raw;
  }
}

}  // namespace detail
}  // namespace image
