// The loopback transport against its real peer: Debian chromium, driven
// by puppeteer-core from the npm workspace.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "app/testing/loopback.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"

LUMAREL_EMBEDDED_DECLARE(app_fixture);

namespace app::testkit {
namespace {

// The node script gets the bridge's address and token as arguments and prints a single JSON
// object, which is parsed here and checked field by field once the app and the bridge are gone.
TEST(LoopbackInChromium, CallsEventsAndPagesGoThroughTheRealBackEnd) {
  base::TempDir tmp("loopback-chromium");
  const std::string tmpl = tmp.path();
  AppOptions o = OptionsUnder(tmpl);
  PageFiles pages(LUMAREL_EMBEDDED(app_fixture));
  base::Json result;
  {
    App app(o);
    TestOps ops;
    ops.Register(app);
    // Declared after app because it keeps a reference to it: on leaving the block, or on a failed
    // ASSERT, the bridge is destroyed first.
    LoopbackBridge bridge(app, pages);
    // Has to come before Base() below, since the port is 0 until Start has bound one.
    ASSERT_TRUE(bridge.Start());
    app.startup(bridge.Shell());
    base::SpawnOptions node;
    node.argv = {"node", std::string(LUMAREL_SOURCE_DIR) + "/testdata/app/loopback_check.mjs", bridge.Base(),
                 bridge.Token()};
    node.pipe_stdout = true;
    node.pipe_stderr = true;
    auto run = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(2)), node);
    ASSERT_TRUE(run) << run.error().Text();
    ASSERT_TRUE(run->exit.Success()) << run->exit.Text() << "\n" << run->err;
    auto parsed = base::ParseJSON(run->out);
    ASSERT_TRUE(parsed) << run->out;
    result = *parsed;
    bridge.Stop();
    EXPECT_TRUE(app.shutdown());
  }
  EXPECT_EQ(result["desktop"], true);
  // The raw string leaves the escapes to the JSON parser: a closing script tag, the line separator
  // U+2028 and U+1F600 as a surrogate pair must all survive the trip through page and back end.
  EXPECT_EQ(result["echo"], base::Json::parse(R"({"ok":true,"value":{"text":"</script>\u2028\ud83d\ude00"}})"));
  EXPECT_EQ(result["fail"], base::Json::parse(R"({"ok":false,"error":"That didn't work."})"));
  EXPECT_EQ(result["web"]["ok"], true);
  EXPECT_EQ(result["file"]["error"], "open \"file:///etc/passwd\": only http and https addresses can be opened");
  EXPECT_EQ(result["events"], base::Json::parse(R"({"count":500,"inOrder":true,"intact":true})"));
  EXPECT_EQ(result["home"]["status"], 200);
  EXPECT_NE(result["home"]["body"].get<std::string>().find("fixture home"), std::string::npos);
}

}  // namespace
}  // namespace app::testkit
