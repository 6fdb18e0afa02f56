// Fetching files and replies: caps, statuses, schemes and error texts.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url.h"
#include "photos/fakes_testing.h"
#include "photos/finder.h"

namespace photos {
namespace {

using namespace photos::testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// One handler serves all four cases by sending as many bytes as `n` in the query asks for. Each
// cap is tried at its last allowed size and one byte above: with kMaxThumb at 3 << 20, 3145728
// bytes pass and 3145729 fail. Thumb and File differ in the cap alone, so a swapped constant shows
// up here.
TEST(PhotoFetch, CapsEachKindOfBody) {
  Services s;
  s.images.Answer([](const Request& r, Response& w) {
    w.SetHeader("Content-Type", "image/jpeg");
    w.body.assign(std::stoul(r.query.at("n")), 'x');
  });
  Finder f({}, s.Bases());
  struct Case {
    bool thumb;
    size_t size;
    bool ok;
  };
  const Case cases[] = {
      {true, kMaxThumb, true},
      {true, kMaxThumb + 1, false},
      {false, kMaxPhoto, true},
      {false, kMaxPhoto + 1, false},
  };
  for (const auto& c : cases) {
    std::string url = s.images.Base() + "/f.jpg?n=" + std::to_string(c.size);
    auto got = c.thumb ? f.Thumb({}, url) : f.File({}, url);
    if (c.ok) {
      // ASSERT rather than EXPECT, since the next line dereferences the result. The text after <<
      // is evaluated on failure alone, so error() is not called on a success.
      ASSERT_TRUE(got.has_value()) << c.size << ": " << got.error().Text();
      EXPECT_EQ(got->size(), c.size);
    } else {
      ASSERT_FALSE(got.has_value()) << c.size;
      EXPECT_EQ(got.error().Text(), "the file is too large") << c.size;
    }
  }
}

// Success is 200 and not the whole 2xx range: a 206 would be part of a photo, a 204 none at all.
// The 302 here has no Location header, so there is nothing to follow and it is reported like any
// other status.
TEST(PhotoFetch, AnyStatusBut200Fails) {
  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {
      {201, "201 Created"},     {204, "204 No Content"},         {206, "206 Partial Content"},
      {302, "302 Found"},       {404, "404 Not Found"},          {410, "410 Gone"},
      {429, "429 Too Many Requests"}, {500, "500 Internal Server Error"},
  };
  Services s;
  s.images.Answer([](const Request& r, Response& w) {
    w.status = std::stoi(r.query.at("s"));
    // With a body present, the failure has to come from the status and not from an empty reply.
    w.body = "some body";
  });
  Finder f({}, s.Bases());
  for (const auto& c : cases) {
    auto got = f.Thumb({}, s.images.Base() + "/t.jpg?s=" + std::to_string(c.status));
    ASSERT_FALSE(got.has_value()) << c.status;
    EXPECT_EQ(got.error().Text(), s.images.Host() + " answered " + c.text);
  }
}

TEST(PhotoFetch, OnlyHttpAndHttpsAddresses) {
  struct Case {
    std::string url, error;
  };
  // The expected texts form two groups. An address with another scheme and "//" is refused by that
  // scheme, written in lower case even for "FILE". One that has no host, no "//" or a raw blank
  // counts as malformed, the empty string included.
  const Case cases[] = {
      {"file:///etc/passwd", R"(unsupported protocol scheme "file")"},
      {"FILE:///etc/passwd", R"(unsupported protocol scheme "file")"},
      {"ftp://127.0.0.1/x.jpg", R"(unsupported protocol scheme "ftp")"},
      {"gopher://127.0.0.1:70/x", R"(unsupported protocol scheme "gopher")"},
      {"data:image/png;base64,iVBORw0KGgo=", "malformed address"},
      {"/relative/x.jpg", "malformed address"},
      {"http://", "malformed address"},
      {"http://images.example/a b.jpg", "malformed address"},
      {"", "malformed address"},
  };
  Finder f({}, {});
  for (const auto& c : cases) {
    auto got = f.File({}, c.url);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().Text(), c.error) << c.url;
  }
}

// The images fake redirects each request to whatever `to` holds. An http target on another port
// must be followed to its body; targets with other schemes must end in an error.
TEST(PhotoFetch, RedirectsStayOnHttpAndHttps) {
  Services s;
  Fake other;
  other.Answer([](const Request&, Response& w) { w.body = "moved photo"; });
  s.images.Answer([&](const Request& r, Response& w) {
    w.status = 302;
    w.SetHeader("Location", r.query.at("to"));
  });
  Finder f({}, s.Bases());
  auto follow = [&](const std::string& to) {
    // Escaping keeps the whole target, its own "?token=" part included, as the single value that
    // the handler reads back from r.query.
    return f.File({}, s.images.Base() + "/p.jpg?to=" + base::QueryEscape(to));
  };
  auto moved = follow(other.Base() + "/p.jpg");
  ASSERT_TRUE(moved.has_value()) << moved.error().Text();
  EXPECT_EQ(*moved, "moved photo");

  for (const std::string scheme : {"file", "ftp", "gopher", "dict", "scp"}) {
    auto got = follow(scheme + "://127.0.0.1/etc/passwd?token=SECRET");
    ASSERT_FALSE(got.has_value()) << scheme;
    // The host named is the one that sent the redirect. Of the refused target the scheme alone may
    // show, and of the first address neither its path nor its query.
    EXPECT_THAT(got.error().Text(), StartsWith(s.images.Host() + ": ")) << scheme;
    EXPECT_THAT(got.error().Text(), HasSubstr("unsupported protocol scheme \"" + scheme + "\"")) << scheme;
    EXPECT_THAT(got.error().Text(), Not(HasSubstr("SECRET"))) << scheme;
    EXPECT_THAT(got.error().Text(), Not(HasSubstr("/p.jpg"))) << scheme;
  }
}

// Keys travel in the Pixabay query; a failure must name the host alone.
TEST(PhotoFetch, ErrorTextsNameTheHostOnly) {
  const std::string key = "SECRETKEY123";
  std::string closed_base, closed_host;
  {
    // The fake lives for this block only. Its address is kept after it has gone, which gives a
    // host and port where no fake answers.
    Fake gone;
    closed_base = gone.Base();
    closed_host = gone.Host();
  }
  Services s;
  // Search reports the services' notes when no photo was found at all. Openverse therefore answers
  // with an empty list, or its photos would hide the Pixabay failure. Unsplash has an empty key
  // and is left out.
  s.openverse.AnswerJSON(OpenverseReply({}));
  Settings bases = s.Bases();
  bases.pixabay_api = closed_base;
  Finder f({"", key}, bases);

  auto searched = f.Search({}, "dog", "", 1);
  ASSERT_FALSE(searched.has_value());
  EXPECT_THAT(searched.error().Text(), StartsWith("pixabay: " + closed_host + ": "));
  auto resolved = f.Resolve({}, "pixabay:195893");
  ASSERT_FALSE(resolved.has_value());
  // Resolve asks one service and starts with the host, while Search puts the source's name in
  // front of the same text.
  EXPECT_THAT(resolved.error().Text(), StartsWith(closed_host + ": "));
  for (const auto& text : {searched.error().Text(), resolved.error().Text()}) {
    EXPECT_THAT(text, Not(HasSubstr(key)));
    EXPECT_THAT(text, Not(HasSubstr("key=")));
    EXPECT_THAT(text, Not(HasSubstr("/api/")));
  }

  // A redirect whose target repeats the key in its query.
  s.pixabay.Answer([&](const Request&, Response& w) {
    w.status = 301;
    w.SetHeader("Location", "file:///tmp/x?key=" + key);
  });
  // This Finder uses the live Pixabay fake; Openverse still answers with nothing, so the
  // redirect's error reaches the caller.
  Finder g({"", key}, s.Bases());
  auto redirected = g.Search({}, "dog", "", 1);
  ASSERT_FALSE(redirected.has_value());
  EXPECT_THAT(redirected.error().Text(), StartsWith("pixabay: " + s.pixabay.Host() + ": "));
  EXPECT_THAT(redirected.error().Text(), Not(HasSubstr(key)));
}

TEST(PhotoFetch, TimeOutKeepsItsIdentity) {
  Gate gate;
  Services s;
  // Declared after the services, so destroyed before them: the gate opens while the fakes still
  // exist, and a handler held in gate.Wait() can finish before its fake is taken down.
  Gate::Opener release{gate};
  s.images.Answer([&](const Request&, Response& w) {
    gate.Wait();
    w.body = "late";
  });
  Settings st = s.Bases();
  st.http.timeout = std::chrono::milliseconds(200);
  Finder f({}, st);
  auto got = f.Thumb({}, s.images.Base() + "/slow.jpg?sig=SECRET");
  ASSERT_FALSE(got.has_value());
  // The host is put in front of the text, yet the error must still match ErrTimeout, so callers
  // can test the cause without reading the words.
  EXPECT_TRUE(base::Is(got.error(), base::http::ErrTimeout)) << got.error().Text();
  EXPECT_THAT(got.error().Text(), StartsWith(s.images.Host() + ": "));
  EXPECT_THAT(got.error().Text(), Not(HasSubstr("SECRET")));
}

// The caller's context ends a request under way, and says how it ended.
TEST(PhotoFetch, TheCallersContextEndsRequests) {
  struct Case {
    bool cancel;  // else a deadline
    const base::ErrorId* id;
    std::string reason;
  };
  const Case cases[] = {
      {true, &base::ErrCanceled, "context canceled"},
      {false, &base::ErrDeadlineExceeded, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    // Each case gets its own gate and fakes, so no held handler or request count carries over from
    // the one before.
    Gate gate;
    Services s;
    Gate::Opener release{gate};
    auto hang = [&](const Request&, Response& w) {
      gate.Wait();
      w.body = "{}";
    };
    s.images.Answer(hang);
    // Thumb goes to the images fake and Search to Openverse, the one service asked when there are
    // no keys; both have to hang.
    s.openverse.Answer(hang);
    Finder f({}, s.Bases());
    auto run = [&](Fake& fake, auto call) {
      // A deadline ends the call by itself, so this case needs no second thread.
      if (!c.cancel) return call(base::Context::WithTimeout(base::Context(), std::chrono::milliseconds(200)));
      auto [ctx, cancel] = base::Context::WithCancel(base::Context());
      // Counted before the call starts, so a request that arrives before the
      // thread runs is still seen.
      size_t before = fake.Requests().size();
      std::thread stop([&, before, cancel = cancel] {
        // Cancel once the request is being answered, not before.
        fake.WaitRequests(before + 1);
        cancel();
      });
      auto got = call(ctx);
      // Joined before returning because the thread uses `fake` by reference, and destroying a
      // joinable std::thread ends the program.
      stop.join();
      return got;
    };
    auto thumb = run(s.images, [&](const base::Context& ctx) { return f.Thumb(ctx, s.images.Base() + "/t.jpg"); });
    ASSERT_FALSE(thumb.has_value()) << c.reason;
    EXPECT_TRUE(base::Is(thumb.error(), *c.id)) << thumb.error().Text();
    EXPECT_EQ(thumb.error().Text(), s.images.Host() + ": " + c.reason);

    auto search = run(s.openverse, [&](const base::Context& ctx) {
      auto r = f.Search(ctx, "dog", "", 1);
      // The photo list is reduced to a string, but the error is passed on as it is, so its
      // identity can still be checked below.
      return r ? base::Result<std::string>("found") : base::Result<std::string>(base::Fail(r.error()));
    });
    ASSERT_FALSE(search.has_value()) << c.reason;
    EXPECT_TRUE(base::Is(search.error(), *c.id)) << search.error().Text();
    EXPECT_EQ(search.error().Text(), "openverse: " + s.openverse.Host() + ": " + c.reason);
  }
}

}  // namespace
}  // namespace photos
