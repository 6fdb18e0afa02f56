/*
 * Runs JSON recipes through ApplyFiles, and calls regionPlane, mixPlane and loadImage directly,
 * checking pixels, weights and exact error texts. Steps turns a recipe into the step list, and
 * files reach the code only through FileReader callbacks, so a test can serve a folder, a map or a
 * counter in their place. Many expected values are computed with the same blur, sharpen and smooth
 * functions the pipeline builds on, so these tests pin which parameters and order are chosen, not
 * the filter arithmetic.
 */
#include "fx/pipeline.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "fx/kinds.h"
#include "fx/testing.h"

namespace fx {
namespace {

using testing::Pattern;
using testing::PNG;
using testing::Solid;

// A recipe that does not parse is a non-fatal failure and yields an empty list, so the caller
// carries on as if no steps were asked for; look at this message first when later checks fail too.
std::vector<Step> Steps(std::string_view json) {
  auto s = Parse(json);
  EXPECT_TRUE(s) << json << ": " << (s ? "" : s.error().Text());
  return s ? *s : std::vector<Step>{};
}

// The limit is inclusive and holds for either side: 4096 passes, 4097 does not. The tall photo has
// no steps at all, so the check cannot depend on a step running.
TEST(ApplyFiles, RefusesOversizedPhotosBeforeAnyStep) {
  FileReader none;
  auto wide = ApplyFiles(Solid(4097, 1, {1, 2, 3, 255}), nullptr, Steps(R"([{"type":"grade"}])"), none);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().Text(), "fx: the photo is larger than 4096px on a side");
  auto tall = ApplyFiles(Solid(1, 4097, {1, 2, 3, 255}), nullptr, {}, none);
  ASSERT_FALSE(tall);
  EXPECT_TRUE(ApplyFiles(Solid(4096, 2, {1, 2, 3, 255}), nullptr, {}, none));

  // No steps: the photo converted to straight alpha.
  image::Image premul(image::ColorModel::kRGBA, 1, 1);
  premul.Set(0, 0, {200, 100, 50, 128});
  auto copy = ApplyFiles(premul, nullptr, {}, none);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Model(), image::ColorModel::kNRGBA);
  // The expected colour is read back from the source instead of repeating the literal, so any
  // rounding from storing it at alpha 128 counts on both sides.
  EXPECT_EQ(copy->ColorAt(0, 0), premul.ColorAt(0, 0));
}

TEST(ApplyFiles, StepErrorsNameTheKind) {
  const image::Image photo = Pattern(8, 6);
  const image::Image mask = Solid(8, 6, {255, 255, 255, 255}, image::ColorModel::kGray);
  const image::Image small_mask = Solid(4, 3, {255, 255, 255, 255}, image::ColorModel::kGray);
  // Built by hand rather than through Steps, so the type reaches ApplyFiles without going through
  // Parse.
  std::vector<Step> unknown(1);
  unknown[0].type = "nope";
  // Each text carries the type of the step that failed, not of its neighbours: fill is named
  // between blur and bw. For the expand pair, 8 + 2048 = 2056 still fits and the second 2048 makes
  // 4104, so only the two together pass the limit. A 4x3 mask on the 8x6 photo gets the same text
  // as no mask.
  struct Case {
    std::vector<Step> steps;
    const image::Image* mask;
    const char* want;
  } cases[] = {
      {Steps(R"([{"type":"blur"},{"type":"fill","region":"background"},{"type":"bw"}])"), nullptr,
       "fx: fill: a subject or background region needs the photo's cut-out mask; cut out the subject first"},
      {Steps(R"([{"type":"expand","left":2048},{"type":"expand","right":2048}])"), nullptr,
       "fx: expand: the expanded photo would pass 4096px on a side"},
      {Steps(R"([{"type":"depthblur"}])"), nullptr,
       "fx: depthblur: needs the photo's cut-out mask (<name>.mask.png at the same size); run cutout first"},
      {Steps(R"([{"type":"depthblur"}])"), &small_mask,
       "fx: depthblur: needs the photo's cut-out mask (<name>.mask.png at the same size); run cutout first"},
      {Steps(R"([{"type":"lensblur"}])"), &small_mask, "fx: lensblur: needs the photo's cut-out mask; cut out the subject first"},
      {Steps(R"([{"type":"subject"}])"), nullptr, "fx: subject: needs the photo's cut-out mask; cut out the subject first"},
      {unknown, nullptr, "fx: nope: unknown treatment"},
  };
  for (const Case& c : cases) {
    auto got = ApplyFiles(photo, c.mask, c.steps, {});
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // A same-size mask lets the step through; a region does not stop a craft
  // step before its routine.
  EXPECT_TRUE(ApplyFiles(photo, &mask, Steps(R"([{"type":"subject"}])"), {}));
  EXPECT_TRUE(ApplyFiles(photo, nullptr, Steps(R"([{"type":"stroke","region":"top"}])"), {}));
  // The whole-photo kinds ignore regions and change the size when they
  // grow the photo.
  auto grown = ApplyFiles(photo, nullptr, Steps(R"([{"type":"expand","left":3,"bottom":2},{"type":"trace"}])"), {});
  ASSERT_TRUE(grown) << grown.error().Text();
  // 8 + 3 on the left is 11 and 6 + 2 at the bottom is 8; trace then runs on the grown photo and
  // must keep that size.
  EXPECT_EQ(grown->Width(), 11);
  EXPECT_EQ(grown->Height(), 8);
}

TEST(ApplyFiles, PixelDefaultsShrinkWithTheRender) {
  // A reduced render blurs and sharpens in its own pixels: the full-size
  // defaults (blur radius 8, sharpen sigma 1) times the scale.
  const image::Image photo = Pattern(40, 30);
  // Scale changes parameters only; the photo passed in stays 40x30. A set radius is used as it is
  // (5 at scale 0.5 stays 5), but a set sharpen amount multiplies the scaled default: 2 at 0.5
  // gives 1. The last row also fixes the order, blur before sharpen.
  struct Case {
    const char* recipe;
    double scale;
    image::Image want;
  } cases[] = {
      {R"([{"type":"blur"}])", 1, blurNRGBA(photo, 8)},
      {R"([{"type":"blur"}])", 0.5, blurNRGBA(photo, 4)},
      {R"([{"type":"blur","radius":5}])", 0.5, blurNRGBA(photo, 5)},  // set values arrive scaled
      {R"([{"type":"sharpen"}])", 0.25, sharpen(photo, 0.25)},
      {R"([{"type":"sharpen","amount":2}])", 0.5, sharpen(photo, 1)},
      {R"([{"type":"blur","radius":3},{"type":"sharpen"}])", 1, sharpen(blurNRGBA(photo, 3), 1)},
  };
  for (const Case& c : cases) {
    auto got = ApplyFiles(photo, nullptr, Steps(c.recipe), {}, {c.scale});
    ASSERT_TRUE(got) << c.recipe << ": " << got.error().Text();
    EXPECT_TRUE(*got == c.want) << c.recipe << " at " << c.scale;
  }
}

class RegionTest : public testing::FolderTest {
 protected:
  base::Result<plane> Region(const image::Image& img, const image::Image* mask, std::string_view region,
                             double feather = 0) {
    FileReader files = [this](std::string_view name) -> base::Result<std::string> {
      // A fixed text, so the expected message does not hang on the wording of ReadFile or on the
      // folder's path.
      if (name == "missing.png") return base::Fail("open missing.png: no such file or directory");
      return base::ReadFile(Path(name));
    };
    Ctx ctx{mask, files, 1};
    return regionPlane(img, ctx, region, feather);
  }
};

TEST_F(RegionTest, GeometricWeights) {
  const image::Image img = Pattern(10, 10);
  // Positions are pixel centres as a share of the side: index 0 of 10 is 0.05, 6 is 0.65 and 9 is
  // 0.95. So row 6 lies past the 0.6 end of "top" and weighs 0. For "center" the distance is
  // divided by 0.7071, the distance to a corner: pixel (4,4) gives 0.1, inside the full-weight
  // core, and (0,0) gives 0.9, past 0.75, so its weight is 0.
  struct Case {
    const char* region;
    int x, y;
    double want;
  } cases[] = {
      {"top", 5, 0, 1 - smooth(0, 0.6, 0.05)},
      {"top", 5, 6, 0},  // from 60 % of the height down the photo stays untreated
      {"top", 5, 9, 0},
      {"bottom", 5, 3, 0},
      {"bottom", 5, 9, smooth(0.4, 1, 0.95)},
      {"left", 0, 5, 1 - smooth(0, 0.6, 0.05)},
      {"left", 7, 5, 0},
      {"right", 9, 5, smooth(0.4, 1, 0.95)},
      {"center", 4, 4, 1},
      {"center", 0, 0, 1 - smooth(0.2, 0.75, std::sqrt(0.45 * 0.45 * 2) / 0.7071)},
  };
  for (const Case& c : cases) {
    auto p = Region(img, nullptr, c.region);
    ASSERT_TRUE(p) << c.region;
    EXPECT_DOUBLE_EQ(p->at(c.x, c.y), c.want) << c.region << " " << c.x << "," << c.y;
  }
}

TEST_F(RegionTest, MasksAndPaintedMasks) {
  const image::Image img = Pattern(6, 4);
  image::Image mask(image::ColorModel::kGray, 6, 4);
  mask.Pix()[0] = 255;
  // 51/255 is exactly one fifth, so the division rounds to the same double as the literal 0.2 and
  // the exact comparison below holds.
  mask.Pix()[1] = 51;
  auto subject = Region(img, &mask, "subject");
  auto background = Region(img, &mask, "background");
  ASSERT_TRUE(subject && background);
  EXPECT_EQ(subject->at(0, 0), 1);
  EXPECT_EQ(subject->at(1, 0), 0.2);
  EXPECT_EQ(background->at(1, 0), 1 - 0.2);

  // A painted mask weighs its luminance by its alpha, resized to the photo.
  image::Image paint(image::ColorModel::kNRGBA, 3, 2);
  image::Fill(paint, {255, 255, 255, 255});
  // White but fully transparent: luminance alone would give weight 1, so the 0 expected at this
  // corner shows that alpha counts.
  paint.Set(0, 0, {255, 255, 255, 0});
  paint.Set(2, 1, {255, 0, 0, 255});
  Write("paint.png", PNG(paint));
  // This file can be read but not decoded, which must give a different error from a file that is
  // missing.
  Write("notes.txt", "hello");
  auto painted = Region(img, nullptr, "mask:paint.png");
  ASSERT_TRUE(painted) << painted.error().Text();
  // The expected weights resize colour and alpha first and multiply afterwards. Multiplying first
  // would give other values wherever the resize blends pixels, because the product is not linear.
  const image::Image sized = *image::Resize(paint, 6, 4, image::Kernel::kBiLinear);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) {
      image::Color c = sized.ColorAt(x, y);
      EXPECT_DOUBLE_EQ(painted->at(x, y), luma(c.r, c.g, c.b) / 255 * (c.a / 255.0)) << x << "," << y;
    }
  EXPECT_EQ(painted->at(0, 0), 0);

  struct Case {
    const char* region;
    const image::Image* mask;
    const char* want;
  } errors[] = {
      {"subject", nullptr, "a subject or background region needs the photo's cut-out mask; cut out the subject first"},
      {"background", &mask, nullptr},
      {"mask:missing.png", nullptr, "missing.png: open missing.png: no such file or directory"},
      {"mask:notes.txt", nullptr, "notes.txt is not an image Lumarel can read"},
  };
  image::Image other = Solid(3, 3, {0, 0, 0, 255}, image::ColorModel::kGray);
  // The second row is completed here because its mask is declared after the table; this must stay
  // ahead of the loop, which reads want. A 3x3 mask on a 6x4 photo is refused with the same text
  // as no mask.
  errors[1].mask = &other;
  errors[1].want = "a subject or background region needs the photo's cut-out mask; cut out the subject first";
  for (const Case& c : errors) {
    auto p = Region(img, c.mask, c.region);
    ASSERT_FALSE(p) << c.region;
    EXPECT_EQ(p.error().Text(), c.want);
  }
  // Without a reader, a painted mask cannot be read.
  FileReader none;
  // Region always supplies a reader, so this case calls regionPlane itself. The file does exist in
  // the folder, so the error can only come from the empty reader.
  Ctx ctx{nullptr, none, 1};
  auto unreadable = regionPlane(img, ctx, "mask:paint.png", 0);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Text(), "this step reads a project file, which is not available here");
}

TEST_F(RegionTest, FeatherBlursTheWeights) {
  const image::Image img = Pattern(90, 70);
  auto hard = Region(img, nullptr, "left");
  auto soft = Region(img, nullptr, "left", 25);
  ASSERT_TRUE(hard && soft);
  // Compared bit for bit: feather 25 on this photo must mean sigma 10. Its kernel radius is 30,
  // within the 60 that gauss runs as exact taps.
  EXPECT_EQ(soft->v, hard->gauss(10).v);
  // Edge samples repeat: a subject that is everywhere stays weight 1 at the
  // borders.
  image::Image all = Solid(90, 70, {255, 255, 255, 255}, image::ColorModel::kGray);
  auto everywhere = Region(img, &all, "subject", 100);
  ASSERT_TRUE(everywhere);
  // A tolerance is needed because the normalised taps add up to 1 only within rounding.
  for (double v : everywhere->v) ASSERT_NEAR(v, 1, 1e-9);
}

TEST(MixPlane, WeighsEveryChannel) {
  image::Image a(image::ColorModel::kNRGBA, 3, 1), b(image::ColorModel::kNRGBA, 3, 1);
  image::Fill(a, {0, 0, 0, 0});
  image::Fill(b, {255, 255, 255, 255});
  plane m(3, 1);
  // Weight 0 gives a and 1 gives b. The last two lie outside that range and must act as 0 and 1,
  // without wrapping round in the bytes.
  m.v = {0.5, -1, 7};
  image::Image out = mixPlane(a, b, m);
  EXPECT_EQ(out.ColorAt(0, 0), (image::Color{128, 128, 128, 128}));  // 127.5 rounds up; alpha mixes too
  EXPECT_EQ(out.ColorAt(1, 0), (image::Color{0, 0, 0, 0}));
  EXPECT_EQ(out.ColorAt(2, 0), (image::Color{255, 255, 255, 255}));
}

// A PNG whose header claims w x h (the pixel data is a 1x1 picture's).
std::string PNGClaiming(uint32_t w, uint32_t h) {
  std::string png = PNG(Solid(1, 1, {0, 0, 0, 255}));
  auto put = [&](size_t at, uint32_t v) {
    // PNG integers are big-endian, so the top byte goes first: 20000 is written as 0, 0, 78, 32.
    for (int i = 0; i < 4; i++) png[at + size_t(i)] = char(v >> (24 - 8 * i));
  };
  put(16, w);
  put(20, h);
  // Must come after both sizes are written. The header chunk's checksum covers its 4-byte type and
  // 13 data bytes, 17 from offset 12, and is stored right behind them at 29; a stale one would
  // make the file fail as corrupt instead of for its size.
  put(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

TEST(LoadImage, ProbesBeforeDecoding) {
  std::map<std::string, std::string> files = {{"bomb.png", PNGClaiming(20000, 20000)},
                                              {"ok.png", PNG(Pattern(5, 4, image::ColorModel::kGray))}};
  FileReader reader = [&](std::string_view name) -> base::Result<std::string> {
    auto it = files.find(std::string(name));
    if (it == files.end()) return base::Fail(fmt::format("{} is outside the project", name));
    return it->second;
  };
  auto bomb = loadImage(reader, "bomb.png");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().Text(), "bomb.png is not an image Lumarel can read");
  auto outside = loadImage(reader, "../x.png");
  ASSERT_FALSE(outside);
  // The name appears twice because loadImage puts it in front of the reader's error, which here
  // already contains it.
  EXPECT_EQ(outside.error().Text(), "../x.png: ../x.png is outside the project");
  auto ok = loadImage(reader, "ok.png");
  ASSERT_TRUE(ok);
  // The source is a grey PNG, yet the result is NRGBA, the four-byte layout that pixel walks such
  // as each step through.
  EXPECT_EQ(ok->Model(), image::ColorModel::kNRGBA);
  EXPECT_EQ(ok->ColorAt(1, 1), Pattern(5, 4, image::ColorModel::kGray).ColorAt(1, 1));
}

// Work done is counted by the texture files the steps read: an ended
// context lets no further step start.
TEST(ApplyFiles, AnEndedContextStopsAtTheNextStep) {
  const auto steps = Steps(R"([{"type":"texture","file":"a.png"},{"type":"texture","file":"b.png"},)"
                           R"({"type":"texture","file":"c.png"}])");
  struct Case {
    const char* name;
    bool cancel_first;   // ended before the call
    int cancel_at_read;  // ended while this read runs (0: never)
    int want_reads;
  };
  const Case cases[] = {
      {"never ended", false, 0, 3},
      {"ended before", true, 0, 0},
      {"ended during the first step", false, 1, 1},
      {"ended during the second step", false, 2, 2},
  };
  const std::string tex = PNG(Pattern(8, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own context, so cancelling in one cannot end the next.
    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    if (c.cancel_first) cancel();
    int reads = 0;
    FileReader files = [&](std::string_view) -> base::Result<std::string> {
      // The count goes up before the comparison, so the first read is 1 and 0 never matches. The
      // read that cancels still returns its texture, so the stop has to come from the pipeline and
      // not from a failed read.
      if (++reads == c.cancel_at_read) cancel();
      return tex;
    };
    ApplyOptions opts;
    opts.ctx = ctx;
    auto out = ApplyFiles(Pattern(40, 30), nullptr, steps, files, opts);
    EXPECT_EQ(reads, c.want_reads);
    // Three reads stand for a run that was never ended. A row that cancels during the third read
    // would also count 3, so it would need its own expected outcome here.
    if (c.want_reads == 3) {
      EXPECT_TRUE(out);
    } else {
      ASSERT_FALSE(out);
      EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled)) << out.error().Text();
    }
  }
}

}  // namespace
}  // namespace fx
