// The real npm installs a package from a small loopback registry, run by a
// Node.js release that the runtimes download from a loopback distribution.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "runtimes/internal.h"
#include "runtimes/testutil.h"

namespace runtimes {
namespace {

using testing::Collect;
using testing::Fresh;
using testing::Host;
using testing::Read;
using testing::TempDir;
using testing::Tool;
using testing::Write;

const NpmPackage kFixture{"@lumarel-test/adapter", "1.2.3", "adapter", "the test adapter", true};

// The machine's npm: its command-line module, found through `npm` on PATH.
std::string RealNpmCli() {
  auto npm = base::LookPath("npm");
  if (!npm) return "";
  char real[PATH_MAX];
  if (::realpath(npm->c_str(), real) == nullptr) return "";
  return base::CleanPath(base::JoinPath(base::Dir(real), "../lib/cli.js"));
}

class RealNpm : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = RealNpmCli();
    auto node = base::LookPath("node");
    ASSERT_TRUE(node && base::IsRegular(cli_)) << "node and npm must be installed";
    node_ = *node;
    // npm keeps its cache and reads its user settings here, not in $HOME.
    // Each test runs in its own process, before any thread starts.
    Write(tmp_ / "npmrc", "");
    ::setenv("npm_config_cache", (tmp_ / "npm-cache").c_str(), 1);
    ::setenv("npm_config_userconfig", (tmp_ / "npmrc").c_str(), 1);
    ::setenv("npm_config_update_notifier", "false", 1);

    // The registry: the package document and the tarball npm packs.
    const std::string stage = tmp_ / "pkg";
    for (const char* f : {"package.json", "index.js"}) {
      Write(stage + "/package/" + f, Read(std::string(LUMAREL_SOURCE_DIR) + "/testdata/runtimes/adapter/" + f));
    }
    Tool(stage, {"tar", "-czf", "adapter-1.2.3.tgz", "package"});
    const std::string tgz = Read(stage + "/adapter-1.2.3.tgz");
    const std::string tarball = "/@lumarel-test/adapter/-/adapter-1.2.3.tgz";
    registry_.Serve(tarball, tgz);
    registry_.Serve("/@lumarel-test/adapter", R"({"name":"@lumarel-test/adapter","dist-tags":{"latest":"1.2.3"},)"
                                             R"("versions":{"1.2.3":{"name":"@lumarel-test/adapter","version":"1.2.3",)"
                                             R"("bin":{"lumarel-test-adapter":"index.js"},"dist":{"tarball":")" +
                                                 registry_.Url(tarball) + R"("}}}})");

    // The distribution: a release whose node runs the machine's Node.js and
    // whose npm is the machine's npm.
    const std::string release =
        testing::NodeRelease(tmp_, "v22.12.0", node_, "require(" + base::QuoteJSON(cli_) + ")(process)\n");
    const std::string name = "node-v22.12.0-linux-x64.tar.gz";
    dist_.Serve("/index.json",
                R"([{"version":"v22.12.0","date":"2024-12-03","files":["linux-x64","osx-x64-tar"],"lts":"Jod","security":false}])");
    dist_.Serve("/v22.12.0/" + name, release);
    dist_.Serve("/v22.12.0/SHASUMS256.txt", base::Hex(base::Sha256(release)) + "  " + name + "\n");
  }

  Runtimes Make() {
    Runtimes rt = Fresh(tmp_ / "rt");
    rt.NodeDist = dist_.Url();
    rt.NpmRegistry = registry_.Url("/");
    rt.RunNpm = runNpm;
    return rt;
  }

  TempDir tmp_;
  Host registry_;
  Host dist_;
  std::string node_, cli_;
};

TEST_F(RealNpm, InstallsThePinnedVersionWithTheDownloadedNode) {
  Runtimes rt = Make();
  std::vector<std::string> lines;
  // The machine's Node.js is older than the adapters need: the download is used.
  auto got = rt.EnsureNpm(Context(), node_, kFixture, Collect(lines));
  ASSERT_TRUE(got) << got.error().Text();
  if (NodeMajor(Context(), node_) < kMinNodeMajor) {
    EXPECT_EQ(*got, rt.Node());
    EXPECT_EQ(lines, (std::vector<std::string>{"Finding the right Node.js", "Unpacking Node.js v22.12.0",
                                               "Installing the test adapter"}));
  }
  EXPECT_TRUE(rt.NpmInstalled(kFixture));
  const std::string installed = tmp_ / "rt/adapter/node_modules/@lumarel-test/adapter";
  EXPECT_EQ(Read(installed + "/index.js"), Read(std::string(LUMAREL_SOURCE_DIR) + "/testdata/runtimes/adapter/index.js"));
  EXPECT_TRUE(base::IsSymlink(tmp_ / "rt/adapter/node_modules/.bin/lumarel-test-adapter"));
  EXPECT_GE(registry_.Hits("/@lumarel-test/adapter/-/adapter-1.2.3.tgz"), 1);

  // Installed: npm does not run again.
  const int hits = registry_.AllHits();
  EXPECT_TRUE(rt.EnsureNpm(Context(), node_, kFixture, Collect(lines)));
  EXPECT_EQ(registry_.AllHits(), hits);
}

TEST_F(RealNpm, AVersionTheRegistryLacksFailsWithNpmsOwnWords) {
  Runtimes rt = Make();
  NpmPackage missing = kFixture;
  missing.Version = "9.9.9";
  auto got = rt.EnsureNpm(Context(), node_, missing, [](const std::string&) {});
  ASSERT_FALSE(got);
  const std::string text = got.error().Text();
  EXPECT_TRUE(base::HasPrefix(text, "installing the test adapter failed: exit status 1: ")) << text;
  EXPECT_NE(text.find("No matching version found for @lumarel-test/adapter@9.9.9"), std::string::npos) << text;
  EXPECT_FALSE(rt.NpmInstalled(missing));
}

}  // namespace
}  // namespace runtimes
