/*
 * Checks how one design position is stored in board.json, on a bare temporary folder without a
 * store. Each accepted call reads the file, changes one entry under "at" and writes the whole
 * board back, so the tests look at the file afterwards: at the new pair, at the keys that were
 * there before, and at unchanged text after a refusal.
 */
#include "lumarel/project_folder.h"

#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;

class BoardTest : public ::testing::Test {
 protected:
  base::TempDir tmp_{"board"};

  std::string board() const { return folder_ + "/board.json"; }
  std::string text() const {
    auto t = base::ReadFile(board());
    return t ? *t : "<missing>";
  }

  // Initialised from tmp_, so it has to stay declared after it: members are set up in the order of
  // their declaration.
  std::string folder_ = tmp_.path();
};

TEST_F(BoardTest, PositionsAreRoundedHalfAwayFromZero) {
  // 2.5 tells this rule apart from rounding to even, which would give 2. Large values pass
  // through: 1e20 is written out in digits, 1e300 with an exponent.
  struct Case {
    double x, y;
    const char* want;  // the stored pair, compact
  } cases[] = {
      {10.5, -3.5, "[11,-4]"}, {2.5, -2.5, "[3,-3]"}, {0.49, 1.4999, "[0,1]"},
      {-7, 1e20, "[-7,100000000000000000000]"}, {1e300, -0.5, "[1e+300,-1]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Folder(folder_).SetBoardAt("d_01", c.x, c.y)) << c.x;
    auto doc = base::ParseJSON(text());
    ASSERT_TRUE(doc);
    EXPECT_EQ(base::Compact((*doc)["at"]["d_01"]).value(), c.want) << c.x << "," << c.y;
  }
}

TEST_F(BoardTest, RefusesBadIdsAndNumbersWithoutTouchingTheFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string id;
    double x, y;
  } cases[] = {
      {"d 01", 1, 1}, {std::string(65, 'd'), 1, 1}, {"", 1, 1}, {"../x", 1, 1},
      {"d_01", nan, 1}, {"d_01", 1, -inf}, {"d_01", inf, 1},
  };
  for (const auto& c : cases) {
    auto r = Folder(folder_).SetBoardAt(c.id, c.x, c.y);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().Text(), "that is not a board position");
  }
  // The id and the numbers are checked before the lock and the first read, so a refused call does
  // not even create the file.
  EXPECT_FALSE(base::Exists(board()));
  EXPECT_TRUE(Folder(folder_).SetBoardAt(std::string(64, 'd'), 1, 1));
}

TEST_F(BoardTest, KeepsTheAgentsKeysAndOtherPositions) {
  ASSERT_TRUE(Folder(folder_).SetBoardAt("d_01", 1, 2));
  EXPECT_EQ(text(), "{\n  \"at\": {\n    \"d_01\": [\n      1,\n      2\n    ]\n  }\n}\n");

  ASSERT_TRUE(base::WriteFile(board(), R"({"sections":[{"title":"A & B","designs":["d_01"]}],
      "notes":[{"design":"d_01","text":"hi","color":"yellow"}],"zz":1,"at":{"d_02":[5,6],"d_01":[0,0]}})"));
  ASSERT_TRUE(Folder(folder_).SetBoardAt("d_01", 7, 8));
  auto doc = base::ParseJSON(text());
  ASSERT_TRUE(doc);
  EXPECT_EQ(base::Compact(*doc).value(),
            R"({"at":{"d_01":[7,8],"d_02":[5,6]},"notes":[{"color":"yellow","design":"d_01","text":"hi"}],)"
            R"("sections":[{"designs":["d_01"],"title":"A \u0026 B"}],"zz":1})");

  // "at" that is not an object starts afresh; a null board is an empty one.
  ASSERT_TRUE(base::WriteFile(board(), R"({"at":[1],"notes":[]})"));
  ASSERT_TRUE(Folder(folder_).SetBoardAt("x", 1, 1));
  EXPECT_EQ(base::Compact(*base::ParseJSON(text())).value(), R"({"at":{"x":[1,1]},"notes":[]})");
  ASSERT_TRUE(base::WriteFile(board(), "null"));
  ASSERT_TRUE(Folder(folder_).SetBoardAt("x", 1, 1));
  EXPECT_EQ(base::Compact(*base::ParseJSON(text())).value(), R"({"at":{"x":[1,1]}})");
}

// A board that does not read as an object holds the agent's work: it is
// refused and left byte for byte.
TEST_F(BoardTest, BoardThatIsNotAnObjectIsLeftAlone) {
  // The array, the string and the number parse but are no object; the cut-off text and the empty
  // one do not parse. An empty file is thus refused, unlike a missing one, which counts as an
  // empty board.
  for (const char* content : {R"([{"title":"A"}])", R"({"sections":[)", R"("text")", "12", ""}) {
    ASSERT_TRUE(base::WriteFile(board(), content));
    auto r = Folder(folder_).SetBoardAt("d_01", 1, 1);
    EXPECT_FALSE(r) << content;
    EXPECT_EQ(text(), content);
  }
}

// The ids run from d0 to d159, each used once. A thread that wrote back a board read before
// another's write would drop an entry, and the total would be under 160.
TEST_F(BoardTest, ConcurrentPositionsAreAllKept) {
  constexpr int kThreads = 8, kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) (void)Folder(folder_).SetBoardAt("d" + std::to_string(t * kEach + i), t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto doc = base::ParseJSON(text());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["at"].size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace lumarel
