// The child-pipe ends and the tail buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "agent/pipes.h"

namespace agent {
namespace {

TEST(TailBuffer, KeepsTheLastBytesAndSaysWhenItCut) {
  struct Case {
    size_t cap;
    std::vector<std::string> appends;
    std::string text;
    bool cut;
  };
  const Case cases[] = {
      {4, {"ab"}, "ab", false},
      {4, {"ab", "cd"}, "abcd", false},
      {4, {"abcd"}, "abcd", false},
      {4, {"ab", "cde"}, "bcde", true},
      {4, {"abcdefghij"}, "ghij", true},
      {4, {"abc", "d", "e", "fgh"}, "efgh", true},  // wraps twice
      {3, {"a", "b", "c", "d", "e"}, "cde", true},
      {4, {"abc", "defghijk"}, "hijk", true},  // a piece past the cap replaces all
      {4, {"", ""}, "", false},
      {0, {"x"}, "", true},
  };
  for (const auto& c : cases) {
    TailBuffer b(c.cap);
    for (const auto& a : c.appends) b.Append(a);
    EXPECT_EQ(b.Text(), c.text) << c.cap << " " << ::testing::PrintToString(c.appends);
    EXPECT_EQ(b.Cut(), c.cut) << c.cap << " " << ::testing::PrintToString(c.appends);
  }
}

// A reader whose writer lives on (a background child holding the pipe)
// gets what is there, then the end, instead of waiting for ever.
TEST(ReadEnd, DrainEndsAReadThatWouldWaitForEver) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ReadEnd r(fds[0]);
  auto blocked = std::async(std::launch::async, [&] {
    char buf[16];
    return r.Read(buf, sizeof buf);
  });
  ASSERT_EQ(write(fds[1], "hello", 5), 5);
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), 5);
  ASSERT_EQ(write(fds[1], "more", 4), 4);
  r.Drain();
  char buf[16];
  EXPECT_EQ(r.Read(buf, sizeof buf), 4);
  auto end = std::async(std::launch::async, [&] { return r.Read(buf, sizeof buf); });
  ASSERT_EQ(end.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(end.get(), 0);
  close(fds[1]);
}

}  // namespace
}  // namespace agent
