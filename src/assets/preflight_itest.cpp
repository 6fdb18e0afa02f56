// Preflight measures checked against ImageMagick: format, upright size and
// whether the picture is fully opaque, over fixtures of every decodable
// format (palettes with a transparent entry, 16-bit alpha, CMYK, WebP with
// and without alpha, animations by their first frame).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/preflight.h"
#include "base/files.h"
#include "base/process.h"
#include "base/root.h"
#include "base/strings.h"

namespace assets {
namespace {

std::string Output(const std::vector<std::string>& argv) {
  base::SpawnOptions o;
  o.argv = argv;
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
  EXPECT_TRUE(r && r->exit.Success()) << (r ? r->err : r.error().Text());
  return r ? r->out : "";
}

TEST(PreflightPeer, AgreesWithImageMagick) {
  const std::string dir = std::string(LUMAREL_SOURCE_DIR) + "/testdata/image";
  auto root = base::Root::Open(dir);
  ASSERT_TRUE(root);
  // ImageMagick does not turn WebP by its EXIF tag; every other file is
  // compared upright.
  const char* files[] = {"animated.gif",   "animated.webp",       "cmyk.jpg",          "gray.jpg",
                         "gray.png",       "gray.tif",            "interlaced.gif",    "interlaced.png",
                         "lossless_alpha.webp", "lossy.webp",     "lossy_alpha.webp",  "mono1.bmp",
                         "onepx.jpg",      "onepx.png",           "oriented6.jpg",     "oriented6.tif",
                         "palette8.bmp",   "palette_trns.png",    "photo.jpg",         "progressive.jpg",
                         "rgb.jpg",        "rgb.png",             "rgb.tif",           "rgb24.bmp",
                         "rgba.tif",       "rgba16.png",          "rgba32.bmp",        "rgba_translucent.png",
                         "transparent.gif"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    std::string line = std::string(base::TrimSpace(Output(
        {"/usr/bin/convert", dir + "/" + f + "[0]", "-auto-orient", "-format", "%m %w %h %[opaque]", "info:"})));
    std::vector<std::string> want = base::Split(line, " ");
    ASSERT_EQ(want.size(), 4u) << line;
    std::string format = base::ToLowerASCII(want[0]);
    if (format == "bmp3") format = "bmp";
    // Measured without storing: the fixtures stay as they are.
    Report r;
    ASSERT_TRUE(Check(*root, f, kImage, r));
    EXPECT_EQ(r.issues, std::vector<std::string>{});
    EXPECT_EQ(r.type, format);
    EXPECT_EQ(std::to_string(r.width), want[1]);
    EXPECT_EQ(std::to_string(r.height), want[2]);
    EXPECT_EQ(r.alpha, want[3] == "false");
  }
}

}  // namespace
}  // namespace assets
