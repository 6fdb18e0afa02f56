/*
 * Writes a manifest into a temporary project folder for each case and compares ExportDir's answer,
 * once with a base and once without.
 */
#include "app/export_dir.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace app {
namespace {

TEST(ExportDir, NamesCleanedAndFoldersThatNameNothingAvoided) {
  // In the second case "é" and "/" go but the spaces on both sides of the slash stay, hence the
  // two spaces in the wanted path. In the last two cases the manifest name and the folder name
  // both come down to dots.
  struct Case {
    std::string manifest_name, folder, want;
  } cases[] = {
      {"Summer Sale!", "Summer Sale!.lumarel", "/base/Lumarel by Ondrel/Summer Sale"},
      {"Café / Bar_2.0-x", "Café Bar.lumarel", "/base/Lumarel by Ondrel/Caf  Bar_2.0-x"},
      // Only other scripts: the folder's own name.
      {"日本", "日本.lumarel", "/base/Lumarel by Ondrel/日本"},
      // Dots alone are no folder: never the exports base or its parent.
      {"..", "x.lumarel", "/base/Lumarel by Ondrel/x"},
      {" . ", "..lumarel", "<project>/exports"},
      {"...", "...lumarel", "<project>/exports"},
  };
  base::TempDir tmp("exportdir");
  for (const Case& c : cases) {
    const std::string folder = tmp / c.folder;
    ASSERT_TRUE(base::MkdirAll(folder));
    ASSERT_TRUE(base::WriteFile(folder + "/lumarel.json", "{\"name\":\"" + c.manifest_name + "\"}"));
    std::string want = c.want == "<project>/exports" ? folder + "/exports" : c.want;
    EXPECT_EQ(ExportDir("/base", folder), want) << c.manifest_name;
    EXPECT_EQ(ExportDir("", folder), folder + "/exports") << c.manifest_name;
  }
}

}  // namespace
}  // namespace app
