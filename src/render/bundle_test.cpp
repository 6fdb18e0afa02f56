#include "render/bundle.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace render {
namespace {

class Bundle : public ::testing::Test {
 protected:
  void write(const std::string& rel, const std::string& body) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(dir_ + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(dir_ + "/" + rel, body));
  }
  base::TempDir tmp_{"lumarel-bundle-test"};
  std::string dir_ = tmp_.path();
};

TEST(BundleMessages, Format) {
  struct Row {
    BundleMessage m;
    std::string want;
  };
  const std::vector<Row> rows = {
      {{"B.tsx", 3, 0, "Unexpected \"}\""}, "B.tsx:3:1: Unexpected \"}\""},
      {{"a/b.ts", 10, 7, "x"}, "a/b.ts:10:8: x"},
      {{"", 0, 0, "no location"}, "no location"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatMessage(r.m), r.want);
  BundleError e{{"one", "two; three"}};
  EXPECT_EQ(e.Text(), "bundle: one; two; three");
  EXPECT_TRUE(base::Is(e.ToError(), ErrBundle));
}

TEST_F(Bundle, KeepsSharedImportsAndBuildsLocalOnes) {
  write("layers/Card.tsx",
        "import { useState } from \"react\";\n"
        "import { createRoot } from \"react-dom/client\";\n"
        "import { photo } from \"@lumarel/kit/anything\";\n"
        "import { label } from \"./util\";\n"
        "export default function Card() { const [s] = useState(label); return <b>{s}{String(createRoot)}{photo(\"é.png\")}</b>; }\n");
  write("layers/util.ts", "export const label: string = \"héllo\";\n");
  auto mod = BundleFile(dir_ + "/layers/Card.tsx");
  ASSERT_TRUE(mod) << mod.error().Text();
  for (const char* spec : {"from \"react\"", "from \"react-dom/client\"", "from \"@lumarel/kit/anything\"",
                           "from \"react/jsx-runtime\""}) {
    EXPECT_NE(mod->find(spec), std::string::npos) << spec << "\n" << *mod;
  }
  EXPECT_EQ(mod->find("./util"), std::string::npos);
  EXPECT_NE(mod->find("héllo"), std::string::npos) << "characters outside ASCII are kept as they are";
  EXPECT_NE(mod->find("export {"), std::string::npos);
}

TEST_F(Bundle, ErrorsAndMissingFiles) {
  write("layers/Bad.tsx", "export default function Bad() {\n  return <div>;\n}\n");
  BundleError be;
  auto bad = BundleFile(dir_ + "/layers/Bad.tsx", &be);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), ErrBundle));
  ASSERT_FALSE(be.Messages.empty());
  EXPECT_TRUE(be.Messages[0].starts_with("Bad.tsx:3:1: ")) << be.Messages[0];
  EXPECT_EQ(bad.error().Text(), be.Text());

  write("layers/Lost.tsx", "import x from \"./nowhere\";\nexport default () => x;\n");
  BundleError lost;
  ASSERT_FALSE(BundleFile(dir_ + "/layers/Lost.tsx", &lost));
  ASSERT_EQ(lost.Messages.size(), 1u);
  EXPECT_EQ(lost.Messages[0], "Lost.tsx:1:15: Could not resolve \"./nowhere\"");

  auto missing = BundleFile(dir_ + "/layers/None.tsx");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(base::Is(missing.error(), ErrBundle));
  EXPECT_EQ(missing.error().Text(), "bundle: stat " + dir_ + "/layers/None.tsx: no such file or directory");
}

TEST_F(Bundle, LayersGatherErrorsInFileOrder) {
  auto none = BundleLayers(dir_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->modules.empty());
  EXPECT_FALSE(none->errors);

  write("layers/B.tsx", "export default function B() { return <i>; }\n");
  write("layers/A.tsx", "export default function A() { return <i>; }\n");
  write("layers/C.tsx", "export default function C() { return <i>c</i>; }\n");
  write("layers/notes.txt", "not a layer");
  auto r = BundleLayers(dir_);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->modules.size(), 1u);
  EXPECT_TRUE(r->modules.count("layers/C.tsx"));
  ASSERT_TRUE(r->errors);
  ASSERT_GE(r->errors->Messages.size(), 2u);
  EXPECT_TRUE(r->errors->Messages.front().starts_with("A.tsx:")) << r->errors->Text();
  EXPECT_TRUE(r->errors->Messages.back().starts_with("B.tsx:")) << r->errors->Text();
}

TEST_F(Bundle, ConcurrentBuildsAndServiceRestart) {
  write("layers/A.tsx", "export default function A() { return <i>a</i>; }\n");
  std::vector<std::future<std::string>> fs;
  for (int i = 0; i < 16; ++i) {
    fs.push_back(std::async(std::launch::async, [&] {
      auto m = BundleFile(dir_ + "/layers/A.tsx");
      return m ? std::string() : m.error().Text();
    }));
  }
  for (auto& f : fs) EXPECT_EQ(f.get(), "");
  auto es = SharedEsbuild();
  ASSERT_TRUE(es);
  int pid = (*es)->ServicePid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // The build that meets the dead service may fail; the next one restarts it.
  (void)BundleFile(dir_ + "/layers/A.tsx");
  auto again = BundleFile(dir_ + "/layers/A.tsx");
  EXPECT_TRUE(again) << again.error().Text();
  EXPECT_NE((*es)->ServicePid(), pid);
}

TEST_F(Bundle, PerBuildModeAnswersTheSame) {
  write("layers/A.tsx", "export default function A() { return <i>a</i>; }\n");
  auto svc = Esbuild::Start("", Esbuild::Mode::kService);
  auto per = Esbuild::Start("", Esbuild::Mode::kPerBuild);
  ASSERT_TRUE(svc && per);
  std::vector<std::string> flags = {"--bundle", "--format=esm", "--jsx=automatic", "--external:react/*",
                                    "--log-level=silent"};
  auto a = (*svc)->Build(dir_ + "/layers/A.tsx", dir_, flags);
  auto b = (*per)->Build(dir_ + "/layers/A.tsx", dir_, flags);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->files.size(), 1u);
  EXPECT_EQ(a->files, b->files);
}

}  // namespace
}  // namespace render
