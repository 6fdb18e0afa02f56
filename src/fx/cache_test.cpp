#include "fx/cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "base/gofmt.h"
#include "base/root.h"
#include "base/strings.h"
#include "fx/cache_internal.h"
#include "fx/pipeline.h"
#include "fx/serve_file.h"
#include "fx/kinds.h"
#include "fx/testing.h"
#include "fx/treat.h"

namespace fx {
namespace {

using testing::Pattern;
using testing::PNG;
using testing::Solid;

TEST(MaskPath, ReplacesTheExtension) {
  struct Case {
    const char* photo;
    const char* want;
  } cases[] = {
      {"shoot/beach.jpg", "shoot/beach.mask.png"},
      {"/p/a.b/photo", "/p/a.b/photo.mask.png"},
      {"/p/photo.tar.gz", "/p/photo.tar.mask.png"},
      {"/p/photo", "/p/photo.mask.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPath(c.photo), c.want);
}

class CacheTest : public testing::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    Write("p/lumarel.json", "{}");
    Write("p/assets/beach.png", PNG(Pattern(60, 40)));
    photo_ = Path("p/assets/beach.png");
    cache_dir_ = Path("cache");
  }

  std::shared_ptr<Cache> Make(CacheOptions opts = {}) {
    auto c = NewCache(cache_dir_, std::move(opts));
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : nullptr;
  }

  static image::Image Decoded(const std::string& path) {
    auto d = image::DecodeFile(path);
    EXPECT_TRUE(d) << path;
    return d ? d->image : image::Image();
  }

  static int64_t MtimeNs(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }

  std::string photo_, cache_dir_;
};

TEST_F(CacheTest, HitsAnswerWithoutDecoding) {
  auto cache = Make();
  auto first = cache->RenderSized(photo_, R"([{"type":"blur","radius":4}])", 0);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(base::Dir(*first), cache_dir_);
  EXPECT_EQ(base::BaseName(*first).size(), 64u + 4u);
  EXPECT_TRUE(base::HasSuffix(*first, ".png"));
  const int64_t written = MtimeNs(*first);
  // The entry is the recipe applied to the photo.
  EXPECT_TRUE(Decoded(*first) == blurNRGBA(Pattern(60, 40), 4));
  struct stat st;
  ASSERT_EQ(stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = cache->RenderSized(photo_, R"([ { "radius" : 4.0, "type" : "blur", "amount": 0 } ])", 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(MtimeNs(*again), written);
  EXPECT_EQ(cache->Stats().decodes, 1u);
  EXPECT_EQ(cache->Stats().renders, 1u);
  EXPECT_EQ(cache->Stats().hits, 1u);

  // A new cache over the same folder finds the entry too.
  auto other = Make();
  EXPECT_EQ(*other->Render(photo_, R"([{"type":"blur","radius":4}])"), *first);
  EXPECT_EQ(other->Stats().decodes, 0u);
}

TEST_F(CacheTest, KeysCoverEverythingARenderReads) {
  Write("p/assets/paper.jpg", "paper v1");
  Write("p/assets/team.m1.png", "mask v1");
  Write("p/assets/other.png", "other v1");
  auto cache = Make();
  auto key = [&](std::string_view recipe, int longest = 0, bool svg = false) {
    auto p = PlannedEntry(*cache, photo_, recipe, longest, svg);
    EXPECT_TRUE(p) << recipe << ": " << (p ? "" : p.error().Text());
    return p ? *p : "";
  };
  const std::string blur = R"([{"type":"blur","radius":4}])";
  const std::string texture = R"([{"type":"texture","file":"assets/paper.jpg"}])";
  const std::string painted = R"([{"type":"curves","region":"mask:assets/team.m1.png"}])";
  const std::string sketch = R"([{"type":"sketch","mask":true}])";
  const std::string k_blur = key(blur), k_texture = key(texture), k_painted = key(painted), k_sketch = key(sketch);

  EXPECT_EQ(key(R"([{"radius":4,"type":"blur","x":0}] trailing)"), k_blur);
  EXPECT_NE(key(R"([{"type":"blur","radius":5}])"), k_blur);
  EXPECT_NE(key(blur, 512), k_blur);
  EXPECT_NE(key(blur, 512), key(blur, 480));
  EXPECT_NE(key(R"([{"type":"trace"}])", 0, true), key(R"([{"type":"trace"}])"));
  EXPECT_TRUE(base::HasSuffix(key(R"([{"type":"trace"}])", 0, true), ".svg"));

  // A file that is not read changes nothing; every file a recipe reads does.
  Write("p/assets/other.png", "other v2");
  EXPECT_EQ(key(texture), k_texture);
  Write("p/assets/paper.jpg", "paper v2");
  EXPECT_NE(key(texture), k_texture);
  Write("p/assets/team.m1.png", "mask v2");
  EXPECT_NE(key(painted), k_painted);
  ASSERT_TRUE(base::RemoveAll(Path("p/assets/team.m1.png")));
  EXPECT_NE(key(painted), k_painted);

  // The cut-out mask: optional for sketch, part of the key once it exists.
  Write("p/assets/beach.mask.png", "m1");
  const std::string k_sketch_masked = key(sketch);
  EXPECT_NE(k_sketch_masked, k_sketch);
  Write("p/assets/beach.mask.png", "m2");
  EXPECT_NE(key(sketch), k_sketch_masked);
  EXPECT_EQ(key(blur), k_blur);  // a recipe that does not ask for the mask ignores it

  // And the photo itself.
  Write("p/assets/beach.png", PNG(Pattern(61, 40)));
  EXPECT_NE(key(blur), k_blur);
}

TEST_F(CacheTest, Failures) {
  Write("p/assets/notes.txt", "not a photo");
  Write("p/assets/bad.png", PNG(Pattern(8, 8)));
  Write("p/assets/bad.mask.png", "\xff\xd8\xff not a png");
  // A mask planted as a link to a picture outside the project is no mask.
  Write("p/assets/linked.png", PNG(Pattern(8, 8)));
  Write("outside.png", PNG(Solid(8, 8, {255, 255, 255, 255}, image::ColorModel::kGray)));
  ASSERT_EQ(symlink(Path("outside.png").c_str(), Path("p/assets/linked.mask.png").c_str()), 0);
  auto cache = Make();
  struct Case {
    std::string photo;
    const char* recipe;
    bool svg;
    std::string want;
  } cases[] = {
      {photo_, "[]", false, "fx: the recipe is empty"},
      {Path("p/assets/none.jpg"), R"([{"type":"blur"}])", false,
       "fx: read the photo: open " + Path("p/assets/none.jpg") + ": no such file or directory"},
      {photo_, R"([{"type":"depthblur"}])", false,
       "fx: this recipe needs beach.mask.png (the subject cut out); run cutout on the photo first"},
      {photo_, R"([{"type":"curves","region":"background"}])", false,
       "fx: this recipe needs beach.mask.png (the subject cut out); run cutout on the photo first"},
      {Path("p/assets/linked.png"), R"([{"type":"subject"}])", false,
       "fx: this recipe needs linked.mask.png (the subject cut out); run cutout on the photo first"},
      {Path("p/assets/notes.txt"), R"([{"type":"blur"}])", false,
       "fx: notes.txt is not a photo Lumarel can read (PNG, JPG or WebP)"},
      {Path("p/assets/bad.png"), R"([{"type":"depthblur"}])", false,
       "fx: the mask is not a PNG: not a PNG file Lumarel can read"},
      {photo_, R"([{"type":"blur"},{"type":"expand","left":2048,"right":2048}])", false,
       "fx: expand: the expanded photo would pass 4096px on a side"},
      // Checked before anything is read.
      {Path("p/assets/none.jpg"), R"([{"type":"blur"}])", true, "fx: an svg render ends with a trace step"},
      {photo_, R"([{"type":"expand","left":2048,"right":2048},{"type":"trace"}])", true,
       "fx: expand: the expanded photo would pass 4096px on a side"},
  };
  for (const Case& c : cases) {
    auto got = c.svg ? cache->TraceSVG(c.photo, c.recipe) : cache->RenderSized(c.photo, c.recipe, 0);
    ASSERT_FALSE(got) << c.recipe;
    EXPECT_EQ(got.error().Text(), c.want) << c.recipe;
  }
  // Nothing half-written is left behind.
  auto entries = base::ListDir(cache_dir_);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  // A mask that only sketch would have used is left out when it is broken:
  // the drawing covers the whole photo.
  auto sketch = cache->RenderSized(Path("p/assets/bad.png"), R"([{"type":"sketch","mask":true}])", 0);
  ASSERT_TRUE(sketch) << sketch.error().Text();
  auto unmasked = cache->RenderSized(Path("p/assets/bad.png"), R"([{"type":"sketch"}])", 0);
  ASSERT_TRUE(unmasked);
  EXPECT_EQ(base::ReadFile(*sketch).value(), base::ReadFile(*unmasked).value());
}

TEST_F(CacheTest, SmallerRendersScaleTheRecipe) {
  Write("p/wide.png", PNG(Pattern(1000, 500)));
  Write("p/small.png", PNG(Pattern(400, 300)));
  auto cache = Make();
  const image::Image reduced = *image::Resize(Pattern(1000, 500), 512, 256, image::Kernel::kBiLinear);

  auto set = cache->RenderSized(Path("p/wide.png"), R"([{"type":"blur","radius":10}])", 512);
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_TRUE(Decoded(*set) == blurNRGBA(reduced, 10 * 0.512));
  // A default is a full-size length too.
  auto unset = cache->RenderSized(Path("p/wide.png"), R"([{"type":"blur"}])", 512);
  ASSERT_TRUE(unset);
  EXPECT_TRUE(Decoded(*unset) == blurNRGBA(reduced, 8 * 0.512));

  // A photo that already fits keeps its size and its steps, under a key of
  // its own.
  auto fits = cache->RenderSized(Path("p/small.png"), R"([{"type":"blur","radius":10}])", 512);
  auto full = cache->RenderSized(Path("p/small.png"), R"([{"type":"blur","radius":10}])", 0);
  ASSERT_TRUE(fits && full);
  EXPECT_NE(*fits, *full);
  EXPECT_TRUE(Decoded(*fits) == Decoded(*full));
  EXPECT_EQ(Decoded(*fits).Width(), 400);
}

TEST_F(CacheTest, FullSizeIsAtMostTheLargestSide) {
  Write("p/huge.png", PNG(Pattern(5000, 100)));
  auto cache = Make();
  auto full = cache->Render(Path("p/huge.png"), R"([{"type":"sharpen"}])");
  ASSERT_TRUE(full) << full.error().Text();
  image::Image got = Decoded(*full);
  EXPECT_EQ(got.Width(), 4096);
  EXPECT_EQ(got.Height(), 81);
  // Growing the photo keeps the refusal.
  auto grown = cache->Render(Path("p/huge.png"), R"([{"type":"expand","left":10}])");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().Text(), "fx: the photo is larger than 4096px on a side");
}

TEST_F(CacheTest, BrokenEntriesAndAMissingFolderRenderAgain) {
  auto cache = Make();
  const std::string recipe = R"([{"type":"sharpen"}])";
  auto first = cache->Render(photo_, recipe);
  ASSERT_TRUE(first);
  // What a crash between create and write leaves: an empty file.
  ASSERT_TRUE(base::WriteFile(*first, ""));
  auto again = cache->Render(photo_, recipe);
  ASSERT_TRUE(again);
  EXPECT_EQ(cache->Stats().renders, 2u);
  EXPECT_TRUE(Decoded(*again) == sharpen(Pattern(60, 40), 1));

  // Someone clears the cache folder while we run.
  ASSERT_TRUE(base::RemoveAll(cache_dir_));
  auto after = cache->Render(photo_, recipe);
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_TRUE(base::IsRegular(*after));
}

// Sets a file's access and modification time to `age` before now.
void Age(const std::string& path, std::chrono::seconds age) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= age.count();
  const struct timespec times[2] = {now, now};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string EntryName(int i) { return std::string(63, 'a') + char('0' + i) + ".png"; }

TEST_F(CacheTest, TrimsTheLeastRecentlyUsedButNeverTheYoung) {
  using std::chrono::hours;
  using std::chrono::minutes;
  ASSERT_TRUE(base::MkdirAll(cache_dir_));
  // Ten entries of 1000 bytes, entry i used i hours ago, and two temporary
  // files: one stale, one being written right now.
  for (int i = 0; i < 10; i++) {
    Write("cache/" + EntryName(i), std::string(1000, 'x'));
    Age(Path("cache/" + EntryName(i)), hours(i + 1));
  }
  Write("cache/fx-old.tmp", "x");
  Age(Path("cache/fx-old.tmp"), hours(2));
  Write("cache/fx-new.tmp", "x");
  Write("cache/keep.txt", std::string(5000, 'x'));  // not ours: neither counted nor touched

  CacheOptions opts;
  opts.max_bytes = 5000;
  auto cache = Make(opts);
  for (int i = 0; i < 10; i++) EXPECT_EQ(base::Exists(Path("cache/" + EntryName(i))), i < 4) << i;
  EXPECT_FALSE(base::Exists(Path("cache/fx-old.tmp")));
  EXPECT_TRUE(base::Exists(Path("cache/fx-new.tmp")));
  EXPECT_TRUE(base::Exists(Path("cache/keep.txt")));

  // Entries used within the last minutes stay, whatever the cap.
  for (int i = 0; i < 4; i++) Age(Path("cache/" + EntryName(i)), minutes(1));
  opts.max_bytes = 10;
  cache = Make(opts);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(base::Exists(Path("cache/" + EntryName(i)))) << i;

  // A write that takes the folder over the cap trims it, keeping the entry
  // just written.
  for (int i = 0; i < 4; i++) Age(Path("cache/" + EntryName(i)), hours(1));
  auto path = cache->Render(photo_, R"([{"type":"sharpen"}])");
  ASSERT_TRUE(path);
  EXPECT_TRUE(base::Exists(*path));
  for (int i = 0; i < 4; i++) EXPECT_FALSE(base::Exists(Path("cache/" + EntryName(i)))) << i;

  // A hit counts as a use.
  Age(*path, hours(3));
  ASSERT_TRUE(cache->Render(photo_, R"([{"type":"sharpen"}])"));
  cache = Make(opts);
  EXPECT_TRUE(base::Exists(*path));
}

TEST_F(CacheTest, IdenticalRequestsRenderOnce) {
  constexpr int kThreads = 8;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool timed_out = false;
  CacheOptions opts;
  // Every request is held before its key until all have arrived, so none
  // can find the others' entry.
  opts.project_files = [&](const std::string& photo) {
    std::unique_lock lock(mu);
    if (++arrived == kThreads) cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived >= kThreads; })) timed_out = true;
    return projectFiles(photo);
  };
  auto cache = Make(opts);
  std::vector<std::string> paths(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      auto p = cache->RenderSized(photo_, R"([{"type":"blur","radius":30}])", 0);
      paths[size_t(i)] = p ? *p : p.error().Text();
    });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(timed_out);
  for (const std::string& p : paths) EXPECT_EQ(p, paths[0]);
  EXPECT_EQ(cache->Stats().renders, 1u);
  EXPECT_EQ(cache->Stats().decodes, 1u);
}

base::http::Request Get(std::map<std::string, std::string> query, std::string method = "GET") {
  base::http::Request r;
  r.method = std::move(method);
  r.query = std::move(query);
  return r;
}

// Two requests for one photo at one size: the first is held before its key
// until the second has been answered. A second request in the same "fxl"
// lane with another recipe stops the first, which then renders nothing,
// unless the page numbered it ("fxn") below the first: it came late and
// ends at once.
TEST_F(CacheTest, ANewerRequestInItsLaneStopsTheOneBefore) {
  const std::string first = R"([{"type":"blur","radius":30}])";
  const std::string other = R"([{"type":"blur","radius":12}])";
  struct Case {
    const char* name;
    std::string first_number, second_lane, second_number, second_recipe;
    int want_first_status, want_second_status;
    uint64_t want_renders;
  };
  const Case cases[] = {
      {"same lane, another recipe", "", "f1/pic", "", other, 409, 200, 1},
      {"same lane, another recipe, numbered after", "4", "f1/pic", "5", other, 409, 200, 1},
      {"same lane, another recipe, numbered before", "4", "f1/pic", "3", other, 200, 409, 1},
      {"same lane, the same recipe", "", "f1/pic", "", first, 200, 200, 1},
      {"another lane", "", "f2/pic", "", other, 200, 200, 2},
      {"no lane", "", "", "", other, 200, 200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(cache_dir_));
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool released = false, timed_out = false;
    CacheOptions opts;
    opts.project_files = [&](const std::string& photo) {
      std::unique_lock lock(mu);
      if (++arrived == 1) {
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; })) timed_out = true;
      }
      return projectFiles(photo);
    };
    auto cache = Make(opts);
    auto query = [](const std::string& recipe, const std::string& lane, const std::string& number) {
      std::map<std::string, std::string> q{{"fx", recipe}};
      if (!lane.empty()) q["fxl"] = lane;
      if (!number.empty()) q["fxn"] = number;
      return q;
    };
    base::http::Response a, b;
    std::thread held([&] { cache->Serve(Get(query(first, "f1/pic", c.first_number)), a, photo_); });
    {
      // The second goes once the first waits in its hold.
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived == 1; }));
    }
    cache->Serve(Get(query(c.second_recipe, c.second_lane, c.second_number)), b, photo_);
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    held.join();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(a.status, c.want_first_status) << a.body;
    EXPECT_EQ(b.status, c.want_second_status) << b.body;
    EXPECT_EQ(cache->Stats().renders, c.want_renders);
  }
}

// A photo the gate let through is read from the descriptor it opened: a
// name swapped for a link since, and links at the mask's name, lead nowhere.
TEST_F(CacheTest, AGatedPhotoIsReadFromItsDescriptor) {
  Write("p/assets/r.png", PNG(Pattern(40, 30)));
  Write("outside.png", PNG(Pattern(77, 55)));
  Write("outside.mask.png", PNG(Solid(77, 55, {255, 255, 255, 255})));
  auto root = base::Root::Open(Path("p"));
  ASSERT_TRUE(root);
  auto fd = root->OpenRead("assets/r.png");
  ASSERT_TRUE(fd);
  ASSERT_EQ(symlink(Path("outside.png").c_str(), Path("p/assets/l.tmp").c_str()), 0);
  ASSERT_EQ(rename(Path("p/assets/l.tmp").c_str(), Path("p/assets/r.png").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside.mask.png").c_str(), Path("p/assets/r.mask.png").c_str()), 0);
  const GatedPhoto photo{fd->Get(), &*root, "assets/r.png"};

  auto cache = Make();
  for (int round = 0; round < 2; round++) {  // the second is a hit
    auto entry = cache->RenderSized(photo, R"([{"type":"grade","exposure":0.2}])", 0);
    ASSERT_TRUE(entry) << entry.error().Text();
    image::Image got = Decoded(*entry);
    EXPECT_EQ(got.Width(), 40);
    EXPECT_EQ(got.Height(), 30);
  }
  auto masked = cache->RenderSized(photo, R"([{"type":"depthblur"}])", 0);
  ASSERT_FALSE(masked);
  EXPECT_EQ(masked.error().Text(),
            "fx: this recipe needs r.mask.png (the subject cut out); run cutout on the photo first");

  // What the page is told names files within the project only.
  base::http::Response missing;
  ASSERT_TRUE(cache->Serve(Get({{"fx", R"([{"type":"lut","file":"q.cube"}])"}}), missing, photo));
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "fx: lut: q.cube: open q.cube: no such file or directory\n");
  EXPECT_EQ(missing.body.find(Path("")), std::string::npos);
}

TEST_F(CacheTest, ServeAnswersRequestsWithARecipe) {
  auto cache = Make();
  const std::string blur = R"([{"type":"blur","radius":6}])";

  // No recipe: nothing written, the caller serves the plain file.
  for (auto query : {std::map<std::string, std::string>{}, {{"fx", ""}}, {{"fxw", "480"}}, {{"svg", "1"}}}) {
    base::http::Response resp;
    EXPECT_FALSE(cache->Serve(Get(query), resp, photo_));
    EXPECT_EQ(resp.status, 200);
    EXPECT_TRUE(resp.headers.empty());
    EXPECT_TRUE(resp.body.empty());
  }
  base::http::Response none;
  EXPECT_FALSE(Serve(nullptr, Get({{"fx", blur}}), none, photo_));

  struct Refused {
    std::map<std::string, std::string> query;
    std::string body;
  } refused[] = {
      {{{"fx", "[{\"type\":\"blur\",\"radius\":500}]"}}, "fx: step 1 (blur): radius must be between 0 and 100\n"},
      {{{"fx", blur}, {"svg", "1"}, {"fxw", "480"}}, "fx: an svg render ends with a trace step\n"},
  };
  for (const Refused& r : refused) {
    base::http::Response resp;
    EXPECT_TRUE(cache->Serve(Get(r.query), resp, photo_));
    EXPECT_EQ(resp.status, 422);
    EXPECT_EQ(resp.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(resp.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(resp.body, r.body);
  }

  base::http::Response full;
  ASSERT_TRUE(cache->Serve(Get({{"fx", blur}}), full, photo_));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.Header("Content-Type"), "image/png");
  EXPECT_EQ(full.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(full.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(full.Header("Accept-Ranges"), "bytes");
  ASSERT_FALSE(full.Header("Last-Modified").empty());
  auto decoded = image::Decode(full.body);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.Width(), 60);

  // Widths outside 64..2048, or not numbers, are full size: the same entry.
  const uint64_t renders = cache->Stats().renders;
  for (const char* w : {"2049", "63", "-5", "abc", "0", ""}) {
    base::http::Response resp;
    ASSERT_TRUE(cache->Serve(Get({{"fx", blur}, {"fxw", w}}), resp, photo_));
    EXPECT_EQ(resp.body, full.body) << w;
  }
  EXPECT_EQ(cache->Stats().renders, renders);
  Write("p/assets/wide.png", PNG(Pattern(200, 100)));
  for (auto [w, want] : {std::pair{"64", 64}, std::pair{"2048", 200}, std::pair{"100", 100}}) {
    base::http::Response small;
    ASSERT_TRUE(cache->Serve(Get({{"fx", blur}, {"fxw", w}}), small, Path("p/assets/wide.png")));
    EXPECT_EQ(image::Decode(small.body)->image.Width(), want) << w;
  }

  // The static-file parts: HEAD, ranges, conditional requests.
  base::http::Response head;
  ASSERT_TRUE(cache->Serve(Get({{"fx", blur}}, "HEAD"), head, photo_));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), base::Itoa(int64_t(full.body.size())));
  EXPECT_TRUE(head.body.empty());

  auto with = [&](std::string name, std::string value) {
    base::http::Request r = Get({{"fx", blur}});
    r.headers.emplace(std::move(name), std::move(value));
    base::http::Response resp;
    EXPECT_TRUE(cache->Serve(r, resp, photo_));
    return resp;
  };
  const std::string size = base::Itoa(int64_t(full.body.size()));
  auto part = with("Range", "bytes=1-8");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.Header("Content-Range"), "bytes 1-8/" + size);
  EXPECT_EQ(part.body, full.body.substr(1, 8));
  auto tail = with("Range", "bytes=-4");
  EXPECT_EQ(tail.body, full.body.substr(full.body.size() - 4));
  auto beyond = with("Range", "bytes=" + size + "-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.Header("Content-Range"), "bytes */" + size);
  auto unchanged = with("If-Modified-Since", full.Header("Last-Modified"));
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_TRUE(unchanged.body.empty());
  auto changed = with("If-Modified-Since", HTTPDate(1000));
  EXPECT_EQ(changed.status, 200);
  auto precondition = with("If-Unmodified-Since", HTTPDate(1000));
  EXPECT_EQ(precondition.status, 412);
}

// A JPEG photo's opaque renders stay JPEG (a PDF export embeds them as they
// are instead of growing them many times over); a render with transparency,
// or of a PNG photo, stays PNG. Each is served with its own type.
TEST_F(CacheTest, OpaqueRendersOfAJpegPhotoStayJpeg) {
  auto jpeg = image::EncodeJPEG(Pattern(60, 40), 90);
  ASSERT_TRUE(jpeg);
  Write("p/assets/shore.jpg", std::string(jpeg->begin(), jpeg->end()));
  Write("p/assets/shore.mask.png", PNG(Solid(60, 40, {0, 0, 0, 0})));
  const std::string shore = Path("p/assets/shore.jpg");
  struct Case {
    std::string photo, recipe, ext, type;
  } cases[] = {
      {shore, R"([{"type":"blur","radius":4}])", ".jpg", "image/jpeg"},
      {shore, R"([{"type":"subject"}])", ".png", "image/png"},  // everything but the subject cleared
      {photo_, R"([{"type":"blur","radius":4}])", ".png", "image/png"},
  };
  auto cache = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo + " " + c.recipe);
    auto entry = cache->RenderSized(c.photo, c.recipe, 0);
    ASSERT_TRUE(entry) << entry.error().Text();
    EXPECT_TRUE(base::HasSuffix(*entry, c.ext)) << *entry;
    auto bytes = base::ReadFile(*entry);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(image::Sniff(AsBytes(*bytes)), c.ext == ".jpg" ? image::Format::kJPEG : image::Format::kPNG);
    EXPECT_EQ(Decoded(*entry).Width(), 60);
    // A second ask finds the same entry without rendering again.
    const uint64_t renders = cache->Stats().renders;
    EXPECT_EQ(*cache->RenderSized(c.photo, c.recipe, 0), *entry);
    EXPECT_EQ(cache->Stats().renders, renders);

    base::http::Response resp;
    ASSERT_TRUE(cache->Serve(Get({{"fx", c.recipe}}), resp, c.photo));
    EXPECT_EQ(resp.status, 200) << resp.body;
    EXPECT_EQ(resp.Header("Content-Type"), c.type);
  }
}

TEST(HTTPDate, RoundTrips) {
  EXPECT_EQ(HTTPDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(ParseHTTPDate("Mon, 02 Jan 2006 15:04:05 GMT"), 1136214245);
  EXPECT_EQ(ParseHTTPDate("Monday, 02-Jan-06 15:04:05 GMT"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate(""), std::nullopt);
}

TEST_F(CacheTest, TracesAreServedAsSVG) {
  auto cache = Make();
  const std::string recipe = R"([{"type":"grade","exposure":0.3},{"type":"trace","levels":3,"smooth":0.01}])";
  auto steps = Parse(recipe);
  ASSERT_TRUE(steps);
  auto graded = ApplyFiles(Pattern(60, 40), nullptr, {steps->front()}, {});
  ASSERT_TRUE(graded);
  const std::string want = traceSVG(*graded, steps->back()).value();

  base::http::Response resp;
  ASSERT_TRUE(cache->Serve(Get({{"fx", recipe}, {"svg", "1"}}), resp, photo_));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.Header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(resp.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(resp.body, want);
  // The size asked for plays no part; the second answer is the same entry.
  base::http::Response again;
  ASSERT_TRUE(cache->Serve(Get({{"fx", recipe}, {"svg", "1"}, {"fxw", "100"}}), again, photo_));
  EXPECT_EQ(again.body, want);
  EXPECT_EQ(cache->Stats().renders, 1u);
  EXPECT_EQ(cache->Stats().hits, 1u);
  auto entry = cache->TraceSVG(photo_, recipe);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(base::HasSuffix(*entry, ".svg"));
  // The same recipe as a picture is the raster trace, in an entry of its own.
  auto png = cache->Render(photo_, recipe);
  ASSERT_TRUE(png);
  EXPECT_TRUE(Decoded(*png) == traceImage(*graded, steps->back()));
}

}  // namespace
}  // namespace fx
