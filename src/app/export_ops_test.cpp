#include "app/export_ops.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/files.h"
#include "base/http.h"
#include "base/testing/temp_dir.h"
#include "render/engine.h"

namespace app {
namespace {

TEST(ExportSentence, EveryFailureReadsAsOneSentence) {
  struct Case {
    const char* name;
    base::Error err;
    bool low_disk;
    std::string_view want;
  };
  const Case cases[] = {
      {"low disk wins over a time-out", base::Error(base::ErrDeadlineExceeded), true, kNoSpace},
      {"ENOSPC", base::Error("render: write x.png: No space left on device"), false, kNoSpace},
      {"deadline by identity", base::Error::Wrap("render", base::Error(base::ErrDeadlineExceeded)), false, kTooLong},
      {"page never ready", base::Error("not ready after 30s (window.__lumarelReady never set)"), false, kTooLong},
      {"code layer", base::Error("a code layer does not build: x.tsx:1: error"), false, kPosterProblem},
      {"no scene", base::Error("no scene for design \"d_01\""), false, kPosterProblem},
      {"no browser by identity", base::Error(render::ErrNoBrowser), false, kNoChromium},
      {"no browser wrapped", base::Error::Wrap("render", base::Error(render::ErrNoBrowser)), false, kNoChromium},
      {"browser did not start", base::Error("render: the preview browser (x) did not start"), false,
       kNotReadyToExport},
      {"bad format", base::Error("export: unknown format \"jpeg\""), false, kDidNotFinish},
      {"nothing written", base::Error("export: nothing was written"), false, kDidNotFinish},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportSentence(c.err, c.low_disk), c.want) << c.name;
}

class ReserveNameTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name) { ASSERT_TRUE(base::WriteFile(tmp_ / name, "old")); }
  std::string Reserve(const std::string& format, int frames) {
    auto r = ReserveName(tmp_.path(), "Poster@2x", format, frames);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? base::BaseName(r->path) : std::string();
  }
  base::TempDir tmp_{"export-names"};
};

TEST_F(ReserveNameTest, SingleFramesCountUp) {
  EXPECT_EQ(Reserve("png", 1), "Poster@2x.png");
  EXPECT_EQ(Reserve("png", 1), "Poster@2x (2).png");
  EXPECT_EQ(Reserve("png", 1), "Poster@2x (3).png");
  EXPECT_EQ(Reserve("jpg", 1), "Poster@2x.jpg");
  // A folder of that name takes it too.
  ASSERT_TRUE(base::MkdirAll(tmp_ / "Poster@2x.pdf"));
  EXPECT_EQ(Reserve("pdf", 5), "Poster@2x (2).pdf");
}

TEST_F(ReserveNameTest, ACarouselTestsEverySlideName) {
  auto r = ReserveName(tmp_.path(), "Poster@2x", "png", 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, tmp_ / "Poster@2x.png");
  ASSERT_EQ(r->files.size(), 5u);
  EXPECT_EQ(r->files[0], tmp_ / "Poster@2x-1.png");
  EXPECT_EQ(r->files[4], tmp_ / "Poster@2x-5.png");
  // The first slide of an older set was deleted; its third must survive.
  Touch("Poster@2x (2)-3.png");
  EXPECT_EQ(Reserve("png", 5), "Poster@2x (3).png");
  EXPECT_EQ(*base::ReadFile(tmp_ / "Poster@2x (2)-3.png"), "old");
  // The names of the refused candidate were released.
  EXPECT_FALSE(base::Exists(tmp_ / "Poster@2x (2)-1.png"));
}

}  // namespace
}  // namespace app
