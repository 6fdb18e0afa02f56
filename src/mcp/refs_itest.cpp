// The built-in reference posters against this build: every scene, rendered
// as scripts/refs renders it (the compiled-in render page, Debian chromium,
// half size, JPEG), must give the picture that ships. A change to the kit
// or the page that moves a poster fails here until the set is rendered
// again and looked at.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/embed.h"
#include "base/files.h"
#include "base/json.h"
#include "base/root.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

LUMAREL_EMBEDDED_DECLARE(mcp_refs);

namespace mcp {
namespace {

const std::string kDesigns = std::string(LUMAREL_SOURCE_DIR) + "/src/mcp/refs/designs";

// A pixel has changed when its grey level moved by more than this: JPEG
// encoding moves edge pixels by a few levels (mostly in colour, which grey
// leaves out), a letter that moves or changes moves its edges by far more.
constexpr int kFar = 40;
// Changed pixels a poster may have: encoding a picture twice more changes
// about one, a changed letter in a 15-pixel line over forty.
constexpr int64_t kMostChanged = 16;

int64_t changed(const image::Image& a, const image::Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return int64_t(a.Width()) * a.Height();
  int64_t n = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const uint8_t *p = a.At(x, y), *q = b.At(x, y);
      const int d = (299 * (p[0] - q[0]) + 587 * (p[1] - q[1]) + 114 * (p[2] - q[2])) / 1000;
      if (std::abs(d) > kFar) ++n;
    }
  }
  return n;
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  auto doc = base::ParseJSON(*LUMAREL_EMBEDDED(mcp_refs).Find("index.json"));
  for (const auto& e : *doc) {
    const std::string file = e.value("file", "");
    out.push_back(file.substr(0, file.rfind('.')));
  }
  return out;
}

// The posters laid out as one project, as scripts/refs lays them out, and
// one browser with its prepared tabs for all of them.
class Refs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new base::TempDir("refs");
    ASSERT_TRUE(base::CopyDir(std::string(LUMAREL_SOURCE_DIR) + "/testdata/refs", *dir_ / "assets"));
    ASSERT_TRUE(base::MkdirAll(*dir_ / "brand"));
    ASSERT_TRUE(base::CopyFile(kDesigns + "/brand.json", *dir_ / "brand/brand.json"));
    ASSERT_TRUE(base::MkdirAll(*dir_ / "designs"));
    for (const auto& name : names()) {
      ASSERT_TRUE(base::CopyDir(kDesigns + "/" + name, *dir_ / ("designs/" + name))) << name;
    }
    auto es = render::Esbuild::Start();
    ASSERT_TRUE(es) << es.error().Text();
    es_ = es->release();
    page_ = render::Embedded().release();
    ASSERT_TRUE(page_) << "this build has no render page";
    auto root = base::Root::Open(dir_->path(), {.refuse_hidden = true});
    ASSERT_TRUE(root) << root.error().Text();
    server_ = new render::PageServer(page_, std::move(*root));
    ASSERT_TRUE(server_->Start());
    auto e = render::NewEngine(base::Context(), "", false, "");
    ASSERT_TRUE(e) << e.error().Text();
    engine_ = new std::shared_ptr<render::Engine>(*e);
  }
  static void TearDownTestSuite() {
    if (engine_) (*engine_)->Close();
    delete engine_;
    engine_ = nullptr;
    if (server_) server_->Shutdown();
    delete server_;
    server_ = nullptr;
    delete page_;
    page_ = nullptr;
    delete es_;
    es_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  // The design folder designs/<name> of the project at half size, as JPEG;
  // edit may change its scene first.
  static base::Result<image::Image> render(const std::string& name,
                                           const std::function<void(base::Json&)>& edit = {}) {
    const std::string base = server_->Base();
    auto job = render::DesignJob(*es_, server_->Project(), "designs/" + name, base + "render/index.html",
                                 base + "files/");
    if (!job) return base::Fail(job.error());
    if (edit) {
      auto scene = base::ParseJSON(job->scene);
      if (!scene) return base::Fail("the scene is not JSON");
      edit(*scene);
      job->scene = scene->dump();
    }
    job->scale = 0.5;
    job->format = render::Format::kJPG;
    auto res = (*engine_)->Render(base::Context(), *job);
    if (!res) return base::Fail(res.error());
    if (res->frames.size() != 1) return base::Fail("the render gave no single frame");
    auto pic = image::Decode(res->frames[0]);
    if (!pic) return base::Fail(pic.error());
    return std::move(pic->image);
  }

  static image::Image shipped(const std::string& name) {
    auto pic = image::Decode(*LUMAREL_EMBEDDED(mcp_refs).Find(name + ".jpg"));
    return pic ? std::move(pic->image) : image::Image();
  }

  static inline base::TempDir* dir_ = nullptr;
  static inline render::Esbuild* es_ = nullptr;
  static inline render::Page* page_ = nullptr;
  static inline render::PageServer* server_ = nullptr;
  static inline std::shared_ptr<render::Engine>* engine_ = nullptr;
};

TEST_F(Refs, EveryPictureIsWhatItsSceneDrawsToday) {
  const auto all = names();
  ASSERT_EQ(all.size(), 47u);
  // Two renders at a time: the browser draws one while the other settles.
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::map<std::string, std::string> faults;
  auto work = [&] {
    for (size_t i; (i = next++) < all.size();) {
      const std::string& name = all[i];
      const image::Image picture = shipped(name);
      std::string fault;
      auto got = render(name);
      if (!got) {
        fault = "does not render: " + got.error().Text();
      } else if (int64_t n = changed(picture, *got); n > kMostChanged) {
        fault = std::to_string(n) + " pixels are not what its scene draws today";
      }
      if (!fault.empty()) {
        std::lock_guard lock(mu);
        faults[name] = fault;
      }
    }
  };
  std::thread other(work);
  work();
  other.join();
  for (const auto& [name, fault] : faults) {
    ADD_FAILURE() << name << ": " << fault << ". Render it again with `scripts/refs " << name
                  << "` (or the whole set with `scripts/refs`) and look at it before committing.";
  }
}

TEST_F(Refs, TheMeasureTellsAMovedLetterFromEncodingNoise) {
  // VL_06: one huge number, a rule and small lines of type on navy.
  auto drawn = render("VL_06");
  ASSERT_TRUE(drawn) << drawn.error().Text();
  image::Image picture = shipped("VL_06");
  EXPECT_LE(changed(picture, *drawn), kMostChanged);

  // The same picture encoded again, twice over, is still the poster.
  image::Image again = picture;
  for (int i = 0; i < 2; ++i) {
    auto jpeg = image::EncodeJPEG(again, 85);
    ASSERT_TRUE(jpeg);
    again = image::Decode(*jpeg)->image;
  }
  EXPECT_LE(changed(picture, again), kMostChanged);

  // One small line moved by two pixels, or one letter of it changed, is not.
  const std::vector<std::pair<std::string, std::function<void(base::Json&)>>> cases = {
      {"the footer line two pixels lower",
       [](base::Json& s) {
         for (auto& l : s["layers"]) {
           if (l.value("type", "") == "kit:Sub") l["frame"]["y"] = l["frame"]["y"].get<int>() + 4;
         }
       }},
      {"one letter of the footer changed",
       [](base::Json& s) {
         for (auto& l : s["layers"]) {
           if (l.value("type", "") == "kit:Sub") l["props"]["text"] = "vorlin.apk";
         }
       }},
  };
  for (const auto& [what, edit] : cases) {
    auto moved = render("VL_06", edit);
    ASSERT_TRUE(moved) << what << ": " << moved.error().Text();
    EXPECT_GT(changed(picture, *moved), kMostChanged) << what;
  }
}

}  // namespace
}  // namespace mcp
