/*
 * Checks opening a project through the store and revealing a file in the desktop's file manager.
 * The open tests change the project folder or the store's options, call Open, then compare the
 * returned value, the files on disk and the recorded opening times. The reveal tests check the
 * argument lists first, then run RevealPath against shell scripts that stand in for the real tools
 * and log their arguments. Those logs can appear after RevealPath has returned, so the tests poll
 * for them.
 */
#include "lumarel/reveal.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::readManifest;
using testing::StoreTest;

class OpenTest : public StoreTest {};

TEST_F(OpenTest, ReconcilesAndRecordsTheOpening) {
  auto p = create("P");
  ASSERT_TRUE(store_->CreateDesign(p.id, "Second", "feed", 0, 0, 1));
  ASSERT_TRUE(base::RemoveAll(p.path + "/designs/d_02-second"));  // the agent deleted it
  ASSERT_TRUE(base::RemoveAll(p.path + "/.lumarel"));
  // The clock counts nanoseconds, so this is one minute: the first opening is recorded at 03:05:05
  // and the one after the next step at 03:06:05.
  now_ += 60'000'000'000;
  auto o = store_->Open(p.id);
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->project.designs, 2);  // as found, before the reconciliation
  // The summary is taken from the manifest before MarkOpened runs, so this opening's time is
  // checked through OpenedTimes below.
  EXPECT_EQ(o->project.opened_at, "");
  ASSERT_EQ(o->designs.size(), 1u);
  EXPECT_EQ(o->designs[0].id, "d_01-untitled");
  EXPECT_EQ(readManifest(p.path)->designs.size(), 1u);
  EXPECT_TRUE(base::Exists(p.path + "/.lumarel/brief/kit.md"));
  EXPECT_EQ(store_->OpenedTimes().at(p.id), "2026-01-02T03:05:05Z");
  auto text = base::Pretty(ToJson(*o));
  ASSERT_TRUE(text);
  // An empty asset list prints as [] and is not left out; matching up to the unindented brace also
  // fixes assets as the last key.
  EXPECT_NE(text->find("\"assets\": []\n}\n"), std::string::npos);
  EXPECT_EQ(text->find("thumbnail"), std::string::npos);

  now_ += 60'000'000'000;
  ASSERT_TRUE(store_->Open(p.id));
  EXPECT_EQ(store_->OpenedTimes().at(p.id), "2026-01-02T03:06:05Z");
}

TEST_F(OpenTest, AssetsComeFromTheLister) {
  auto p = create("P");
  std::string seen;
  auto opt = options();
  opt.assets = [&](const ProjectFolder& project) -> base::Result<std::vector<Asset>> {
    seen = project.Path();
    return std::vector<Asset>{Asset{.name = "a.png"}};
  };
  // The lister is part of the options, so each new one needs another open; the project created
  // earlier is still found by its id.
  open(opt);
  auto o = store_->Open(p.id);
  ASSERT_TRUE(o);
  EXPECT_EQ(seen, p.path);
  EXPECT_EQ(o->assets.size(), 1u);
  opt.assets = [](const ProjectFolder&) -> base::Result<std::vector<Asset>> { return base::Fail(base::Error("disk")); };
  open(opt);
  EXPECT_FALSE(store_->Open(p.id));
}

TEST_F(OpenTest, FailuresEndTheOpen) {
  EXPECT_EQ(store_->Open("nope").error().Text(), "project nope: not found");
  auto p = create("P");
  auto opt = options();
  opt.agent.brief_writers = {[](const ProjectFolder&, const Brief&) -> base::Result<void> {
    return base::Fail(base::Error("writer failed"));
  }};
  open(opt);
  auto o = store_->Open(p.id);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Text(), "writer failed");
  // Open records the time as its last step, so a failed brief writer leaves no trace of an
  // opening.
  EXPECT_TRUE(store_->OpenedTimes().empty());
}

TEST(RevealTest, CommandsAreArgumentVectors) {
  auto c = RevealCommandsFor("/home/u/My Posters/it's [1].png");
  ASSERT_EQ(c.show_items.size(), 13u);
  EXPECT_EQ(c.show_items[0], "gdbus");
  EXPECT_EQ(c.show_items[10], "org.freedesktop.FileManager1.ShowItems");
  // The URI sits inside a single-quoted string of a list argument, so the apostrophe in the name
  // must become %27 or it would end that string early.
  EXPECT_EQ(c.show_items[11], "['file:///home/u/My%20Posters/it%27s%20%5B1%5D.png']");
  EXPECT_EQ(c.open_parent, (std::vector<std::string>{"xdg-open", "file:///home/u/My%20Posters"}));
  EXPECT_EQ(base::FileURI("/a,b/\xc3\xa9~_.-"), "file:///a%2Cb/%C3%A9~_.-");
}

// Fake gdbus and xdg-open on PATH record how they were called.
class RevealRunTest : public ::testing::Test {
 protected:
  // PATH is reduced to the temporary folder, so a real gdbus or xdg-open on the machine cannot be
  // started by mistake.
  void SetUp() override {
    dir_ = tmp_.path();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  base::TempDir tmp_{"reveal"};
  void fake(const std::string& name, int code) {
    // The log is written under a temporary name and then renamed, so waitFor cannot read a
    // half-written one. mv needs its full path because PATH no longer leads to it.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir_ + "/" + name +
                         ".tmp.log\n/bin/mv " + dir_ + "/" + name + ".tmp.log " + dir_ + "/" + name + ".log\nexit " +
                         std::to_string(code) + "\n";
    ASSERT_TRUE(base::WriteFile(dir_ + "/" + name, script, 0755));
  }
  std::string waitFor(const std::string& name) {
    // Bounded for a loaded machine, where starting a process can take seconds.
    for (int i = 0; i < 6000; ++i) {
      if (auto t = base::ReadFile(dir_ + "/" + name + ".log")) return *t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached after 6000 sleeps of 10 ms, at least a minute.
    return "<never ran>";
  }
  std::string dir_, saved_path_;
};

TEST_F(RevealRunTest, FallsBackToTheParentFolder) {
  fake("gdbus", 1);
  fake("xdg-open", 0);
  ASSERT_TRUE(RevealPath("/x/y z.png"));
  EXPECT_NE(waitFor("gdbus").find("['file:///x/y%20z.png']\n"), std::string::npos);
  EXPECT_EQ(waitFor("xdg-open"), "file:///x\n");
}

TEST_F(RevealRunTest, FileManagerAnswers) {
  fake("gdbus", 0);
  fake("xdg-open", 0);
  ASSERT_TRUE(RevealPath("/missing/file.png"));
  EXPECT_NE(waitFor("gdbus"), "<never ran>");
  // A log that must not appear cannot be waited for, so a wrongly started xdg-open gets a short
  // time to write one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(base::Exists(dir_ + "/xdg-open.log"));
}

// No script was written, so the folder on PATH offers neither tool.
TEST_F(RevealRunTest, NoToolIsAnError) { EXPECT_FALSE(RevealPath("/x.png")); }

}  // namespace
}  // namespace lumarel
