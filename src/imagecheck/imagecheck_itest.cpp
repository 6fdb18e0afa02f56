// The developer tool's photo and subject checks on files, with masks made by
// ImageMagick (a grey PNG decodes to opaque colour: the mask must be read by
// its grey value, never by its alpha).
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"

namespace imagecheck {
namespace {

// Runs the built lumarel-dev program as a child process and checks its JSON output, exit status
// and error text. Each test goes through Check for runs that must succeed, or straight to Exec for
// failing runs and for ImageMagick. The fixture gives each test a scratch directory, where the
// mask test writes its pictures.
std::string Fixture(const std::string& name) {
  return std::string(LUMAREL_SOURCE_DIR) + "/testdata/imagecheck/" + name;
}

struct Ran {
  bool ok = false;
  std::string out, err;
};

// A run that cannot be carried out is recorded as a test failure and returned with ok false, so
// callers need no check of their own.
Ran Exec(std::vector<std::string> argv) {
  base::SpawnOptions o;
  o.argv = std::move(argv);
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  return {r->exit.Success(), r->out, r->err};
}

class DevTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = std::string(LUMAREL_BINARY_DIR) + "/tools/lumarel-dev/lumarel-dev";
    // Skipping here leaves dir_ empty. TearDown still runs after a skip, so it tests for that
    // before removing anything.
    if (!base::Exists(dev_)) GTEST_SKIP() << "lumarel-dev not built";
    dir_ = ::testing::TempDir() + "imagecheck_itest_" + std::to_string(getpid());
    ASSERT_TRUE(base::MkdirAll(dir_).has_value());
  }
  void TearDown() override {
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }
  // Standard output must be JSON and nothing else. The exit status must be success even for a
  // designed picture: the verdict is in the JSON, not the status.
  base::Json Check(std::vector<std::string> args) {
    args.insert(args.begin(), {dev_, "assets"});
    Ran r = Exec(args);
    EXPECT_TRUE(r.ok) << r.err;
    auto j = base::ParseJSON(r.out);
    EXPECT_TRUE(j.has_value()) << r.out;
    return j.value_or(base::Json());
  }
  std::string dev_, dir_;
};

TEST_F(DevTool, PhotoCheckPrintsTheVerdict) {
  base::Json poster = Check({"photo-check", Fixture("poster.png")});
  EXPECT_EQ(poster["designed"], true);
  ASSERT_EQ(poster["reasons"].size(), 3u);
  EXPECT_EQ(poster["reasons"][1], "56% of it is flat graphic colour, not photo.");
  EXPECT_EQ(poster["straight"], 4);
  base::Json photo = Check({"photo-check", Fixture("photo.jpg")});
  EXPECT_EQ(photo["designed"], false);
  EXPECT_EQ(photo["reasons"], base::Json::array());

  // A shell script is no picture, so the tool must fail with exactly this message.
  Ran text = Exec({dev_, "assets", "photo-check", Fixture("make_fixtures.sh")});
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.err, "image: unknown format\n");
}

TEST_F(DevTool, SubjectCheckReadsTheMaskByItsGreyValue) {
  // captioned.jpg (640x420) carries its four captions above row 320.
  const std::string top = dir_ + "/top.png", bottom = dir_ + "/bottom.png", none = dir_ + "/none.png";
  // Rectangle corners are inclusive: this mask keeps rows 0 to 319 and the next one rows 320 to
  // 419, so together they cover all 420 rows once.
  ASSERT_TRUE(Exec({"/usr/bin/convert", "-size", "640x420", "xc:black", "-fill", "white", "-draw",
                   "rectangle 0,0 639,319", top})
                  .ok);
  ASSERT_TRUE(Exec({"/usr/bin/convert", "-size", "640x420", "xc:black", "-fill", "white", "-draw",
                   "rectangle 0,320 639,419", bottom})
                  .ok);
  ASSERT_TRUE(Exec({"/usr/bin/convert", "-size", "640x420", "xc:black", none}).ok);
  base::Json captions = Check({"subject-check", Fixture("captioned.jpg"), top});
  EXPECT_GE(captions["lines"].get<int>(), 4);
  // Both masks are opaque throughout, so reading alpha would keep the captions and give lines
  // here; by grey value they are left out.
  for (const std::string& mask : {bottom, none}) {
    base::Json plain = Check({"subject-check", Fixture("captioned.jpg"), mask});
    EXPECT_EQ(plain["lines"], 0) << mask;
    EXPECT_EQ(plain["flat"], 0) << mask;
  }
}

}  // namespace
}  // namespace imagecheck
