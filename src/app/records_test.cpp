/*
 * Compares the generated record types with the checked-in file exactly, so a changed record fails
 * until that file is regenerated.
 */
#include "app/records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"

namespace app {
namespace {

TEST(RecordTypes, OfThisBuildAreTheCheckedInOnes) {
  auto file = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/frontend/src/bridge/records.gen.ts");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(*file, RecordTypeScript());
}

}  // namespace
}  // namespace app
