/*
 * Checks the parts of an export that need no browser: the choice of a sentence for a failure, the
 * reading of the format name and the reservation of file names. The first two run as tables whose
 * rows do not depend on each other. The name tests work in a real temporary folder where every
 * reservation leaves its files behind, so the names they expect depend on the calls made earlier
 * in the same test.
 */
#include "app/export_ops.h"

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/http.h"
#include "base/testing/temp_dir.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace app {
namespace {

TEST(ExportSentence, EveryFailureReadsAsOneSentenceByItsIdentity) {
  struct Case {
    const char* name;
    base::Error err;
    bool low_disk;
    std::string_view want;
  };
  // ENOSPC sits beneath a wrap here, and in one row beneath a second wrap with an identity of its
  // own, so the right sentence comes out only if the whole chain is searched.
  const base::Error no_space = base::Wrapf(base::SysError("write", "x.png", ENOSPC), "render");
  const base::Error start_timed_out = base::Error("Browser.getVersion timed out", base::ErrDeadlineExceeded);
  // Carries two identities at once, the deadline inside and ErrBrowserStart on the outside, under
  // a text that speaks of a full disk. Its row expects kNotReadyToExport, so a failed start has to
  // be tested before a deadline. A failed start that holds ENOSPC still gives kNoSpace, so space
  // comes before both.
  const base::Error browser_start =
      base::Wrapf(start_timed_out, "render: the preview browser (x) did not start; this usually means the disk is full")
          .WithId(render::ErrBrowserStart);
  const Case cases[] = {
      {"low disk wins over a time-out", base::Error(base::ErrDeadlineExceeded), true, kNoSpace},
      {"ENOSPC", no_space, false, kNoSpace},
      {"deadline by identity", base::Error::Wrap("render", base::Error(base::ErrDeadlineExceeded)), false, kTooLong},
      {"a browser call timed out", base::Wrapf(start_timed_out, "render: capture"), false, kTooLong},
      {"page never ready",
       base::Error("render: page not ready after 30s (window.__lumarelReady never set)", render::ErrPageNotReady),
       false, kTooLong},
      {"code layer", base::Error("a code layer does not build: x.tsx:1: error", render::ErrBundle), false,
       kPosterProblem},
      {"no scene", base::Error("no scene for design \"d_01\"", render::ErrNoScene), false, kPosterProblem},
      {"design hands back too much",
       base::Error("render: design \"d_01\" hands back more than a render reads", render::ErrReadBack), false,
       kPosterProblem},
      {"no browser by identity", base::Error(render::ErrNoBrowser), false, kNoChromium},
      {"no browser wrapped", base::Error::Wrap("render", base::Error(render::ErrNoBrowser)), false, kNoChromium},
      {"browser did not start, though its start timed out", browser_start, false, kNotReadyToExport},
      {"browser did not start for want of space", base::Wrapf(no_space, "render: the preview browser (x) did not start")
                                                       .WithId(render::ErrBrowserStart),
       false, kNoSpace},
      {"bad format", base::Error("export: unknown format \"jpeg\""), false, kDidNotFinish},
      {"nothing written", base::Error("export: nothing was written"), false, kDidNotFinish},
      // Names the person chose end up in paths inside the text; their
      // words never decide the sentence.
      {"a project called Spring Launch",
       base::SysError("mkdir", "/home/u/Downloads/Lumarel by Ondrel/Spring Launch", EACCES), false, kDidNotFinish},
      {"a design called No scene", base::SysError("open", "/home/u/Downloads/No scene@2x.png", EROFS), false,
       kDidNotFinish},
      {"a design called Timed out", base::SysError("open", "/x/Timed out@2x.png", EACCES), false, kDidNotFinish},
      {"a page error that speaks of space", base::Error("render: page error: no space left for the headline"), false,
       kDidNotFinish},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportSentence(c.err, c.low_disk), c.want) << c.name;
}

TEST(ExportFormat, OnlyTheThreeNamesPass) {
  struct Case {
    std::string_view text;
    std::optional<render::Format> want;
  };
  const Case cases[] = {
      {"png", render::Format::kPNG}, {"jpg", render::Format::kJPG}, {"pdf", render::Format::kPDF},
      {"", std::nullopt},            {"jpeg", std::nullopt},        {"PNG", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ExportFormat(c.text);
    if (!c.want) {
      // An accepted text gives the empty string here, which cannot equal the message, so a format
      // let through by mistake fails as well.
      EXPECT_EQ(got ? "" : got.error().Text(), "export: unknown format " + base::Quote(c.text));
    } else {
      EXPECT_TRUE(got) << c.text;
      if (got) EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

class ReserveNameTest : public ::testing::Test {
 protected:
  // The content tells this file from a reserved one, which is created empty.
  void Touch(const std::string& name) { ASSERT_TRUE(base::WriteFile(tmp_ / name, "old")); }
  // Gives the last element of the reserved path, so that expectations need no folder. A failed
  // reservation fails the test and gives an empty string.
  std::string Reserve(render::Format format, int frames) {
    auto r = ReserveName(tmp_.path(), "Poster@2x", format, frames);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? base::BaseName(r->path) : std::string();
  }
  base::TempDir tmp_{"export-names"};
};

TEST_F(ReserveNameTest, SingleFramesCountUp) {
  EXPECT_EQ(Reserve(render::Format::kPNG, 1), "Poster@2x.png");
  // The file of the call before is still there, so the count moves on, starting at (2).
  EXPECT_EQ(Reserve(render::Format::kPNG, 1), "Poster@2x (2).png");
  EXPECT_EQ(Reserve(render::Format::kPNG, 1), "Poster@2x (3).png");
  // The extension is part of the name that is tested, so the three PNG files do not block the
  // JPEG.
  EXPECT_EQ(Reserve(render::Format::kJPG, 1), "Poster@2x.jpg");
  // A folder of that name takes it too.
  ASSERT_TRUE(base::MkdirAll(tmp_ / "Poster@2x.pdf"));
  // Five frames in a PDF still make one file, so a single name is tested and no slide number
  // appears.
  EXPECT_EQ(Reserve(render::Format::kPDF, 5), "Poster@2x (2).pdf");
}

TEST_F(ReserveNameTest, ACarouselTestsEverySlideName) {
  auto r = ReserveName(tmp_.path(), "Poster@2x", render::Format::kPNG, 5);
  ASSERT_TRUE(r);
  // The path carries no slide number, unlike the names in files, which run from -1 to -5.
  EXPECT_EQ(r->path, tmp_ / "Poster@2x.png");
  ASSERT_EQ(r->files.size(), 5u);
  EXPECT_EQ(r->files[0], tmp_ / "Poster@2x-1.png");
  EXPECT_EQ(r->files[4], tmp_ / "Poster@2x-5.png");
  // The first slide of an older set was deleted; its third must survive.
  Touch("Poster@2x (2)-3.png");
  // The first set holds the plain names, and the leftover third slide rules out (2) although its
  // first slide is free, so the whole set moves on to (3).
  EXPECT_EQ(Reserve(render::Format::kPNG, 5), "Poster@2x (3).png");
  EXPECT_EQ(*base::ReadFile(tmp_ / "Poster@2x (2)-3.png"), "old");
  // The names of the refused candidate were released.
  EXPECT_FALSE(base::Exists(tmp_ / "Poster@2x (2)-1.png"));
}

}  // namespace
}  // namespace app
