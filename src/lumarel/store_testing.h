#pragma once
// Test helpers for the store's tests: a temporary work root with a fixed
// clock, and small file shortcuts.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "lumarel/agent_files.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"
#include "lumarel/store.h"

namespace lumarel::testing {

// A JSON literal for a test; a typo in it fails the test instead of crashing.
inline base::Json J(std::string_view text) {
  auto v = base::ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::Json();
}

// jq's compact reading of a JSON file: an independent reader of what the
// store wrote.
inline std::string Jq(const std::string& filter, const std::string& file) {
  base::SpawnOptions o;
  o.argv = {"jq", "-c", filter, file};
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
  EXPECT_TRUE(r && r->exit.Success()) << (r ? r->err : r.error().Text());
  return r ? std::string(base::TrimSpace(r->out)) : "";
}

// The project folder at path, opened (an exception, which fails the test,
// when it cannot be).
inline ProjectFolder Folder(const std::string& path) { return ProjectFolder::Open(path).value(); }

// The manifest of the project folder at path.
inline base::Result<Manifest> readManifest(const std::string& folder) {
  auto p = ProjectFolder::Open(folder);
  if (!p) return base::Fail(p.error());
  return ReadManifest(p->Root());
}
inline base::Result<void> writeManifest(const std::string& folder, const Manifest& m) {
  auto p = ProjectFolder::Open(folder);
  if (!p) return base::Fail(p.error());
  return WriteManifest(p->Root(), m);
}

// While it lives, writing a file past `bytes` fails (EFBIG) in this
// process, as it would on a full disk; root's permission checks do not
// stop it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved_;
    lim.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_{};
  sighandler_t old_ = SIG_DFL;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    root_ = dir_ + "/projects";
    open(options());
  }
  base::TempDir tmp_{"store"};

  // The options of the fixture's store: its root, its fixed time and the
  // fake clock for retries.
  StoreOptions options() {
    StoreOptions opt;
    opt.root = root_;
    opt.now = [this] { return now_; };
    opt.clock = &clock_;
    return opt;
  }
  // Replaces the fixture's store by one with these options.
  void open(StoreOptions opt) {
    auto s = Store::New(std::move(opt));
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }

  // A project made through the store; fails the test when it cannot be.
  Project create(const std::string& name, const std::string& format = "feed", int64_t w = 0, int64_t h = 0) {
    auto p = store_->Create(name, format, w, h);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    return p ? *p : Project{};
  }

  static void write(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFile(path, text));
  }
  static std::string read(const std::string& path) {
    auto t = base::ReadFile(path);
    return t ? *t : "<missing>";
  }
  static base::Json readJSON(const std::string& path) {
    auto t = base::ReadFile(path);
    if (!t) return nullptr;
    auto j = base::ParseJSON(*t);
    return j ? *j : nullptr;
  }

  std::string dir_;
  std::string root_;
  int64_t now_ = 1767323045000000000;  // 2026-01-02T03:04:05Z
  base::FakeClock clock_;
  std::unique_ptr<Store> store_;
};

}  // namespace lumarel::testing
