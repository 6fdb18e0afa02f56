// Brand changes from separate processes at once, and the developer tool's
// brand commands end to end against the loopback web-font service.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "fonts/testing/fake_service.h"
#include "lumarel/store.h"

namespace lumarel {
namespace {

// The tool is the built binary under LUMAREL_BINARY_DIR, so each command in these tests is a real
// process of its own and not a call in this one.
const std::string kDev = std::string(LUMAREL_BINARY_DIR) + "/tools/lumarel-dev/lumarel-dev";

// Each test gets a fresh project and kits folder under one temporary directory. Commands go
// through dev() as processes, and brand() reads the result straight from disk, so nothing held in
// memory can hide a lost write.
class BrandProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::IsRegular(kDev)) << kDev;
    auto s = Store::New({.root = tmp_.path() + "/projects"});
    ASSERT_TRUE(s) << s.error().Text();
    auto p = s->get()->Create("Shared", "feed", 0, 0);
    ASSERT_TRUE(p) << p.error().Text();
    folder_ = p->path;
  }

  // Uses only locals, kDev and kits_, so several test threads may call it at once. It returns a
  // value, which rules out ASSERT here: a process that could not be run records a failure and
  // gives a default result.
  base::RunResult dev(std::vector<std::string> words) {
    base::SpawnOptions opt;
    opt.argv = {kDev, "brand", "--kits", kits_};
    opt.argv.insert(opt.argv.end(), words.begin(), words.end());
    opt.pipe_stdout = true;
    opt.pipe_stderr = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(120)), opt);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r.value_or(base::RunResult{});
  }
  // A missing file is read as empty text and ends like broken JSON, as a default Json with no
  // failure recorded here; the caller's own checks have to notice it.
  base::Json brand() {
    auto doc = base::ParseJSON(base::ReadFile(folder_ + "/brand/brand.json").value_or(""));
    return doc ? *doc : base::Json();
  }

  base::TempDir tmp_{"brand-itest"};
  // Built from tmp_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string kits_ = tmp_.path() + "/kits";
  std::string folder_;
};

TEST_F(BrandProcessesTest, ConcurrentChangesNeverLoseOneAnother) {
  fonts::testing::FakeService svc({.variable = true});
  // Set before the threads start, so that both ensure-fonts runs find a font to install.
  ASSERT_EQ(dev({"set-font", folder_, "head", "Inter"}).exit.code, 0);
  constexpr int kColours = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  auto run = [&](std::vector<std::string> words) {
    // The words are copied because run's parameter is gone once run returns, while the thread
    // still uses it. What is captured by reference lives until the joins.
    threads.emplace_back([&, words] {
      auto r = dev(words);
      if (r.exit.code != 0) {
        ++failures;
        ADD_FAILURE() << base::Join(words, " ") << ": " << r.err;
      }
    });
  };
  run({"ensure-fonts", folder_, "--service", svc.Base()});
  // With i at 3, role-3 gets #a0a0a3. A single digit keeps the colour at six hex digits, so
  // kColours may not go above 10.
  for (int i = 0; i < kColours; ++i) run({"set-color", folder_, "role-" + std::to_string(i), "#a0a0a" + std::to_string(i)});
  run({"ensure-fonts", folder_, "--service", svc.Base()});
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  base::Json b = brand();
  for (int i = 0; i < kColours; ++i) EXPECT_EQ(b["colors"]["role-" + std::to_string(i)], "#a0a0a" + std::to_string(i));
  EXPECT_EQ(b["colors"]["accent"], "#3861f9") << "the starter colours stay";
  EXPECT_EQ(b["fonts"]["head"]["status"], "installed");
  EXPECT_EQ(b["fonts"]["text"]["source"], "app");
}

TEST_F(BrandProcessesTest, FontsInstallFromTheServiceIntoTheProject) {
  fonts::testing::FakeService svc;
  ASSERT_EQ(dev({"set-font", folder_, "text", "inter"}).exit.code, 0);
  auto r = dev({"ensure-fonts", folder_, "--service", svc.Base()});
  ASSERT_EQ(r.exit.code, 0) << r.err;
  // Numbers are not read as doubles, so the weights can be compared below as integer text.
  auto out = base::ParseOrderedJSON(r.out, {.numbers_as_double = false});
  ASSERT_TRUE(out) << r.out;
  EXPECT_EQ((*out)["changed"], true);
  EXPECT_EQ((*out)["fonts"]["text"]["weights"].dump(), "[400,500,600,700]");
  // fontTools reads every installed file as the weight it was named after.
  for (int w : {400, 500, 600, 700}) {
    base::SpawnOptions o;
    // The script prints flavour, family and weight with spaces between, so the 400 file must give
    // "woff2 Inter 400". A script that fails shows up as a mismatch with its error text beside it.
    o.argv = {"/usr/bin/python3", "-c",
              "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
              "print(f.flavor, f['name'].getBestFamilyName(), f['OS/2'].usWeightClass)",
              folder_ + "/brand/fonts/Inter/inter-" + std::to_string(w) + "-latin.woff2"};
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    auto py = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
    ASSERT_TRUE(py);
    EXPECT_EQ(base::TrimSpace(py->out), "woff2 Inter " + std::to_string(w)) << py->err;
  }
  auto again = dev({"ensure-fonts", folder_, "--service", svc.Base()});
  // Matched as plain text, so this also depends on the tool printing one space after the colon.
  EXPECT_NE(again.out.find("\"changed\": false"), std::string::npos) << again.out;
}

TEST_F(BrandProcessesTest, KitsSavedAtOnceStayWhole) {
  constexpr int kProcesses = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] {
      // Odd runs say @Kelvaro and even ones kelvaro. Both spellings must end as the one code
      // kelvaro, so all six processes compete for the same kit.
      auto r = dev({"save-kit", folder_, i % 2 ? "@Kelvaro" : "kelvaro", "Kelvaro " + std::to_string(i)});
      if (r.exit.code != 0) {
        ++failures;
        ADD_FAILURE() << r.err;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto list = dev({"kits"});
  auto kits = base::ParseJSON(list.out);
  ASSERT_TRUE(kits) << list.out;
  ASSERT_EQ(kits->size(), 1u);
  EXPECT_EQ((*kits)[0]["code"], "kelvaro");
  EXPECT_EQ(base::ListDir(kits_)->size(), 2u) << "the kit and the lock folder; no copy left over";
  auto none = dev({"apply-kit", folder_, "@nobody"});
  EXPECT_EQ(none.exit.code, 1);
  EXPECT_EQ(none.err, "there is no brand @nobody\n");
}

}  // namespace
}  // namespace lumarel
