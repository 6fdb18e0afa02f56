// Search against loopback fakes of the three services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "photos/fakes_testing.h"
#include "photos/finder.h"

namespace photos {
namespace {

using namespace photos::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The order is kept, so the tests can compare ranking as well as content.
std::vector<std::string> Ids(const std::vector<Photo>& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) out.push_back(p.id);
  return out;
}

// The photos carry equal likes and one size, so ranking leaves them in the order u1, u2 and on.
// The default short side of 800 stays below the 1600 that would lift them.
std::vector<Json> UnsplashPhotos(int n, const std::string& files, int64_t w = 1000, int64_t h = 800) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back(UnsplashPhoto("u" + std::to_string(i), w, h, 0, files));
  return out;
}
// Ids start at 101. At 1000x800 a hit is small enough to pass through Pixabay's scaling unchanged,
// so it ranks level with the default Unsplash photos.
std::vector<Json> PixabayHits(int n, const std::string& files) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back(PixabayHit(100 + i, 1000, 800, 0, files));
  return out;
}
// Openverse records carry no likes, so these tie with the other helpers' photos and stay behind
// them in service order.
std::vector<Json> OpenverseImages(int n, const std::string& files) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back(OpenverseImage("o" + std::to_string(i), 1000, 800, files));
  return out;
}

// A count of 8 makes a pool of 24. The fixtures hold six photos in all, so every service is asked
// and nothing is cut, and the whole ranked pool can be compared.
TEST(PhotoSearch, MapsEachServiceRecordAndRanksThePool) {
  Services s;
  s.unsplash.AnswerJSON(s.Fixture("unsplash_search.json", s.unsplash));
  s.pixabay.AnswerJSON(s.Fixture("pixabay_search.json", s.pixabay));
  s.openverse.AnswerJSON(s.Fixture("openverse_search.json", s.openverse));
  Finder f({"uk", "pk"}, s.Bases());

  auto got = f.Search({}, "mountain", "", 8);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const std::string img = s.images.Base();
  const std::string utm = "?utm_source=lumarel_by_ondrel&utm_medium=referral";
  const std::vector<Photo> want = {
      // Short side of 1600 or more first, by likes; equal ones in the order kept.
      {"unsplash:Dwu85P9SOIk", "man in red jacket sitting on rock near lake", "Brian Aguirre on Unsplash",
       "Unsplash License", "https://unsplash.com/photos/Dwu85P9SOIk" + utm,
       img + "/photo-1468820965834?ixid=MnwxMjA3fDB8MHx&ixlib=rb-4.0.3&w=400&q=80", 5616, 3744, 1476},
      {"unsplash:k8_NHmW4lY8", "Red bicycle against a white wall", "Ana Costa on Unsplash", "Unsplash License",
       "https://unsplash.com/photos/k8_NHmW4lY8" + utm, img + "/photo-1551524559?w=400", 3000, 4500, 0},
      {"openverse:4bc43a04-ef46-4544-a0c1-63c63f56e276", "Tree Bark Photo", "Tim Sullivan", "BY-SA",
       "https://stocksnap.io/photo/tree-bark-2P6V4S3H6U",
       s.openverse.Base() + "/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/thumb/", 6016, 4016, 0},
      // Pixabay lists the size of its large rendition, which is what a
      // download gets: 4000x2250 becomes 1280x720.
      {"pixabay:195893", "blossom, bloom, flower", "Josch13 on Pixabay", "Pixabay Content License",
       "https://pixabay.com/en/blossom-bloom-flower-195893/", img + "/get/35bbf209e13e39d2_640.jpg", 1280, 720, 5},
      {"pixabay:73424", "tree, branch", "Hans on Pixabay", "Pixabay Content License",
       "https://pixabay.com/en/tree-branch-73424/", img + "/get/e834b5072ef_640.jpg", 800, 1200, 0},
      // Null members read as zero values.
      {"openverse:0aff3595-8168-440b-83ff-7a80b65dea42", "", "", "CC0", "", "", 0, 0, 0},
  };
  // This has to stop the test on a mismatch, since the loop below indexes got by the length of
  // want.
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*got)[i], want[i]) << i;

  // The record's JSON form: keys in order, likes only when not zero.
  EXPECT_EQ(ToJSON(want[3]).dump(),
            R"({"id":"pixabay:195893","title":"blossom, bloom, flower","creator":"Josch13 on Pixabay",)"
            R"("license":"Pixabay Content License","page":"https://pixabay.com/en/blossom-bloom-flower-195893/",)"
            R"("thumb":")" + img + R"(/get/35bbf209e13e39d2_640.jpg","width":1280,"height":720,"likes":5})");
  EXPECT_FALSE(ToJSON(want[1]).contains("likes"));
  // Going through text and back shows that ReadPhoto takes what ToJSON writes, including the likes
  // of 1476.
  auto back = ReadPhoto(Json::parse(ToJSON(want[0]).dump()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, want[0]);
}

// A count of 2 makes a pool of 6, which is the per_page and page_size expected below. One photo
// from each service leaves the pool short, so all three are asked.
TEST(PhotoSearch, AsksEachServiceInItsWireForm) {
  Services s;
  s.unsplash.AnswerJSON(UnsplashReply(UnsplashPhotos(1, s.images.Base())));
  s.pixabay.AnswerJSON(PixabayReply(PixabayHits(1, s.images.Base())));
  s.openverse.AnswerJSON(OpenverseReply(OpenverseImages(1, s.images.Base())));
  // Blanks around keys and query are dropped.
  Finder f({" uk\n", "\tpk "}, s.Bases());
  ASSERT_TRUE(f.Search({}, "  café & tea/50%  ", "tall", 2).has_value());

  auto u = s.unsplash.Requests();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].path, "/search/photos");
  // The parameters come out in key order because the query is kept in a std::map. A blank becomes
  // a plus sign, and the é becomes its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(u[0].raw_query, "content_filter=high&orientation=portrait&per_page=6&query=caf%C3%A9+%26+tea%2F50%25");
  EXPECT_EQ(u[0].query.at("query"), "café & tea/50%");  // as the server reads it
  EXPECT_EQ(u[0].Header("Authorization"), "Client-ID uk");
  EXPECT_EQ(u[0].Header("Accept-Version"), "v1");
  EXPECT_EQ(u[0].Header("User-Agent"), "LumarelByOndrel/1 (+https://lumarel.example/)");

  auto p = s.pixabay.Requests();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].path, "/api/");
  EXPECT_EQ(p[0].raw_query,
            "image_type=photo&key=pk&orientation=vertical&per_page=6&q=caf%C3%A9+%26+tea%2F50%25&safesearch=true");
  // Pixabay takes its key in the query, so no Authorization header may go out with it.
  EXPECT_EQ(p[0].Header("Authorization"), "");

  auto o = s.openverse.Requests();
  // One request is enough because the full query already finds an image; an empty reply would
  // bring further ones with fewer words.
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].path, "/v1/images/");
  EXPECT_EQ(o[0].raw_query,
            "aspect_ratio=tall&category=photograph&excluded_source=rawpixel&license_type=commercial&mature=false"
            "&page_size=6&q=caf%C3%A9+%26+tea%2F50%25&size=large");
  EXPECT_EQ(o[0].Header("Authorization"), "");
}

TEST(PhotoSearch, MapsOrientationPerService) {
  struct Case {
    std::string orientation, unsplash, pixabay, openverse;  // "" = parameter absent
  };
  // The last row shows that letter case counts: "Tall" matches none of the known words and is
  // dropped without an error. The "square" row has no Pixabay value for the same reason as in
  // AskPixabay.
  const Case cases[] = {
      {"tall", "portrait", "vertical", "tall"},
      {"wide", "landscape", "horizontal", "wide"},
      {"square", "squarish", "", "square"},
      {"", "", "", ""},
      {"Tall", "", "", ""},
  };
  // Fresh fakes for each case keep the recorded requests of one orientation out of the next.
  for (const auto& c : cases) {
    Services s;
    s.unsplash.AnswerJSON(UnsplashReply(UnsplashPhotos(1, s.images.Base())));
    s.pixabay.AnswerJSON(PixabayReply(PixabayHits(1, s.images.Base())));
    s.openverse.AnswerJSON(OpenverseReply(OpenverseImages(1, s.images.Base())));
    Finder f({"uk", "pk"}, s.Bases());
    // A count of 1 still makes a pool of 3, so one photo from each service lets the search reach
    // all three.
    ASSERT_TRUE(f.Search({}, "dog", c.orientation, 1).has_value()) << c.orientation;
    // With other than one request it returns a marker with their number, so a wrong count shows up
    // in the failure text instead of as an index out of range. A parameter that is absent reads as
    // empty, as the table expects.
    auto param = [](Fake& fake, const char* key) {
      auto r = fake.Requests();
      if (r.size() != 1) return std::string("<requests: ") + std::to_string(r.size()) + ">";
      auto it = r[0].query.find(key);
      return it == r[0].query.end() ? std::string() : it->second;
    };
    EXPECT_EQ(param(s.unsplash, "orientation"), c.unsplash) << c.orientation;
    EXPECT_EQ(param(s.pixabay, "orientation"), c.pixabay) << c.orientation;
    EXPECT_EQ(param(s.openverse, "aspect_ratio"), c.openverse) << c.orientation;
  }
}

TEST(PhotoSearch, CountSetsThePoolAndTheAnswer) {
  struct Case {
    int count;
    std::string per_page;
    size_t answered;
  };
  // The counts -4 and 0 are raised to 1, giving a pool of 3 and one photo. A count of 20 is
  // lowered to 8, so it behaves like the row before it: a pool of 24 and eight photos.
  const Case cases[] = {{-4, "3", 1}, {0, "3", 1}, {1, "3", 1}, {5, "15", 5}, {8, "24", 8}, {20, "24", 8}};
  for (const auto& c : cases) {
    Services s;
    // Thirty photos are more than the largest pool of 24, so the fake overfills each case and
    // Unsplash alone is enough.
    s.unsplash.AnswerJSON(UnsplashReply(UnsplashPhotos(30, s.images.Base())));
    Finder f({"uk", ""}, s.Bases());
    auto got = f.Search({}, "dog", "", c.count);
    ASSERT_TRUE(got.has_value()) << c.count;
    EXPECT_EQ(got->size(), c.answered) << c.count;
    auto r = s.unsplash.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].query.at("per_page"), c.per_page) << c.count;
    // A full pool asks nobody else.
    EXPECT_THAT(s.openverse.Requests(), IsEmpty()) << c.count;
  }
}

// Each service answers n photos, or fails with 500 when n < 0.
TEST(PhotoSearch, FillsThePoolServiceAfterService) {
  struct Case {
    std::string name;
    Keys keys;
    int unsplash, pixabay, openverse;
    std::string asked;                // services that got a request
    std::vector<std::string> ids;     // the answer (count 2, pool 6)
    std::string error;                // "{u}" "{p}" "{o}" stand for the fakes' hosts
  };
  // The pool of 6 decides who is asked. In "pixabay tops up" one Unsplash photo and five of the
  // six hits fill it, so Openverse is left alone; in "openverse tops up" two photos leave four
  // places for it. In "every failure noted" Openverse succeeds with an empty list and so adds no
  // note.
  const std::vector<Case> cases = {
      {"unsplash fills the pool", {"uk", "pk"}, 6, 6, 6, "u", {"unsplash:u1", "unsplash:u2"}, ""},
      {"pixabay tops up", {"uk", "pk"}, 1, 6, 6, "up", {"unsplash:u1", "pixabay:101"}, ""},
      {"openverse tops up", {"uk", "pk"}, 1, 1, 6, "upo", {"unsplash:u1", "pixabay:101"}, ""},
      {"no keys: openverse only", {"", ""}, 6, 6, 2, "o", {"openverse:o1", "openverse:o2"}, ""},
      {"pixabay key only", {"", "pk"}, 6, 6, 6, "p", {"pixabay:101", "pixabay:102"}, ""},
      {"a failure costs only its share", {"uk", "pk"}, -1, 6, 6, "up", {"pixabay:101", "pixabay:102"}, ""},
      {"openverse failing alone", {"", ""}, 0, 0, -1, "o", {},
       "openverse: {o} answered 500 Internal Server Error"},
      {"every failure noted", {"uk", "pk"}, -1, -1, 0, "upo", {},
       "unsplash: {u} answered 500 Internal Server Error; pixabay: {p} answered 500 Internal Server Error"},
      {"nothing found is no error", {"uk", "pk"}, 0, 0, 0, "upo", {}, ""},
  };
  for (const auto& c : cases) {
    Services s;
    // A negative n ignores the body and answers 500, while zero is a good reply with an empty
    // list. The two must stay apart: a failure leaves a note, an empty list does not.
    auto answer = [](Fake& fake, int n, const std::string& body) {
      if (n < 0) {
        fake.AnswerJSON(R"({"errors":["boom"]})", 500);
      } else {
        fake.AnswerJSON(body);
      }
    };
    const std::string files = s.images.Base();
    answer(s.unsplash, c.unsplash, UnsplashReply(UnsplashPhotos(std::max(c.unsplash, 0), files)));
    answer(s.pixabay, c.pixabay, PixabayReply(PixabayHits(std::max(c.pixabay, 0), files)));
    answer(s.openverse, c.openverse, OpenverseReply(OpenverseImages(std::max(c.openverse, 0), files)));
    Finder f(c.keys, s.Bases());
    auto got = f.Search({}, "dog", "", 2);

    // The letters are added in a fixed order, so this proves which services were asked, not in
    // what order.
    std::string asked;
    if (!s.unsplash.Requests().empty()) asked += "u";
    if (!s.pixabay.Requests().empty()) asked += "p";
    if (!s.openverse.Requests().empty()) asked += "o";
    EXPECT_EQ(asked, c.asked) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(Ids(*got), c.ids) << c.name;
    } else {
      // The table is built before the fakes of its cases exist, so their hosts are filled in here.
      std::string want = c.error;
      Services::Replace(want, "{u}", s.unsplash.Host());
      Services::Replace(want, "{p}", s.pixabay.Host());
      Services::Replace(want, "{o}", s.openverse.Host());
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), want) << c.name;
    }
  }
}

// A count of 2 makes a pool of 6. Four Unsplash photos leave two places, so Pixabay's hits 3 and 4
// are dropped despite their 50 likes, and the full pool keeps Openverse from being asked.
TEST(PhotoSearch, KeepsOnlyWhatIsMissingFromThePool) {
  Services s;
  const std::string files = s.images.Base();
  s.unsplash.AnswerJSON(UnsplashReply(UnsplashPhotos(4, files)));
  // Pixabay's first two fill the pool; were the large ones after them kept
  // too, they would rank first.
  s.pixabay.AnswerJSON(PixabayReply({PixabayHit(1, 900, 600, 0, files), PixabayHit(2, 900, 600, 0, files),
                                     PixabayHit(3, 1200, 1200, 50, files), PixabayHit(4, 1200, 1200, 50, files)}));
  s.openverse.AnswerJSON(OpenverseReply(OpenverseImages(6, files)));
  Finder f({"uk", "pk"}, s.Bases());
  auto got = f.Search({}, "dog", "", 2);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(Ids(*got), ElementsAre("unsplash:u1", "unsplash:u2"));
  EXPECT_THAT(s.openverse.Requests(), IsEmpty());

  // Twelve Unsplash photos for a pool of six: the first six are kept.
  Services t;
  // The six that come after these have 4000 on the short side and 9 likes. They would take both
  // places if ranking saw them, so the result shows that the pool is cut first.
  std::vector<Json> many = UnsplashPhotos(6, t.images.Base());
  for (int i = 7; i <= 12; ++i) many.push_back(UnsplashPhoto("big" + std::to_string(i), 4000, 4000, 9, files));
  t.unsplash.AnswerJSON(UnsplashReply(many));
  Finder g({"uk", ""}, t.Bases());
  auto top = g.Search({}, "dog", "", 2);
  ASSERT_TRUE(top.has_value());
  EXPECT_THAT(Ids(*top), ElementsAre("unsplash:u1", "unsplash:u2"));
}

// The short sides are 1200, 1000, 1600, 1000, 1599 and 1600, so just two photos count as large.
// They lead with 3 and 0 likes, and the rest follow by likes: 5000, 900, 800, then the two with 7
// in the order they came.
TEST(PhotoSearch, RanksLargePhotosFirstThenByLikes) {
  Services s;
  const std::string files = s.images.Base();
  s.unsplash.AnswerJSON(UnsplashReply({
      UnsplashPhoto("portrait-popular", 1200, 1800, 900, files),
      UnsplashPhoto("tie-a", 1000, 1000, 7, files),
      UnsplashPhoto("landscape-large", 2000, 1600, 3, files),
      UnsplashPhoto("tie-b", 1000, 1000, 7, files),
      UnsplashPhoto("just-under", 1599, 2400, 800, files),
      UnsplashPhoto("exactly-1600", 1600, 2400, 0, files),
  }));
  // 6000x4000 at Pixabay downloads as 1280x853: never large, whatever its likes.
  s.pixabay.AnswerJSON(PixabayReply({PixabayHit(7, 6000, 4000, 5000, files)}));
  // Seven photos leave room in the pool of 24, so Openverse is asked as well. The test sets no
  // answer for it; should that request fail, the note is dropped because photos were kept.
  Finder f({"uk", "pk"}, s.Bases());
  auto got = f.Search({}, "bicycle", "", 8);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(Ids(*got), ElementsAre("unsplash:landscape-large", "unsplash:exactly-1600", "pixabay:7",
                                     "unsplash:portrait-popular", "unsplash:just-under", "unsplash:tie-a",
                                     "unsplash:tie-b"));
  EXPECT_EQ((*got)[2].width, 1280);
  // The scale is 1280/6000, and 4000 times that is 853.3, which rounds to 853.
  EXPECT_EQ((*got)[2].height, 853);
}

// Pixabay photos that download too small for a poster are not offered, and
// Openverse fills their share.
TEST(PhotoSearch, PixabayPhotosTooSmallForAPosterAreLeftOut) {
  Services s;
  const std::string files = s.images.Base();
  s.pixabay.AnswerJSON(PixabayReply({PixabayHit(1, 6000, 4000, 0, files), PixabayHit(2, 1300, 1250, 0, files),
                                     PixabayHit(3, 1000, 1000, 0, files), PixabayHit(4, 4000, 4000, 0, files)}));
  s.openverse.AnswerJSON(OpenverseReply(OpenverseImages(6, files)));
  Settings settings = s.Bases();
  // The settings from Bases() let small Pixabay photos through, as the other tests need. Here the
  // default limit is put back. The ids expected below hold for a limit above 1000 and up to 1231;
  // a default outside that range changes them.
  settings.pixabay_min_side = Settings{}.pixabay_min_side;
  // Two Pixabay photos survive and six come from Openverse, which makes exactly the eight asked
  // for. All have a short side under 1600 and no likes, so they stay in service order.
  auto got = Finder({"", "pk"}, settings).Search({}, "bicycle", "", 8);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // 6000x4000 downloads as 1280x853, 1000x1000 as it is: both left out;
  // 1300x1250 as 1280x1231 and 4000x4000 as 1280x1280: kept.
  EXPECT_THAT(Ids(*got), ElementsAre("pixabay:2", "pixabay:4", "openverse:o1", "openverse:o2", "openverse:o3",
                                     "openverse:o4", "openverse:o5", "openverse:o6"));
}

TEST(PhotoSearch, OpenverseDropsWordsUntilSomethingComesBack) {
  Services s;
  // The fake finds a photo for the single word "red" and nothing for any longer query, which
  // drives AskOpenverse through all its rounds.
  s.openverse.Answer([&](const Request& r, Response& w) {
    w.SetHeader("Content-Type", "application/json");
    w.body = OpenverseReply(r.query.at("q") == "red" ? OpenverseImages(1, s.images.Base()) : std::vector<Json>{});
  });
  // Without keys Openverse is the one service asked, so the photo and the requests can come from
  // nowhere else.
  Finder f({}, s.Bases());
  auto got = f.Search({}, " red\tvintage  bicycle ", "", 1);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(Ids(*got), ElementsAre("openverse:o1"));
  std::vector<std::string> qs;
  for (const auto& r : s.openverse.Requests()) qs.push_back(r.query.at("q"));
  // The tab and the double blank of the typed query are gone from the very first request, because
  // the words are split and joined again.
  EXPECT_THAT(qs, ElementsAre("red vintage bicycle", "red vintage", "red"));
}

// The first reply is a good one with no photos, so a second request goes out for "red vintage" and
// gets a 503. That ends the service: "red" is not tried, which leaves two requests, and the
// earlier empty reply does not soften the error.
TEST(PhotoSearch, OpenverseFailureEndsItsShare) {
  Services s;
  s.openverse.Answer([&](const Request& r, Response& w) {
    if (r.query.at("q") == "red vintage bicycle") {
      w.body = OpenverseReply({});
    } else {
      w.status = 503;
      w.body = "try later";
    }
  });
  Finder f({}, s.Bases());
  auto got = f.Search({}, "red vintage bicycle", "", 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "openverse: " + s.openverse.Host() + " answered 503 Service Unavailable");
  EXPECT_EQ(s.openverse.Requests().size(), 2u);
}

// Both keys are given, so the check for a blank query is what keeps Unsplash from being asked. The
// tab and line end show that more than plain blanks are trimmed.
TEST(PhotoSearch, BlankQueryAsksNobody) {
  Services s;
  Finder f({"uk", "pk"}, s.Bases());
  for (const char* q : {"", "  ", "\t\n"}) {
    auto got = f.Search({}, q, "", 3);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "say what the photo shows");
  }
  EXPECT_THAT(s.unsplash.Requests(), IsEmpty());
  EXPECT_THAT(s.openverse.Requests(), IsEmpty());
}

// Replies that are broken, of the wrong shape or hostile fail only their
// service, with a clean note; missing and null members are zero values.
TEST(PhotoSearch, ReadsRepliesTolerantlyAndRefusesWrongOnes) {
  struct Case {
    std::string name;
    char service;  // 'u', 'p' or 'o': the one service asked
    int status;
    std::string body;
    std::string error;  // "" = success; "{h}" is the fake's host
    size_t photos;
  };
  // In the messages "reply" is the root name that Photos gives the decoder, followed by list and
  // member without an index. A null entry in a list still becomes a photo of zero values, which is
  // why the row with null entries counts two.
  const std::vector<Case> cases = {
      {"results of the wrong type", 'u', 200, R"({"results":"many"})",
       "unsplash: json: cannot unmarshal string into reply.results of type list", 0},
      {"id as text", 'p', 200, R"({"hits":[{"id":"195893"}]})",
       "pixabay: json: cannot unmarshal string into reply.hits.id of type int", 0},
      {"size as text", 'o', 200, R"({"results":[{"id":"a","width":"wide"}]})",
       "openverse: json: cannot unmarshal string into reply.results.width of type int", 0},
      {"fractional size", 'o', 200, R"({"results":[{"id":"a","width":12.5}]})",
       "openverse: json: cannot unmarshal number into reply.results.width of type int", 0},
      {"nested object of the wrong type", 'u', 200, R"({"results":[{"id":"a","urls":["x"]}]})",
       "unsplash: json: cannot unmarshal array into reply.results.urls of type object", 0},
      {"a list for a reply", 'o', 200, "[1,2]", "openverse: json: cannot unmarshal array into reply of type object", 0},
      {"not JSON", 'o', 200, "<html>busy</html>", "openverse: invalid character '<' at offset 0", 0},
      {"cut short", 'p', 200, R"({"hits":[{"id":1)", "pixabay: unexpected end of JSON input", 0},
      {"service's own refusal", 'p', 400, R"([ERROR 400] "key" is invalid or missing)",
       "pixabay: {h} answered 400 Bad Request", 0},
      {"unauthorised", 'u', 401, R"({"errors":["OAuth error: The access token is invalid"]})",
       "unsplash: {h} answered 401 Unauthorized", 0},
      {"other success codes are refused", 'o', 203, OpenverseReply({}),
       "openverse: {h} answered 203 Non-Authoritative Information", 0},
      {"a reply past 4 MiB", 'o', 200, R"({"results":[],"pad":")" + std::string(4 << 20, 'x') + R"("})",
       "openverse: the file is too large", 0},
      {"nesting without end", 'o', 200, std::string(100000, '['), "openverse: ", 0},
      {"null reply", 'o', 200, "null", "", 0},
      {"null list", 'u', 200, R"({"results":null})", "", 0},
      {"null entries and members", 'u', 200,
       R"({"results":[null,{"id":"n","width":null,"height":null,"likes":null,"urls":null,"links":null,)"
       R"("user":null,"alt_description":null,"description":null}]})",
       "", 2},
      {"members of other records ignored", 'p', 200, R"({"hits":[{"id":5,"extra":{"deep":[1,{"x":null}]}}]})", "",
       1},
      {"invalid UTF-8 replaced", 'o', 200, "{\"results\":[{\"id\":\"x\",\"title\":\"caf\xff\"}]}", "", 1},
  };
  for (const auto& c : cases) {
    Services s;
    // Keys start out empty, and just the service under test gets one. A case for Openverse sets
    // none, so the other two are skipped and the error text holds a single note.
    Keys keys;
    Fake* fake = &s.openverse;
    if (c.service == 'u') keys.unsplash = "uk", fake = &s.unsplash;
    if (c.service == 'p') keys.pixabay = "pk", fake = &s.pixabay;
    // The asked service answers the case; Openverse (asked last) finds nothing.
    if (c.service != 'o') s.openverse.AnswerJSON(OpenverseReply({}));
    // With Openverse finding nothing in the 'u' and 'p' cases, the number of photos and the error
    // both come from the service under test.
    fake->AnswerJSON(c.body, c.status);
    Finder f(keys, s.Bases());
    auto got = f.Search({}, "dog", "", 2);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->size(), c.photos) << c.name;
      // Each photo must also go back out as JSON. The row with the byte ff in its title is the one
      // that tests this hardest.
      for (const auto& p : *got) EXPECT_TRUE(base::Compact(ToJSON(p)).has_value()) << c.name;
      continue;
    }
    std::string want = c.error;
    Services::Replace(want, "{h}", fake->Host());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_THAT(got.error().Text(), ::testing::StartsWith(want)) << c.name;
    // An expected text that ends in a blank is just a prefix, as in the row of endless nesting,
    // where the decoder's wording is left open. The others must match in full.
    if (want.back() != ' ') {
      EXPECT_EQ(got.error().Text(), want) << c.name;
    }
  }
}

// A null alt_description falls back to the description. The null user and links still get their
// fixed suffixes, so the creator starts with a blank and the page is a bare query string.
TEST(PhotoSearch, NullMembersReadAsZero) {
  Services s;
  s.unsplash.AnswerJSON(
      R"({"results":[{"id":"n","width":null,"urls":null,"links":null,"user":null,"alt_description":null,)"
      R"("description":"only a description"}]})");
  s.openverse.AnswerJSON(OpenverseReply({}));
  Finder f({"uk", ""}, s.Bases());
  auto got = f.Search({}, "dog", "", 1);
  ASSERT_TRUE(got.has_value());
  // This has to stop the test when the list is empty, since the next line reads the first photo.
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (Photo{"unsplash:n", "only a description", " on Unsplash", "Unsplash License",
                              "?utm_source=lumarel_by_ondrel&utm_medium=referral", "", 0, 0, 0}));
}

}  // namespace
}  // namespace photos
