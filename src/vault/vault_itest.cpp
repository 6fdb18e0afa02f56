// Sealed files against other readers and writers: Python's cryptography and
// zipfile (testdata/vault/peer.py), unzip and zipinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "vault/vault.h"

namespace vault {
namespace {

// The script is found through the source directory compiled into the binary, so the test does not
// depend on the directory it is started from.
const std::string kPeer = std::string(LUMAREL_SOURCE_DIR) + "/testdata/vault/peer.py";

std::string python() {
  // Debian's interpreter carries python3-cryptography.
  return base::IsRegular("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Waits for the command for up to 120 seconds. If Run itself returns an error, the test is marked
// as failed and an empty result comes back; the exit code of the command is left for the caller to
// check.
base::RunResult run(std::vector<std::string> argv) {
  base::SpawnOptions opt;
  opt.argv = std::move(argv);
  opt.pipe_stdout = true;
  opt.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(120)), opt);
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  return r.value_or(base::RunResult{});
}

// Appends p0 to p3 in that order as the last four arguments, so the peer derives its key from the
// same parts as Seal and Unseal. Parts passed this way must not contain a NUL byte, which would
// end the argument early.
std::vector<std::string> withKey(std::vector<std::string> argv) {
  KeyParts k = DefaultKeyParts();
  for (auto* p : {&k.p0, &k.p1, &k.p2, &k.p3}) argv.push_back(*p);
  return argv;
}

// Members are initialized in the order they are declared, so tmp_ has to stay above dir_, which
// reads its path.
class VaultPeerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  base::TempDir tmp_{"vault-itest"};
  std::string dir_ = tmp_.path();
};

TEST_F(VaultPeerTest, OthersReadWhatWeSeal) {
  ASSERT_TRUE(base::MkdirAll(path("p/empty")));
  ASSERT_TRUE(base::MkdirAll(path("p/designs/d_01")));
  ASSERT_TRUE(base::WriteFile(path("p/lumarel.json"), "{\"v\":1}"));
  ASSERT_TRUE(base::WriteFile(path("p/designs/d_01/scene.json"), std::string(300000, 's')));
  // Two full records hold 2097152 bytes, so at least 402848 more go into a third. The peer must
  // therefore follow the record index and the last-record flag, not just open a single record.
  ASSERT_TRUE(base::WriteFile(path("p/photo.JPG"), base::RandomBytes(2500000)));  // three records
  ASSERT_TRUE(base::WriteFile(path("p/naïve €.txt"), "utf-8 name"));
  ASSERT_TRUE(Seal(path("p"), path("f.lumarel")));

  auto dec = run(withKey({python(), kPeer, "decrypt", path("f.lumarel"), path("f.zip")}));
  ASSERT_EQ(dec.exit.code, 0) << dec.err;
  auto test = run({"unzip", "-t", path("f.zip")});
  EXPECT_EQ(test.exit.code, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  auto info = run({"zipinfo", path("f.zip")});
  EXPECT_EQ(info.exit.code, 0) << info.err;
  EXPECT_NE(info.out.find("stor"), std::string::npos);

  // The modes carry the file type as well as the permissions: 0x41ed is octal 040755, a folder,
  // and 0x81a4 is octal 0100644, a regular file.
  auto list = run({python(), kPeer, "list", path("f.zip")});
  ASSERT_EQ(list.exit.code, 0) << list.err;
  // name, method (0 stored, 8 deflated), size, Unix mode
  EXPECT_EQ(list.out,
            "[\"designs/\", 0, 0, \"0x41ed\"]\n"
            "[\"designs/d_01/\", 0, 0, \"0x41ed\"]\n"
            "[\"designs/d_01/scene.json\", 8, 300000, \"0x81a4\"]\n"
            "[\"empty/\", 0, 0, \"0x41ed\"]\n"
            "[\"lumarel.json\", 8, 7, \"0x81a4\"]\n"
            "[\"na\\u00efve \\u20ac.txt\", 8, 10, \"0x81a4\"]\n"
            "[\"photo.JPG\", 0, 2500000, \"0x81a4\"]\n");
}

TEST_F(VaultPeerTest, WeReadWhatOthersSeal) {
  ASSERT_EQ(run({python(), kPeer, "make", "friendly", path("z.zip")}).exit.code, 0);
  auto sealed = run(withKey({python(), kPeer, "seal", path("z.zip"), path("f.lumarel")}));
  ASSERT_EQ(sealed.exit.code, 0) << sealed.err;
  ASSERT_TRUE(Unseal(path("f.lumarel"), path("out")));
  // The peer's member must inflate to 50000 bytes, "alpha" repeated 10000 times.
  EXPECT_EQ(base::ReadFile(path("out/sub/a.txt")).value_or(""), [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "alpha";
    return s;
  }());
  EXPECT_EQ(base::ReadFile(path("out/big.bin")).value_or("").size(), 6u * 5000);
  EXPECT_EQ(base::ReadFile(path("out/b.png")).value_or("").size(), 4u + 25600);
  EXPECT_EQ(ReadFile(path("f.lumarel"), "lumarel.json").value_or(""), "{\"v\":1}");
}

TEST_F(VaultPeerTest, HostileArchivesAreDamaged) {
  // The destination gets a parent of its own, so that anything left beside it, such as an
  // unfinished "out.unsealing", shows up when that parent is listed.
  ASSERT_TRUE(base::MkdirAll(path("work/out")));
  ASSERT_TRUE(base::WriteFile(path("work/out/mine.txt"), "mine"));
  for (std::string kind : {"parent", "deep-parent", "absolute", "backslash", "colon", "nul", "many", "bomb",
                           "over-4gib", "bad-crc"}) {
    SCOPED_TRACE(kind);
    auto made = run({python(), kPeer, "make", kind, path("z.zip")});
    ASSERT_EQ(made.exit.code, 0) << made.err;
    ASSERT_EQ(run(withKey({python(), kPeer, "seal", path("z.zip"), path("f.lumarel")})).exit.code, 0);
    // The destination already exists and holds a file, so this also checks that a refused archive
    // leaves the earlier folder in place.
    auto r = Unseal(path("f.lumarel"), path("work/out"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "vault: the project file is damaged");
    EXPECT_TRUE(base::Is(r.error(), ErrDamaged));
    auto entries = base::ListDir(path("work"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(base::ReadFile(path("work/out/mine.txt")).value_or(""), "mine");
    EXPECT_FALSE(base::Exists(path("evil")));
    EXPECT_FALSE(base::Exists("/tmp/evil"));
  }
}

}  // namespace
}  // namespace vault
