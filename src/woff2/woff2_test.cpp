/*
 * Builds small WOFF2 files in memory and checks what ToTTF makes of them, byte for byte or as a
 * refusal. The writer helpers produce single tables and the transformed glyf streams, and
 * woff2File joins them into a directory and one Brotli block. On the way back, tablesOf splits the
 * resulting sfnt by tag, so that tests can compare each table with bytes worked out by hand.
 * Refusals go through one helper that insists on the single public error.
 */
#include "woff2/woff2.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

namespace woff2 {
namespace {

// ---------------------------------------------------------------- a small writer

void u8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
void u16(std::string& s, uint16_t v) {
  u8(s, v >> 8);
  u8(s, v & 0xff);
}
void u32(std::string& s, uint32_t v) {
  u16(s, v >> 16);
  u16(s, v & 0xffff);
}
// Writes seven bits per byte, highest group first, with 0x80 on every byte but the last. The loop
// builds from the low end: 300 gives 0x2C, then 0x82 in front of it, so 82 2C. Zero still takes
// one byte.
void base128(std::string& s, uint32_t v) {
  std::string tmp;
  do {
    tmp.insert(tmp.begin(), static_cast<char>((v & 0x7f) | (tmp.empty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  s += tmp;
}
uint16_t get16(const std::string& s, size_t at) { return static_cast<uint16_t>((uint8_t(s[at]) << 8) | uint8_t(s[at + 1])); }
uint32_t get32(const std::string& s, size_t at) { return (uint32_t(get16(s, at)) << 16) | get16(s, at + 2); }

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 1024, '\0');
  // n goes in as the room available and comes back as the packed size, to which the buffer is then
  // cut.
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

struct Tab {
  std::string tag;
  std::string data;          // as stored (transformed bytes when transformed)
  bool transformed = false;  // glyf/loca: version 0; others: version 1
  uint32_t orig_length = 0;  // 0: data.size()
};

// The index fills the low six bits of a directory entry's first byte. 63 means that the
// four-letter tag itself follows, as for zzzz.
int knownIndex(const std::string& tag) {
  static const std::map<std::string, int> idx = {{"cmap", 0}, {"head", 1}, {"hhea", 2}, {"hmtx", 3},
                                                 {"maxp", 4}, {"glyf", 10}, {"loca", 11}};
  auto it = idx.find(tag);
  return it == idx.end() ? 63 : it->second;
}

// Directory entries and table data are appended in the same order, because the format stores no
// offsets: a reader finds each table by adding up the lengths before it.
std::string woff2File(const std::vector<Tab>& tables, uint32_t declared_total = 0) {
  std::string dir, block;
  for (const auto& t : tables) {
    int i = knownIndex(t.tag);
    bool glyfloca = t.tag == "glyf" || t.tag == "loca";
    // For glyf and loca the numbering is turned round: 0 is the transform and 3 is raw. A raw glyf
    // starts with (3 << 6) | 10 = 0xCA, a transformed hmtx with (1 << 6) | 3 = 0x43.
    int version = glyfloca ? (t.transformed ? 0 : 3) : (t.transformed ? 1 : 0);
    u8(dir, static_cast<uint8_t>((version << 6) | i));
    if (i == 63) dir += t.tag;
    base128(dir, t.orig_length ? t.orig_length : static_cast<uint32_t>(t.data.size()));
    // The second length exists only for transformed tables. It is the stored size, so a
    // transformed loca writes 0 here.
    if (t.transformed) base128(dir, static_cast<uint32_t>(t.data.size()));
    block += t.data;
  }
  (void)declared_total;
  std::string packed = brotli(block);
  std::string f = "wOF2";
  u32(f, 0x00010000);
  u32(f, 0);  // length, not read
  u16(f, static_cast<uint16_t>(tables.size()));
  u16(f, 0);
  u32(f, 0);
  // This field ends at byte 24. Zeros fill the rest of the 48-byte header, which leaves the file
  // without metadata or a private block.
  u32(f, static_cast<uint32_t>(packed.size()));
  while (f.size() < 48) u8(f, 0);
  return f + dir + packed;
}

// Bytes 50 and 51 stay zero, which declares short loca offsets. A rebuilt glyf must change that to
// 1.
std::string head() {
  std::string h(54, '\0');
  h[0] = 0, h[1] = 1;  // version 1.0
  h[12] = 0x5F, h[13] = 0x0F, h[14] = 0x3C, h[15] = 0xF5;  // magic
  return h;
}

// Version 0.5 of the table, which ends after the glyph count: six bytes.
std::string maxp(uint16_t glyphs) {
  std::string m;
  u32(m, 0x00005000);
  u16(m, glyphs);
  return m;
}

// The last two of the 36 bytes hold the number of long metrics, which is needed to read hmtx.
std::string hhea(uint16_t long_metrics) {
  std::string h(36, '\0');
  h[34] = static_cast<char>(long_metrics >> 8);
  h[35] = static_cast<char>(long_metrics & 0xff);
  return h;
}

// Transformed glyf from its seven streams (and optional overlap bitmap).
std::string glyfTransformed(uint16_t glyphs, const std::vector<std::string>& streams, const std::string& overlap = "") {
  std::string g;
  u16(g, 0);
  // Bit 0 announces the overlap bitmap. It comes after the seven streams and has no size field of
  // its own.
  u16(g, overlap.empty() ? 0 : 1);
  u16(g, glyphs);
  u16(g, 0);
  for (const auto& s : streams) u32(g, static_cast<uint32_t>(s.size()));
  for (const auto& s : streams) g += s;
  return g + overlap;
}

// Tables of an sfnt by tag.
std::map<std::string, std::string> tablesOf(const std::string& ttf) {
  std::map<std::string, std::string> out;
  uint16_t n = get16(ttf, 4);
  for (uint16_t i = 0; i < n; ++i) {
    size_t e = 12 + 16 * i;
    out[ttf.substr(e, 4)] = ttf.substr(get32(ttf, e + 8), get32(ttf, e + 12));
  }
  return out;
}

// Checks the text as well as the id, so that added detail about the cause would fail the test.
bool refused(const base::Result<std::string>& r) {
  return !r && base::Is(r.error(), ErrNotFont) && r.error().Text() == "woff2: not a font Lumarel can read";
}

// ---------------------------------------------------------------- tests

TEST(ToTTF, RefusesWhatIsNotWoff2) {
  EXPECT_TRUE(refused(ToTTF("")));
  EXPECT_TRUE(refused(ToTTF(std::string("wOF2") + std::string(43, '\0'))));  // 47 bytes
  EXPECT_TRUE(refused(ToTTF(std::string("wOFF") + std::string(44, '\0'))));
  std::string good = woff2File({{"head", head()}});
  // Shows that the file is accepted whole, so the next refusal can only come from the missing
  // three bytes.
  ASSERT_TRUE(ToTTF(good));
  EXPECT_TRUE(refused(ToTTF(good.substr(0, good.size() - 3))));  // block cut short
}

TEST(ToTTF, UntransformedTablesPassThrough) {
  std::string hmtx = "\x01\xF4\x00\x07\x00\x09";
  std::string cmap = "cmap bytes, odd length";
  auto ttf = ToTTF(woff2File({{"maxp", maxp(2)}, {"head", head()}, {"hmtx", hmtx}, {"cmap", cmap}, {"zzzz", "x"}}));
  ASSERT_TRUE(ttf) << ttf.error().Text();
  auto t = tablesOf(*ttf);
  EXPECT_EQ(t["hmtx"], hmtx);
  EXPECT_EQ(t["cmap"], cmap);
  EXPECT_EQ(t["zzzz"], "x");
  EXPECT_EQ(get32(*ttf, 0), 0x00010000u);
  // For five tables the largest power of two is 4: searchRange is 4 * 16 = 64, entrySelector is
  // log2(4) = 2, and rangeShift is 5 * 16 - 64 = 16.
  EXPECT_EQ(get16(*ttf, 4), 5);   // numTables
  EXPECT_EQ(get16(*ttf, 6), 64);  // searchRange
  EXPECT_EQ(get16(*ttf, 8), 2);   // entrySelector
  EXPECT_EQ(get16(*ttf, 10), 16);  // rangeShift
  // Sorted by tag; whole-file checksum fixed through head.
  EXPECT_EQ(ttf->substr(12, 4), "cmap");
  EXPECT_EQ(ttf->substr(12 + 16 * 4, 4), "zzzz");
  uint32_t sum = 0;
  // get32 reads four bytes at a time, so the end is filled with zeros first. A length already on a
  // multiple of 4 adds nothing.
  std::string padded = *ttf + std::string((4 - ttf->size() % 4) % 4, '\0');
  for (size_t i = 0; i < padded.size(); i += 4) sum += get32(padded, i);
  EXPECT_EQ(sum, 0xB1B0AFBAu);
}

TEST(ToTTF, NumberEncodings) {
  // Hand-made directories: one table "head" whose origLength is written
  // in the given UIntBase128 bytes.
  auto withLength = [](const std::string& enc) {
    std::string f = "wOF2";
    u32(f, 0x00010000);
    u32(f, 0);
    u16(f, 1);
    u16(f, 0);
    u32(f, 0);
    std::string packed = brotli(head());
    u32(f, static_cast<uint32_t>(packed.size()));
    while (f.size() < 48) u8(f, 0);
    // Version 0 with known index 1, which is head.
    f += '\x01';
    f += enc;
    return f + packed;
  };
  EXPECT_TRUE(ToTTF(withLength("\x36")));                      // 54
  // The value would still be 0 * 128 + 54 = 54. Only the padded form of the number is wrong.
  EXPECT_TRUE(refused(ToTTF(withLength("\x80\x36"))));         // leading zero byte
  EXPECT_TRUE(refused(ToTTF(withLength("\x80\x80\x80\x80\x80\x36"))));  // six bytes
  EXPECT_TRUE(refused(ToTTF(withLength("\x90\x80\x80\x80\x00"))));      // beyond 32 bits
}

struct GlyfCase {
  std::string glyf;
  uint16_t glyphs;
};

// Two glyphs: an empty one, and a triangle (7,0) (107,0) (57,100), the last
// point off the curve, marked as overlapping.
GlyfCase triangle() {
  // The bbox stream is just its bitmap here: four zero bytes cover up to 32 glyphs and say that no
  // box is stored, so the box must come from the points.
  std::string ncontour, npoints, flags, glyphs, composite, bbox(4, '\0'), instr;
  u16(ncontour, 0);
  u16(ncontour, 1);
  u8(npoints, 3);
  // The low seven bits choose how a point's step is coded, and 0x80 marks it as off the curve.
  // Code 11 is a step to the right of one byte; code 86 is left and up, one byte each.
  flags = {char(11), char(11), char(0x80 | 86)};
  // Steps of 7 and 100, then 49 and 99, which this code stores one too small: -50 and 100. So x
  // runs 7, 107, 57. The final 0 is the instruction length.
  glyphs = {char(7), char(100), char(49), char(99), char(0)};
  return {glyfTransformed(2, {ncontour, npoints, flags, glyphs, composite, bbox, instr}, std::string(1, '\x40')), 2};
}

TEST(ToTTF, RebuildsTransformedGlyfLocaAndHmtx) {
  GlyfCase g = triangle();
  std::string hmtx = "\x03";  // both bearings from xMin
  u16(hmtx, 500);             // one long metric
  // The lengths given for glyf and loca are those of a source font and do not match the result:
  // glyf says 100 but rebuilds to 32 bytes, and loca says 6 but becomes 12.
  auto ttf = ToTTF(woff2File({{"head", head()},
                              {"hhea", hhea(1)},
                              {"maxp", maxp(g.glyphs)},
                              {"glyf", g.glyf, true, 100},
                              {"loca", "", true, 6},
                              {"hmtx", hmtx, true, 6}}));
  ASSERT_TRUE(ttf) << ttf.error().Text();
  auto t = tablesOf(*ttf);
  std::string want;
  u16(want, 1);                                            // contours
  for (int v : {7, 0, 107, 100}) u16(want, uint16_t(v));  // bbox from the points
  u16(want, 2);                                            // end point
  u16(want, 0);                                            // no instructions
  want += std::string("\x41\x01\x00", 3);                  // on-curve bits, overlap on the first
  // Steps from point to point, all x before all y. Each takes 16 bits even where one byte would
  // hold it, as for 7.
  for (int v : {7, 100, -50}) u16(want, uint16_t(int16_t(v)));
  for (int v : {0, 0, 100}) u16(want, uint16_t(int16_t(v)));
  want += std::string(3, '\0');  // to a multiple of 4
  EXPECT_EQ(t["glyf"], want);
  std::string loca;
  // Glyph 0 is empty, so its start and end are equal. Glyph 1 has 29 bytes and 3 of padding, so it
  // ends at 32.
  for (uint32_t o : {0u, 0u, 32u}) u32(loca, o);
  EXPECT_EQ(t["loca"], loca);
  EXPECT_EQ(get16(t["head"], 50), 1);  // long loca
  std::string metrics;
  // Advance 500 and bearing 0 for the empty glyph, then only a bearing for glyph 1, which shares
  // the last advance. Its 7 is the triangle's xMin.
  for (int v : {500, 0, 7}) u16(metrics, uint16_t(v));
  EXPECT_EQ(t["hmtx"], metrics);
}

TEST(ToTTF, GlyphRefusals) {
  auto font = [](const std::string& glyf, uint16_t n) {
    return woff2File({{"head", head()}, {"glyf", glyf, true, 100}, {"loca", "", true, uint32_t(2 * n + 2)}});
  };
  // The top bit of the first byte belongs to glyph 0. The explicit length keeps the zero bytes
  // that would otherwise end the literal.
  std::string bbox_clear(4, '\0'), bbox_first("\x80\0\0\0", 4);
  std::string one_empty, one_composite;
  u16(one_empty, 0);
  // A contour count of -1 marks a composite glyph.
  u16(one_composite, 0xFFFF);
  std::string composite;
  u16(composite, 0x0001);  // words, no more components
  // The component's glyph index and its two 16-bit arguments, all zero.
  composite += std::string(6, '\0');
  // Two points, each 32767 further right.
  std::string far_contours, far_points = "\x02", far_flags = "\x7f\x7f", far_glyphs;
  u16(far_contours, 1);
  // Flag 0x7f takes four bytes per point, two for x and two for y. Two steps of 32767 put the
  // second point at 65534, beyond a signed 16-bit coordinate.
  for (int i = 0; i < 2; ++i) far_glyphs += std::string("\x7f\xff\x00\x00", 4);
  far_glyphs += '\0';
  struct Case {
    const char* name;
    std::string glyf;
  };
  // Each entry breaks one rule. The last keeps 5 of the 8 coordinate bytes, so the stream ends
  // inside the second point.
  const Case cases[] = {
      {"composite without bbox", glyfTransformed(1, {one_composite, "", "", "", composite, bbox_clear, ""})},
      {"empty glyph with bbox", glyfTransformed(1, {one_empty, "", "", "", "", bbox_first + std::string(8, '\0'), ""})},
      {"coordinates beyond 32767", glyfTransformed(1, {far_contours, far_points, far_flags, far_glyphs, "", bbox_clear, ""})},
      {"stream cut short", glyfTransformed(1, {far_contours, far_points, far_flags, far_glyphs.substr(0, 5), "", bbox_clear, ""})},
  };
  for (const auto& c : cases) EXPECT_TRUE(refused(ToTTF(font(c.glyf, 1)))) << c.name;
  // The same composite with its bbox bit set is fine.
  EXPECT_TRUE(ToTTF(font(glyfTransformed(1, {one_composite, "", "", "", composite, bbox_first + std::string(8, '\0'), ""}), 1)));
  // A transformed glyf needs a transformed loca of length 0 and a head.
  GlyfCase g = triangle();
  EXPECT_TRUE(refused(ToTTF(woff2File({{"glyf", g.glyf, true, 100}, {"loca", "", true, 6}}))));
  EXPECT_TRUE(refused(ToTTF(woff2File({{"head", head()}, {"glyf", g.glyf, true, 100}, {"loca", "xxxx", false}}))));
  // A transformed hmtx needs hhea and maxp.
  EXPECT_TRUE(refused(ToTTF(woff2File({{"head", head()}, {"glyf", g.glyf, true, 100}, {"loca", "", true, 6},
                                       {"hmtx", "\x03\x01\xf4", true, 6}}))));
}

TEST(ToTTF, HostileFilesStayBounded) {
  // Tables declared larger than the cap are refused before anything is
  // decompressed.
  EXPECT_TRUE(refused(ToTTF(woff2File({{"head", head(), false, 70u << 20}}))));
  // Glyphs of 65535 points each: streams that Brotli packs into almost
  // nothing rebuild into 320 KB per glyph. 200 fit under the cap (65.5 MB);
  // 210 would make 69 MB and are refused.
  auto hostile = [](int glyphs) {
    const int points = 65535;
    // A zero flag byte means a vertical step with one coordinate byte, here 0, so each point costs
    // two stream bytes but five in the rebuilt glyph.
    std::string ncontour, npoints, flags(size_t(glyphs) * points, '\0'), glyph_stream,
        bbox(4 * ((glyphs + 31) / 32), '\0');
    for (int i = 0; i < glyphs; ++i) {
      u16(ncontour, 1);
      // 0xFD says that a full 16-bit value follows: 65535.
      npoints += "\xFD\xFF\xFF";
    }
    // One coordinate byte per point, and one more per glyph for its instruction length of 0.
    glyph_stream.assign(size_t(glyphs) * points + glyphs, '\0');
    std::string glyf = glyfTransformed(uint16_t(glyphs), {ncontour, npoints, flags, glyph_stream, "", bbox, ""});
    return ToTTF(woff2File({{"head", head()}, {"glyf", glyf, true, 100}, {"loca", "", true, uint32_t(4 * glyphs + 4)}}));
  };
  auto fits = hostile(200);
  ASSERT_TRUE(fits);
  EXPECT_LE(fits->size(), kMaxSize);
  // The 210 glyphs unpack to about 27.5 MB of streams, well under the cap, so it is the size of
  // the rebuilt font that is refused.
  EXPECT_TRUE(refused(hostile(210)));
}

}  // namespace
}  // namespace woff2
