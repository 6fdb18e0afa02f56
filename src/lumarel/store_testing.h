#pragma once
// Test helpers for the store's tests: a temporary work root with a fixed
// clock, and small file shortcuts.
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "lumarel/agent_files.h"
#include "lumarel/refs.h"
#include "lumarel/store.h"

namespace lumarel::testing {

// A JSON literal for a test; a typo in it fails the test instead of crashing.
inline base::Json J(std::string_view text) {
  auto v = base::ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::Json();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    root_ = dir_ + "/projects";
    SetBriefWriters({});
    SetRefsSource({});
    auto s = Store::New(root_, [this] { return now_; });
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }
  void TearDown() override {
    SetBriefWriters({});
    SetRefsSource({});
  }
  base::TempDir tmp_{"store"};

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
  std::unique_ptr<Store> store_;
};

}  // namespace lumarel::testing
