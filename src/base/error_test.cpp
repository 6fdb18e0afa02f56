/*
 * Checks that wrapping an error twice builds its text from the outside in while errno and identity
 * stay reachable, and that Result carries a value or an error.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

const ErrorId kErrA{"thing a failed"};
const ErrorId kErrB{"thing b failed"};

TEST(Error, IdentityAndErrnoSurviveWrapping) {
  Error inner = SysError("open", "/x/y", EACCES);
  EXPECT_EQ(inner.Text(), "open /x/y: permission denied");
  Error outer = Wrapf(Wrapf(inner, "project \"p\""), "duplicate");
  EXPECT_EQ(outer.Text(), "duplicate: project \"p\": open /x/y: permission denied");
  EXPECT_TRUE(IsPermission(outer));
  EXPECT_FALSE(IsNotExist(outer));
  EXPECT_TRUE(IsNotExist(Wrapf(SysError("stat", "/z", ENOENT), "x")));
  EXPECT_TRUE(IsNoSpace(Wrapf(SysError("write", "/z", ENOSPC), "x")));
  // The right words without an errno do not count: the predicates look at codes, not at text.
  EXPECT_FALSE(IsNoSpace(Error("write /z: no space left on device")));

  Error tagged = Wrapf(Error(kErrA), "project 1");
  EXPECT_EQ(tagged.Text(), "project 1: thing a failed");
  EXPECT_TRUE(Is(tagged, kErrA));
  EXPECT_FALSE(Is(tagged, kErrB));
  // This chain has an identity but no errno, and 0 matches none of the codes.
  EXPECT_FALSE(IsPermission(tagged));
  // An identity given to a text of its own.
  EXPECT_TRUE(Is(Error("project \"x\": not found", kErrB), kErrB));
}

TEST(Error, ResultCarriesEither) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(kErrA);
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_TRUE(Is(f(false).error(), kErrA));
}

}  // namespace
}  // namespace base
