// On the virtual display: project files through the page scheme in the
// real web view, and the whole program's self-test (the window starts, the
// probe page renders in Debian's chromium, the line is written and the
// program quits with its browser ended and its record gone).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/gtk_shell.h"
#include "app/pages.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store.h"

LUMAREL_EMBEDDED_DECLARE(app_fixture);

namespace app {
namespace {

TEST(ProjectFilesInTheWebView, PictureWholePartAndMissing) {
  base::TempDir tmp("files-view");
  App app(testkit::OptionsUnder(tmp.path()));
  testkit::TestOps ops;
  ops.Register(app);
  auto project = app.store()->Create("Poster", "feed", 0, 0);
  ASSERT_TRUE(project);
  base::SpawnOptions convert;
  // The size matters: the page reports the picture's dimensions, and they are compared with 48x32
  // below. The assets folder has to exist before this command runs, not before it is put together.
  convert.argv = {"convert", "-size", "48x32", "gradient:red-blue", std::string(project->path) + "/assets/photo.png"};
  ASSERT_TRUE(base::MkdirAll(project->path + "/assets"));
  ASSERT_TRUE(base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(1)), convert));
  const std::string png = *base::ReadFile(project->path + "/assets/photo.png");

  PageFiles pages(LUMAREL_EMBEDDED(app_fixture));
  WindowOptions w;
  w.start_path = "/?case=files&url=" + std::string("/files/") + project->id + "/assets/photo.png";
  auto shell = GtkShell::New(w, pages);
  ASSERT_TRUE(shell) << shell.error().Text();
  std::optional<base::Json> seen;
  WindowHooks hooks;
  // The wait sits inside startup, and Quit follows whether or not a report came. Run therefore
  // returns even when the page stays silent; seen is then empty and the check after Run fails.
  hooks.startup = [&](Shell& s) {
    app.startup(s);
    seen = ops.WaitReport("files", std::chrono::seconds(90));
    s.Quit();
  };
  hooks.shutdown = [&] { app.shutdown(); };
  hooks.call = [&](std::string op, base::Json args, std::function<void(std::string)> done) {
    app.Dispatch(std::move(op), std::move(args), std::move(done));
  };
  // The picture is not part of the page bundle, so its requests arrive here and are answered from
  // the project folder.
  hooks.fallback = [&](const base::http::Request& req, base::http::Response& resp) { app.ServeFiles(req, resp); };
  (*shell)->Run(std::move(hooks));
  ASSERT_TRUE(seen) << "the page did not report";
  base::Json head = base::Json::array();
  // The page reports the first bytes as numbers. The cast keeps a byte above 127 positive: the
  // 0x89 that starts a PNG has to read 137, not -119.
  for (int i = 0; i < 8; i++) head.push_back(static_cast<unsigned char>(png[size_t(i)]));
  EXPECT_EQ((*seen)["image"], "48x32");
  EXPECT_EQ((*seen)["status"], 200);
  EXPECT_EQ((*seen)["type"], "image/png");
  EXPECT_EQ((*seen)["nosniff"], "nosniff");
  EXPECT_EQ((*seen)["bytes"], png.size());
  EXPECT_EQ((*seen)["partStatus"], 206);
  // Both ends of a byte range are included, so 0-7 is eight bytes, the same eight as in head.
  EXPECT_EQ((*seen)["partRange"], "bytes 0-7/" + std::to_string(png.size()));
  EXPECT_EQ((*seen)["head"], head);
  EXPECT_EQ((*seen)["missing"], 404);
  EXPECT_EQ((*seen)["missingText"], "404 page not found\n");
}

TEST(SelfTest, TheProgramRendersItsProbeAndQuits) {
  base::TempDir tmp("selftest");
  // Starts from the full environment so that the program still finds the display, then moves home,
  // configuration and cache under the temporary folder, away from the person's own.
  auto env = base::Environ();
  env["HOME"] = tmp / "home";
  env["XDG_CONFIG_HOME"] = tmp / "config";
  env["XDG_CACHE_HOME"] = tmp / "cache";
  env["LUMAREL_SELFTEST"] = tmp / "line.txt";
  ASSERT_TRUE(base::MkdirAll(env["HOME"]));
  base::SpawnOptions o;
  o.argv = {LUMAREL_PROGRAM};
  o.env = env;
  o.pipe_stderr = true;
  auto run = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(3)), o);
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_TRUE(run->exit.Success()) << run->exit.Text() << "\n" << run->err;
  // The pattern has to match the whole line and refuses a count of zero bytes. A file that was
  // never written reads as an empty string and fails too.
  EXPECT_THAT(base::ReadFile(tmp / "line.txt").value_or(""),
              ::testing::MatchesRegex("render ok: 1 frame\\(s\\), [1-9][0-9]* bytes\n"));
  auto left = base::ListDir(tmp / "cache/LumarelByOndrel");
  // The cache folder must exist; without this check a program that never wrote there would pass
  // the loop below with nothing to look at.
  ASSERT_TRUE(left);
  for (const auto& e : *left) EXPECT_FALSE(base::HasPrefix(e.name, "preview-browser")) << e.name;
}

}  // namespace
}  // namespace app
