// Several processes changing one project at once, as the application and
// the developer tool (or two windows) do: the locks hold across processes,
// so no change is lost.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "lumarel/project_folder.h"
#include "lumarel/store.h"

namespace lumarel {
namespace {

// The path comes from a compile-time define, so the developer tool has to be built before these
// tests run; SetUp stops at once when it is absent.
const std::string kDev = std::string(LUMAREL_BINARY_DIR) + "/tools/lumarel-dev/lumarel-dev";

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::IsRegular(kDev)) << kDev;
    auto s = Store::New({.root = root_});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    auto p = store_->Create("Shared", "feed", 0, 0);
    ASSERT_TRUE(p) << p.error().Text();
    project_ = *p;
  }

  // Runs one lumarel-dev store command to its end.
  base::RunResult run(std::vector<std::string> words) {
    base::SpawnOptions opt;
    // Each child process opens its own store over the same root_, so they share only what is on
    // disk, never the mutexes inside one Store.
    opt.argv = {kDev, "store", "--root", root_};
    opt.argv.insert(opt.argv.end(), words.begin(), words.end());
    opt.pipe_stdout = true;
    opt.pipe_stderr = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(120)), opt);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    // A failed run was recorded by the expectation above. ASSERT_TRUE cannot be used in a function
    // that returns a value, so the caller gets an empty result instead.
    return r.value_or(base::RunResult{});
  }

  base::TempDir tmp_{"store-itest"};
  // Built from tmp_, so it must be declared after it. Members are destroyed in reverse order,
  // which ends store_ before the temporary folder goes.
  std::string root_ = tmp_.path() + "/projects";
  std::unique_ptr<Store> store_;
  Project project_;
};

TEST_F(ProcessesTest, ParallelCreateDesignsKeepEveryDesign) {
  constexpr int kProcesses = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] {
      auto r = run({"create-design", project_.id, "Design " + std::to_string(i), "feed", "0", "0", "1"});
      if (r.exit.code != 0) {
        ++failures;
        ADD_FAILURE() << r.err;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto project = store_->OpenProject(project_.id);
  ASSERT_TRUE(project);
  auto m = ReadManifest(project->Root());
  ASSERT_TRUE(m);
  // Eight added designs plus the starter that Create made give 9; an overwritten manifest change
  // would leave fewer.
  EXPECT_EQ(m->designs.size(), size_t{kProcesses + 1});
  auto designs = project->Designs();
  ASSERT_TRUE(designs);
  EXPECT_EQ(designs->size(), size_t{kProcesses + 1});
}

TEST_F(ProcessesTest, ParallelEditsKeepEveryLayer) {
  constexpr int kProcesses = 4, kEdits = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int p = 0; p < kProcesses; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kEdits; ++i) {
        // The ids run from p0-0 to p3-24 without a repeat, so every edit must add a layer of its
        // own.
        const std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
        auto r = run({"edit", project_.id, "d_01-untitled",
                      R"([{"op":"add","layer":{"id":")" + id + R"(","type":"image"}}])"});
        if (r.exit.code != 0) {
          ++failures;
          ADD_FAILURE() << r.err;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto doc = store_->Scene(project_.id, "d_01-untitled");
  ASSERT_TRUE(doc);
  // The starter layers and every added one.
  const size_t starters = 3;
  // 3 starter layers + 4 processes * 25 edits = 103 layers.
  EXPECT_EQ(doc->scene["layers"].size(), starters + kProcesses * kEdits);
}

}  // namespace
}  // namespace lumarel
