// The built-in reference posters as they ship: the index's rules, and that
// every picture is a real render of the scene committed beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/embed.h"
#include "base/files.h"
#include "base/json.h"
#include "image/image.h"

// Every Find and List below reads the pictures and index.json from this embedded set, while the
// scenes are read from disk, so a picture changed on disk counts only once it is embedded again.
LUMAREL_EMBEDDED_DECLARE(mcp_refs);

namespace {

// The scenes are read from the source tree when the test runs, so the tree must still be at the
// path it was built from.
const std::string kDesigns = std::string(LUMAREL_SOURCE_DIR) + "/src/mcp/refs/designs";

// The closed list of tags. IndexFollowsTheRules fails on a tag that is not here, so a new tag has
// to be added to this set as well as to the index.
const std::set<std::string> kVocabulary = {
    "3d",       "agency",     "app",         "badges",      "blue",      "bold",       "brand",      "bubble",
    "calendar", "campaign",   "cards",       "coins",       "collage",   "cubes",      "cutout",     "dark",
    "data",     "date",       "dense",       "developer",   "documentary", "editorial", "education", "event",
    "extruded-type", "fashion", "fintech",   "flow",        "food",      "footer",     "framed",     "gradient",
    "highlight", "hr",        "inline-photos", "launch",    "light",     "link",       "list",       "magazine",
    "minimal",  "money",      "mood",        "navy",        "new-year",  "number",     "object-led", "panelist",
    "people",   "phone",      "photo-led",   "pills",       "pink",      "playful",    "product",    "profile",
    "qr",       "question",   "quote",       "sale",        "scallop",   "seasonal",   "security",   "service",
    "shape",    "shapes",     "social",      "speakers",    "speed",     "stars",      "travel",     "type-led",
    "vorlin",   "wave",       "workshop",    "yellow"};

// One poster of the index. The name is the file without its extension, and it is also the poster's
// folder under designs and its key in rendered.json.
struct Entry {
  std::string name, file, why;
  std::vector<std::string> tags;
};

// Reads the embedded index in its own order. A missing or malformed index gives an empty list and
// no failure here, so a caller must check the size before it loops, or its checks would pass
// without running.
std::vector<Entry> index() {
  std::vector<Entry> out;
  auto text = LUMAREL_EMBEDDED(mcp_refs).Find("index.json");
  if (!text) return out;
  auto doc = base::ParseJSON(*text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& e : *doc) {
    Entry r;
    r.file = e.value("file", "");
    r.name = r.file.substr(0, r.file.rfind('.'));
    r.why = e.value("why", "");
    for (const auto& t : e.value("tags", base::Json::array())) r.tags.push_back(t.get<std::string>());
    // A missing key was replaced by an empty value above, so the count is what reports a missing
    // or an extra key. The entry is kept either way and the other checks still run on it.
    EXPECT_EQ(e.size(), 3u) << r.file << ": exactly file, tags and why";
    out.push_back(std::move(r));
  }
  return out;
}

// The digest scripts/refs records for a design folder: each of its files
// that the picture is drawn from (the scene, the poster code, the code
// layers by name), by name, length and bytes.
std::string designDigest(const std::string& folder) {
  std::vector<std::string> files = {"scene.json", "poster.tsx"};
  if (auto layers = base::ListDir(folder + "/layers")) {
    std::vector<std::string> code;
    for (const auto& e : *layers) code.push_back("layers/" + e.name);
    // Sorted so that the digest does not depend on the order in which the folder is listed.
    std::sort(code.begin(), code.end());
    files.insert(files.end(), code.begin(), code.end());
  }
  base::Sha256Stream h;
  for (const auto& name : files) {
    auto data = base::ReadFile(folder + "/" + name);
    // A file that is not there adds nothing, not even its name, so a poster without poster.tsx
    // still has a stable digest.
    if (!data) continue;
    // Name and length go in ahead of the bytes, as in "scene.json\n120\n", so that moving text
    // from the end of one file to the start of the next changes the digest.
    h.Update(name + "\n" + std::to_string(data->size()) + "\n");
    h.Update(*data);
  }
  return base::Hex(h.Final());
}

// A difference hash: 8 rows of 9 grey cells, one bit per neighbour pair, so
// two renders of one layout land a few bits apart whatever their size.
uint64_t dhash(const image::Image& img) {
  double cell[8][9] = {};
  int count[8][9] = {};
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const uint8_t* p = img.At(x, y);
      // Scales the pixel to its cell in whole numbers. At a width of 480, x = 53 gives 477 / 480 =
      // 0, x = 54 gives 486 / 480 = 1 and x = 479 gives 8, the last column. An image needs at
      // least 9 by 8 pixels for every cell to get one.
      const int cy = y * 8 / img.Height(), cx = x * 9 / img.Width();
      cell[cy][cx] += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      ++count[cy][cx];
    }
  }
  uint64_t bits = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Compares averages, since cells may hold different numbers of pixels. The bit is 1 when the
      // left cell is brighter and 0 when the two are equal. Adding the same amount to the whole
      // picture moves both sides alike and leaves the bit as it was, apart from clipping.
      bits = (bits << 1) | (cell[y][x] / count[y][x] > cell[y][x + 1] / count[y][x + 1] ? 1 : 0);
    }
  }
  return bits;
}

// Counts the distinct RGB values, with one flag for each of the 2^24 possible ones.
size_t colours(const image::Image& img) {
  std::vector<bool> seen(1 << 24);
  size_t n = 0;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const uint8_t* p = img.At(x, y);
      // Red 1, green 2 and blue 3 give 0x010203. The result stays below 1 << 24, so it always fits
      // the table.
      const uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (!seen[c]) {
        seen[c] = true;
        ++n;
      }
    }
  }
  return n;
}

// The first test shows that this limit catches a copy and passes a different poster, and the last
// test applies it to every pair. A distance of 7 is a near-copy, 8 is not.
constexpr int kNearCopy = 8;  // bits of 64 that two posters must differ in

TEST(Refs, TheLikenessMeasureTellsACopyFromAnotherPoster) {
  auto a = image::Decode(*LUMAREL_EMBEDDED(mcp_refs).Find("VL_01.jpg"));
  auto b = image::Decode(*LUMAREL_EMBEDDED(mcp_refs).Find("VL_06.jpg"));
  ASSERT_TRUE(a && b);
  // The same poster a little brighter, with a small new mark in a corner.
  image::Image copy = a->image;
  for (int y = 0; y < copy.Height(); ++y) {
    for (int x = 0; x < copy.Width(); ++x) {
      uint8_t* p = copy.At(x, y);
      // The sum is an int and is capped before it is narrowed: 250 + 12 becomes 255, where a plain
      // byte would wrap round to 6.
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255, p[c] + 12));
      if (x < 40 && y < 40) p[0] = 255;
    }
  }
  EXPECT_LT(std::popcount(dhash(a->image) ^ dhash(copy)), kNearCopy);
  // Two posters of one brand, both navy with light type, are far apart.
  EXPECT_GE(std::popcount(dhash(a->image) ^ dhash(b->image)), kNearCopy);
}

// Builds the expected names in order and compares them by position, so a poster that is missing,
// added or moved fails.
TEST(Refs, IndexFollowsTheRules) {
  const auto refs = index();
  std::vector<std::string> want;
  for (int i = 1; i <= 12; ++i) want.push_back((i < 10 ? "VL_0" : "VL_") + std::to_string(i));
  // 36 numbers less the one left out make 35, and with the 12 above that is the 47 asserted below.
  for (int n = 6827; n <= 6862; ++n) {
    if (n != 6837) want.push_back("IMG_" + std::to_string(n));
  }
  // Stops the test on a wrong count, because the loop uses the same position in both lists.
  ASSERT_EQ(refs.size(), 47u);
  for (size_t i = 0; i < refs.size(); ++i) {
    const Entry& r = refs[i];
    EXPECT_EQ(r.name, want[i]);
    EXPECT_EQ(r.file, r.name + ".jpg");
    EXPECT_GE(r.tags.size(), 4u) << r.name;
    EXPECT_LE(r.tags.size(), 7u) << r.name;
    for (const auto& t : r.tags) EXPECT_TRUE(kVocabulary.count(t)) << r.name << ": " << t;
    const bool house = r.name.starts_with("VL_");
    EXPECT_EQ(std::count(r.tags.begin(), r.tags.end(), "vorlin"), house ? 1 : 0) << r.name;
    // The limits are in bytes, so a letter outside ASCII counts more than once.
    EXPECT_GE(r.why.size(), 89u) << r.name << ": " << r.why;
    EXPECT_LE(r.why.size(), 176u) << r.name << ": " << r.why;
    // One sentence: it ends once, in a full stop.
    EXPECT_TRUE(r.why.ends_with(".")) << r.name;
    // The closing full stop has no space after it and is not found here. An abbreviation followed
    // by a space would be.
    EXPECT_EQ(r.why.find(". "), std::string::npos) << r.name << ": " << r.why;
  }
}

// Ties each picture to its scene through rendered.json: one digest shows that the scene files are
// those of the last render, the other that the embedded bytes are that render's output. The rest
// checks format, size and likeness.
TEST(Refs, EveryPictureIsARenderOfItsScene) {
  const auto refs = index();
  ASSERT_FALSE(refs.empty());
  auto manifest = base::ReadFile(kDesigns + "/rendered.json");
  ASSERT_TRUE(manifest) << "scripts/refs writes it";
  auto rendered = base::ParseJSON(*manifest);
  ASSERT_TRUE(rendered && rendered->is_object());

  std::set<std::string> shipped;
  for (const auto& f : LUMAREL_EMBEDDED(mcp_refs).List()) {
    // The same embedded set holds index.json, so only the pictures are collected.
    if (std::string_view(f.path).ends_with(".jpg")) shipped.insert(std::string(f.path));
  }
  std::set<std::string> listed;
  std::vector<std::pair<std::string, uint64_t>> hashes;
  for (const auto& r : refs) {
    SCOPED_TRACE(r.name);
    listed.insert(r.file);
    auto bytes = LUMAREL_EMBEDDED(mcp_refs).Find(r.file);
    ASSERT_TRUE(bytes) << "the picture is missing";
    const std::string folder = kDesigns + "/" + r.name;
    ASSERT_TRUE(base::Exists(folder + "/scene.json")) << "the poster has no scene";
    // Must hold before the record is looked up by name below.
    ASSERT_TRUE(rendered->contains(r.name)) << "scripts/refs never rendered it";
    const auto& rec = (*rendered)[r.name];
    EXPECT_EQ(rec.value("design", ""), designDigest(folder)) << "the scene changed since its render: run scripts/refs";
    EXPECT_EQ(rec.value("picture", ""), base::Hex(base::Sha256(*bytes))) << "the picture is not the one rendered";

    auto pic = image::Decode(*bytes);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->format, image::Format::kJPEG);
    EXPECT_GE(pic->image.Width(), 480);
    // 250 * 1024 is 256,000 bytes.
    EXPECT_LE(bytes->size(), 250u * 1024);
    EXPECT_GE(colours(pic->image), 2000u);
    hashes.emplace_back(r.name, dhash(pic->image));
  }
  // Catches a picture that was embedded but never listed. The opposite case already stopped the
  // test in the loop.
  EXPECT_EQ(shipped, listed) << "every shipped picture is in the index";

  // No two posters are near-copies of each other.
  for (size_t i = 0; i < hashes.size(); ++i) {
    // Starting after i compares each pair once and no poster with itself: 47 posters make 1,081
    // pairs.
    for (size_t j = i + 1; j < hashes.size(); ++j) {
      EXPECT_GE(std::popcount(hashes[i].second ^ hashes[j].second), kNearCopy)
          << hashes[i].first << " and " << hashes[j].first << " look alike";
    }
  }
}

}  // namespace
