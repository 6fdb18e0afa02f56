// Photo cut-outs against a loopback fake of the account service, and
// painted masks, on real project folders with pictures made and read back
// by ImageMagick.
#include "app/photo_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/headless_shell.h"
#include "app/testing/test_ops.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "cloud/fake_service_testing.h"
#include "lumarel/store.h"
#include "secure/keychain.h"

namespace app {
namespace {

using base::Json;

// Runs a program, which must succeed; its standard output.
std::string RunTool(std::vector<std::string> argv) {
  base::SpawnOptions o;
  o.argv = std::move(argv);
  // The time limit turns a hanging tool into a failed test. A failure is recorded by EXPECT, so
  // the caller still goes on, with whatever output there is.
  auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60)), o);
  EXPECT_TRUE(r && r->exit.Success()) << o.argv[0] << " " << (o.argv.size() > 1 ? o.argv.back() : "");
  return r ? r->out : "";
}

class PhotoOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions o = testkit::OptionsUnder(tmp_.path());
    // Set before the App is built from these options, so its account calls go to the loopback
    // fake.
    o.api_base = fake_.Base();
    app_ = std::make_unique<App>(o);
    app_->startup(shell_);
    auto p = app_->store()->Create("Photos", "feed", 0, 0);
    ASSERT_TRUE(p) << p.error().Text();
    id_ = p->id;
    dir_ = p->path;
    // A photo-like picture and a designed-looking card.
    RunTool({"convert", "-size", "320x240", "-seed", "7", "plasma:fractal", "-blur", "0x2", dir_ + "/assets/team.jpg"});
    RunTool({"convert", "-size", "800x1000", "xc:white", "-font", "DejaVu-Sans", "-fill", "black", "-pointsize", "44",
         "-annotate", "+60+120", "SUMMER SALE THIS WEEK", "-annotate", "+60+240", "Fifty percent off all shoes",
         "-annotate", "+60+360", "Friday and Saturday only", "-annotate", "+60+480", "Open from nine to six",
         "-annotate", "+60+600", "Main Street 12, Riverside", "-annotate", "+60+720", "Bring a friend along",
         dir_ + "/assets/card.png"});
  }
  void TearDown() override {
    // TearDown runs even when SetUp broke off, and app_ may then still be null.
    if (app_) app_->shutdown();
  }
  // Stores tokens the fake itself issued, with an expiry too far ahead to pass during a test.
  // Tests that expect a request to reach the service call this first.
  void SignIn() {
    auto [a, r] = fake_.IssueTokens();
    ASSERT_TRUE(app_->keychain().SaveTokens({a, r, "2099-01-01T00:00:00Z"}));
  }
  // The service's reply to every cut-out request from now on.
  void CutoutReply(std::string body) {
    // The override outlives this call, so it holds its own copy of the body. A later call replaces
    // it, and other paths return false and are not answered here. Requests are counted before the
    // reply, so a reply the app then rejects still counts.
    fake_.Edit([body = std::move(body), this](cloud::testing::FakeService::Script& s) {
      s.override_ = [body, this](const httplib::Request& q, httplib::Response& r) {
        if (q.path != "/lumarel/v1/cutout") return false;
        cutouts_++;
        r.status = 200;
        r.set_content(body, "application/json");
        return true;
      };
    });
  }
  // A PNG made by ImageMagick (team.jpg's size unless told), as standard
  // base64.
  std::string PNG64(const std::string& spec, const std::string& size = "320x240") {
    // Each call overwrites the same file, so calls must not run at once; the returned text is
    // independent of it.
    const std::string out = tmp_ / "made.png";
    RunTool({"convert", "-size", size, spec, out});
    return base::Base64(base::ReadFile(out).value_or(""));
  }
  std::string JPEG64(const std::string& spec) {
    const std::string out = tmp_ / "made.jpg";
    RunTool({"convert", "-size", "320x240", spec, out});
    return base::Base64(base::ReadFile(out).value_or(""));
  }
  // A failed call becomes {"error": text}, so a table can hold successes and failures as one kind
  // of value. The answer is written out and parsed again to give it the Json type of the expected
  // values.
  Json Call(const std::string& op, Json args) {
    auto r = app_->Call(op, args);
    if (!r) return Json{{"error", r.error().Text()}};
    return Json::parse(r->dump());
  }
  // A call that succeeds gives an empty text, so a test that expects a refusal fails on it.
  std::string Error(const std::string& op, Json args) {
    auto r = app_->Call(op, args);
    return r ? "" : r.error().Text();
  }

  base::TempDir tmp_{"photoops"};
  cloud::testing::FakeService fake_;
  // Atomic because the fake's request handler counts while the test's thread reads.
  std::atomic<int> cutouts_{0};
  HeadlessShell shell_;
  std::unique_ptr<App> app_;
  std::string id_, dir_;
};

TEST_F(PhotoOpsTest, ACutoutWritesBothPicturesBesideThePhoto) {
  SignIn();
  // Both pictures are PNGs of the photo's own size, as the cut-out check demands before anything
  // is written.
  CutoutReply(R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none") + R"(","mask":")" + PNG64("xc:gray50") + "\"}}");
  // The page may send a Windows-style or dotted path.
  EXPECT_EQ(Call("CutoutPhoto", {id_, "./assets\\team.jpg", false}), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(cutouts_.load(), 1);
  EXPECT_EQ(RunTool({"identify", "-format", "%m %wx%h\n", dir_ + "/assets/team.cutout.png", dir_ + "/assets/team.mask.png"}),
            "PNG 320x240\nPNG 320x240\n");
  for (const char* name : {"team.cutout.png", "team.mask.png"}) {
    // lstat looks at the name itself, so a link left in place would show its own mode and not that
    // of its target.
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ + "/assets/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
  // The pair is written through temporary files; none may remain beside the pictures after a
  // success.
  auto left = base::ListDir(dir_ + "/assets");
  ASSERT_TRUE(left);
  for (const auto& e : *left) EXPECT_FALSE(base::HasSuffix(e.name, ".tmp")) << e.name;
}

TEST_F(PhotoOpsTest, ADesignedPictureIsAskedAboutFirstAndCutWhenForced) {
  SignIn();
  // Kept in a variable so that the file on disk can be compared with it byte for byte.
  const std::string mask = PNG64("xc:gray50", "800x1000");
  CutoutReply(R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none", "800x1000") + R"(","mask":")" + mask + "\"}}");
  Json first = Call("CutoutPhoto", {id_, "assets/card.png", false});
  EXPECT_EQ(first["ok"], false) << first;
  // The fixed sentence comes first and the checker's own reasons follow, hence at least two.
  ASSERT_GE(first["reasons"].size(), 2u) << first;
  EXPECT_EQ(first["reasons"][0], "This looks like a finished design, not a plain photo.");
  // The judgement is made before the service is asked, so an unforced call on a designed picture
  // sends no request.
  EXPECT_EQ(cutouts_.load(), 0);
  EXPECT_FALSE(base::Exists(dir_ + "/assets/card.cutout.png"));

  // The same picture with force set skips the judgement and goes straight to the service.
  EXPECT_EQ(Call("CutoutPhoto", {id_, "assets/card.png", true}), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(cutouts_.load(), 1);
  EXPECT_EQ(base::ReadFile(dir_ + "/assets/card.mask.png").value_or(""), *base::Unbase64(mask));
}

TEST_F(PhotoOpsTest, RefusalsAndFailures) {
  struct Case {
    std::string name;
    bool signed_in;
    std::string reply;  // the service's; empty: none asked
    std::string photo;
    Json answer;        // {"error": text} for a failed call
  };
  // The broken replies fail at successive checks: decoding, the PNG format, the mask against the
  // cut-out, and the pair against the photo. In the last of these both pictures are 32x24, so they
  // agree with each other and only the photo's 320x240 tells them apart. The rows with a bad path
  // carry no reply, since the photo is refused before the service is asked. Their error repeats
  // the path as the page wrote it, backslash included.
  const Case cases[] = {
      {"signed out", false, "", "assets/team.jpg", {{"error", "background removal failed: signed out"}}},
      {"refused with reasons", true, R"({"data":{"ok":false,"reasons":["No clear subject."]}})", "assets/team.jpg",
       Json::parse(R"({"ok":false,"reasons":["No clear subject."]})")},
      {"refused without reasons", true, R"({"data":{"ok":false}})", "assets/team.jpg", Json::parse(R"({"ok":false})")},
      {"broken mask", true, R"({"data":{"ok":true,"cutout":"iVBORw0KGgo=","mask":"%%%"}})", "assets/team.jpg",
       {{"error", "the server sent a broken image"}}},
      // What the account fake answers: a PNG signature and a word.
      {"no pictures", true, R"({"data":{"ok":true,"cutout":"iVBORw0KGgo=","mask":"bWFzaw=="}})", "assets/team.jpg",
       {{"error", "the server sent a broken image: the cut-out is not a PNG picture"}}},
      {"a mask that is no picture", true, R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none") + R"(","mask":"bWFzaw=="}})",
       "assets/team.jpg", {{"error", "the server sent a broken image: the mask is not a PNG picture"}}},
      {"a JPEG mask", true,
       R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none") + R"(","mask":")" + JPEG64("xc:gray50") + "\"}}",
       "assets/team.jpg", {{"error", "the server sent a broken image: the mask is not a PNG picture"}}},
      {"a mask of another size", true,
       R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none") + R"(","mask":")" + PNG64("xc:gray50", "32x24") + "\"}}",
       "assets/team.jpg", {{"error", "the server sent a broken image: the mask is 32x24, the cut-out 320x240"}}},
      {"not the photo's size", true,
       R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none", "32x24") + R"(","mask":")" + PNG64("xc:gray50", "32x24") +
           "\"}}",
       "assets/team.jpg", {{"error", "the server sent a broken image: the cut-out is 32x24, the photo 320x240"}}},
      {"climbs out", true, "", "assets/../../x.jpg", {{"error", "assets/../../x.jpg is not a photo in this project"}}},
      {"a folder", true, "", "assets", {{"error", "assets is not a photo in this project"}}},
      {"absolute", true, "", "/etc/hostname", {{"error", "/etc/hostname is not a photo in this project"}}},
      {"missing", true, "", "assets\\gone.jpg", {{"error", "assets\\gone.jpg is not a photo in this project"}}},
      {"hidden", true, "", ".lumarel/x", {{"error", ".lumarel/x is not a photo in this project"}}},
  };
  // An earlier pair stays whole whatever goes wrong.
  ASSERT_TRUE(base::WriteFile(dir_ + "/assets/team.cutout.png", "old cutout"));
  ASSERT_TRUE(base::WriteFile(dir_ + "/assets/team.mask.png", "old mask"));
  // The cases share one project and one App, so the sign-in, the reply and the count are set anew
  // each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signed_in) {
      SignIn();
    } else {
      ASSERT_TRUE(app_->keychain().ClearTokens());
    }
    CutoutReply(c.reply);
    cutouts_ = 0;
    EXPECT_EQ(Call("CutoutPhoto", {id_, c.photo, false}), c.answer);
    // An empty reply means that no request may arrive. The override would still count one, so a
    // wrongly sent request shows up here.
    EXPECT_EQ(cutouts_.load(), c.reply.empty() ? 0 : 1);
    EXPECT_EQ(base::ReadFile(dir_ + "/assets/team.cutout.png").value_or(""), "old cutout");
    EXPECT_EQ(base::ReadFile(dir_ + "/assets/team.mask.png").value_or(""), "old mask");
  }
  // The project is opened before the photo is looked up, so an unknown id is reported as such.
  EXPECT_EQ(Error("CutoutPhoto", {"nobody", "assets/team.jpg", false}), "project nobody: not found");
}

// Links the agent planted at the names a cut-out takes are replaced, never
// written through; and when the mask cannot take its place, neither does
// the new cut-out.
TEST_F(PhotoOpsTest, ACutoutNeverWritesThroughLinksNorLeavesAHalfPair) {
  SignIn();
  const std::string cut = PNG64("xc:none"), mask = PNG64("xc:gray50");
  CutoutReply(R"({"data":{"ok":true,"cutout":")" + cut + R"(","mask":")" + mask + "\"}}");
  const std::string outside = tmp_ / "outside";
  ASSERT_TRUE(base::WriteFile(outside, "keep"));
  // One link leads to an existing file and the other to nothing. Writing through the first would
  // change "outside"; writing through the second would create "nowhere".
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "/assets/team.cutout.png").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ / "nowhere").c_str(), (dir_ + "/assets/team.mask.png").c_str()), 0);
  EXPECT_EQ(Call("CutoutPhoto", {id_, "assets/team.jpg", false}), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(base::ReadFile(outside).value_or(""), "keep");
  EXPECT_FALSE(base::Exists(tmp_ / "nowhere"));
  EXPECT_FALSE(base::IsSymlink(dir_ + "/assets/team.cutout.png"));
  EXPECT_EQ(base::ReadFile(dir_ + "/assets/team.cutout.png").value_or(""), *base::Unbase64(cut));
  EXPECT_EQ(base::ReadFile(dir_ + "/assets/team.mask.png").value_or(""), *base::Unbase64(mask));

  // A folder where the mask goes: the mask cannot take its place, and the
  // earlier cut-out stays as it was.
  ASSERT_TRUE(base::MkdirAll(dir_ + "/assets/card.mask.png/x"));
  // The folder at the mask's name is not empty, so a file cannot be renamed over it.
  ASSERT_TRUE(base::WriteFile(dir_ + "/assets/card.cutout.png", "old cutout"));
  CutoutReply(R"({"data":{"ok":true,"cutout":")" + PNG64("xc:none", "800x1000") + R"(","mask":")" +
              PNG64("xc:gray50", "800x1000") + "\"}}");
  // Forced, because the card would otherwise be judged a design and never reach the write. Only
  // the start is compared, as the rest of the text depends on the temporary folder.
  EXPECT_THAT(Error("CutoutPhoto", {id_, "assets/card.png", true}), ::testing::StartsWith("rename "));
  // The cut-out comes first in the pair handed to the write, so its old content shows that a
  // failure at the second name leaves the first as it was.
  EXPECT_EQ(base::ReadFile(dir_ + "/assets/card.cutout.png").value_or(""), "old cutout");
  auto left = base::ListDir(dir_ + "/assets");
  ASSERT_TRUE(left);
  for (const auto& e : *left) EXPECT_FALSE(base::HasSuffix(e.name, ".tmp")) << e.name;
}

TEST_F(PhotoOpsTest, MasksTakeTheFirstFreeNumber) {
  // Kept without the "data:" prefix, since saveMask drops everything up to the first comma and
  // stores the decoded rest.
  const std::string png = PNG64("xc:white");
  const std::string url = "data:image/png;base64," + png;
  struct Case {
    std::string name;
    std::vector<std::string> present;  // below assets/
    std::string dangling;              // a link to nowhere, below assets/
    std::string want;
  };
  // The lowest free number wins, not the one after the highest: with only m2 present the answer is
  // m1. A dangling link takes up its number just as a file does.
  const Case cases[] = {
      {"first", {}, "", "assets/team.m1.png"},
      {"after m1", {"team.m1.png"}, "", "assets/team.m2.png"},
      {"m1 free again", {"team.m2.png"}, "", "assets/team.m1.png"},
      {"after m1 and m2", {"team.m1.png", "team.m2.png"}, "", "assets/team.m3.png"},
      {"a planted link", {}, "team.m1.png", "assets/team.m2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. A missing name is no error here, and unlink removes a link
    // itself, not its target.
    for (const char* n : {"team.m1.png", "team.m2.png", "team.m3.png"}) {
      (void)::unlink((dir_ + "/assets/" + n).c_str());
    }
    for (const std::string& n : c.present) ASSERT_TRUE(base::WriteFile(dir_ + "/assets/" + n, "earlier"));
    const std::string target = tmp_ / "planted";
    if (!c.dangling.empty()) {
      ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/assets/" + c.dangling).c_str()), 0);
    }
    Json got = Call("SaveMask", {id_, "assets/team.jpg", url});
    // The answer is a bare JSON string, the new mask's project-relative path.
    EXPECT_EQ(got, Json(c.want));
    EXPECT_EQ(base::ReadFile(dir_ + "/" + c.want).value_or(""), *base::Unbase64(png));
    // Creating the file exclusively fails on the link with EEXIST, so the save moves on to m2 and
    // nothing appears at the link's target.
    EXPECT_FALSE(base::Exists(target));
    for (const std::string& n : c.present) EXPECT_EQ(base::ReadFile(dir_ + "/assets/" + n).value_or(""), "earlier");
  }
}

TEST_F(PhotoOpsTest, MasksSavedAtOnceEachKeepTheirOwnFile) {
  constexpr int kSaves = 8;
  // Sized before the threads start, so each one writes its own element without a lock or a
  // reallocation.
  std::vector<std::string> pngs, names(kSaves);
  // Gray levels from gray10 to gray80, so each mask has its own bytes. They are made one after
  // another, as PNG64 reuses one file.
  for (int i = 0; i < kSaves; i++) pngs.push_back(PNG64("xc:gray" + std::to_string(10 * i + 10)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; i++) {
    // i is copied, since the loop changes it while threads run; the other locals are shared by
    // reference and live past the join.
    threads.emplace_back([&, i] {
      // Sent as plain base64 without a "data:" prefix: with no comma in the text, all of it is
      // decoded.
      auto r = app_->Call("SaveMask", Json::array({id_, "assets/team.jpg", pngs[i]}));
      if (r) names[i] = r->get<std::string>();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(names.begin(), names.end());
  // Several failed saves would share the empty name and lower this count. A single one would not,
  // but it fails the content check below.
  EXPECT_EQ(distinct.size(), size_t(kSaves));
  for (int i = 0; i < kSaves; i++) {
    EXPECT_EQ(base::ReadFile(dir_ + "/" + names[i]).value_or(""), *base::Unbase64(pngs[i])) << names[i];
  }
}

TEST_F(PhotoOpsTest, MaskRefusals) {
  struct Case {
    std::string photo, url, error;
  };
  // The first row is not base64, the next two decode but are no picture, with and without a
  // prefix. In the last the photo is refused before its empty mask is looked at.
  const Case cases[] = {
      {"assets/team.jpg", "data:image/png;base64,not base64!", "the mask is not an image"},
      {"assets/team.jpg", "data:image/png;base64," + base::Base64("hello"), "the mask is not an image Lumarel can read"},
      {"assets/team.jpg", base::Base64("hello"), "the mask is not an image Lumarel can read"},
      {"../team.jpg", "data:,", "../team.jpg is not a photo in this project"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error("SaveMask", {id_, c.photo, c.url}), c.error) << c.url;
  auto left = base::ListDir(dir_ + "/assets");
  ASSERT_TRUE(left);
  // The project is new, so m1 is the first name a save would take; finding none shows that the
  // refusals came before any file was created.
  for (const auto& e : *left) EXPECT_EQ(e.name.find(".m1."), std::string::npos) << e.name;
}

}  // namespace
}  // namespace app
