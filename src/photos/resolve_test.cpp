// Resolve and Download against loopback fakes of the three services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "photos/fakes_testing.h"
#include "photos/finder.h"

namespace photos {
namespace {

using namespace photos::testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The first record of a fixture's search reply, as a lookup answers it.
std::string FirstRecord(const std::string& search_reply, const char* list) {
  // Parsing and dumping again gives the record as a document of its own, the form in which
  // Unsplash and Openverse answer a lookup. Pixabay's lookup wants it wrapped in "hits" once more.
  return Json::parse(search_reply)[list][0].dump();
}

// The ids fall into two groups. Those without a colon, with nothing behind it or with one of "/?#"
// behind it are no ids at all; the rest are well formed but name an unknown source. The source is
// compared exactly, so "Unsplash" with a capital is unknown. Download has to pass on Resolve's
// text unchanged.
TEST(PhotoResolve, RefusesIdsThatAreNotOurs) {
  struct Case {
    std::string id, error;
  };
  const Case cases[] = {
      {"", "not a photo id from find_photo"},
      {"unsplash", "not a photo id from find_photo"},
      {"unsplash:", "not a photo id from find_photo"},
      {"unsplash:a/b", "not a photo id from find_photo"},
      {"openverse:../../v1/x", "not a photo id from find_photo"},
      {"openverse:a?b", "not a photo id from find_photo"},
      {"pixabay:1#2", "not a photo id from find_photo"},
      {"flickr:", "not a photo id from find_photo"},
      {"flickr:1", R"(unknown photo source "flickr")"},
      {":1", R"(unknown photo source "")"},
      {"Unsplash:abc", R"(unknown photo source "Unsplash")"},
  };
  Services s;
  Finder f({"uk", "pk"}, s.Bases());
  for (const auto& c : cases) {
    auto got = f.Resolve({}, c.id);
    ASSERT_FALSE(got.has_value()) << c.id;
    EXPECT_EQ(got.error().Text(), c.error) << c.id;
    auto down = f.Download({}, c.id);
    ASSERT_FALSE(down.has_value()) << c.id;
    EXPECT_EQ(down.error().Text(), c.error) << c.id;
  }
  // Keys for both services are set, so a request could have been made; the ids are refused before
  // one is.
  EXPECT_THAT(s.unsplash.Requests(), IsEmpty());
  EXPECT_THAT(s.pixabay.Requests(), IsEmpty());
  EXPECT_THAT(s.openverse.Requests(), IsEmpty());
}

TEST(PhotoResolve, EachSourceGivesItsFullSizeFile) {
  Services s;
  const std::string img = s.images.Base();
  s.unsplash.Answer([&](const Request& r, Response& w) {
    std::string reply = s.Fixture("unsplash_search.json", s.unsplash);
    auto results = Json::parse(reply)["results"];
    for (const auto& p : results) {
      if (r.path == "/photos/" + p["id"].get<std::string>()) w.body = p.dump();
    }
    // A path that matched no record leaves the body empty. Resolve starts notices in the
    // background, and this gives them a harmless answer while the lookups go on.
    if (w.body.empty()) w.status = 204;  // the download notice
  });
  s.pixabay.AnswerJSON(PixabayReply({Json::parse(FirstRecord(s.Fixture("pixabay_search.json", s.pixabay), "hits"))}));
  s.openverse.AnswerJSON(FirstRecord(s.Fixture("openverse_search.json", s.openverse), "results"));
  Finder f({"uk", "pk"}, s.Bases());

  struct Case {
    std::string id, url, title;
    int64_t width, height;
  };
  // Unsplash's size parameters have to join an existing query with "&" and start a new one with
  // "?". Pixabay's expected size is that of the 1280 px rendition behind the address, hence 1280
  // by 720.
  const Case cases[] = {
      // Unsplash's raw address has a query of its own, or none.
      {"unsplash:Dwu85P9SOIk", img + "/photo-1468820965834?ixid=MnwxMjA3fDB8MHx&ixlib=rb-4.0.3&w=2400&q=85&fm=jpg",
       "man in red jacket sitting on rock near lake", 5616, 3744},
      {"unsplash:k8_NHmW4lY8", img + "/photo-1551524559?w=2400&q=85&fm=jpg", "Red bicycle against a white wall", 3000,
       4500},
      {"pixabay:195893", img + "/get/ed6a99fd0a76647_1280.jpg", "blossom, bloom, flower", 1280, 720},
      {"openverse:4bc43a04-ef46-4544-a0c1-63c63f56e276", img + "/img-thumbs/960w/tree-bark_2P6V4S3H6U.jpg",
       "Tree Bark Photo", 6016, 4016},
  };
  for (const auto& c : cases) {
    auto got = f.Resolve({}, c.id);
    ASSERT_TRUE(got.has_value()) << c.id << ": " << got.error().Text();
    EXPECT_EQ(got->url, c.url) << c.id;
    EXPECT_EQ(got->photo.id, c.id);
    EXPECT_EQ(got->photo.title, c.title) << c.id;
    EXPECT_EQ(got->photo.width, c.width) << c.id;
    EXPECT_EQ(got->photo.height, c.height) << c.id;
  }

  auto u = s.unsplash.Requests();
  // No exact count here: notices reach the same fake at times of their own. The first entry is
  // still certain, because a notice starts only after its lookup was answered. The other two
  // services have no notices and must show exactly one request.
  ASSERT_GE(u.size(), 1u);
  EXPECT_EQ(u[0].path, "/photos/Dwu85P9SOIk");
  EXPECT_EQ(u[0].Header("Authorization"), "Client-ID uk");
  EXPECT_EQ(u[0].Header("Accept-Version"), "v1");
  auto p = s.pixabay.Requests();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].path, "/api/");
  EXPECT_EQ(p[0].raw_query, "key=pk&id=195893");
  auto o = s.openverse.Requests();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].path, "/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/");
}

// Ids and keys may hold characters that mean something in an address. They must arrive as plain
// data and neither add a path segment nor a query parameter. The fakes answer with fixed records
// whatever is asked, so each lookup succeeds and the recorded requests are what counts.
TEST(PhotoResolve, TheIdStaysOnePathSegmentOrOneQueryValue) {
  Services s;
  s.openverse.AnswerJSON(OpenverseImage("x", 10, 10, s.images.Base()).dump());
  s.pixabay.AnswerJSON(PixabayReply({PixabayHit(1, 10, 10, 0, s.images.Base())}));
  s.unsplash.AnswerJSON(UnsplashPhoto("x", 10, 10, 0, s.images.Base()).dump());
  Finder f({"uk", "p k&"}, s.Bases());

  ASSERT_TRUE(f.Resolve({}, "openverse:a b%é;..").has_value());
  ASSERT_TRUE(f.Resolve({}, "unsplash:%2e%2e").has_value());
  ASSERT_TRUE(f.Resolve({}, "pixabay:12&key=other&id=13").has_value());
  // The servers' own decoding gives back exactly what the ids held.
  EXPECT_EQ(s.openverse.Requests().at(0).path, "/v1/images/a b%é;../");
  // The percent sign itself has to be escaped on the way out. Sent as it stands, "%2e%2e" would be
  // decoded to "..", which means the parent folder.
  EXPECT_EQ(s.unsplash.Requests().at(0).path, "/photos/%2e%2e");
  auto p = s.pixabay.Requests().at(0);
  // A blank becomes "+", "&" becomes "%26" and "=" becomes "%3D". The "&key=other&id=13" inside
  // the id thus stays part of one value, and the real key is the only `key` the server sees.
  EXPECT_EQ(p.raw_query, "key=p+k%26&id=12%26key%3Dother%26id%3D13");
  EXPECT_EQ(p.query.at("key"), "p k&");
  EXPECT_EQ(p.query.at("id"), "12&key=other&id=13");
}

// Download is called although the lookup fails, which shows that the lookup's error comes through
// unchanged and that no file is requested after it. A null "hits" has to read like an empty list,
// while a value of the wrong type is an error that names the member: the number 7 in "url" is
// reported as image.url.
TEST(PhotoResolve, LookupFailures) {
  struct Case {
    std::string name, id;
    char service;
    int status;
    std::string body, error;  // "{h}" is the fake's host
  };
  const std::vector<Case> cases = {
      {"pixabay has no such hit", "pixabay:123", 'p', 200, PixabayReply({}), "that photo is gone; pick another"},
      {"pixabay hits null", "pixabay:123", 'p', 200, R"({"total":0,"hits":null})", "that photo is gone; pick another"},
      {"unsplash 404", "unsplash:gone", 'u', 404, R"({"errors":["Couldn't find Photo"]})",
       "{h} answered 404 Not Found"},
      {"openverse wrong type", "openverse:x", 'o', 200, R"({"id":"x","url":7})",
       "json: cannot unmarshal number into image.url of type string"},
      {"openverse list", "openverse:x", 'o', 200, "[]", "json: cannot unmarshal array into image of type object"},
  };
  for (const auto& c : cases) {
    Services s;
    // 'u' and 'p' pick their fakes; any other letter means Openverse.
    Fake& fake = c.service == 'u' ? s.unsplash : c.service == 'p' ? s.pixabay : s.openverse;
    fake.AnswerJSON(c.body, c.status);
    Finder f({"uk", "pk"}, s.Bases());
    auto got = f.Download({}, c.id);
    ASSERT_FALSE(got.has_value()) << c.name;
    std::string want = c.error;
    // The fake's host is known only now that this case's services exist, so the table holds a
    // placeholder for it.
    Services::Replace(want, "{h}", fake.Host());
    EXPECT_EQ(got.error().Text(), want) << c.name;
    // A failed lookup fetches no file.
    EXPECT_THAT(s.images.Requests(), IsEmpty()) << c.name;
  }
}

// Resolving one Unsplash photo must cause two requests, first the lookup and then the notice to
// the record's download_location, with its query kept and the same two headers.
TEST(PhotoResolve, UnsplashHearsOfTheDownloadWithTheKey) {
  Services s;
  s.unsplash.Answer([&](const Request& r, Response& w) {
    if (r.path == "/photos/Dwu85P9SOIk") {
      w.body = FirstRecord(s.Fixture("unsplash_search.json", s.unsplash), "results");
    } else {
      w.body = R"({"url":"https://images.unsplash.com/photo-1468820965834"})";
    }
  });
  {
    Finder f({"uk", ""}, s.Bases());
    ASSERT_TRUE(f.Resolve({}, "unsplash:Dwu85P9SOIk").has_value());
    // Waits inside the block because leaving it cancels the notices: without this line the second
    // request might be stopped before it was sent, and at(1) below would throw.
    ASSERT_TRUE(s.unsplash.WaitRequests(2));
  }
  auto notice = s.unsplash.Requests().at(1);
  EXPECT_EQ(notice.path, "/photos/Dwu85P9SOIk/download");
  EXPECT_EQ(notice.raw_query, "ixid=MnwxMjA3fDB8MXxzZWFyY2h8MXx8");
  EXPECT_EQ(notice.Header("Authorization"), "Client-ID uk");
  EXPECT_EQ(notice.Header("Accept-Version"), "v1");
}

// Each pattern differs from the API's origin in one way: another host, a user name before the
// right host, the right host posing as a user name, https in place of the fake's http, or a scheme
// without a host. None may get the request that carries the key.
TEST(PhotoResolve, TheKeyNeverLeavesTheUnsplashHost) {
  // download_location as a reply may write it; "{u}" is the API's host.
  const std::vector<std::string> foreign = {
      "{e}/photos/p/download",
      "http://user@{u}/photos/p/download",
      "http://{u}@{e-host}/photos/p/download",
      "https://{u}/photos/p/download",
      "file:///etc/passwd",
  };
  for (const auto& pattern : foreign) {
    Services s;
    Fake elsewhere;
    elsewhere.AnswerJSON("{}");
    std::string location = pattern;
    Services::Replace(location, "{e-host}", elsewhere.Host());
    Services::Replace(location, "{e}", elsewhere.Base());
    Services::Replace(location, "{u}", s.unsplash.Host());
    Json photo = UnsplashPhoto("p", 10, 10, 0, s.images.Base());
    photo["links"]["download_location"] = location;
    s.unsplash.AnswerJSON(photo.dump());
    {
      Finder f({"uk", ""}, s.Bases());
      // The lookup itself still succeeds; a foreign download_location costs the notice and nothing
      // else.
      ASSERT_TRUE(f.Resolve({}, "unsplash:p").has_value()) << location;
    }  // the Finder waits for every notice it started
    EXPECT_THAT(elsewhere.Requests(), IsEmpty()) << location;
    // The one request is the lookup. The count is final because the Finder is already gone and can
    // send no more.
    EXPECT_EQ(s.unsplash.Requests().size(), 1u) << location;
  }
}

// The location is on the API's own host and passes the origin check, so the notice is sent with
// the key. The answer then redirects to another host, where the request must arrive without the
// Authorization header.
TEST(PhotoResolve, RedirectedNoticeDropsTheKey) {
  Services s;
  Fake elsewhere;
  elsewhere.AnswerJSON("{}");
  s.unsplash.Answer([&](const Request& r, Response& w) {
    if (r.path == "/photos/p") {
      Json photo = UnsplashPhoto("p", 10, 10, 0, s.images.Base());
      photo["links"]["download_location"] = s.unsplash.Base() + "/photos/p/download";
      w.body = photo.dump();
    } else {
      w.status = 302;
      w.SetHeader("Location", elsewhere.Base() + "/counted");
    }
  });
  Finder f({"uk", ""}, s.Bases());
  ASSERT_TRUE(f.Resolve({}, "unsplash:p").has_value());
  // The notice runs in the background, so its arrival has to be awaited before the requests are
  // read. The Finder is still alive here and does not cut it short.
  ASSERT_TRUE(elsewhere.WaitRequests(1));
  EXPECT_EQ(elsewhere.Requests().at(0).Header("Authorization"), "");
}

TEST(PhotoResolve, DestroyingTheFinderStopsItsNotices) {
  Gate gate;
  Services s;
  // The gate opens at the end of the test, after the inner block. It therefore cannot be what lets
  // the Finder's destructor return.
  Gate::Opener release{gate};
  s.unsplash.Answer([&](const Request& r, Response& w) {
    if (r.path == "/photos/p") {
      Json photo = UnsplashPhoto("p", 10, 10, 0, s.images.Base());
      photo["links"]["download_location"] = s.unsplash.Base() + "/photos/p/download";
      w.body = photo.dump();
      return;
    }
    gate.Wait();  // a notice that would take its full time limit
  });
  Settings st = s.Bases();
  // Ten minutes is far more than the test should take: if the destructor waited without
  // cancelling, the test would visibly hang.
  st.http.timeout = std::chrono::minutes(10);
  {
    Finder f({"uk", ""}, st);
    ASSERT_TRUE(f.Resolve({}, "unsplash:p").has_value());
    // Makes sure the notice is really under way, held at the gate, when the Finder is destroyed.
    // Otherwise the destructor might have nothing to stop.
    ASSERT_TRUE(s.unsplash.WaitRequests(2));
  }  // returns once the notice has stopped, long before its limit
}

TEST(PhotoDownload, FetchesTheResolvedFile) {
  Services s;
  // The first four bytes are not valid UTF-8, so the comparison below also shows that the body is
  // passed on byte for byte and not treated as text.
  const std::string jpeg = "\xff\xd8\xff\xe0 not really a photo";
  s.images.Answer([&](const Request&, Response& w) {
    w.SetHeader("Content-Type", "image/jpeg");
    w.body = jpeg;
  });
  s.openverse.AnswerJSON(OpenverseImage("o1", 3000, 2000, s.images.Base()).dump());
  // No keys are needed, since Openverse is asked without one.
  Finder f({}, s.Bases());
  auto got = f.Download({}, "openverse:o1");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->bytes, jpeg);
  EXPECT_EQ(got->photo.id, "openverse:o1");
  EXPECT_EQ(got->photo.width, 3000);
  auto r = s.images.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].path, "/o1.jpg");
  // Files are fetched without the services' headers.
  EXPECT_EQ(r[0].Header("Authorization"), "");
  EXPECT_EQ(r[0].Header("User-Agent"), "LumarelByOndrel/1 (+https://lumarel.example/)");
}

// A null member decodes as its zero value, so Resolve reports no error in either case. What it
// hands on is no usable address, and the failure comes from File. Openverse loses the address
// itself, Unsplash the whole object that holds it; both must end in the same text.
TEST(PhotoDownload, ReplyWithoutAFileAddressFailsCleanly) {
  Services s;
  Json image = OpenverseImage("o1", 3000, 2000, s.images.Base());
  image["url"] = nullptr;
  s.openverse.AnswerJSON(image.dump());
  Json photo = UnsplashPhoto("u1", 3000, 2000, 0, s.images.Base());
  photo["urls"] = nullptr;
  s.unsplash.AnswerJSON(photo.dump());
  Finder f({"uk", ""}, s.Bases());
  for (const char* id : {"openverse:o1", "unsplash:u1"}) {
    auto got = f.Download({}, id);
    ASSERT_FALSE(got.has_value()) << id;
    EXPECT_EQ(got.error().Text(), "malformed address") << id;
  }
}

}  // namespace
}  // namespace photos
