/*
 * Runs Kits against real temporary folders: a project with a small brand/ and an empty place for
 * the kits. A test saves, applies, renames or lists through shelf_ and then compares the files on
 * disk as well as the returned records. Time comes from now_, which tests move by hand, and Zone
 * fixes the time zone where a stamp's text is checked. Other tests set kit files by hand, make a
 * write fail midway, or run threads against each other.
 */
#include "lumarel/kits.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "lumarel/brand.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::FileSizeLimit;
using testing::Folder;

// 2026-01-15T10:20:30Z
constexpr int64_t kWinter = 1768472430LL * 1000000000;

// The time zone for one test.
class Zone {
 public:
  // TZ belongs to the whole process, so the change reaches code beyond the test until the
  // destructor puts it back; tzset makes the C library take up the new value.
  explicit Zone(const char* tz) {
    const char* old = ::getenv("TZ");
    had_ = old != nullptr;
    // Copied, because the text getenv points to may not outlive the setenv below.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    // An unset TZ and an empty one are different settings, hence the flag beside the text.
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Empty when both trees hold the same files with the same bytes, otherwise diff's report or the
// reason it could not run, so a failed EXPECT_EQ shows what differs. kit.json is left out because
// only the kit has one.
std::string Diff(const std::string& a, const std::string& b) {
  base::SpawnOptions o;
  o.argv = {"diff", "-r", "--exclude=kit.json", a, b};
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
  if (!r) return r.error().Text();
  return r->exit.Success() ? "" : r->out + r->err;
}

class KitsTest : public ::testing::Test {
 protected:
  // The colours are written out of role order on purpose: sorted by role they are accent, ink,
  // paper, which is the order a kit must show.
  void SetUp() override {
    write("brand/brand.json", R"({"colors": {"paper": "#fff", "ink": "#000", "accent": "#38f"},
                                  "logo": {"primary": "logo/mark.svg"}})");
    write("brand/logo/mark.svg", "<svg/>");
    write("brand/refs/ref-01.png", "png");
    write("brand/refs/ref-02.png", "png");
    write("brand/guide.md", "# Guide\n");
    // At 3000 bytes this file still fits under the 16 KiB limit that the failed save sets.
    write("brand/fonts/Inter/inter-400-latin.woff2", std::string(3000, 'f'));
  }
  void write(const std::string& rel, std::string_view data) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(project_.path() + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(project_.path() + "/" + rel, data));
  }
  std::string kitFile(const std::string& code, const std::string& rel) const {
    return base::ReadFile(shelf_.Dir() + "/" + code + "/" + rel).value_or("<missing>");
  }
  ProjectFolder project() { return Folder(project_.path()); }

  base::TempDir project_{"project"};
  base::TempDir config_{"config"};
  int64_t now_ = kWinter;
  // Declared last because its initialiser uses config_. The clock reads now_ at each call, so a
  // test changes the time by assigning to it.
  Kits shelf_{config_.path() + "/LumarelByOndrel/brands", [this] { return now_; }};
};

TEST_F(KitsTest, SaveCopiesTheBrandFolder) {
  Zone utc("UTC");
  auto kit = shelf_.SaveBrand(project(), "@Kelvaro ", "  Kelvaro Studio ");
  ASSERT_TRUE(kit) << kit.error().Text();
  // The at sign, the capital and the blanks around the name are gone, and the file ends without a
  // line feed.
  EXPECT_EQ(kitFile("kelvaro", "kit.json"),
            "{\n  \"code\": \"kelvaro\",\n  \"name\": \"Kelvaro Studio\",\n  \"updated\": \"2026-01-15T10:20:30Z\"\n}");
  EXPECT_EQ(Diff(project_.path() + "/brand", shelf_.Dir() + "/kelvaro"), "");
  // Colours come by role (accent, ink, paper), not as the document lists them.
  EXPECT_EQ(ToJson(*kit).dump(),
            R"({"code":"kelvaro","name":"Kelvaro Studio","colors":["#38f","#000","#fff"],"logo":")" + shelf_.Dir() +
                R"(/kelvaro/logo/mark.svg","refs":2,"updated":"2026-01-15T10:20:30Z"})");

  // Saving again replaces the kit whole: what the project dropped is gone.
  ASSERT_TRUE(base::RemoveAll(project_.path() + "/brand/refs"));
  ASSERT_TRUE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro"));
  // An equal tree shows that the old refs/ did not survive the second save.
  EXPECT_EQ(Diff(project_.path() + "/brand", shelf_.Dir() + "/kelvaro"), "");
  EXPECT_FALSE(base::Exists(shelf_.Dir() + "/kelvaro.new"));

  ASSERT_TRUE(base::RemoveAll(project_.path() + "/brand/brand.json"));
  EXPECT_EQ(shelf_.SaveBrand(project(), "other", "O").error().Text(), "the project has no brand/brand.json to save");
}

TEST_F(KitsTest, Codes) {
  struct Case {
    const char* typed;
    const char* code;
  };
  // The second at sign of "@@kelvaro" turns into a dash and is trimmed, and "!!!" leaves nothing.
  for (const Case& c : std::vector<Case>{{"@My Brand!", "my-brand"},
                                         {"  --Kelvaro__2026--", "kelvaro-2026"},
                                         {"@@kelvaro", "kelvaro"},
                                         {"Ünïcode", "n-code"},
                                         {"!!!", ""}}) {
    EXPECT_EQ(BrandCode(c.typed), c.code) << c.typed;
  }
  const std::string long41(41, 'a');
  // One character too few, one too many, and none at all. The message quotes the code that was
  // made, not the typed text, so "!!!" shows as an empty pair of quotes.
  for (const auto& [typed, err] : std::vector<std::pair<std::string, std::string>>{
           {"k", "\"k\""}, {long41, "\"" + long41 + "\""}, {"!!!", "\"\""}}) {
    auto kit = shelf_.SaveBrand(project(), typed, "x");
    ASSERT_FALSE(kit);
    EXPECT_EQ(kit.error().Text(), "a brand code is 2 to 40 lowercase letters, digits and dashes, got " + err);
  }
  // 40 is the longest length that still passes.
  EXPECT_TRUE(shelf_.SaveBrand(project(), std::string(40, 'a'), "x"));
}

TEST_F(KitsTest, StampsCarryTheLocalZone) {
  struct Case {
    const char* tz;
    int64_t at;
    const char* want;
  };
  // The instant 180 days after 15 January falls on 14 July, so Berlin moves from +01:00 to +02:00.
  // St. John's covers a negative offset with a half hour: 10:20:30 less 3:30 is 06:50:30.
  for (const Case& c : std::vector<Case>{{"UTC", kWinter, "2026-01-15T10:20:30Z"},
                                         {"Europe/Berlin", kWinter, "2026-01-15T11:20:30+01:00"},
                                         {"Europe/Berlin", kWinter + 180LL * 86400 * 1000000000, "2026-07-14T12:20:30+02:00"},
                                         {"America/St_Johns", kWinter, "2026-01-15T06:50:30-03:30"}}) {
    // Has to live through the save, since that is when the stamp is written.
    Zone zone(c.tz);
    now_ = c.at;
    auto kit = shelf_.SaveBrand(project(), "zoned", "Z");
    ASSERT_TRUE(kit) << kit.error().Text();
    EXPECT_EQ(kit->updated, c.want) << c.tz;
  }
}

TEST_F(KitsTest, AFailedSaveKeepsTheOldKitWhole) {
  ASSERT_TRUE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro"));
  // 64 KiB, four times the limit set below, so the copy breaks off at this file.
  write("brand/fonts/Big/big.woff2", std::string(64 << 10, 'b'));
  {
    // The block ends the limit before the checks that follow.
    FileSizeLimit full(16 << 10);
    EXPECT_FALSE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro"));
  }
  EXPECT_FALSE(base::Exists(shelf_.Dir() + "/kelvaro/fonts/Big"));
  EXPECT_EQ(kitFile("kelvaro", "fonts/Inter/inter-400-latin.woff2"), std::string(3000, 'f'));
  auto list = shelf_.Brands();
  ASSERT_TRUE(list);
  // The failed save leaves its "kelvaro.new" folder behind until the next one; the list must pass
  // over it.
  ASSERT_EQ(list->size(), 1u) << "a leftover new copy is not a kit";
  EXPECT_EQ((*list)[0].code, "kelvaro");
}

TEST_F(KitsTest, AKitIsAlwaysThereWhileItIsSavedAgain) {
  ASSERT_TRUE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro"));
  std::atomic<bool> stop{false};
  // missing counts lists that failed as well as those without exactly one kit.
  std::atomic<int> lists{0}, missing{0};
  std::thread reader([&] {
    while (!stop) {
      auto list = shelf_.Brands();
      if (!list || list->size() != 1) missing++;
      lists++;
    }
  });
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro"));
  stop = true;
  reader.join();
  // Without at least one list, zero misses would prove nothing.
  EXPECT_GT(lists.load(), 0);
  EXPECT_EQ(missing.load(), 0);
}

TEST_F(KitsTest, CopiesSkipLinks) {
  base::TempDir secret("secret");
  ASSERT_TRUE(base::WriteFile(secret.path() + "/key", "SECRET"));
  // One link to a file and one to a folder, since a copy could follow either.
  ASSERT_EQ(::symlink((secret.path() + "/key").c_str(), (project_.path() + "/brand/stolen.txt").c_str()), 0);
  ASSERT_EQ(::symlink(secret.path().c_str(), (project_.path() + "/brand/refs/dir").c_str()), 0);
  ASSERT_TRUE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro"));
  EXPECT_FALSE(base::Exists(shelf_.Dir() + "/kelvaro/stolen.txt"));
  EXPECT_FALSE(base::IsSymlink(shelf_.Dir() + "/kelvaro/refs/dir"));
  EXPECT_EQ(kitFile("kelvaro", "guide.md"), "# Guide\n");

  // Applying into a project whose brand/ holds links replaces the links,
  // never the files behind them.
  base::TempDir other("other");
  ASSERT_TRUE(base::MkdirAll(other.path() + "/brand"));
  // This link bears the name of a file the kit holds, so applying has to write at that very place.
  ASSERT_EQ(::symlink((secret.path() + "/key").c_str(), (other.path() + "/brand/guide.md").c_str()), 0);
  ASSERT_TRUE(shelf_.ApplyBrand(Folder(other.path()), "kelvaro"));
  // Writing through the link would have put the guide's text here.
  EXPECT_EQ(base::ReadFile(secret.path() + "/key").value(), "SECRET");
  EXPECT_FALSE(base::IsSymlink(other.path() + "/brand/guide.md"));
  EXPECT_EQ(base::ReadFile(other.path() + "/brand/guide.md").value(), "# Guide\n");
}

TEST_F(KitsTest, ApplyAndUse) {
  Zone utc("UTC");
  ASSERT_TRUE(shelf_.SaveBrand(project(), "kelvaro", "Kelvaro Studio"));
  base::TempDir other("other");
  ASSERT_TRUE(base::MkdirAll(other.path() + "/brand/logo"));
  ASSERT_TRUE(base::WriteFile(other.path() + "/brand/logo/own.png", "own"));
  // Differs from the kit's document, so the comparison below shows that it was replaced.
  ASSERT_TRUE(base::WriteFile(other.path() + "/brand/brand.json", R"({"colors": {"ink": "#123"}})"));
  auto text = shelf_.UseBrandContext(Folder(other.path()), "@Kelvaro");
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            " The user picked their saved brand @kelvaro (Kelvaro Studio); it is now in brand/ (brand.json, guide.md, "
            "parts.tsx, logo, fonts and the reference posters in brand/refs). Read brand/guide.md first and design in "
            "that brand: its colours, type, layout grammar and voice, with a fresh composition, never a copy of a "
            "reference.");
  EXPECT_EQ(base::ReadFile(other.path() + "/brand/brand.json").value(),
            base::ReadFile(project_.path() + "/brand/brand.json").value());
  EXPECT_EQ(base::ReadFile(other.path() + "/brand/logo/own.png").value(), "own") << "the project's own files stay";
  EXPECT_FALSE(base::Exists(other.path() + "/brand/kit.json"));
  // Looks in one direction only: nothing in the kit may be missing from the project, while
  // own.png, which only the project has, is allowed.
  EXPECT_EQ(Diff(shelf_.Dir() + "/kelvaro", other.path() + "/brand").find("Only in " + shelf_.Dir()),
            std::string::npos);

  // The error repeats the typed text with its capitals and loses one at sign at the most, unlike
  // the code used for the search.
  for (const auto& [typed, msg] : std::vector<std::pair<std::string, std::string>>{
           {"@nobody", "there is no brand @nobody"},
           {"Nobody", "there is no brand @Nobody"},
           {"@@nobody", "there is no brand @@nobody"}}) {
    auto r = shelf_.UseBrandContext(Folder(other.path()), typed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), msg);
  }
}

TEST_F(KitsTest, ListNewestFirstByInstant) {
  // Writes kit.json directly, because a save could produce neither these stamps nor a broken file.
  auto kit = [&](const std::string& code, const std::string& kit_json) {
    ASSERT_TRUE(base::MkdirAll(shelf_.Dir() + "/" + code));
    ASSERT_TRUE(base::WriteFile(shelf_.Dir() + "/" + code + "/kit.json", kit_json));
  };
  EXPECT_TRUE(shelf_.Brands()->empty()) << "no kits folder is no kits";
  // 00:30 UTC, written in summer time, and 01:10 UTC, written after the
  // clocks went back: the text order is the wrong one.
  kit("summer", R"({"code": "summer", "updated": "2026-10-25T02:30:00+02:00"})");
  kit("winter", R"({"code": "winter", "name": "W", "updated": "2026-10-25T02:10:00+01:00"})");
  // An empty code takes the folder's name, and the missing name then takes the code.
  kit("noon", R"({"code": "", "updated": "2026-10-25T12:00:00Z"})");
  kit("odd", R"({"code": "odd", "updated": "yesterday"})");
  // A code that isn't text makes the kit unreadable, so it drops out of the list without failing
  // it.
  kit("broken", R"({"code": 5})");
  // Has the newest stamp of them all: it would come first if unfinished copies were listed.
  kit("half.new", R"({"code": "half", "updated": "2030-01-01T00:00:00Z"})");
  // A folder without kit.json and a file beside the kits: neither is a kit.
  ASSERT_TRUE(base::MkdirAll(shelf_.Dir() + "/empty"));
  ASSERT_TRUE(base::WriteFile(shelf_.Dir() + "/stray.json", "{}"));
  auto list = shelf_.Brands();
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> codes, names;
  for (const auto& k : *list) {
    codes.push_back(k.code);
    names.push_back(k.name);
  }
  // Noon is newest, then 01:10 and 00:30 UTC; "yesterday" can't be read as a time and goes last.
  EXPECT_EQ(codes, (std::vector<std::string>{"noon", "winter", "summer", "odd"}));
  EXPECT_EQ(names, (std::vector<std::string>{"noon", "W", "summer", "odd"}));
}

TEST_F(KitsTest, WhatAKitShows) {
  struct Case {
    std::string brand;
    std::vector<std::string> colors;
    bool logo;
  };
  // A null colour stays as an empty text, but a number drops colours and logo together. The path
  // with ".." leads back to a file that exists in this very kit, so it is the check for ".." that
  // must refuse it.
  for (const Case& c : std::vector<Case>{
           {R"({"colors": {"b": "#2", "a": "#1", "c": null}, "logo": {"primary": "logo/mark.svg"}})", {"#1", "#2", ""}, true},
           {R"({"colors": {"a": "#1", "n": 5}, "logo": {"primary": "logo/mark.svg"}})", {}, false},
           {R"({"colors": {"a": "#1"}, "logo": {"primary": "../kelvaro/logo/mark.svg"}})", {"#1"}, false},
           {R"({"colors": {"a": "#1"}, "logo": {"primary": "logo/none.svg"}})", {"#1"}, false},
           {R"({"colors": {"a": "#1"}, "logo": {"primary": 3}})", {}, false},
           {R"([1])", {}, false},
       }) {
    SCOPED_TRACE(c.brand);
    write("brand/brand.json", c.brand);
    // A save asks only that brand.json is a regular file, so even [1] is saved; what it holds
    // matters just for the record. The same code is replaced in each round.
    auto kit = shelf_.SaveBrand(project(), "kelvaro", "K");
    ASSERT_TRUE(kit) << kit.error().Text();
    EXPECT_EQ(kit->colors, c.colors);
    EXPECT_EQ(kit->logo.empty(), !c.logo);
    EXPECT_EQ(kit->refs, 2);
  }
}

// The agent's save: a taken code is refused and the kit left as it was.
TEST_F(KitsTest, ASaveThatMayNotReplaceLeavesATakenKitAlone) {
  ASSERT_TRUE(shelf_.SaveBrand(project(), "acme", "Acme"));
  const std::string before = kitFile("acme", "brand.json");
  // Changed after the first save, so a kit overwritten by mistake would show.
  write("brand/brand.json", R"({"colors": {"accent": "#ff0000"}})");
  auto refused = shelf_.SaveBrand(project(), "@Acme", "Evil", Kits::IfTaken::kRefuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "@acme is already taken");
  EXPECT_EQ(kitFile("acme", "brand.json"), before);
  // The refused save's name must not have reached the file either.
  EXPECT_NE(kitFile("acme", "kit.json").find("\"Acme\""), std::string::npos);
  // The refusal comes before a new copy is begun, so there is no leftover.
  EXPECT_FALSE(base::Exists(shelf_.Dir() + "/acme.new"));
  auto fresh = shelf_.SaveBrand(project(), "acme-2", "Acme", Kits::IfTaken::kRefuse);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(kitFile("acme-2", "brand.json"), R"({"colors": {"accent": "#ff0000"}})");
}

TEST_F(KitsTest, RenameNeverReplacesAKit) {
  Zone utc("UTC");
  ASSERT_TRUE(shelf_.SaveBrand(project(), "one", "One"));
  ASSERT_TRUE(shelf_.SaveBrand(project(), "two", "Two"));
  // One minute on, so a rename that writes a new stamp shows 10:21:30.
  now_ += 60LL * 1000000000;
  // Both texts make the code "one": no folder moves, only the name and the stamp change.
  auto same = shelf_.RenameBrand("one", "@One", "First");
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(same->name, "First");
  EXPECT_EQ(same->updated, "2026-01-15T10:21:30Z");
  auto kept = shelf_.RenameBrand("one", "uno", "   ");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->code, "uno");
  EXPECT_EQ(kept->name, "First") << "a blank name keeps the name";
  EXPECT_EQ(kitFile("uno", "kit.json"),
            "{\n  \"code\": \"uno\",\n  \"name\": \"First\",\n  \"updated\": \"2026-01-15T10:21:30Z\"\n}");

  auto taken = shelf_.RenameBrand("uno", "two", "X");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(), "@two is already taken");
  EXPECT_EQ(shelf_.Brands()->size(), 2u);
  EXPECT_NE(kitFile("two", "kit.json").find("\"Two\""), std::string::npos);
  // There is no kit "none" to move.
  EXPECT_FALSE(shelf_.RenameBrand("none", "fresh", "X"));
  EXPECT_EQ(shelf_.RenameBrand("uno", "x", "X").error().Text(),
            "a brand code is 2 to 40 lowercase letters, digits and dashes, got \"x\"");

  // Two renames to one free code at once: exactly one gets it.
  std::atomic<int> won{0}, refused{0};
  // Both need the lock of "both", so one waits; when its turn comes the name is taken and the move
  // refuses.
  std::thread a([&] { (shelf_.RenameBrand("uno", "both", "") ? won : refused)++; });
  std::thread b([&] { (shelf_.RenameBrand("two", "both", "") ? won : refused)++; });
  a.join();
  b.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  // The loser's kit is still there under its old code.
  EXPECT_EQ(shelf_.Brands()->size(), 2u);

  EXPECT_TRUE(shelf_.DeleteBrand("@Both"));
  EXPECT_TRUE(shelf_.DeleteBrand("both")) << "a kit that is gone is deleted";
  // What remains is the loser of the race, whichever of the two it was.
  EXPECT_EQ(shelf_.Brands()->size(), 1u);
}

}  // namespace
}  // namespace lumarel
