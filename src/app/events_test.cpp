/*
 * Checks the queue's exact text, its true-once-per-burst answer and its order under several
 * threads, then the event table against a fixed list of names. The threaded test drains while the
 * writers still push, so batches of differing sizes are covered.
 */
#include "app/events.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace app {
namespace {

TEST(EventQueue, BatchesInOrderAndAsksForOneDrainPerBurst) {
  EventQueue q;
  EXPECT_EQ(q.Drain(), "");
  EXPECT_TRUE(q.Push("design:changed", R"({"projectId":"p","designId":"d_01-a","own":false})"));
  EXPECT_FALSE(q.Push("export:progress", R"({"pct":5})"));
  EXPECT_FALSE(q.Push("projects:changed", ""));
  // The name is plain text and gets escaped; the payload is already JSON and must pass through
  // unchanged, its backslash escape included.
  EXPECT_FALSE(q.Push("odd \"name\"", "\"</script>\\u2028\""));
  std::string batch = q.Drain();
  EXPECT_EQ(batch,
            R"([{"event":"design:changed","payload":{"projectId":"p","designId":"d_01-a","own":false}},)"
            R"({"event":"export:progress","payload":{"pct":5}},{"event":"projects:changed","payload":null},)"
            R"({"event":"odd \"name\"","payload":"</script>\u2028"}])");
  auto parsed = base::ParseJSON(batch);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[3]["payload"], "</script>\u2028");
  EXPECT_EQ(q.Drain(), "");
  EXPECT_TRUE(q.Push("projects:changed", "null"));
}

TEST(EventQueue, EveryThreadsEventsKeepTheirOrder) {
  EventQueue q;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&q, t] {
      for (int i = 0; i < kEach; i++) q.Push("e", "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}");
    });
  }
  // next[t] is the number expected from thread t. Threads may interleave freely, but each one's
  // own numbers must rise by one.
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  auto take = [&] {
    std::string batch = q.Drain();
    if (batch.empty()) return;
    auto doc = base::ParseJSON(batch);
    ASSERT_TRUE(doc);
    for (const auto& e : *doc) {
      int t = static_cast<int>(e["payload"]["t"].get<double>());
      EXPECT_EQ(static_cast<int>(e["payload"]["i"].get<double>()), next[t]++);
      seen++;
    }
  };
  while (seen < kThreads * kEach) {
    take();
    if (seen < kThreads * kEach) std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  // With the writers joined, this last drain would lift seen above 20000 if an event had been
  // delivered twice.
  take();
  EXPECT_EQ(seen, kThreads * kEach);
}

TEST(Events, EveryEventOfThePageIsDeclaredOnce) {
  std::set<std::string_view> names;
  for (const EventDecl& e : Events()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_FALSE(e.payload.empty()) << e.name;
    EXPECT_NE(e.name.substr(0, kRuntimePrefix.size()), kRuntimePrefix);
  }
  for (const char* n : {"projects:changed", "design:changed", "designs:changed", "board:changed", "assets:changed",
                        "brand:changed", "export:progress", "update:state", "update:progress", "agent:status",
                        "agent:event", "agent:login"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  // Together with the names above, the count makes an event added to the table fail here until it
  // is listed too.
  EXPECT_EQ(names.size(), 12u);
}

}  // namespace
}  // namespace app
