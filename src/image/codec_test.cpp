/*
 * Checks decoding, orientation, resizing limits and encoding against picture files read from the
 * source tree and against small images built in memory. One table of fixtures drives the pixel
 * checks and also supplies the inputs that later tests cut short or corrupt. Inputs that could
 * exhaust memory run in a forked child, which sends its result, memory growth and time back
 * through a pipe. The corruption test draws from a fixed seed, so its inputs repeat from run to
 * run as long as the table and the files stay the same.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "image/image.h"

namespace image {
namespace {

// A missing file records a failure but does not stop the test, because ASSERT cannot be used in a
// function that returns a value. The caller then goes on with an empty string.
std::string Fixture(const std::string& name) {
  auto b = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/image/" + name);
  EXPECT_TRUE(b.has_value()) << name;
  return b.value_or("");
}

// The span borrows the string's bytes, so the string must outlive it.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Takes the largest channel difference rather than the sum, so a tolerance limits red, green, blue
// and alpha separately.
int Diff(Color a, Color b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// One pixel each fixture must show, with a tolerance for lossy formats.
struct FixtureCase {
  const char* file;
  Format format;
  // The size after orientation: the oriented6 files are listed as 6x8.
  int width, height;
  bool opaque;
  // Position of the checked pixel in the upright picture, not in the stored one.
  int x, y;
  Color want;
  // Zero demands an exact match, and 255 accepts any colour, which leaves the row to check format,
  // size and opacity.
  int tolerance;
};

// Adding a row also feeds the prefix and corruption tests below, and shifts the random sequence
// used for the rows after it.
const FixtureCase kFixtures[] = {
    {"rgba_translucent.png", Format::kPNG, 8, 6, false, 2, 3, {255, 0, 0, 127}, 0},
    {"rgb.png", Format::kPNG, 8, 6, true, 0, 0, {255, 255, 0, 255}, 0},
    {"palette_trns.png", Format::kPNG, 8, 6, false, 1, 1, {0, 0, 0, 0}, 255 * 0 + 255},  // alpha checked below
    {"gray.png", Format::kPNG, 8, 6, true, 0, 0, {255, 255, 255, 255}, 0},
    {"rgba16.png", Format::kPNG, 8, 6, false, 0, 0, {255, 0, 0, 255}, 0},
    {"interlaced.png", Format::kPNG, 16, 12, true, 0, 0, {0, 128, 0, 255}, 0},
    {"onepx.png", Format::kPNG, 1, 5, true, 0, 0, {255, 0, 0, 255}, 0},
    {"rgb.jpg", Format::kJPEG, 8, 6, true, 0, 0, {255, 255, 0, 255}, 24},
    {"gray.jpg", Format::kJPEG, 8, 6, true, 4, 3, {128, 128, 128, 255}, 2},
    {"cmyk.jpg", Format::kJPEG, 8, 6, true, 4, 3, {255, 0, 0, 255}, 6},
    {"progressive.jpg", Format::kJPEG, 16, 12, true, 0, 0, {255, 165, 0, 255}, 24},
    {"onepx.jpg", Format::kJPEG, 1, 5, true, 0, 0, {255, 0, 0, 255}, 24},
    {"oriented6.jpg", Format::kJPEG, 6, 8, true, 5, 0, {255, 255, 255, 255}, 24},
    {"transparent.gif", Format::kGIF, 8, 6, false, 3, 2, {0, 0, 0, 0}, 0},
    {"interlaced.gif", Format::kGIF, 8, 6, true, 0, 0, {255, 0, 0, 255}, 0},
    {"animated.gif", Format::kGIF, 8, 6, true, 7, 5, {255, 0, 0, 255}, 0},
    {"rgb24.bmp", Format::kBMP, 8, 6, true, 0, 0, {255, 255, 0, 255}, 0},
    {"rgba32.bmp", Format::kBMP, 8, 6, false, 2, 3, {255, 0, 0, 127}, 0},
    {"palette8.bmp", Format::kBMP, 8, 6, true, 0, 0, {255, 255, 0, 255}, 24},
    {"mono1.bmp", Format::kBMP, 8, 6, true, 0, 0, {0, 0, 0, 255}, 255},
    {"rgb.tif", Format::kTIFF, 8, 6, true, 0, 0, {255, 255, 0, 255}, 0},
    {"rgba.tif", Format::kTIFF, 8, 6, false, 2, 3, {255, 0, 0, 127}, 0},
    {"gray.tif", Format::kTIFF, 8, 6, true, 0, 0, {255, 255, 255, 255}, 0},
    {"oriented6.tif", Format::kTIFF, 6, 8, true, 5, 0, {255, 255, 0, 255}, 0},
    {"lossy.webp", Format::kWebP, 8, 6, true, 0, 0, {255, 255, 0, 255}, 40},
    {"lossless_alpha.webp", Format::kWebP, 8, 6, false, 2, 3, {255, 0, 0, 127}, 0},
    {"lossy_alpha.webp", Format::kWebP, 8, 6, false, 0, 0, {0x33, 0x66, 0xcc, 255}, 12},
    {"animated.webp", Format::kWebP, 8, 6, true, 7, 5, {255, 0, 0, 255}, 0},
    {"oriented6.webp", Format::kWebP, 6, 8, true, 5, 0, {255, 255, 255, 255}, 40},
};

// Probe and Decode are held to the same expected size, so a header reader that disagrees with its
// decoder about dimensions or orientation fails here.
TEST(Decode, FixturesGiveFormatSizeOpacityAndPixels) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.file);
    std::string bytes = Fixture(c.file);
    auto info = Probe(Span(bytes));
    // ASSERT leaves the test before info is dereferenced, so one unreadable fixture also ends the
    // loop for the rows after it.
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    auto d = Decode(bytes);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(d->format, c.format);
    EXPECT_EQ(d->image.Model(), ColorModel::kNRGBA);
    EXPECT_EQ(d->image.Width(), c.width);
    EXPECT_EQ(d->image.Height(), c.height);
    EXPECT_EQ(d->opaque, c.opaque);
    Color got = d->image.ColorAt(c.x, c.y);
    EXPECT_LE(Diff(got, c.want), c.tolerance)
        << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a);
    // Only alpha is pinned for this file, since its table row accepts any colour in the
    // transparent pixel.
    if (std::string(c.file) == "palette_trns.png") {
      EXPECT_EQ(got.a, 0);
    }
  }
}

// Compares whole images rather than one pixel, which works only because these formats lose
// nothing. The PNG is the reference for the BMP and TIFF of the same picture.
TEST(Decode, SameContentAgreesAcrossLosslessFormats) {
  auto want = Decode(Fixture("rgba_translucent.png"));
  ASSERT_TRUE(want.has_value());
  for (const char* f : {"rgba32.bmp", "rgba.tif"}) {
    auto got = Decode(Fixture(f));
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_EQ(got->image, want->image) << f;
  }
  auto rgb = Decode(Fixture("rgb.png"));
  for (const char* f : {"rgb24.bmp", "rgb.tif"}) {
    auto got = Decode(Fixture(f));
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_EQ(got->image, rgb->image) << f;
  }
}

TEST(Decode, OrientationTurnsTheStoredPictureUpright) {
  std::string bytes = Fixture("oriented6.jpg");
  // Stored: 8x6 with a white 2x2 block at the top-left corner.
  auto stored = Decode(bytes, {.orient = false});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->image.Width(), 8);
  // The thresholds of 200 for white and 60 for dark leave room for JPEG loss while still telling
  // the two apart.
  EXPECT_GT(stored->image.ColorAt(0, 0).r, 200);
  // Upright (90 degrees clockwise): the block is at the top-right.
  auto upright = Decode(bytes);
  ASSERT_TRUE(upright.has_value());
  EXPECT_EQ(upright->image.Width(), 6);
  EXPECT_EQ(upright->image.Height(), 8);
  EXPECT_GT(upright->image.ColorAt(5, 0).r, 200);
  EXPECT_LT(upright->image.ColorAt(0, 0).r, 60);
  // The bottom-right corner comes from stored pixel (7, 0), the far end of the stored top row, so
  // a turn the wrong way would not pass all three checks.
  EXPECT_LT(upright->image.ColorAt(5, 7).r, 60);
}

TEST(Orient, AllEightTagsMapTheCorners) {
  // 3x2 with distinct values; each tag is checked by where the stored
  // top-left pixel (value 1) ends up and by the new size.
  Image img(ColorModel::kGray, 3, 2);
  // The stored rows are 1 2 3 and 4 5 6.
  for (int i = 0; i < 6; i++) img.Pix()[size_t(i)] = uint8_t(i + 1);
  struct Case {
    int tag, w, h, x, y;
  } cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
               {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
  for (auto c : cases) {
    Image o = Orient(img, c.tag);
    EXPECT_EQ(o.Width(), c.w) << c.tag;
    EXPECT_EQ(o.Height(), c.h) << c.tag;
    EXPECT_EQ(o.At(c.x, c.y)[0], 1) << c.tag;
  }
  // Rotations keep the neighbour to the right of the corner one turn on.
  EXPECT_EQ(Orient(img, 6).At(1, 1)[0], 2);
  EXPECT_EQ(Orient(img, 8).At(0, 1)[0], 2);
}

TEST(Decode, ScaledJPEGKeepsTheLongSideAboveTheMinimum) {
  std::string bytes = Fixture("photo.jpg");  // 320x240
  struct Case {
    int min_long_side, w, h;
  } cases[] = {{0, 320, 240}, {40, 40, 30}, {41, 80, 60}, {100, 160, 120}, {300, 320, 240}};
  for (auto c : cases) {
    auto d = Decode(bytes, {.min_long_side = c.min_long_side});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->image.Width(), c.w) << c.min_long_side;
    EXPECT_EQ(d->image.Height(), c.h) << c.min_long_side;
  }
}

// Covers unknown and empty input, a file cut short and a damaged checksum. Texts are compared as
// well as error identity, so changing the wording of an error breaks this test.
TEST(Decode, Errors) {
  auto unknown = Decode(std::string_view("hello, not a picture"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "image: unknown format");
  EXPECT_TRUE(base::Is(unknown.error(), ErrUnknownFormat));
  EXPECT_FALSE(Decode(std::string_view("")).has_value());
  EXPECT_TRUE(base::Is(Probe({}).error(), ErrUnknownFormat));

  auto cut = Decode(Fixture("truncated.jpg"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().Text(), "jpeg: unexpected EOF");

  std::string png = Fixture("rgb.png");
  size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The four letters of the chunk name come first, so offset 6 is the third byte of the compressed
  // data.
  png[idat + 6] ^= 0x55;  // inside IDAT: the CRC no longer matches
  auto bad = Decode(png);
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(bad.error().Text().rfind("png: ", 0), 0u) << bad.error().Text();
}

TEST(Decode, EveryPrefixOfEveryFixtureFailsCleanlyOrDecodes) {
  for (const auto& c : kFixtures) {
    std::string bytes = Fixture(c.file);
    // Gives roughly a hundred cuts for a larger file: 970 bytes are cut every 10 bytes. Files
    // under 194 bytes are cut at every length, and all of them start from the empty prefix.
    size_t step = std::max<size_t>(1, bytes.size() / 97);
    for (size_t n = 0; n < bytes.size(); n += step) {
      std::string_view part(bytes.data(), n);
      auto d = Decode(part);
      // Either outcome is accepted, because a decoder may deliver a picture from a file that lacks
      // only its tail. A success must have a width and a failure must have a text.
      if (d) {
        EXPECT_GT(d->image.Width(), 0);
      } else {
        EXPECT_FALSE(d.error().Text().empty());
      }
      (void)Probe(Span(bytes).first(n));
    }
  }
}

TEST(Decode, CorruptedBytesNeverCrash) {
  // Deterministic byte flips, heaviest in the headers where our own readers
  // (BMP, the JPEG marker walk, EXIF) do their bounds checks.
  uint32_t seed = 99;
  // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the sequence is the same on
  // every platform. The state runs on across fixtures and is not reset for each one.
  auto next = [&seed] { return seed = seed * 1664525 + 1013904223; };
  for (const auto& c : kFixtures) {
    std::string bytes = Fixture(c.file);
    // Larger files are skipped, which keeps 60 decodes per fixture cheap.
    if (bytes.size() > 4096) continue;
    for (int round = 0; round < 60; round++) {
      std::string mutated = bytes;
      int flips = 1 + int(next() % 4);
      for (int i = 0; i < flips; i++) {
        // Odd rounds pick from the whole file and even rounds from the first 128 bytes, so half of
        // the rounds hit the headers.
        size_t span = round % 2 ? mutated.size() : std::min<size_t>(mutated.size(), 128);
        // The right side is evaluated first, so the new byte is drawn before its position. The
        // byte comes from the top eight bits of the state and replaces the old one, which it may
        // happen to equal.
        mutated[next() % span] = char(next() >> 24);
      }
      // The lowered cap of 1048576 pixels keeps a corrupted header from asking for a huge picture
      // in each round.
      auto d = Decode(mutated, {.max_pixels = 1 << 20});
      if (d) {
        // Decoded pictures have four bytes per pixel and no padding between rows, so the buffer
        // size must follow exactly from the reported dimensions.
        EXPECT_EQ(d->image.Pix().size(), size_t(d->image.Width()) * d->image.Height() * 4);
      }
    }
  }
}

// Runs a job in a forked child, which measures how far its own peak memory
// grew during the job (a high-water mark, so one child per job).
struct ChildReport {
  // Set only when a full report arrived, which separates a child that died from a job that
  // returned false.
  bool ran = false;
  bool ok = false;
  // Linux gives ru_maxrss in KiB, so the difference needs no conversion.
  long grown_kb = 0;
  long ms = 0;
};

// Forking gives the job its own copy of the test's memory, including whatever was loaded before
// the call, so only what the job itself adds shows up as growth. If the pipe or the fork fails,
// the default report comes back with ran still false.
ChildReport RunInChild(const std::function<bool()>& job) {
  ChildReport report;
  int fds[2];
  if (pipe(fds) != 0) return report;
  pid_t pid = fork();
  if (pid < 0) return report;
  if (pid == 0) {
    close(fds[0]);
    rusage before{}, after{};
    // Taken directly before the job, because the peak never falls and everything before this point
    // must be in the baseline.
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    bool ok = job();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    getrusage(RUSAGE_SELF, &after);
    std::string out = std::to_string(int(ok)) + " " + std::to_string(after.ru_maxrss - before.ru_maxrss) + " " +
                      std::to_string(ms.count());
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without running exit handlers or returning into the test runner, which would
    // otherwise go on with the remaining tests in the child as well.
    _exit(0);
  }
  // The parent has to give up its own write end, or the read loop below would never see the end of
  // the pipe and would wait forever.
  close(fds[1]);
  std::string got;
  char buf[128];
  // Reads until the child's end closes, which also happens when the child crashes. Only then is
  // the child reaped.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  int ok = 0;
  std::istringstream in(got);
  // A child that died before writing leaves got empty, so the extraction fails and ran stays
  // false.
  if (in >> ok >> report.grown_kb >> report.ms) report.ran = true;
  report.ok = ok != 0;
  return report;
}

// Small files that make a decoder, or a resize, ask for gigabytes: refused
// before the memory is taken.
TEST(Decode, HostileFilesAreRefusedWithoutLargeAllocations) {
  struct Case {
    const char* name;
    std::function<bool()> job;
  };
  // An empty want stands for the too-large error, and other values must equal the error text.
  // Bytes and text are captured by value because the returned job outlives this call.
  auto decode_fails = [](std::string bytes, std::string want) {
    return [bytes, want] {
      auto r = Decode(bytes);
      return !r && (want.empty() ? base::Is(r.error(), ErrTooLarge) : r.error().Text() == want);
    };
  };
  // The resize and cover jobs hold a reference to this image, so it must stay alive until the loop
  // has run them.
  Image one(ColorModel::kNRGBA, 1, 1);
  std::vector<Case> cases = {
      // Headers declaring about 10^10 pixels.
      {"bomb.png", decode_fails(Fixture("bomb.png"), "")},
      {"bomb.jpg", decode_fails(Fixture("bomb.jpg"), "")},
      {"bomb.gif", decode_fails(Fixture("bomb.gif"), "")},
      {"bomb.bmp", decode_fails(Fixture("bomb.bmp"), "")},
      {"bomb.tif", decode_fails(Fixture("bomb.tif"), "")},
      {"bomb.webp", decode_fails(Fixture("bomb.webp"), "")},
      // Under the cap, but the body lies: a text chunk claiming 2 GiB, and a
      // 285-byte progressive file declaring 12000x12000.
      {"text_bomb.png", decode_fails(Fixture("text_bomb.png"), "png: unexpected EOF")},
      // A 10x10 picture whose image data inflates to 16 MiB.
      {"idat_bomb.png",
       decode_fails(Fixture("idat_bomb.png"), "png: image data is longer than the picture needs")},
      {"progressive_cut.jpg",
       decode_fails(Fixture("progressive_cut.jpg"), "jpeg: too little data for 12000x12000 pixels")},
      {"resize to 100000x100000",
       [&one] {
         auto r = Resize(one, 100000, 100000, Kernel::kBiLinear);
         return !r && r.error().Text() == "image is too large (100000x100000)" && base::Is(r.error(), ErrTooLarge);
       }},
      {"cover 2^31-1 x 2", [&one] { return !Cover(one, 2147483647, 2, Kernel::kNearest).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildReport r = RunInChild(c.job);
    // Checked before the measurements, which mean nothing when the child sent no report.
    ASSERT_TRUE(r.ran) << "the child died";
    EXPECT_TRUE(r.ok);
    // The limit is 32 MiB, far below the roughly 40 GB that 10^10 pixels would take at four bytes
    // each.
    EXPECT_LT(r.grown_kb, 32 * 1024) << "peak memory grew by " << r.grown_kb << " KiB";
    // Typically a millisecond; the bound only catches a hang.
    EXPECT_LT(r.ms, 10000);
  }
}

TEST(Decode, PixelCapIsConfigurableAndNamesTheSize) {
  // The picture has 8 * 6 = 48 pixels. A cap of 47 refuses it and a cap of 48 lets it through, so
  // the limit itself is allowed.
  auto d = Decode(Fixture("rgb.png"), {.max_pixels = 47});
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Text(), "image is too large (8x6)");
  EXPECT_TRUE(base::Is(d.error(), ErrTooLarge));
  EXPECT_TRUE(Decode(Fixture("rgb.png"), {.max_pixels = 48}).has_value());
  // A real 100-megapixel camera frame is under the default cap.
  EXPECT_TRUE(CheckSize(11648, 8736).has_value());
  EXPECT_FALSE(CheckSize(100000, 100000).has_value());
}

TEST(EncodePNG, RoundTripsEveryModelAndPicksTheColourType) {
  Image rgba(ColorModel::kNRGBA, 5, 3);
  // Alpha falls from 255 to 15 across the row and never reaches 0, so no pixel loses its colour on
  // the way through.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) rgba.Set(x, y, {uint8_t(x * 50), uint8_t(y * 100), 7, uint8_t(255 - x * 60)});
  Image opaque(ColorModel::kNRGBA, 4, 4);
  Fill(opaque, {10, 20, 30, 255});
  Image gray(ColorModel::kGray, 3, 2);
  for (int i = 0; i < 6; i++) gray.Pix()[size_t(i)] = uint8_t(i * 40);
  struct Case {
    const Image* img;
    int colour_type;  // IHDR byte
  } cases[] = {{&rgba, 6}, {&opaque, 2}, {&gray, 0}};
  for (auto c : cases) {
    auto png = EncodePNG(*c.img);
    ASSERT_TRUE(png.has_value());
    // The colour type follows 8 signature bytes, 8 bytes of chunk length and name, 8 bytes of
    // width and height and 1 byte of bit depth, which puts it at index 25. Type 6 has alpha, 2 is
    // plain colour and 0 is gray.
    EXPECT_EQ((*png)[25], c.colour_type);
    auto back = Decode(std::span<const uint8_t>(*png));
    ASSERT_TRUE(back.has_value());
    // Decoding gives kNRGBA whatever was encoded, so the source is converted before comparing.
    EXPECT_EQ(back->image, ToNRGBA(*c.img));
  }
  // Premultiplied input comes back straight.
  auto png = EncodePNG(ToRGBA(rgba));
  ASSERT_TRUE(png.has_value());
  auto back = Decode(std::span<const uint8_t>(*png));
  // Only alphas 255, 195 and 135 are compared. Premultiplying to 8 bits rounds the colour, and the
  // error grows as alpha falls: at 15 only 16 levels are left.
  for (int x = 0; x < 3; x++) EXPECT_LE(Diff(back->image.ColorAt(x, 1), rgba.ColorAt(x, 1)), 2) << x;
  EXPECT_FALSE(EncodePNG(Image()).has_value());
}

TEST(EncodeJPEG, QualityTradesSizeForFidelity) {
  auto src = Decode(Fixture("photo.jpg"));
  ASSERT_TRUE(src.has_value());
  auto low = EncodeJPEG(src->image, 30), high = EncodeJPEG(src->image, 95);
  ASSERT_TRUE(low.has_value() && high.has_value());
  EXPECT_LT(low->size(), high->size());
  auto back = Decode(std::span<const uint8_t>(*high));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->image.Width(), 320);
  long total = 0;
  auto a = src->image.Pix(), b = back->image.Pix();
  // Sums over all bytes, alpha included, so the average below is per channel byte and not per
  // pixel.
  for (size_t i = 0; i < a.size(); i++) total += std::abs(int(a[i]) - int(b[i]));
  EXPECT_LT(double(total) / double(a.size()), 3.0);
  // Translucent pixels are written over black.
  Image half(ColorModel::kNRGBA, 8, 8);
  Fill(half, {200, 200, 200, 128});
  auto j = EncodeJPEG(half, 95);
  ASSERT_TRUE(j.has_value());
  auto jb = Decode(std::span<const uint8_t>(*j));
  // 200 * 128 / 255 is about 100, the colour left over black.
  EXPECT_NEAR(jb->image.ColorAt(4, 4).r, 100, 3);
  EXPECT_EQ(jb->image.ColorAt(4, 4).a, 255);
}

}  // namespace
}  // namespace image
