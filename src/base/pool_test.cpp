#include "base/pool.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Pool, EveryIndexOnceAndErrorsComeBack) {
  Pool pool(4);
  std::vector<std::atomic<int>> seen(1000);
  pool.For(1000, [&](int i) { seen[size_t(i)]++; }, 7);
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);

  // Calls from inside a call do not deadlock, even when every worker is in
  // one.
  std::atomic<int> inner{0};
  pool.For(16, [&](int) { pool.For(50, [&](int) { inner++; }); });
  EXPECT_EQ(inner.load(), 16 * 50);

  EXPECT_THROW(pool.For(100, [](int i) {
    if (i == 42) throw std::runtime_error("boom");
  }),
               std::runtime_error);
  // The pool still works afterwards.
  std::atomic<int> after{0};
  pool.For(10, [&](int) { after++; });
  EXPECT_EQ(after.load(), 10);
  EXPECT_GE(UsableProcessors(), 1);
}

TEST(Pool, ManyCallersAtOnceWithNestedCallsAllFinish) {
  // More callers than workers, each nesting a loop inside its loop: every
  // call must be done whole, whoever runs it.
  Pool pool(3);
  constexpr int kCallers = 8, kOuter = 20, kInner = 30;
  std::atomic<int> count{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; t++) {
    callers.emplace_back([&] {
      UsePool use(pool);
      CurrentPool().For(kOuter, [&](int) { CurrentPool().For(kInner, [&](int) { count++; }); });
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(count.load(), kCallers * kOuter * kInner);
}

TEST(Pool, UsePoolNestsAndRestores) {
  Pool a(1), b(2);
  Pool& outside = CurrentPool();
  {
    UsePool ua(a);
    EXPECT_EQ(&CurrentPool(), &a);
    {
      UsePool ub(b);
      EXPECT_EQ(&CurrentPool(), &b);
      // Another thread keeps its own.
      Pool* seen = nullptr;
      std::thread([&] { seen = &CurrentPool(); }).join();
      EXPECT_EQ(seen, &Pool::Default());
    }
    EXPECT_EQ(&CurrentPool(), &a);
  }
  EXPECT_EQ(&CurrentPool(), &outside);
}

}  // namespace
}  // namespace base
