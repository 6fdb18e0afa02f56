/*
 * Unpacks a WOFF2 font into a plain sfnt font file. convert() reads the table directory,
 * decompresses the single Brotli block and gives each Table a view into it; rebuildGlyf() and
 * rebuildHmtx() then restore the tables stored in transformed form, and assemble() sorts, pads and
 * checksums the result. The order matters: hmtx can leave out side bearings that equal the glyphs'
 * xMin, so the glyph data must be dealt with first. Malformed input ends in false or nullopt,
 * which ToTTF() turns into one error. Numbers are big-endian.
 */
#include "woff2/woff2.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace woff2 {
namespace {

constexpr std::array<const char*, 63> kKnownTags = {
    "cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca", "prep",
    "CFF ", "VORG", "EBDT", "EBLC", "gasp", "hdmx", "kern", "LTSH", "PCLT", "VDMX", "vhea", "vmtx", "BASE",
    "GDEF", "GPOS", "GSUB", "EBSC", "JSTF", "MATH", "CBDT", "CBLC", "COLR", "CPAL", "SVG ", "sbix", "acnt",
    "avar", "bdat", "bloc", "bsln", "cvar", "fdsc", "feat", "fmtx", "fvar", "gvar", "hsty", "just", "lcar",
    "mort", "morx", "opbd", "prop", "trak", "Zapf", "Silf", "Glat", "Gloc", "Feat", "Sill"};

// Composite glyph flags.
constexpr uint16_t kArgsAreWords = 0x0001;
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;
constexpr uint16_t kHaveInstructions = 0x0100;

// A read cursor that remembers its first failure and then yields zeros, so
// a step checks once at its end.
class Cursor {
 public:
  // pos_ stays at or below d_.size(), so the subtractions in left() and bytes() cannot wrap.
  Cursor() = default;
  explicit Cursor(std::string_view d) : d_(d) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? d_.size() - pos_ : 0; }

  uint8_t u8() {
    if (!ok_ || pos_ + 1 > d_.size()) return fail(), 0;
    return static_cast<uint8_t>(d_[pos_++]);
  }
  uint16_t u16() {
    // The high byte is read in its own statement because the operands of | have no fixed order of
    // evaluation. u32() does the same with its halves.
    uint16_t hi = u8();
    return static_cast<uint16_t>((hi << 8) | u8());
  }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() {
    uint32_t hi = u16();
    return (hi << 16) | u16();
  }
  std::string_view bytes(size_t n) {
    if (!ok_ || n > d_.size() - pos_) return fail(), std::string_view();
    auto s = d_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  // UIntBase128: at most 5 bytes, no leading zero byte, fits in 32 bits.
  uint32_t base128() {
    // Seven bits per byte, highest group first, with the top bit meaning that more follows: 83 10
    // gives (3 << 7) | 16 = 400.
    uint32_t acc = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = u8();
      if (!ok_) return 0;
      if (i == 0 && b == 0x80) return fail(), 0;
      // These are the seven bits the next shift would push out, so a value over 32 bits is refused
      // instead of wrapping.
      if (acc & 0xFE000000u) return fail(), 0;
      acc = (acc << 7) | (b & 0x7f);
      if (!(b & 0x80)) return acc;
    }
    return fail(), 0;
  }
  // 255UInt16.
  uint16_t read255() {
    // Codes below 253 are the value itself. 255 and 254 add one byte to 253 or 506, and 253 is
    // followed by a full 16-bit value: 255 47 gives 300, and 254 0 gives 506.
    uint8_t code = u8();
    if (code == 253) return u16();
    if (code == 255) return static_cast<uint16_t>(u8() + 253);
    if (code == 254) return static_cast<uint16_t>(u8() + 506);
    return code;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// data points into the block owned by convert(), so a Table must not outlive it. has_rebuilt is
// separate from the string because a rebuilt table can rightly be empty, as glyf is when no glyph
// has an outline.
struct Table {
  std::string tag;
  bool transformed = false;
  uint32_t orig_length = 0;
  uint32_t transform_length = 0;
  std::string_view data;  // into the decompressed block
  std::string rebuilt;    // when rebuilt
  bool has_rebuilt = false;
  std::string_view bytes() const { return has_rebuilt ? std::string_view(rebuilt) : data; }
};

// Appends big-endian values. pad4() aligns to the start of out, so it gives aligned offsets in a
// file or table that begins there.
class Writer {
 public:
  std::string out;
  void u8(uint8_t v) { out.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void bytes(std::string_view s) { out.append(s); }
  void pad4() {
    while (out.size() % 4) out.push_back('\0');
  }
};

uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v >> 16));
  put16(s, at + 2, static_cast<uint16_t>(v));
}

// Bit 0 is the top bit of the first byte, so glyph 10 is tested with 0x20 in byte 1.
bool bitSet(std::string_view bitmap, size_t i) {
  return (static_cast<uint8_t>(bitmap[i / 8]) >> (7 - i % 8)) & 1;
}

// A set bit means positive, the reverse of a usual sign bit.
int withSign(int flag, int v) { return (flag & 1) ? v : -v; }

// One point's coordinate deltas from the low 7 bits of its flag and the
// glyph stream.
bool triplet(uint8_t flag, Cursor& glyphs, int& dx, int& dy) {
  // The top bit is dropped here; rebuildGlyf() reads it as the off-curve mark. The ranges below
  // decide how many bytes follow and how they are split between dx and dy.
  int f = flag & 0x7f;
  if (f < 10) {
    // Vertical move with one byte: f = 3 and b0 = 5 give 256 + 5, and f is odd, so dy = 261.
    int b0 = glyphs.u8();
    dx = 0;
    dy = withSign(f, ((f & 14) << 7) + b0);
  } else if (f < 20) {
    int b0 = glyphs.u8();
    dx = withSign(f, (((f - 10) & 14) << 7) + b0);
    dy = 0;
  } else if (f < 84) {
    // Four low bits per axis share one byte, and the flag supplies the higher bits. For f = 45 and
    // b1 = 0x47, b0 is 25, so dx = 1 + 16 + 4 = 21 and dy = 1 + 32 + 7 = 40, negative because f >>
    // 1 is even.
    int b0 = f - 20;
    int b1 = glyphs.u8();
    dx = withSign(f, 1 + (b0 & 0x30) + (b1 >> 4));
    dy = withSign(f >> 1, 1 + ((b0 & 0x0c) << 2) + (b1 & 0x0f));
  } else if (f < 120) {
    // One byte per axis, with b0 choosing a multiple of 256 for each. For f = 100, b0 is 16 and
    // both axes add 256; bytes 10 and 20 then give dx = -267 and dy = -277.
    int b0 = f - 84;
    int b1 = glyphs.u8();
    int b2 = glyphs.u8();
    dx = withSign(f, 1 + ((b0 / 12) << 8) + b1);
    dy = withSign(f >> 1, 1 + (((b0 % 12) >> 2) << 8) + b2);
  } else if (f < 124) {
    int b1 = glyphs.u8();
    int b2 = glyphs.u8();
    int b3 = glyphs.u8();
    dx = withSign(f, (b1 << 4) + (b2 >> 4));
    dy = withSign(f >> 1, ((b2 & 0x0f) << 8) + b3);
  } else {
    int b1 = glyphs.u8();
    int b2 = glyphs.u8();
    int b3 = glyphs.u8();
    int b4 = glyphs.u8();
    dx = withSign(f, (b1 << 8) + b2);
    dy = withSign(f >> 1, (b3 << 8) + b4);
  }
  return glyphs.ok();
}

// Transformed glyf -> glyf, loca and each glyph's xMin.
bool rebuildGlyf(std::string_view src, std::string& glyf, std::string& loca, std::vector<int16_t>& xmins) {
  Cursor h(src);
  h.u16();  // reserved
  uint16_t options = h.u16();
  uint16_t num_glyphs = h.u16();
  h.u16();  // indexFormat
  std::array<uint32_t, 7> sizes{};
  for (auto& s : sizes) s = h.u32();
  // The seven streams lie back to back after the header in this order, and the optional overlap
  // bitmap comes after the last.
  std::array<Cursor, 7> st;
  for (size_t i = 0; i < sizes.size(); ++i) st[i] = Cursor(h.bytes(sizes[i]));
  std::string_view overlap;
  if (options & 1) overlap = h.bytes((num_glyphs + 7) / 8);
  if (!h.ok()) return false;
  Cursor &ncontour = st[0], &npoints = st[1], &flags = st[2], &glyphs = st[3], &composite = st[4],
         &bbox = st[5], &instr = st[6];
  // One bit per glyph, rounded up to whole 32-bit words: 33 glyphs take 8 bytes. The explicit
  // boxes follow it in the same stream.
  std::string_view bbox_bitmap = bbox.bytes(4 * ((num_glyphs + 31) / 32));
  if (!bbox.ok()) return false;

  Writer w;
  std::vector<uint32_t> offsets;
  offsets.reserve(num_glyphs + 1);
  xmins.assign(num_glyphs, 0);
  std::vector<uint16_t> end_points;
  std::vector<uint8_t> point_flags;
  std::vector<int> xs, ys;
  for (uint32_t g = 0; g < num_glyphs; ++g) {
    offsets.push_back(static_cast<uint32_t>(w.out.size()));
    size_t start = w.out.size();
    int16_t n = ncontour.s16();
    bool has_bbox = bitSet(bbox_bitmap, g);
    if (n == 0) {
      // An empty glyph writes nothing, so its loca entry equals the next one. It has no outline to
      // bound, so an explicit box is an error.
      if (has_bbox) return false;
    } else if (n > 0) {
      end_points.clear();
      uint32_t total = 0;
      for (int c = 0; c < n; ++c) {
        total += npoints.read255();
        // A total of at least 1 keeps total - 1 from wrapping, and the upper bound keeps end
        // points within 16 bits.
        if (!npoints.ok() || total < 1 || total > 65535) return false;
        end_points.push_back(static_cast<uint16_t>(total - 1));
      }
      point_flags.assign(total, 0);
      xs.assign(total, 0);
      ys.assign(total, 0);
      int x = 0, y = 0;
      int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
      for (uint32_t p = 0; p < total; ++p) {
        uint8_t f = flags.u8();
        int dx = 0, dy = 0;
        if (!flags.ok() || !triplet(f, glyphs, dx, dy)) return false;
        x += dx;
        y += dy;
        // Deltas add up from point to point, so the absolute position is what must fit the signed
        // 16-bit box fields.
        if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return false;
        point_flags[p] = (f & 0x80) ? 0 : 1;
        xs[p] = dx;
        ys[p] = dy;
        if (p == 0) {
          xmin = xmax = x;
          ymin = ymax = y;
        } else {
          xmin = std::min(xmin, x);
          xmax = std::max(xmax, x);
          ymin = std::min(ymin, y);
          ymax = std::max(ymax, y);
        }
      }
      // The instruction length follows this glyph's coordinates in the same stream, so it can be
      // read only after every triplet.
      uint16_t ilen = glyphs.read255();
      std::string_view code = instr.bytes(ilen);
      if (!glyphs.ok() || !instr.ok()) return false;
      std::string_view box;
      if (has_bbox) {
        box = bbox.bytes(8);
        if (!bbox.ok()) return false;
      }
      // Marks overlapping contours on the first point's flag. total is at least 1 here, so that
      // point exists.
      if (!overlap.empty() && bitSet(overlap, g)) point_flags[0] |= 0x40;
      // One resize per glyph: large glyphs are the hot path.
      size_t at = w.out.size();
      // Exactly what is written below, which stores through a bare pointer: 10 for contour count
      // and box, 2 per end point, 2 for the instruction length, the instructions, and 5 per point
      // as one flag and two 16-bit deltas. One contour of 4 points without instructions takes 34
      // bytes.
      size_t need = 10 + 2 * end_points.size() + 2 + code.size() + 5 * size_t(total);
      if (at + need > kMaxSize) return false;
      w.out.resize(at + need);
      char* o = w.out.data() + at;
      auto put = [&o](int v) {
        *o++ = static_cast<char>((v >> 8) & 0xff);
        *o++ = static_cast<char>(v & 0xff);
      };
      put(n);
      if (has_bbox) {
        std::memcpy(o, box.data(), 8);
        o += 8;
      } else {
        put(xmin);
        put(ymin);
        put(xmax);
        put(ymax);
      }
      for (uint16_t e : end_points) put(e);
      put(ilen);
      std::memcpy(o, code.data(), code.size());
      o += code.size();
      std::memcpy(o, point_flags.data(), point_flags.size());
      o += point_flags.size();
      for (int v : xs) put(v);
      for (int v : ys) put(v);
    } else {
      // The parts of a composite are not resolved here, so its box cannot be computed and must be
      // supplied.
      if (!has_bbox) return false;
      std::string_view box = bbox.bytes(8);
      w.u16(0xFFFF);
      w.bytes(box);
      bool instructions = false;
      uint16_t cflags;
      do {
        cflags = composite.u16();
        // The base 4 bytes are the glyph index and two one-byte arguments; word arguments add 2,
        // and a scale adds 2, 4 or 8. Word arguments with one scale make 8.
        size_t len = 4;
        if (cflags & kArgsAreWords) len += 2;
        if (cflags & kHaveScale) {
          len += 2;
        } else if (cflags & kHaveXYScale) {
          len += 4;
        } else if (cflags & kHaveTwoByTwo) {
          len += 8;
        }
        if (cflags & kHaveInstructions) instructions = true;
        std::string_view rest = composite.bytes(len);
        if (!composite.ok()) return false;
        w.u16(cflags);
        w.bytes(rest);
      } while (cflags & kMoreComponents);
      // The instructions come once, after the last component, even if several components carry the
      // flag.
      if (instructions) {
        uint16_t ilen = glyphs.read255();
        std::string_view code = instr.bytes(ilen);
        if (!glyphs.ok() || !instr.ok()) return false;
        w.u16(ilen);
        w.bytes(code);
      }
      if (!bbox.ok()) return false;
    }
    // Reads xMin back from the output, just after the contour count, which works for supplied and
    // computed boxes alike. Empty glyphs keep 0.
    if (w.out.size() > start) xmins[g] = static_cast<int16_t>(be16(w.out, start + 2));
    w.pad4();
    if (w.out.size() > kMaxSize) return false;
  }
  // An exhausted stream yields zeros, which look like empty glyphs, so it has to be checked before
  // the result is accepted.
  if (!ncontour.ok()) return false;
  // The extra last entry marks the end of the final glyph. Entries are 32-bit, which is why
  // convert() also sets the format field in head.
  offsets.push_back(static_cast<uint32_t>(w.out.size()));
  Writer l;
  for (uint32_t o : offsets) l.u32(o);
  glyf = std::move(w.out);
  loca = std::move(l.out);
  return true;
}

// Gets each xMin from tables that were stored untransformed. The short loca format holds half
// offsets, so an entry of 50 means byte 100. Empty or out-of-range glyphs give 0.
std::vector<int16_t> xMinsFromRaw(std::string_view glyf, std::string_view loca, std::string_view head) {
  bool long_format = head.size() >= 52 && be16(head, 50) == 1;
  size_t entry = long_format ? 4 : 2;
  size_t count = loca.size() / entry;
  std::vector<int16_t> xmins;
  if (count == 0) return xmins;
  auto at = [&](size_t i) -> uint64_t {
    if (long_format) return (static_cast<uint64_t>(be16(loca, i * 4)) << 16) | be16(loca, i * 4 + 2);
    return static_cast<uint64_t>(be16(loca, i * 2)) * 2;
  };
  for (size_t i = 0; i + 1 < count; ++i) {
    uint64_t start = at(i), end = at(i + 1);
    int16_t v = 0;
    if (start < end && glyf.size() >= start + 4) v = static_cast<int16_t>(be16(glyf, start + 2));
    xmins.push_back(v);
  }
  return xmins;
}

// Bit 0 of the flags says the side bearings of the first num_hmetrics glyphs were left out, bit 1
// those of the rest; they are taken from xmins. With 5 glyphs, 3 metrics and flags 1, it reads 1 +
// 6 + 4 bytes and writes 16.
bool rebuildHmtx(std::string_view src, uint16_t num_glyphs, uint16_t num_hmetrics, const std::vector<int16_t>& xmins,
                 std::string& out) {
  Cursor c(src);
  uint8_t flags = c.u8();
  if (!(flags & 3) || num_hmetrics > num_glyphs || xmins.size() < num_glyphs) return false;
  std::vector<uint16_t> advances(num_hmetrics);
  for (auto& a : advances) a = c.u16();
  std::vector<int16_t> lsbs(num_glyphs);
  for (uint16_t i = 0; i < num_hmetrics; ++i) lsbs[i] = (flags & 1) ? xmins[i] : c.s16();
  for (uint32_t i = num_hmetrics; i < num_glyphs; ++i) lsbs[i] = (flags & 2) ? xmins[i] : c.s16();
  if (!c.ok()) return false;
  Writer w;
  for (uint16_t i = 0; i < num_hmetrics; ++i) {
    w.u16(advances[i]);
    w.u16(static_cast<uint16_t>(lsbs[i]));
  }
  for (uint32_t i = num_hmetrics; i < num_glyphs; ++i) w.u16(static_cast<uint16_t>(lsbs[i]));
  out = std::move(w.out);
  return true;
}

// Sums 32-bit words modulo 2^32. A short last word is filled with zeros, so the sum is the same
// before and after pad4().
uint32_t checksum(std::string_view s) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    sum += (static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[i + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[i + 2])) << 8) | static_cast<uint8_t>(s[i + 3]);
  }
  if (i < s.size()) {
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, s.data() + i, s.size() - i);
    sum += (static_cast<uint32_t>(last[0]) << 24) | (static_cast<uint32_t>(last[1]) << 16) |
           (static_cast<uint32_t>(last[2]) << 8) | last[3];
  }
  return sum;
}

std::optional<std::string> assemble(uint32_t flavour, std::vector<Table>& tables) {
  std::vector<Table*> sorted;
  for (auto& t : tables) sorted.push_back(&t);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Table* a, const Table* b) { return a->tag < b->tag; });
  // Padded sizes are added in 64 bits and checked first, so the 32-bit offsets below rest on a
  // bounded total.
  uint64_t total = 12 + 16ull * sorted.size();
  for (auto* t : sorted) total += (t->bytes().size() + 3) & ~uint64_t{3};
  if (total > kMaxSize) return std::nullopt;

  uint16_t count = static_cast<uint16_t>(sorted.size());
  // Finds the largest power of two within count for the header's search fields: 10 tables give e =
  // 3, search = 128 and a remainder of 160 - 128 = 32.
  uint16_t e = 0;
  while ((2u << e) <= count) ++e;
  uint16_t search = count ? static_cast<uint16_t>(16u << e) : 0;
  Writer w;
  w.out.reserve(total);
  w.u32(flavour);
  w.u16(count);
  w.u16(search);
  w.u16(count ? e : 0);
  w.u16(static_cast<uint16_t>(16u * count - search));

  Table* head = nullptr;
  for (auto* t : sorted) {
    if (t->tag == "head" && !head) {
      head = t;
      // The table data is a read-only view, so head is copied before its checksum adjustment is
      // cleared. The field must be zero for both the table checksum and the whole-file sum.
      if (!t->has_rebuilt) {
        t->rebuilt = std::string(t->data);
        t->has_rebuilt = true;
      }
      if (t->rebuilt.size() >= 12) put32(t->rebuilt, 8, 0);
    }
  }
  uint32_t offset = static_cast<uint32_t>(12 + 16 * sorted.size());
  uint32_t head_offset = 0;
  for (auto* t : sorted) {
    std::string_view b = t->bytes();
    for (char ch : t->tag) w.u8(static_cast<uint8_t>(ch));
    w.u32(checksum(b));
    w.u32(offset);
    w.u32(static_cast<uint32_t>(b.size()));
    if (t == head) head_offset = offset;
    offset += static_cast<uint32_t>((b.size() + 3) & ~size_t{3});
  }
  for (auto* t : sorted) {
    w.bytes(t->bytes());
    w.pad4();
  }
  if (head && w.out.size() >= static_cast<size_t>(head_offset) + 12) {
    // The sum is taken while the field is still zero. Storing the difference makes the whole file
    // sum to 0xB1B0AFBA.
    put32(w.out, head_offset + 8, 0xB1B0AFBAu - checksum(w.out));
  }
  return std::move(w.out);
}

// Decompresses exactly `size` bytes; more output than that is never made.
bool decompress(std::string_view in, std::string& out, size_t size) {
  out.assign(size, '\0');
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return false;
  size_t avail_in = in.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail_out = size;
  uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
  // One call is enough, since all the input and the full output buffer are supplied at once.
  // Success is judged by the buffer being filled, so short output fails.
  BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  BrotliDecoderDestroyInstance(st);
  if (r == BROTLI_DECODER_RESULT_ERROR) return false;
  return avail_out == 0;
}

std::optional<std::string> convert(std::string_view data) {
  if (data.size() < 48 || data.substr(0, 4) != "wOF2") return std::nullopt;
  Cursor h(data);
  h.u32();
  uint32_t flavour = h.u32();
  h.u32();  // length
  uint16_t num_tables = h.u16();
  h.u16();  // reserved
  h.u32();  // totalSfntSize
  uint32_t compressed = h.u32();
  Cursor dir(data.substr(48));
  std::vector<Table> tables(num_tables);
  uint64_t total = 0;
  for (auto& t : tables) {
    uint8_t flags = dir.u8();
    uint8_t index = flags & 0x3f;
    if (index == 63) {
      t.tag = std::string(dir.bytes(4));
    } else {
      t.tag = kKnownTags[index];
    }
    t.orig_length = dir.base128();
    uint8_t version = flags >> 6;
    // The version bits mean the opposite for glyf and loca, where 0 is the transformed form. Flags
    // 0x0a are a transformed glyf, 0xca a glyf stored as it is, and 0x43 a transformed hmtx.
    t.transformed = (t.tag == "glyf" || t.tag == "loca") ? version == 0 : version != 0;
    if (t.transformed) t.transform_length = dir.base128();
    if (!dir.ok()) return std::nullopt;
    // This sum is the exact size of the decompressed block, because the tables lie in it back to
    // back in directory order.
    total += t.transformed ? t.transform_length : t.orig_length;
  }
  if (!dir.ok() || total > kMaxSize) return std::nullopt;
  size_t block_start = 48 + dir.pos();
  // dir is known to be good here, so block_start is within data and the subtraction cannot wrap.
  if (compressed > data.size() - block_start) return std::nullopt;
  std::string block;
  if (!decompress(data.substr(block_start, compressed), block, total)) return std::nullopt;
  size_t at = 0;
  for (auto& t : tables) {
    size_t n = t.transformed ? t.transform_length : t.orig_length;
    t.data = std::string_view(block).substr(at, n);
    at += n;
  }

  auto find = [&](const char* tag) -> Table* {
    for (auto& t : tables)
      if (t.tag == tag) return &t;
    return nullptr;
  };
  Table *head = find("head"), *glyf = find("glyf"), *loca = find("loca"), *hmtx = find("hmtx");
  std::vector<int16_t> xmins;
  bool have_xmins = false;
  if (glyf && glyf->transformed) {
    // A transformed loca carries no bytes of its own because rebuildGlyf() derives it. head is
    // needed to record the offset format.
    if (!loca || !loca->transformed || loca->transform_length != 0 || !head) return std::nullopt;
    if (!rebuildGlyf(glyf->data, glyf->rebuilt, loca->rebuilt, xmins)) return std::nullopt;
    glyf->has_rebuilt = loca->has_rebuilt = true;
    have_xmins = true;
    head->rebuilt = std::string(head->data);
    head->has_rebuilt = true;
    // Byte 50 is the loca format, and 1 means the 32-bit offsets that rebuildGlyf() writes,
    // whatever the font used before.
    if (head->rebuilt.size() >= 52) put16(head->rebuilt, 50, 1);
  } else if (glyf && head && loca && hmtx && hmtx->transformed) {
    xmins = xMinsFromRaw(glyf->data, loca->data, head->data);
    have_xmins = true;
  }
  if (hmtx && hmtx->transformed) {
    Table *hhea = find("hhea"), *maxp = find("maxp");
    // The sizes cover the two reads below: the glyph count at byte 4 of maxp and the number of
    // full metrics at byte 34 of hhea.
    if (!hhea || hhea->data.size() < 36 || !maxp || maxp->data.size() < 6 || !have_xmins) return std::nullopt;
    if (!rebuildHmtx(hmtx->data, be16(maxp->data, 4), be16(hhea->data, 34), xmins, hmtx->rebuilt)) {
      return std::nullopt;
    }
    hmtx->has_rebuilt = true;
  }
  return assemble(flavour, tables);
}

}  // namespace

base::Result<std::string> ToTTF(std::string_view data) {
  auto out = convert(data);
  if (!out) return base::Fail(ErrNotFont);
  return std::move(*out);
}

}  // namespace woff2
