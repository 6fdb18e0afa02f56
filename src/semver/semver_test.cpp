#include "semver/semver.h"

#include <gtest/gtest.h>

namespace semver {
namespace {

// Each pair is checked both ways round, so every row also checks that the
// order is antisymmetric.
TEST(Compare, OrdersVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      // The release line as it moves.
      {"0.1.0-beta.18", "0.1.0-beta.18", 0},
      {"0.1.0-beta.9", "0.1.0-beta.18", -1},  // numbers, not text
      {"0.1.0-beta.18", "0.1.0", -1},         // a release is above its pre-releases
      {"0.1.0", "0.1.1-alpha", -1},
      // Lenient reading.
      {"v1.2.3+7", "1.2.3", 0},
      {" 1.2.3\n", "1.2.3", 0},
      {"1.2.3+build-5", "1.2.3", 0},  // a "-" in build metadata is no pre-release
      {"01.002.3", "1.2.3", 0},
      {"vv1.2.3", "0.0.0", -1},  // only one "v" is dropped
      // Numbers of any length, compared as numbers.
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "10.0.0", -1},
      {"99999999999999999999.0.0", "99999999999999999998.0.0", 1},
      // Pre-release identifiers.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},  // the longer list is above
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // a number is below a word
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-Beta", "1.0.0-beta", -1},  // byte order
      {"1.0.0-beta.2", "1.0.0-beta.02", 0},
      // Invalid texts: below every valid one, equal to each other.
      {"1.2", "0.0.0", -1},
      {"1.2.3-", "0.0.0", -1},
      {"1.2.3-+meta", "0.0.0", -1},
      {"1.2.3.4", "0.0.0", -1},
      {"1..3", "0.0.0", -1},
      {"-1.2.3", "0.0.0", -1},
      {"1.2.x", "0.0.0", -1},
      {"", "0.0.0-a", -1},
      {"1.2", "garbage", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace semver
