// File requests with a recipe against real peers: curl as the HTTP client
// over the loopback server, ImageMagick reading what it got.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "fx/cache.h"
#include "fx/testing.h"

namespace fx {
namespace {

class ServeOverHTTP : public testing::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    Write("p/lumarel.json", "{}");
    Write("p/photo.png", testing::PNG(testing::Pattern(300, 200)));
    auto c = NewCache(Path("cache"));
    ASSERT_TRUE(c);
    cache_ = *c;
    auto port = server_.Start([this](const base::http::Request& req, base::http::Response& resp) {
      if (!Serve(cache_.get(), req, resp, Path("p/photo.png"))) resp.body = "plain";
    });
    ASSERT_TRUE(port);
    base_ = "http://127.0.0.1:" + std::to_string(*port) + "/files/photo.png?";
  }
  void TearDown() override {
    server_.Shutdown();
    FolderTest::TearDown();
  }

  // curl's exit, the status and type it saw (-w), and the body it saved.
  struct Got {
    std::string status, body;
  };
  Got Curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "-g", "-o", Path("body"), "-w", "%{http_code} %{content_type}"};
    argv.insert(argv.end(), args.begin(), args.end());
    base::SpawnOptions opt;
    opt.argv = argv;
    opt.pipe_stdout = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), opt);
    EXPECT_TRUE(r && r->exit.Success()) << (r ? r->err : r.error().Text());
    auto body = base::ReadFile(Path("body"));
    return {r ? r->out : "", body ? *body : ""};
  }

  std::string Identify(const std::string& file) {
    base::SpawnOptions opt;
    opt.argv = {"/usr/bin/identify", "-format", "%m %w %h", file};
    opt.pipe_stdout = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), opt);
    return r && r->exit.Success() ? r->out : "identify failed";
  }

  std::shared_ptr<Cache> cache_;
  base::http::Server server_;
  std::string base_;
};

TEST_F(ServeOverHTTP, CurlGetsTreatedPhotosAndRefusals) {
  // The recipe percent-encoded as a page would send it, "+" for a space.
  const std::string fx = "fx=%5B%7B%22type%22%3A+%22blur%22%2C%22radius%22%3A6%7D%5D";
  Got preview = Curl({base_ + fx + "&fxw=150"});
  EXPECT_EQ(preview.status, "200 image/png");
  EXPECT_EQ(Identify(Path("body")), "PNG 150 100");

  Got full = Curl({base_ + fx});
  EXPECT_EQ(Identify(Path("body")), "PNG 300 200");
  const std::string whole = full.body;

  Got part = Curl({"-r", "10-109", base_ + fx});
  EXPECT_EQ(part.status, "206 image/png");
  EXPECT_EQ(part.body, whole.substr(10, 100));

  // A second request that carries the first one's date is told nothing
  // changed.
  Got headers = Curl({"-I", base_ + fx});
  std::string last_modified;
  for (const std::string& line : base::Split(headers.body, "\r\n"))
    if (base::ToLowerASCII(line).starts_with("last-modified: ")) last_modified = line.substr(15);
  ASSERT_FALSE(last_modified.empty()) << headers.body;
  EXPECT_NE(headers.body.find("Content-Length: " + std::to_string(whole.size())), std::string::npos) << headers.body;
  Got same = Curl({"-H", "If-Modified-Since: " + last_modified, base_ + fx});
  EXPECT_EQ(same.status.substr(0, 3), "304");

  Got refused = Curl({base_ + "fx=%5B%5D"});
  EXPECT_EQ(refused.status, "422 text/plain; charset=utf-8");
  EXPECT_EQ(refused.body, "fx: the recipe is empty\n");

  Got plain = Curl({base_ + "fxw=150"});
  EXPECT_EQ(plain.body, "plain");
}

}  // namespace
}  // namespace fx
