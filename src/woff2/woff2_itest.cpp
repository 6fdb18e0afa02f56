// WOFF2 files made by two real encoders (Google's woff2_compress and
// fontTools) from DejaVu fonts, unpacked by us and compared with fontTools'
// own reading of the same files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <optional>

#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "woff2/woff2.h"

namespace woff2 {
namespace {

// The fixture tests this folder for one font before any test runs. The second font of the test is
// copied from the same folder without a test of its own.
const char* kFonts = "/usr/share/fonts/truetype/dejavu";

// Runs argv with both output streams captured and a limit of 120 seconds. A program that ran but
// failed still gives a result, so callers check the result first and then its exit status.
base::Result<base::RunResult> run(std::vector<std::string> argv) {
  base::SpawnOptions o;
  o.argv = std::move(argv);
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  return base::Run(base::Context::WithTimeout({}, std::chrono::seconds(120)), o);
}

// The caller must make sure that at + 3 is inside s. Each char goes through uint8_t first, because
// a signed char of 0x80 or more would otherwise spread its sign over the upper bytes.
uint32_t be32(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
uint16_t be16(std::string_view s, size_t at) { return uint16_t((uint8_t(s[at]) << 8) | uint8_t(s[at + 1])); }

// Adds big-endian 32-bit words modulo 2^32 and fills a short last word with zeros. The five bytes
// 00 00 00 01 80 give 1 + 0x80000000 = 0x80000001.
uint32_t sum(std::string_view s) {
  uint32_t t = 0;
  for (size_t i = 0; i < s.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < s.size() ? uint8_t(s[i + k]) : 0);
    t += w;
  }
  return t;
}

// The sfnt's layout rules: tables sorted by tag, starting on multiples of 4,
// the whole-file checksum fixed by head, and (when glyf was rebuilt) long
// loca offsets that are multiples of 4.
void checkLayout(const std::string& ttf, bool rebuilt_glyf, const std::string& what) {
  ASSERT_GE(ttf.size(), 12u) << what;
  uint16_t n = be16(ttf, 4);
  std::string prev;
  size_t head = 0, loca = 0, loca_len = 0;
  for (uint16_t i = 0; i < n; ++i) {
    size_t e = 12 + 16 * i;
    std::string tag = ttf.substr(e, 4);
    // Strictly less, so a repeated tag fails as well as a wrong order. The empty prev lets the
    // first tag through.
    EXPECT_LT(prev, tag) << what;
    prev = tag;
    uint32_t off = be32(ttf, e + 8), len = be32(ttf, e + 12);
    EXPECT_EQ(off % 4, 0u) << what << " " << tag;
    // Widened to 64 bits so that a huge offset plus length cannot wrap round and pass.
    ASSERT_LE(uint64_t(off) + len, ttf.size()) << what << " " << tag;
    if (tag == "head") head = off;
    if (tag == "loca") loca = off, loca_len = len;
  }
  // Offset 0 holds the sfnt header, so 0 can stand for a table that was not found.
  ASSERT_NE(head, 0u) << what;
  EXPECT_EQ(sum(ttf), 0xB1B0AFBAu) << what;
  if (rebuilt_glyf) {
    EXPECT_EQ(be16(ttf, head + 50), 1) << what;
    for (size_t i = 0; i < loca_len; i += 4) ASSERT_EQ(be32(ttf, loca + i) % 4, 0u) << what;
  }
}

class Encoders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::IsRegular(std::string(kFonts) + "/DejaVuSansMono.ttf")) GTEST_SKIP() << "fonts-dejavu-core missing";
    tmp_.emplace("woff2-itest");
    dir_ = tmp_->path();
  }
  std::optional<base::TempDir> tmp_;
  std::string dir_;
};

TEST_F(Encoders, UnpackLikeFontTools) {
  struct Encoder {
    const char* name;
    std::vector<std::string> extra;
    // False when glyf is stored raw: loca then need not be in the long format, and checkLayout
    // skips that part.
    bool glyf_transformed;
  };
  const Encoder encoders[] = {
      {"woff2_compress", {}, true},
      {"fonttools", {}, true},
      {"fonttools-hmtx", {"--hmtx-transform"}, true},
      {"fonttools-raw-glyf", {"--no-glyf-transform", "--hmtx-transform"}, false},
  };
  // Five jobs result: all four encoders for the first font, woff2_compress alone for the second.
  const char* fonts[] = {"DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"};
  std::vector<std::future<void>> jobs;
  for (const char* font : fonts) {
    for (const auto& enc : encoders) {
      // fontTools' encoder is slow: one font is enough for its variants.
      if (std::string(enc.name) != "woff2_compress" && font != fonts[0]) continue;
      // The loop variable font is copied because it changes while jobs run. The rest is captured
      // by reference and stays alive until the loop at the end has waited for each job.
      jobs.push_back(std::async(std::launch::async, [&, font] {
        std::string what = std::string(font) + " by " + enc.name;
        // One folder per job, since all jobs use the same file names inside it.
        std::string folder = base::JoinPath(dir_, std::string(enc.name) + "-" + font);
        ASSERT_TRUE(base::MkdirAll(folder));
        std::string src = base::JoinPath(folder, "font.ttf");
        std::string woff = base::JoinPath(folder, "font.woff2");
        ASSERT_TRUE(base::CopyFile(std::string(kFonts) + "/" + font, src));
        std::vector<std::string> argv;
        if (std::string(enc.name) == "woff2_compress") {
          // woff2_compress takes no output path: it writes font.woff2 beside its input, which is
          // where woff points.
          argv = {"woff2_compress", src};
        } else {
          argv = {"/usr/bin/python3", "-m", "fontTools.ttLib.woff2", "compress", "-q", "-o", woff};
          argv.insert(argv.end(), enc.extra.begin(), enc.extra.end());
          argv.push_back(src);
        }
        auto made = run(argv);
        ASSERT_TRUE(made && made->exit.Success()) << what << ": " << (made ? made->err : made.error().Text());
        auto data = base::ReadFile(woff);
        ASSERT_TRUE(data) << what;
        auto ttf = ToTTF(*data);
        ASSERT_TRUE(ttf) << what << ": " << ttf.error().Text();
        checkLayout(*ttf, enc.glyf_transformed, what);
        std::string ours = base::JoinPath(folder, "ours.ttf");
        ASSERT_TRUE(base::WriteFile(ours, *ttf));
        auto cmp = run({"/usr/bin/python3", std::string(LUMAREL_SOURCE_DIR) + "/testdata/woff2/compare.py", ours, woff, src});
        ASSERT_TRUE(cmp) << what;
        EXPECT_TRUE(cmp->exit.Success()) << what << ":\n" << cmp->out << cmp->err;
      }));
    }
  }
  // get() also rethrows an exception that escaped from a job.
  for (auto& j : jobs) j.get();
}

}  // namespace
}  // namespace woff2
