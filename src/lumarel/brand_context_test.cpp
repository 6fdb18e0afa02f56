/*
 * Draws small pictures of known colours, runs them through the palette, the data URL decoder and
 * the whole brand sentence, and compares the results as text. Bands makes the pictures, PngBytes
 * and DataURL turn them into input, and Shares flattens a palette to one string, so order, hex
 * digits and shares are checked together. The last test writes into a temporary project folder,
 * needs one GIF from the source tree and runs the identify command on the stored files.
 */
#include "lumarel/brand_context.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;

// A picture of the given colours side by side, each `w` pixels wide.
image::Image Bands(const std::vector<image::Color>& colors, int w, int h) {
  image::Image img(image::ColorModel::kNRGBA, w * static_cast<int>(colors.size()), h);
  for (size_t i = 0; i < colors.size(); ++i) {
    image::FillRect(img, {static_cast<int>(i) * w, 0, static_cast<int>(i + 1) * w, h}, colors[i]);
  }
  return img;
}

std::string PngBytes(const image::Image& img) {
  auto b = image::EncodePNG(img).value();
  return std::string(b.begin(), b.end());
}

std::string DataURL(const std::string& type, const std::string& bytes) {
  return "data:image/" + type + ";base64," + base::Base64(bytes);
}

// Keeps the order of the palette, so a wrong sort fails the comparison just as a wrong colour
// does.
std::string Shares(const std::vector<Measured>& m) {
  std::vector<std::string> out;
  for (const auto& c : m) out.push_back(c.hex + " " + fmt::format("{:.3f}", c.share));
  return base::Join(out, ", ");
}

// kClear is black with alpha 0: were transparency ignored, it would show up as #000000.
constexpr image::Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0}, kWhite{255, 255, 255, 255};

TEST(Palette, MeasuredColours) {
  struct Case {
    std::string name;
    std::vector<image::Image> images;
    std::string want;
  };
  // The 1000 by 10 picture shrinks to a single row of 96 samples, one of them red. White is 95 of
  // 96, or 0.990, and is not scaled up to 1 once red is dropped.
  std::vector<image::Color> mostly_white(99, kWhite);
  mostly_white.push_back(kRed);  // 1 of 100 bands: under 2 %
  for (Case& c : std::vector<Case>{
           {"one colour", {Bands({kRed}, 50, 50)}, "#ff0000 1.000"},
           {"two images", {Bands({kRed}, 40, 40), Bands({kBlue}, 40, 40)}, "#0000ff 0.500, #ff0000 0.500"},
           {"a small share is left out", {Bands(mostly_white, 10, 10)}, "#ffffff 0.990"},
           {"transparent pixels are not black", {Bands({kRed, kClear, kClear}, 32, 32)}, "#ff0000 1.000"},
           {"all transparent", {Bands({kClear}, 20, 20)}, ""},
           {"half-transparent colour keeps its hue", {Bands({{0, 128, 255, 200}}, 20, 20)}, "#007fff 1.000"},
           {"nothing", {}, ""},
       }) {
    EXPECT_EQ(Shares(Palette(c.images, 10)), c.want) << c.name;
  }
}

TEST(Palette, ExtremeProportionsAreSampledWithinBounds) {
  // 4 pixels wide and 40,000 high would be 960,000 rows of 96 samples.
  image::Image tall = Bands({kBlue}, 4, 40000);
  // The top half turns red. At the limit of 960 rows each colour fills 480, and blue comes first
  // because equal counts keep the darker centre ahead.
  image::FillRect(tall, {0, 0, 4, 20000}, kRed);
  auto m = Palette({tall}, 10);
  EXPECT_EQ(Shares(m), "#0000ff 0.500, #ff0000 0.500");
}

TEST(DecodeDataURL, Refusals) {
  const std::string png = PngBytes(Bands({kRed}, 2, 2));
  struct Case {
    std::string url;
    std::string error;  // "" : decoded
  };
  // The second case is a PNG labelled jpeg, accepted because the decoder goes by the bytes. The
  // shorter illegal text has 11 characters and lacks its padding.
  for (const Case& c : std::vector<Case>{
           {DataURL("png", png), ""},
           {DataURL("jpeg", png), ""},
           {"data:text/plain;base64," + base::Base64(png), "not an image data URL"},
           {"data:image/png," + png, "not an image data URL"},
           {"https://example.test/a.png", "not an image data URL"},
           {"data:image/png;base64,iVBORw0KGgo", "illegal base64 data"},
           {"data:image/png;base64,@@@@", "illegal base64 data"},
           {DataURL("png", "not a picture"), "image: unknown format"},
       }) {
    auto d = DecodeDataURL(c.url);
    // Success is compared as an empty error, so one table covers both outcomes.
    EXPECT_EQ(d ? "" : d.error().Text(), c.error) << c.url.substr(0, 40);
    if (d) {
      EXPECT_EQ(d->bytes, png);
    }
  }
}

// ImageMagick's reading of a written file: its format and size.
std::string Identify(const std::string& path) {
  base::SpawnOptions o;
  o.argv = {"identify", "-format", "%m %w %h", path};
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
  // A failed run returns its error text instead of the format, so the caller's comparison fails
  // and shows the cause.
  if (!r) return r.error().Text();
  return std::string(base::TrimSpace(r->exit.Success() ? r->out : r->err));
}

TEST(CatchBrandContext, KeepsThePostersAndNamesTheirColours) {
  base::TempDir dir("catch");
  const std::string png = PngBytes(Bands({kRed}, 30, 20));
  auto jpeg_bytes = image::EncodeJPEG(Bands({kBlue}, 30, 20), 95).value();
  const std::string jpeg(jpeg_bytes.begin(), jpeg_bytes.end());
  const std::string gif = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/brand/dot.gif").value();
  // The second item is unusable but still uses up number 02, so the JPEG becomes ref-03. The GIF
  // has no extension of its own and is stored as .png.
  const std::string text = CatchBrandContext(Folder(dir.path()), {DataURL("png", png), "not a data URL",
                                                                  DataURL("jpeg", jpeg), DataURL("gif", gif)});
  // The PNG and the JPEG are each sampled at 96 by 64, 6,144 samples. A square third picture adds
  // 9,216, which gives 43, 29 and 29 %: rounded separately, they add up to 101. JPEG coding turns
  // the blue into fe.
  EXPECT_EQ(text,
            " The user chose Catch my brand with 3 of their own posters (saved as brand/refs/ref-01.png, "
            "brand/refs/ref-03.jpg, brand/refs/ref-04.png). Lumarel measured their colours from the pixels (share of "
            "all pixels): #00a000 43%, #0000fe 29%, #ff0000 29%. Follow the Catch my brand steps in the project brief.");
  EXPECT_EQ(base::ReadFile(dir.path() + "/brand/refs/ref-01.png").value(), png);
  EXPECT_EQ(base::ReadFile(dir.path() + "/brand/refs/ref-03.jpg").value(), jpeg);
  EXPECT_EQ(base::ReadFile(dir.path() + "/brand/refs/ref-04.png").value(), gif) << "a GIF keeps its bytes";
  EXPECT_EQ(Identify(dir.path() + "/brand/refs/ref-01.png"), "PNG 30 20");
  EXPECT_EQ(Identify(dir.path() + "/brand/refs/ref-03.jpg"), "JPEG 30 20");
  EXPECT_FALSE(base::Exists(dir.path() + "/brand/refs/ref-02.png"));

  // With nothing usable the sentence still comes back, with a count of 0 and both lists blank.
  EXPECT_EQ(CatchBrandContext(Folder(dir.path()), {"nothing"}),
            " The user chose Catch my brand with 0 of their own posters (saved as ). Lumarel measured their colours "
            "from the pixels (share of all pixels): . Follow the Catch my brand steps in the project brief.");
}

}  // namespace
}  // namespace lumarel
