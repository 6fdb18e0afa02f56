// The whole program's self-test on the virtual display: the window starts,
// the probe page renders in Debian's chromium, the line is written and the
// program quits with its browser ended and its record gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace app {
namespace {

TEST(SelfTest, TheProgramRendersItsProbeAndQuits) {
  base::TempDir tmp("selftest");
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
  EXPECT_THAT(base::ReadFile(tmp / "line.txt").value_or(""),
              ::testing::MatchesRegex("render ok: 1 frame\\(s\\), [1-9][0-9]* bytes\n"));
  auto left = base::ListDir(tmp / "cache/LumarelByOndrel");
  ASSERT_TRUE(left);
  for (const auto& e : *left) EXPECT_FALSE(base::HasPrefix(e.name, "preview-browser")) << e.name;
}

}  // namespace
}  // namespace app
