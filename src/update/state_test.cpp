/*
 * Pins the exact JSON text of State and VersionInfo, so a renamed, moved or added key fails here.
 */
#include "update/state.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace update {
namespace {

// The page reads these keys; their order and the keys left out are part
// of what it receives. The chosen installer never leaves the program.
TEST(State, KeysInOrderWithEmptyOnesLeftOut) {
  // Each field gets a value other than its default, so no optional key drops out.
  State full;
  full.current = "0.1.0-beta.18";
  full.available = true;
  full.required = true;
  full.version = "0.1.0";
  full.notes = "Faster exports.";
  full.size = 73400320;
  full.silent = true;
  full.installable = true;
  full.failed = "0.1.0-beta.19";
  // Filled in so that an installer slipping into the record would change the text and fail the
  // comparison.
  full.installer = {"https://example.org/lumarel-0.1.0.tar.gz", std::string(64, 'a'), 73400320, "c2ln"};
  // Only `current` is set. The false flags still appear because they are declared with Key, while
  // the empty strings and the size of 0 are Optional and drop out.
  State fresh;
  fresh.current = "0.1.0-beta.18";
  struct Case {
    const char* what;
    base::OrderedJson json;
    const char* want;
  } cases[] = {
      {"everything", ToJSON(full),
       R"({"current":"0.1.0-beta.18","available":true,"required":true,"version":"0.1.0","notes":"Faster exports.",)"
       R"("size":73400320,"silent":true,"installable":true,"failed":"0.1.0-beta.19"})"},
      {"nothing available", ToJSON(fresh),
       R"({"current":"0.1.0-beta.18","available":false,"required":false,"silent":false,"installable":false})"},
      {"version with an update", ToJSON(VersionInfo{"0.1.0-beta.18", "beta", "0.1.0"}),
       R"({"version":"0.1.0-beta.18","channel":"beta","update":"0.1.0"})"},
      {"version alone", ToJSON(VersionInfo{"0.1.0-beta.18", "beta", ""}),
       R"({"version":"0.1.0-beta.18","channel":"beta"})"},
  };
  for (const auto& c : cases) {
    // A failed conversion becomes "?", which matches no expected text.
    EXPECT_EQ(base::Compact(c.json).value_or("?"), c.want) << c.what;
  }
}

}  // namespace
}  // namespace update
