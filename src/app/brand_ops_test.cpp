// The brand and asset operations' own parts, in process over a headless
// window: the open dialogs' titles and filters, the font check that
// SetBrandFont runs, and the saved kits without a store.
#include "app/brand_ops.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tuple>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/headless_shell.h"
#include "app/testing/test_ops.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "fonts/fonts.h"
#include "lumarel/brand.h"
#include "lumarel/store.h"

namespace app {
namespace {

using base::Json;

// A loopback port that nothing listens on.
int DeadPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  ::close(fd);
  return ntohs(a.sin_port);
}

Json Answered(const Answer& a) { return a ? Json::parse(a->dump()) : Json{{"error", a.error().Text()}}; }

TEST(ShellDialogs, EachImportShowsItsTitleAndFilters) {
  base::TempDir tmp("dialogs");
  App app(testkit::OptionsUnder(tmp.path()));
  HeadlessShell shell;
  // Before the window runs there is no dialog to show.
  auto p = app.store()->Create("P", "feed", 0, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(Answered(app.Call("UploadAssets", Json::array({p->id, Json::array()}))),
            (Json{{"error", "the window is not ready"}}));
  app.startup(shell);
  ASSERT_TRUE(app.Call("UploadAssets", Json::array({p->id, Json::array()})));
  ASSERT_TRUE(app.Call("FillRequest", Json::array({p->id, "r", ""})));
  ASSERT_TRUE(app.Call("UploadBrandFonts", Json::array({p->id, "head", Json::array()})));
  ASSERT_TRUE(app.Call("UploadLogo", Json::array({p->id, "dark", ""})));
  // Files given: no dialog.
  (void)app.Call("UploadLogo", Json::array({p->id, "dark", tmp / "none.png"}));

  const std::string images = "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.svg", fonts = "*.woff2;*.woff;*.ttf;*.otf";
  auto d = shell.Dialogs();
  ASSERT_EQ(d.size(), 4u);
  auto filters = [](const HeadlessShell::Dialog& x) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FileFilter& f : x.filters) out.emplace_back(f.name, f.patterns);
    return out;
  };
  using F = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(d[0].title, "Upload assets");
  EXPECT_EQ(filters(d[0]), (F{{"Images and fonts", images + ";" + fonts}, {"All files", "*.*"}}));
  EXPECT_EQ(d[1].title, "Upload for Tamsel");
  EXPECT_EQ(filters(d[1]), (F{{"Images", images}, {"Fonts", fonts}, {"All files", "*.*"}}));
  EXPECT_EQ(d[2].title, "Upload font files");
  EXPECT_EQ(filters(d[2]), (F{{"Fonts", fonts}}));
  EXPECT_EQ(d[3].title, "Upload logo");
  EXPECT_EQ(filters(d[3]), (F{{"Images", images}}));
  app.shutdown();
}

// Offline, a catalogue family is answered as pending; the open project's
// retries install it later.
TEST(BrandOpsTest, SetBrandFontRunsTheFontCheckToItsEnd) {
  base::TempDir tmp("brandfont");
  AppOptions o = testkit::OptionsUnder(tmp.path());
  auto installer = std::make_shared<fonts::Installer>("http://127.0.0.1:" + std::to_string(DeadPort()));
  int checks = 0;
  o.font_check = [installer, &checks](const base::Context& ctx, const lumarel::ProjectFolder& f) {
    checks++;
    return lumarel::EnsureFonts(ctx, f, installer.get());
  };
  App app(o);
  HeadlessShell shell;
  app.startup(shell);
  auto p = app.store()->Create("P", "feed", 0, 0);
  ASSERT_TRUE(p);
  Json b = Answered(app.Call("SetBrandFont", Json::array({p->id, "head", "Inter"})));
  EXPECT_EQ(b["fonts"]["head"]["family"], "Inter") << b;
  EXPECT_EQ(b["fonts"]["head"]["status"], "pending") << b;
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(Answered(app.Call("SetBrandFont", Json::array({p->id, "middle", "Inter"}))).contains("error"), true);
  EXPECT_EQ(checks, 1) << "a refused change runs no check";
  app.shutdown();
}

TEST(BrandOpsTest, SavedKitsWorkWithoutTheWorkRoot) {
  base::TempDir tmp("kits");
  AppOptions o = testkit::OptionsUnder(tmp.path());
  // The work root cannot be made: a file stands where it goes.
  ASSERT_TRUE(base::MkdirAll(o.config_dir + "/LumarelByOndrel"));
  ASSERT_TRUE(base::WriteFile(o.config_dir + "/LumarelByOndrel/projects", "x"));
  ASSERT_TRUE(base::MkdirAll(o.config_dir + "/LumarelByOndrel/brands/acme"));
  ASSERT_TRUE(base::WriteFile(o.config_dir + "/LumarelByOndrel/brands/acme/kit.json",
                              R"({"code": "acme", "name": "Acme", "updated": "2026-12-01T10:00:00Z"})"));
  App app(o);
  ASSERT_EQ(app.store(), nullptr);
  Json list = Answered(app.Call("Brands", Json::array()));
  ASSERT_TRUE(list.is_array()) << list;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Acme");
  EXPECT_EQ(Answered(app.Call("Brand", Json::array({"x"}))), (Json{{"error", "the Lumarel folder is not available"}}));
  EXPECT_EQ(Answered(app.Call("RenameBrand", Json::array({"acme", "x", ""}))),
            (Json{{"error", "a brand code is 2 to 40 lowercase letters, digits and dashes, got \"x\""}}));
}

// Where the configuration folder cannot be made, no kit was ever saved:
// Settings > Brands and the composer's "@" list show none, while the
// project operations say why there are no projects.
TEST(BrandOpsTest, NoConfigurationFolderMeansNoKitsButNoProjects) {
  struct Layout {
    std::string name;
    std::string file;  // relative to the configuration path's parent
  };
  const std::vector<Layout> layouts = {
      {"the configuration path is a file", "config"},
      {"a file where the application's folder goes", "config/LumarelByOndrel"},
  };
  const std::string none = "the Lumarel folder is not available";
  const std::vector<std::tuple<std::string, Json, Json>> calls = {
      {"Brands", Json::array(), Json::array()},
      {"Projects", Json::array(), Json{{"error", none}}},
      {"CreateProject", {"x", "feed", 0, 0}, Json{{"error", none}}},
      {"TrashedProjects", Json::array(), Json{{"error", none}}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    base::TempDir tmp("noconfig");
    AppOptions o = testkit::OptionsUnder(tmp.path());
    ASSERT_TRUE(base::MkdirAll(base::Dir(tmp / layout.file)));
    ASSERT_TRUE(base::WriteFile(tmp / layout.file, "not a folder"));
    App app(o);
    ASSERT_EQ(app.store(), nullptr);
    for (const auto& [op, args, want] : calls) {
      EXPECT_EQ(Answered(app.Call(op, args)), want) << op;
    }
  }
}

}  // namespace
}  // namespace app
