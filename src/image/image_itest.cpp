// ImageMagick as the reference reader and writer.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "image/image.h"

namespace image {
namespace {

// Magick puts this absolute path first in the argument list, so the tests depend on the tool being
// installed exactly here.
const std::string kConvert = "/usr/bin/convert";

// The root is fixed at compile time, so fixtures are found whatever directory the test runs from.
std::string FixturePath(const std::string& name) {
  return std::string(LUMAREL_SOURCE_DIR) + "/testdata/image/" + name;
}

// Failures are recorded with EXPECT, so the calling test carries on. If the process can't be run
// the result is an empty string, which the pixel comparisons then report as a size mismatch. A
// non-zero exit still returns whatever reached stdout, with stderr in the failure text.
std::string Magick(std::vector<std::string> args) {
  args.insert(args.begin(), kConvert);
  base::SpawnOptions o;
  o.argv = args;
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(30)), o);
  EXPECT_TRUE(r.has_value());
  if (!r) return "";
  EXPECT_TRUE(r->exit.Success()) << r->err;
  return r->out;
}

// Straight RGBA bytes of the first frame, upright, as ImageMagick reads it.
std::string MagickPixels(const std::string& path) {
  // "[0]" keeps animated files to one frame, and the depth of 8 brings 16-bit sources down to one
  // byte per channel. RGBA:- is headerless, so the result should be exactly width * height * 4
  // bytes.
  return Magick({path + "[0]", "-auto-orient", "-depth", "8", "RGBA:-"});
}

// Largest channel difference; colour only counts where alpha is not 0.
int MaxDiff(const Image& ours, const std::string& theirs) {
  auto pix = ours.Pix();
  // No two bytes differ by more than 255, so 999 fails whatever tolerance the caller uses.
  if (pix.size() != theirs.size()) return 999;
  int worst = 0;
  for (size_t i = 0; i < pix.size(); i += 4) {
    auto t = reinterpret_cast<const uint8_t*>(theirs.data()) + i;
    int alpha = std::abs(int(pix[i + 3]) - int(t[3]));
    worst = std::max(worst, alpha);
    // When both sides are fully transparent the colour is invisible and may legitimately differ.
    // If only one side has alpha 0, the colours are still compared.
    if (pix[i + 3] == 0 && t[3] == 0) continue;
    for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(int(pix[i + c]) - int(t[c])));
  }
  return worst;
}

// The average runs over all four channels, alpha included. On opaque pictures alpha adds nothing
// to the sum, so a mean colour error of 4 comes out as 3.
double MeanDiff(const Image& ours, const std::string& theirs) {
  auto pix = ours.Pix();
  if (pix.size() != theirs.size()) return 999;
  double total = 0;
  // The cast to uint8_t matters where char is signed: byte 0xff would otherwise count as -1
  // instead of 255.
  for (size_t i = 0; i < pix.size(); i++) total += std::abs(int(pix[i]) - int(uint8_t(theirs[i])));
  return total / double(pix.size());
}

struct Case {
  const char* file;
  int tolerance;  // largest channel difference allowed against ImageMagick's pixels
};

// ImageMagick leaves the EXIF orientation of WebP files alone, so
// oriented6.webp is checked by the unit tests only.
const Case kCases[] = {
    {"rgba_translucent.png", 0}, {"rgb.png", 0},        {"palette_trns.png", 0}, {"gray.png", 0},
    {"rgba16.png", 1},           {"interlaced.png", 0}, {"onepx.png", 0},        {"rgb.jpg", 2},
    {"gray.jpg", 0},             {"cmyk.jpg", 2},       {"progressive.jpg", 2},  {"onepx.jpg", 2},
    {"oriented6.jpg", 2},        {"photo.jpg", 2},      {"transparent.gif", 0},  {"interlaced.gif", 0},
    {"animated.gif", 0},         {"rgb24.bmp", 0},      {"rgba32.bmp", 0},       {"palette8.bmp", 0},
    {"mono1.bmp", 0},            {"rgb.tif", 0},        {"rgba.tif", 0},         {"gray.tif", 0},
    {"oriented6.tif", 0},        {"lossy.webp", 2},           {"lossless_alpha.webp", 0}, {"lossy_alpha.webp", 2}, {"animated.webp", 0},
};

// A file that can't be decoded ends the whole loop through ASSERT, while a mismatch is only
// recorded and the next file still runs.
TEST(ImageMagick, AgreesOnFormatSizeOpacityAndPixels) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string path = FixturePath(c.file);
    auto d = DecodeFile(path);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    // Orienting first makes the reported width and height comparable with the decoded image, which
    // swaps them for orientation 6.
    std::string line = Magick({path + "[0]", "-auto-orient", "-format", "%m %w %h %[opaque]", "info:"});
    auto words = base::Split(base::TrimSpace(line), " ");
    ASSERT_EQ(words.size(), 4u) << line;
    std::string format = base::ToLowerASCII(words[0]);
    // ImageMagick names some BMP variants BMP3, while FormatName has one name for them.
    if (format == "bmp3") format = "bmp";
    EXPECT_EQ(format, FormatName(d->format));
    EXPECT_EQ(words[1], std::to_string(d->image.Width()));
    EXPECT_EQ(words[2], std::to_string(d->image.Height()));
    EXPECT_EQ(base::ToLowerASCII(words[3]), d->opaque ? "true" : "false");
    EXPECT_LE(MaxDiff(d->image, MagickPixels(path)), c.tolerance);
  }
}

// Gives each test a scratch directory, removed afterwards. The process id in its name keeps test
// processes running side by side from deleting each other's files.
class Written : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "image_itest_" + std::to_string(getpid());
    ASSERT_TRUE(base::MkdirAll(dir_).has_value());
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  // Saving under a name already used replaces the earlier file, so loops can reuse one name per
  // picture.
  std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(base::WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return path;
  }
  std::string dir_;
};

TEST_F(Written, PNGReadsBackInImageMagickWithTheSamePixels) {
  Image alpha(ColorModel::kNRGBA, 33, 7);
  // Every channel stays within a byte: red reaches 224, green 216 and blue 192. Column 0 is fully
  // transparent and the others run from alpha 252 down to 159, so colour under partial alpha must
  // survive exactly.
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 33; x++)
      alpha.Set(x, y, {uint8_t(x * 7), uint8_t(y * 36), uint8_t((x * y) % 256), uint8_t(x == 0 ? 0 : 255 - x * 3)});
  auto photo = DecodeFile(FixturePath("photo.jpg"));
  ASSERT_TRUE(photo.has_value());
  auto gray = DecodeFile(FixturePath("gray.png"));
  ASSERT_TRUE(gray.has_value());
  // The three pictures make the encoder choose RGBA, RGB and grey output in turn.
  struct Case {
    const char* name;
    Image img;
  } cases[] = {{"alpha.png", alpha}, {"opaque.png", photo->image}, {"gray.png", ToGray(gray->image)}};
  for (auto& c : cases) {
    // Levels 0 and 1 take EncodePNG's run-length strategy, 6 and 9 zlib's default one.
    for (int level : {0, 1, 6, 9}) {
      auto png = EncodePNG(c.img, {.level = level});
      ASSERT_TRUE(png.has_value());
      std::string path = Save(c.name, *png);
      // ToNRGBA gives the grey picture four bytes per pixel too, as MaxDiff needs sizes to match.
      EXPECT_EQ(MaxDiff(ToNRGBA(c.img), MagickPixels(path)), 0) << c.name << " level " << level;
    }
  }
}

TEST_F(Written, JPEGReadsBackInImageMagickWithinTolerance) {
  auto photo = DecodeFile(FixturePath("photo.jpg"));
  ASSERT_TRUE(photo.has_value());
  for (int q : {50, 82, 95}) {
    auto jpg = EncodeJPEG(photo->image, q);
    ASSERT_TRUE(jpg.has_value());
    std::string path = Save("out.jpg", *jpg);
    EXPECT_EQ(Magick({path, "-format", "%m %w %h", "info:"}), "JPEG 320 240");
    EXPECT_LT(MeanDiff(photo->image, MagickPixels(path)), q >= 82 ? 2.5 : 5.0) << q;
    // JPEG files store no quality number. ImageMagick estimates it from the quantization tables,
    // so this checks that the tables are the standard ones scaled for q.
    std::string quality = Magick({path, "-format", "%Q", "info:"});
    EXPECT_EQ(quality, std::to_string(q));
  }
}

// The decoder refuses JPEGs with far fewer bytes than their pictures need;
// the flattest files a real encoder writes must stay well inside that.
TEST_F(Written, FlattestJPEGsOfARealEncoderDecode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"grey_optimised.jpg", {"xc:gray60", "-define", "jpeg:optimize-coding=true"}},
      {"colour_progressive.jpg", {"xc:#c02020", "-interlace", "JPEG"}},
      {"colour_444.jpg", {"xc:#2040c0", "-sampling-factor", "1x1", "-define", "jpeg:optimize-coding=true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/" + c.name;
    std::vector<std::string> args = {"-size", "3000x3000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-quality", "75", path});
    // The picture goes to the file, so the returned stdout is of no use; a failed run is already
    // recorded inside Magick.
    Magick(args);
    auto bytes = base::ReadFile(path);
    ASSERT_TRUE(bytes.has_value());
    // Proves the sample is really flat: 9,000,000 pixels at over 50 per byte means under 180,000
    // bytes. The decoder's own limit is 1024 per byte, so it refuses this size only below 8790
    // bytes.
    EXPECT_GT(9e6 / double(bytes->size()), 50.0) << "not a flat file: " << bytes->size() << " bytes";
    auto d = Decode(*bytes);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(d->image.Width(), 3000);
  }
}

TEST_F(Written, DevToolResizeMatchesImageMagickCatmullRom) {
  std::string dev = std::string(LUMAREL_BINARY_DIR) + "/tools/lumarel-dev/lumarel-dev";
  if (!base::Exists(dev)) GTEST_SKIP() << "lumarel-dev not built";
  for (const char* out : {"small.png", "small.jpg"}) {
    std::string path = dir_ + "/" + out;
    base::SpawnOptions o;
    o.argv = {dev, "image", "resize", "--kernel", "catmullrom", "--width", "100", FixturePath("photo.jpg"), path};
    o.pipe_stderr = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(30)), o);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->exit.Success()) << r->err;
    auto ours = DecodeFile(path);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->image.Width(), 100);
    // The 320x240 photo scaled to width 100 keeps its shape: 240 * 100 / 320 = 75.
    EXPECT_EQ(ours->image.Height(), 75);
    std::string theirs = Magick({FixturePath("photo.jpg"), "-filter", "Catrom", "-resize", "100x", "-depth", "8", "RGBA:-"});
    // Same kernel and support; the two differ in rounding and edges, and
    // the JPEG adds its own loss (quality 90).
    EXPECT_LT(MeanDiff(ours->image, theirs), std::string(out).ends_with(".png") ? 2.0 : 4.0) << out;
  }
}

}  // namespace
}  // namespace image
