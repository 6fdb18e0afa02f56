/*
 * Checks lookup and listing on a fixture of three files, among them a binary one and an empty one.
 */
#include "base/embed.h"

#include <gtest/gtest.h>

LUMAREL_EMBEDDED_DECLARE(base_fixture);

namespace base {
namespace {

TEST(Embed, FindsFilesByPathWithExactBytes) {
  const EmbeddedFS& fs = LUMAREL_EMBEDDED(base_fixture);
  ASSERT_EQ(fs.Size(), 3u);
  EXPECT_EQ(fs.Find("a.txt").value(), "alpha\n");
  auto bin = fs.Find("dir/bytes.bin").value();
  EXPECT_EQ(bin.size(), 4u);
  // The explicit length keeps the zero bytes, where a plain literal would end at the first.
  EXPECT_EQ(bin, std::string_view("\x00\x01\xff\x00", 4));
  EXPECT_FALSE(fs.Find("dir"));
  EXPECT_FALSE(fs.Find("missing"));
  auto in_dir = fs.List("dir/");
  ASSERT_EQ(in_dir.size(), 2u);
  EXPECT_EQ(in_dir[0].path, "dir/bytes.bin");
  EXPECT_EQ(in_dir[1].path, "dir/empty.txt");
  EXPECT_EQ(in_dir[1].data.size(), 0u);
}

}  // namespace
}  // namespace base
