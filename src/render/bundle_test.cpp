#include "render/bundle.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  // The temporary folder is the project; builds stay beneath it.
  void SetUp() override {
    auto r = base::Root::Open(dir_, {.refuse_hidden = true});
    ASSERT_TRUE(r) << r.error().Text();
    root_.emplace(std::move(*r));
    auto e = Esbuild::Start();
    ASSERT_TRUE(e) << e.error().Text();
    es_ = std::move(*e);
  }
  const base::Root& root() { return *root_; }
  Esbuild& es() { return *es_; }
  base::Result<std::string> build(const std::string& rel, BundleError* be = nullptr) {
    return BundleFile(es(), root(), rel, be);
  }
  base::TempDir tmp_{"lumarel-bundle-test"};
  std::string dir_ = tmp_.path();
  std::optional<base::Root> root_;
  std::unique_ptr<Esbuild> es_;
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
  auto mod = build("layers/Card.tsx");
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
  auto bad = build("layers/Bad.tsx", &be);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), ErrBundle));
  ASSERT_FALSE(be.Messages.empty());
  EXPECT_TRUE(be.Messages[0].starts_with("Bad.tsx:3:1: ")) << be.Messages[0];
  EXPECT_EQ(bad.error().Text(), be.Text());

  write("layers/Lost.tsx", "import x from \"./nowhere\";\nexport default () => x;\n");
  BundleError lost;
  ASSERT_FALSE(build("layers/Lost.tsx", &lost));
  ASSERT_EQ(lost.Messages.size(), 1u);
  EXPECT_EQ(lost.Messages[0], "Lost.tsx:1:15: Could not resolve \"./nowhere\"");

  auto missing = build("layers/None.tsx");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(base::Is(missing.error(), ErrBundle));
  EXPECT_EQ(missing.error().Text(), "bundle: stat " + dir_ + "/layers/None.tsx: no such file or directory");
}

TEST_F(Bundle, LayersGatherErrorsInFileOrder) {
  auto none = BundleLayers(es(), root(), "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->modules.empty());
  EXPECT_FALSE(none->errors);

  write("layers/B.tsx", "export default function B() { return <i>; }\n");
  write("layers/A.tsx", "export default function A() { return <i>; }\n");
  write("layers/C.tsx", "export default function C() { return <i>c</i>; }\n");
  write("layers/notes.txt", "not a layer");
  auto r = BundleLayers(es(), root(), "");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->modules.size(), 1u);
  EXPECT_TRUE(r->modules.count("layers/C.tsx"));
  ASSERT_TRUE(r->errors);
  ASSERT_GE(r->errors->Messages.size(), 2u);
  EXPECT_TRUE(r->errors->Messages.front().starts_with("A.tsx:")) << r->errors->Text();
  EXPECT_TRUE(r->errors->Messages.back().starts_with("B.tsx:")) << r->errors->Text();
}

// Waits until a process has exited (a pidfd turns readable), with a bound
// that fails the test.
void waitExit(int pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already reaped
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the killed service did not exit";
  ::close(fd);
}

// No caller sees the service die: the very next build after the child has
// exited succeeds (whether its write fails first or the reader notices the
// end first), and builds running while it is killed all succeed too.
TEST_F(Bundle, ConcurrentBuildsAndServiceRestart) {
  write("layers/A.tsx", "export default function A() { return <i>a</i>; }\n");
  auto many = [&] {
    std::vector<std::future<std::string>> fs;
    for (int i = 0; i < 16; ++i) {
      fs.push_back(std::async(std::launch::async, [&] {
        auto m = build("layers/A.tsx");
        return m ? std::string() : m.error().Text();
      }));
    }
    return fs;
  };
  for (auto& f : many()) EXPECT_EQ(f.get(), "");
  int pid = es().ServicePid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  waitExit(pid);
  auto again = build("layers/A.tsx");
  EXPECT_TRUE(again) << again.error().Text();
  int second = es().ServicePid();
  EXPECT_NE(second, pid);

  auto running = many();
  ::kill(second, SIGKILL);
  for (auto& f : running) EXPECT_EQ(f.get(), "");
  EXPECT_NE(es().ServicePid(), second);
}

// The service ends with its owner.
TEST_F(Bundle, OwnerEndsTheService) {
  write("layers/A.tsx", "export default function A() { return <i>a</i>; }\n");
  ASSERT_TRUE(build("layers/A.tsx"));
  int pid = es().ServicePid();
  ASSERT_GT(pid, 0);
  es_.reset();
  EXPECT_NE(::kill(pid, 0), 0) << "esbuild still runs after its owner went away";
}

TEST_F(Bundle, PerBuildModeAnswersTheSame) {
  write("layers/A.tsx", "export default function A() { return <i>a</i>; }\n");
  auto svc = Esbuild::Start({.mode = EsbuildMode::kService});
  auto per = Esbuild::Start({.mode = EsbuildMode::kPerBuild});
  ASSERT_TRUE(svc && per);
  std::vector<std::string> flags = {"--bundle", "--format=esm", "--jsx=automatic", "--external:react/*",
                                    "--log-level=silent"};
  auto a = (*svc)->Build(dir_ + "/layers/A.tsx", dir_, flags);
  auto b = (*per)->Build(dir_ + "/layers/A.tsx", dir_, flags);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->files.size(), 1u);
  EXPECT_EQ(a->files, b->files);
}

// A design's imports stay inside its project. Every way out is refused
// before esbuild reads a byte of the outside file, so neither the module
// nor the error text holds any of it; imports inside the project build.
TEST_F(Bundle, ImportsStayInsideTheProject) {
  base::TempDir outside("lumarel-bundle-outside");
  const std::string secret = "OUTSIDE-SECRET";
  ASSERT_TRUE(base::WriteFile(outside / "secret.json", "{\"k\": \"" + secret + "\"}"));
  ASSERT_TRUE(base::WriteFile(outside / "secret.txt", secret + " root:x:0:0"));
  ASSERT_TRUE(base::WriteFile(outside / "secret.js", secret + " is { not javascript"));
  ASSERT_TRUE(base::WriteFile(outside / "index.ts", "export default \"" + secret + "\";\n"));
  write("brand/parts.tsx", "export const Mark = () => <b>mark</b>;\n");
  write("designs/d/layers/data.txt", "inside text");
  write("designs/d/layers/util.ts", "export default 7;\n");
  write(".lumarel/brief/kit.md", "agent notes");
  ASSERT_EQ(::symlink((outside / "secret.json").c_str(), (dir_ + "/designs/d/layers/linked.json").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir_ + "/designs/d/shared").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "secret.js").c_str(), (dir_ + "/designs/d/layers/Evil.tsx").c_str()), 0);
  // esbuild would read these while resolving; it never looks.
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (dir_ + "/designs/d/layers/package.json").c_str()), 0);
  write("designs/d/layers/tsconfig.json",
        "{\"compilerOptions\": {\"baseUrl\": \".\", \"paths\": {\"pal\": [\"" + outside.path() + "/secret.json\"]}}}");

  const std::string outsideRefusal = ": only files inside the project can be imported";
  struct Row {
    std::string name;
    std::string code;  // the layer's imports; it renders what it imported
    std::string want;  // "" builds; else the end of its one message
  };
  const std::vector<Row> rows = {
      {"absolute path with a text attribute",
       "import s from \"" + outside.path() + "/secret.txt\" with { type: \"text\" };", outsideRefusal},
      {"relative path climbing out", "import s from \"../../../../" + base::BaseName(outside.path()) + "/secret.json\";",
       outsideRefusal},
      {"link to an outside file", "import s from \"./linked.json\";",
       ": designs/d/layers/linked.json: path goes through a symbolic link"},
      {"folder linked outside", "import s from \"../shared/secret.json\";",
       ": designs/d/shared/secret.json: path goes through a symbolic link"},
      {"folder linked outside, index file", "import s from \"../shared\";",
       ": designs/d/shared: path goes through a symbolic link"},
      {"tsconfig paths", "import s from \"pal\";",
       ": a design imports only \"react\", \"react-dom\", \"@lumarel/kit\" and its project's own files"},
      {"a package", "import s from \"lodash\";",
       ": a design imports only \"react\", \"react-dom\", \"@lumarel/kit\" and its project's own files"},
      {"hidden folder of the project", "import s from \"../../../.lumarel/brief/kit.md\" with { type: \"text\" };",
       ": .lumarel/brief/kit.md: hidden path"},
      {"unknown attribute", "import s from \"./data.txt\" with { type: \"css\" };",
       "Importing with a type attribute of \"css\" is not supported"},
      {"inside: shared parts, text, a module", 
       "import { Mark } from \"../../../brand/parts\";\nimport t from \"./data.txt\" with { type: \"text\" };\n"
       "import u from \"./util.js\";\nconst s = [t, u, String(Mark)].join();", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    write("designs/d/layers/L.tsx", r.code + "\nexport default function L() { return <i>{String(s)}</i>; }\n");
    BundleError be;
    auto mod = build("designs/d/layers/L.tsx", &be);
    std::string all = mod ? *mod : mod.error().Text();
    EXPECT_EQ(all.find(secret), std::string::npos) << all;
    if (r.want.empty()) {
      ASSERT_TRUE(mod) << mod.error().Text();
      EXPECT_NE(mod->find("inside text"), std::string::npos);
      EXPECT_NE(mod->find("mark"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(mod);
    ASSERT_EQ(be.Messages.size(), 1u) << all;
    EXPECT_TRUE(be.Messages[0].starts_with("L.tsx:1:")) << be.Messages[0];
    EXPECT_TRUE(be.Messages[0].ends_with(r.want)) << be.Messages[0];
  }

  // A layer that is itself a link to an outside file is refused too.
  BundleError be;
  auto evil = build("designs/d/layers/Evil.tsx", &be);
  ASSERT_FALSE(evil);
  EXPECT_TRUE(base::Is(evil.error(), ErrBundle));
  EXPECT_EQ(evil.error().Text().find(secret), std::string::npos) << evil.error().Text();
  EXPECT_TRUE(evil.error().Text().ends_with("designs/d/layers/Evil.tsx: path goes through a symbolic link"))
      << evil.error().Text();
}

}  // namespace
}  // namespace render
