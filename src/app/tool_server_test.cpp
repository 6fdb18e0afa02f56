#include "app/tool_server.h"

#include <gtest/gtest.h>

#include "photos/fakes_testing.h"

namespace app {
namespace {

using photos::testing::Request;
using photos::testing::Response;

// Without keys of the person's own and signed out, the agent still gets
// stock photos: Openverse needs no key.
TEST(PhotoSourceFor, SignedOutSearchesAndDownloadsWithoutTheAccount) {
  photos::testing::Services s;
  const std::string files = s.images.Base();
  s.openverse.Answer([files](const Request& r, Response& w) {
    w.SetHeader("Content-Type", "application/json");
    const photos::testing::Json image = photos::testing::OpenverseImage("o1", 2000, 1500, files);
    w.body = r.path == "/v1/images/o1/" ? image.dump() : photos::testing::OpenverseReply({image});
  });
  s.images.Answer([](const Request&, Response& w) { w.body = "the photo"; });
  // No token store: every account call is signed out, before any request.
  auto account = cloud::New("https://account.invalid", nullptr, {});
  auto source = PhotoSourceFor(*account, {}, s.Bases());

  auto found = source->Search(base::Context(), "bicycle", "", 1);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, "openverse:o1");
  auto got = source->Download(base::Context(), "openverse:o1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->first, "the photo");
  EXPECT_EQ(got->second.id, "openverse:o1");
}

}  // namespace
}  // namespace app
