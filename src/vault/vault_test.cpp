/*
 * Tests sealing and unsealing inside a temporary directory, from whole folders down to single
 * bytes of a record. Round trips build a folder from a Tree, seal and unseal it, then compare the
 * Tree read back. Damage is produced at two levels: some tests change the sealed bytes, which the
 * record checks must catch, while others build a ZIP archive in memory, patch it and seal it
 * correctly with sealPlain, so that it passes decryption and reaches the ZIP checks. Failure cases
 * look at the error and also at what is left on disk.
 */
#include "vault/vault.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "vault/records.h"
#include "vault/zip.h"

namespace vault {
namespace {

using Tree = std::map<std::string, std::string>;  // path -> content; "dir/" for folders

// tmp_ must stay declared above dir_, because members are initialized in declaration order and
// dir_ takes its value from tmp_.
class VaultTest : public ::testing::Test {
 protected:
  base::TempDir tmp_{"vault-test"};
  std::string dir_ = tmp_.path();

  std::string path(std::string_view rel) const { return dir_ + "/" + std::string(rel); }

  // Creates the entries of a Tree below root, adding parent folders as needed. Keys must not be
  // empty, since the last character decides between folder and file. An ASSERT that fails returns
  // from this helper only; the calling test goes on.
  void make(const std::string& root, const Tree& tree) {
    ASSERT_TRUE(base::MkdirAll(root));
    for (const auto& [rel, content] : tree) {
      std::string p = root + "/" + rel;
      if (rel.back() == '/') {
        ASSERT_TRUE(base::MkdirAll(p));
      } else {
        ASSERT_TRUE(base::MkdirAll(base::Dir(p)));
        ASSERT_TRUE(base::WriteFile(p, content));
      }
    }
  }

  // Every entry below root, "dir/" for folders, with file contents.
  Tree read(const std::string& root, const std::string& rel = "") {
    // Keys stay relative to the first root because the recursion passes root unchanged and only
    // extends rel. Two trees read from different places can thus be compared directly. A folder
    // that cannot be listed fails the test and yields an empty Tree.
    Tree out;
    auto entries = base::ListDir(root + (rel.empty() ? "" : "/" + rel));
    EXPECT_TRUE(entries);
    if (!entries) return out;
    for (const auto& e : *entries) {
      std::string r = rel.empty() ? e.name : rel + "/" + e.name;
      if (e.is_dir) {
        out[r + "/"] = "";
        auto sub = read(root, r);
        out.insert(sub.begin(), sub.end());
      } else if (!e.is_regular) {
        // A link or FIFO gets a marker instead of being read, so a special file that slipped into
        // an unpacked folder would make the comparison fail.
        out[r] = "<special>";
      } else {
        auto data = base::ReadFile(root + "/" + r);
        out[r] = data ? *data : "<unreadable>";
      }
    }
    return out;
  }

  // Seals arbitrary plaintext the way Seal does, for crafted archives.
  std::string sealPlain(std::string_view plain, std::string_view name = "crafted.lumarel") {
    std::string file = path(name);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    std::string prefix = base::RandomBytes(8);
    // The header is 16 bytes: seven letters, one version byte and the 8-byte prefix. The same
    // prefix goes to the ChunkWriter, because the nonces are built from it and a reader takes it
    // from the header.
    std::string head = std::string("QORVANE") + '\x01' + prefix;
    EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    {
      // The writer lives in its own block, so it is gone before the descriptor it writes to is
      // closed. Close must be called even for empty input, as it is what ends the file with a
      // record flagged as last.
      detail::ChunkWriter cw(fd, file, DeriveKey(DefaultKeyParts()), prefix);
      EXPECT_TRUE(cw.Write(plain.data(), plain.size()));
      EXPECT_TRUE(cw.Close());
    }
    ::close(fd);
    return file;
  }
};

// Builds a ZIP archive in memory; names ending in "/" are folders.
std::string buildZip(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = true) {
  std::string out;
  // The sink appends to out, so the archive grows in memory and can be patched before it is
  // sealed. Names are passed on as given, which lets tests put hostile ones into an otherwise
  // well-formed archive.
  zip::Writer w([&](const char* p, size_t n) -> base::Result<void> {
    out.append(p, n);
    return {};
  });
  for (const auto& [name, content] : members) {
    if (!name.empty() && name.back() == '/') {
      EXPECT_TRUE(w.AddDir(name, 1700000000, 0755));
      continue;
    }
    // AddFile takes a descriptor, so the content goes through an anonymous memory file. Writing
    // leaves the offset at the end, hence the rewind before the descriptor is handed over.
    int fd = ::memfd_create("member", 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd, 0, SEEK_SET);
    EXPECT_TRUE(w.AddFile(name, fd, name, 1700000000, 0644, content.size(), deflate));
    ::close(fd);
  }
  EXPECT_TRUE(w.Finish());
  return out;
}

// Offsets of the central directory headers.
std::vector<size_t> centralHeaders(const std::string& zip) {
  // Finds headers by their four signature bytes alone, so the archive must not contain that
  // sequence elsewhere, such as in stored member data. Offsets come back in ascending order.
  std::vector<size_t> at;
  for (size_t i = zip.find("PK\x01\x02"); i != std::string::npos; i = zip.find("PK\x01\x02", i + 1))
    at.push_back(i);
  return at;
}
// ZIP fields are little-endian: 1000 is 0x3e8 and is written as e8 03 00 00. The four bytes are
// overwritten in place, so at + 3 must lie inside the string.
void put32le(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16le(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// Walks the sealed file without decrypting it, starting after the 16-byte header. Each length is
// big-endian, unlike the ZIP fields, and counts ciphertext plus tag: 00 10 00 10 is 1048592, a
// full 1 MiB record and its 16-byte tag. The step adds 4 for the length field itself.
std::vector<uint32_t> recordLengths(const std::string& sealed) {
  std::vector<uint32_t> out;
  for (size_t at = 16; at + 4 <= sealed.size();) {
    auto* p = reinterpret_cast<const unsigned char*>(sealed.data() + at);
    uint32_t len = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    out.push_back(len);
    at += 4 + len;
  }
  return out;
}

TEST(VaultKeyTest, DefaultKeyIsFixed) {
  // Every sealed file ever written depends on this value.
  EXPECT_EQ(base::Hex(DeriveKey(DefaultKeyParts())),
            base::Hex(base::Sha256(
                std::string("\x00\x0bLumarelSeal\x01\x06vault1\x02\x0eproject-folder\x03\x04qrvn", 43))));
  EXPECT_EQ(base::Hex(DeriveKey(DefaultKeyParts())).size(), 64u);
}

TEST_F(VaultTest, KeyPartsAreASetting) {
  // The first part has 5 bytes where 11 are required. Seal must refuse it as well, before leaving
  // a file at the destination.
  const KeyParts short_parts{"short", "vault1", "project-folder", "qrvn"};
  EXPECT_FALSE(CheckKeyParts(short_parts));
  make(path("p"), {{"a.txt", "a"}});
  EXPECT_FALSE(Seal(path("p"), path("short.lumarel"), {}, short_parts));
  EXPECT_FALSE(base::Exists(path("short.lumarel")));
  ASSERT_TRUE(Seal(path("p"), path("f.lumarel")));
  // These parts have the right lengths, so they pass the check but lead to another key.
  // Authentication then fails just as it does for altered bytes, which is why the result is
  // ErrDamaged and not an error about the key.
  const KeyParts other{"OtherValues", "abcdef", "01234567890123", "wxyz"};
  ASSERT_TRUE(CheckKeyParts(other));
  auto r = ReadFile(path("f.lumarel"), "a.txt", other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrDamaged));
  EXPECT_EQ(ReadFile(path("f.lumarel"), "a.txt").value_or(""), "a");
}

// The folder to seal is opened without following a link at its own name:
// a project folder swapped for a link seals nothing from elsewhere.
TEST_F(VaultTest, SealRefusesAFolderThatIsALink) {
  make(path("p"), {{"a.txt", "a"}});
  ASSERT_EQ(::symlink(path("p").c_str(), path("link").c_str()), 0);
  // The link points to a valid folder, so the refusal can only come from the link itself. Neither
  // the destination nor the ".sealing" file may remain.
  EXPECT_FALSE(Seal(path("link"), path("f.lumarel")));
  EXPECT_FALSE(base::Exists(path("f.lumarel")));
  EXPECT_FALSE(base::Exists(path("f.lumarel.sealing")));
}

TEST_F(VaultTest, RoundTripKeepsFoldersAndLeavesOutLinksAndSkippedNames) {
  make(path("p"), {{"lumarel.json", "{\"id\":\"x\"}"},
                   {"empty/", ""},
                   {"designs/d_01/scene.json", std::string(5000, 'x')},
                   {"assets/photo.PNG", "png bytes"},
                   {"assets/noext", "data"},
                   {".lumarel/brief/kit.md", "agent"},
                   {"CLAUDE.md", "agent"},
                   {"deep/.lumarel/keep.txt", "kept"},
                   {"deep/CLAUDE.md", "kept"}});
  ASSERT_EQ(::symlink("lumarel.json", path("p/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("p/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(path("p/assets/noext").c_str(), 0600), 0);

  // The skip names apply to the top level only: ".lumarel" and "CLAUDE.md" below "deep" have the
  // same names and must survive.
  ASSERT_TRUE(Seal(path("p"), path("f.lumarel"), {".lumarel", "CLAUDE.md"}));
  EXPECT_FALSE(base::Exists(path("f.lumarel.sealing")));
  ASSERT_TRUE(Unseal(path("f.lumarel"), path("out")));

  // The expected tree is read from the source and then reduced by what Seal leaves out: the
  // skipped names with all they hold, the link and the FIFO.
  Tree want = read(path("p"));
  want.erase(".lumarel/");
  want.erase(".lumarel/brief/");
  want.erase(".lumarel/brief/kit.md");
  want.erase("CLAUDE.md");
  want.erase("link");
  want.erase("fifo");
  EXPECT_EQ(read(path("out")), want);
  EXPECT_FALSE(base::Exists(path("out.unsealing")));

  struct stat st {};
  ASSERT_EQ(::stat(path("out/assets/noext").c_str(), &st), 0);
  // The source file was set to 0600 above, so a result of 0644 shows that private permission bits
  // do not survive the round trip.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(path("out/empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(VaultTest, MembersComeInWalkOrderStoredOrDeflatedByExtension) {
  make(
      path("p"),
      {{"b/x.JPEG", "j"}, {"a.woff2", "w"}, {"a.txt", "t"}, {"c", "c"}, {"b/y.Pdf", "p"}, {"b/z.zipx", "z"}});
  ASSERT_TRUE(Seal(path("p"), path("f.lumarel")));
  std::string zip;
  ASSERT_TRUE(detail::decryptStream(path("f.lumarel"), DeriveKey(DefaultKeyParts()), [&](const char* p, size_t n) -> base::Result<void> {
    zip.append(p, n);
    return {};
  }));
  int fd = ::memfd_create("zip", 0);
  ASSERT_EQ(::write(fd, zip.data(), zip.size()), static_cast<ssize_t>(zip.size()));
  auto rd = zip::Reader::Open(fd, zip.size(), kMaxMembers);
  ASSERT_TRUE(rd);
  std::vector<std::pair<std::string, int>> got;
  // Names and methods are copied out before the descriptor behind the reader is closed.
  for (const auto& m : rd->Members()) got.emplace_back(m.name, m.method);
  ::close(fd);
  // The expected order is by name, with a folder directly before its contents. Method 0 is stored
  // and 8 is deflated. "x.JPEG" and "y.Pdf" show that case does not matter in the extension, while
  // "c" has none and is deflated.
  std::vector<std::pair<std::string, int>> want = {
      {"a.txt", 8}, {"a.woff2", 0}, {"b/", 0}, {"b/x.JPEG", 0}, {"b/y.Pdf", 0}, {"b/z.zipx", 8}, {"c", 8}};
  EXPECT_EQ(got, want);
}

TEST_F(VaultTest, HeaderFaults) {
  struct Case {
    std::string name;
    std::string bytes;
    const base::ErrorId* id;  // nullptr: the newer-version text
  };
  std::string header = std::string("QORVANE") + '\x01' + "12345678";
  // The order of checks shows in the results: a file shorter than the 16-byte header is not a
  // project file, but one that ends right after a valid header is damaged, since at least one
  // record must follow. The length 00 10 00 11 is 1048593, one more than a full record with its
  // tag. The short chunk announces 64 bytes and has 20.
  std::vector<Case> cases = {
      {"ten bytes", std::string("QORVANE\x01xy", 10), &ErrNotProjectFile},
      {"other letters", "PK\x03\x04" + std::string(40, 'x'), &ErrNotProjectFile},
      {"empty", "", &ErrNotProjectFile},
      {"newer version", std::string("QORVANE") + '\x02' + "12345678" + std::string(40, 'x'), nullptr},
      {"header only", header, &ErrDamaged},
      {"short length", header + std::string("\x00\x00", 2), &ErrDamaged},
      {"length past the limit", header + std::string("\x00\x10\x00\x11", 4) + std::string(1 << 20, 'x'),
       &ErrDamaged},
      {"short chunk", header + std::string("\x00\x00\x00\x40", 4) + std::string(20, 'x'), &ErrDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::WriteFile(path("f.lumarel"), c.bytes));
    auto r = Unseal(path("f.lumarel"), path("out"));
    ASSERT_FALSE(r);
    if (c.id != nullptr) {
      EXPECT_TRUE(base::Is(r.error(), *c.id)) << r.error().Text();
      // The text must match exactly, so no path or detail may be added to these errors.
      EXPECT_EQ(r.error().Text(), c.id->text);
    } else {
      EXPECT_EQ(r.error().Text(), kNewerText);
      EXPECT_FALSE(base::Is(r.error(), ErrDamaged));
    }
    EXPECT_FALSE(base::Exists(path("out")));
  }
  auto missing = ReadFile(path("nothing.lumarel"), "lumarel.json");
  ASSERT_FALSE(missing);
  // A file that does not exist keeps its own error, so callers can tell it from a damaged one.
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

TEST_F(VaultTest, TamperedRecordsAreDamaged) {
  // Random bytes in a PNG are stored uncompressed, so 3 MiB of them plus the ZIP headers and the
  // small member need three full records and a short fourth.
  make(path("p"), {{"photo.png", base::RandomBytes(3 << 20)}, {"lumarel.json", "{}"}});
  ASSERT_TRUE(Seal(path("p"), path("f.lumarel")));
  auto good = base::ReadFile(path("f.lumarel"));
  ASSERT_TRUE(good);
  auto lens = recordLengths(*good);
  ASSERT_EQ(lens.size(), 4u);
  // Offsets of whole records, each starting at its length field. The last one is found from the
  // end of the file.
  size_t first = 16, second = first + 4 + lens[0], last = good->size() - 4 - lens.back();

  // Each change leaves the rest of the file intact. Cutting at a record boundary is noticed
  // because the new final record was sealed as not being the last, and swapped records fail
  // because the index is part of what is authenticated. Byte 9 lies in the prefix, so changing it
  // alters the nonces.
  std::vector<std::pair<std::string, std::function<std::string(std::string)>>> cases = {
      {"last record removed", [&](std::string s) { return s.substr(0, last); }},
      {"one byte appended", [](std::string s) { return s + "x"; }},
      {"records swapped",
       [&](std::string s) {
         return s.substr(0, first) + s.substr(second, 4 + lens[1]) + s.substr(first, 4 + lens[0]) +
                s.substr(second + 4 + lens[1]);
       }},
      {"length above one record",
       [&](std::string s) {
         // A full record's length is 00 10 00 10, so these two bytes turn it into 00 10 00 11, one
         // above the limit.
         s[first + 1] = '\x10';
         s[first + 3] = '\x11';
         return s;
       }},
      {"bit flipped",
       [&](std::string s) {
         s[second + 100] ^= 1;
         return s;
       }},
      {"prefix changed",
       [](std::string s) {
         s[9] ^= 1;
         return s;
       }},
  };
  make(path("out"), {{"mine.txt", "mine"}});
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(base::WriteFile(path("t.lumarel"), change(*good)));
    auto r = Unseal(path("t.lumarel"), path("out"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "vault: the project file is damaged");
    EXPECT_TRUE(base::Is(r.error(), ErrDamaged));
    EXPECT_EQ(read(path("out")), (Tree{{"mine.txt", "mine"}}));
    // The small member itself may be untouched by the change, yet reading it must fail too: the
    // whole file has to pass before any member is returned.
    auto rf = ReadFile(path("t.lumarel"), "lumarel.json");
    ASSERT_FALSE(rf);
    EXPECT_TRUE(base::Is(rf.error(), ErrDamaged));
  }
}

TEST_F(VaultTest, ChunksAreOneMebibyteAndTheLastIsFlagged) {
  const size_t mib = 1 << 20;
  struct Case {
    size_t plain;
    std::vector<uint32_t> lengths;
  };
  // Empty input still gives one record, made of the 16-byte tag alone, so that a last flag exists.
  // Exactly 1 MiB gives one record, not a full one followed by an empty one. The writer therefore
  // cannot seal a full buffer as soon as it fills; it must first know whether more data follows.
  for (const Case& c : std::vector<Case>{{0, {16}},
                                         {1, {17}},
                                         {mib, {mib + 16}},
                                         {2 * mib, {mib + 16, mib + 16}},
                                         {2 * mib + 1, {mib + 16, mib + 16, 17}}}) {
    SCOPED_TRACE(c.plain);
    std::string plain = base::RandomBytes(c.plain);
    std::string file = sealPlain(plain);
    auto bytes = base::ReadFile(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(recordLengths(*bytes), c.lengths);
    std::string back;
    ASSERT_TRUE(detail::decryptStream(file, DeriveKey(DefaultKeyParts()), [&](const char* p, size_t n) -> base::Result<void> {
      back.append(p, n);
      return {};
    }));
    EXPECT_TRUE(back == plain);
  }
}

TEST_F(VaultTest, SealingTwiceGivesDifferentFilesWithTheSameContents) {
  make(path("p"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  ASSERT_TRUE(Seal(path("p"), path("one.lumarel")));
  ASSERT_TRUE(Seal(path("p"), path("two.lumarel")));
  // The key is the same for both files, so the nonces differ only through each file's prefix.
  // AES-GCM depends on this, as a nonce must not repeat under one key.
  EXPECT_NE(base::ReadFile(path("one.lumarel")).value(), base::ReadFile(path("two.lumarel")).value());
  ASSERT_TRUE(Unseal(path("one.lumarel"), path("o1")));
  ASSERT_TRUE(Unseal(path("two.lumarel"), path("o2")));
  EXPECT_EQ(read(path("o1")), read(path("o2")));
  EXPECT_EQ(read(path("o1")), read(path("p")));
}

TEST_F(VaultTest, HostileNamesAreDamagedAndNothingIsWritten) {
  // The NUL case needs its length of 6, or the name would end after "a". The last two names end in
  // a slash and so test folder members, which buildZip adds by another call.
  const std::vector<std::string> names = {"../evil", "a/../../evil",   "/tmp/evil",
                                          "a\\evil", "c:evil",         std::string("a\0evil", 6),
                                          "../",     "sub/../../evil/"};
  make(path("work/out"), {{"mine.txt", "mine"}});
  for (const auto& bad : names) {
    SCOPED_TRACE(base::Hex(bad));
    // The bad name sits between two good ones. Since "ok.txt" must not appear either, names have
    // to be checked for the whole archive before the first member is written.
    std::string file = sealPlain(buildZip({{"ok.txt", "ok"}, {bad, "payload"}, {"z.txt", "z"}}));
    auto r = Unseal(file, path("work/out"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrDamaged)) << r.error().Text();
    EXPECT_EQ(read(path("work")), (Tree{{"out/", ""}, {"out/mine.txt", "mine"}}));
    EXPECT_FALSE(base::Exists(path("evil")));
  }
}

TEST_F(VaultTest, MemberCountAndDeclaredSizeLimits) {
  std::vector<std::pair<std::string, std::string>> many;
  // Names f0 to f19999 make exactly kMaxMembers, which must still open; one more member must not.
  for (int i = 0; i < 20000; ++i) many.emplace_back("f" + std::to_string(i), "");
  std::string at_limit = buildZip(many);
  many.emplace_back("one-more", "");
  std::string over = buildZip(many);
  ASSERT_TRUE(Unseal(sealPlain(at_limit), path("a")));
  auto r = Unseal(sealPlain(over), path("b"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrDamaged));
  EXPECT_FALSE(base::Exists(path("b")));

  // Two members that each declare 3 GiB: refused before anything is inflated.
  std::string big = buildZip({{"a.txt", "a"}, {"b.txt", "b"}});
  // Offset 24 of a central header is the uncompressed size. Each 3 GiB value is below the 4 GiB
  // limit by itself, so only the sum of 6 GiB can cause the refusal.
  for (size_t at : centralHeaders(big)) put32le(big, at + 24, 3u << 30);
  r = Unseal(sealPlain(big), path("c"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrDamaged));
  EXPECT_FALSE(base::Exists(path("c")));
}

TEST_F(VaultTest, MemberDataMustMatchItsHeader) {
  std::string text(200000, 'a');
  struct Case {
    std::string name;
    bool deflate;
    std::function<void(std::string&, size_t)> patch;  // gets the archive and its central header
  };
  // Patches go to the central header, whose fields used here are flags at 8, method at 10, CRC at
  // 16, compressed size at 20 and uncompressed size at 24. The real content is 200000 bytes, so
  // 1000 is too small and 300000 too large. A stored member must have equal sizes, and bit 0 of
  // the flags marks encryption.
  std::vector<Case> cases = {
      {"inflates past its declared size", true, [](std::string& z, size_t at) { put32le(z, at + 24, 1000); }},
      {"shorter than declared", true, [](std::string& z, size_t at) { put32le(z, at + 24, 300000); }},
      {"checksum differs", true, [](std::string& z, size_t at) { z[at + 16] ^= 1; }},
      {"stored with two sizes", false, [](std::string& z, size_t at) { put32le(z, at + 24, 100); }},
      {"unknown method", true, [](std::string& z, size_t at) { put16le(z, at + 10, 99); }},
      {"encrypted", true, [](std::string& z, size_t at) { z[at + 8] |= 1; }},
      {"data past the directory", true, [](std::string& z, size_t at) { put32le(z, at + 20, 1u << 30); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string z = buildZip({{"big.txt", text}}, c.deflate);
    auto at = centralHeaders(z);
    // Makes sure that the signature search found the one real header, as a patch at a wrong offset
    // would test something else.
    ASSERT_EQ(at.size(), 1u);
    c.patch(z, at[0]);
    std::string file = sealPlain(z);
    auto r = Unseal(file, path("out"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrDamaged)) << r.error().Text();
    EXPECT_FALSE(base::Exists(path("out")));
    EXPECT_FALSE(base::Exists(path("out.unsealing")));
  }
}

TEST_F(VaultTest, SealRefusesWhatCouldNeverBeOpened) {
  make(path("many"), {});
  // The loop includes 20000, so it creates 20001 files, one above the limit.
  for (int i = 0; i <= 20000; ++i) ASSERT_TRUE(base::WriteFile(path("many/f" + std::to_string(i)), ""));
  make(path("huge"), {{"small.txt", "s"}});
  int fd = ::open(path("huge/video.mp4").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // One byte above 4 GiB, so this file alone passes the total. Being sparse, it takes almost no
  // disk space, and the refusal has to come from its size.
  ASSERT_EQ(::ftruncate(fd, (off_t{4} << 30) + 1), 0);  // sparse
  ::close(fd);
  make(path("colon"), {{"a:b.txt", "x"}});

  struct Case {
    std::string src;
    const base::ErrorId* id;
  };
  for (const auto& c :
       std::vector<Case>{{"many", &ErrTooLarge}, {"huge", &ErrTooLarge}, {"colon", nullptr}}) {
    SCOPED_TRACE(c.src);
    // An existing destination must survive each refusal unchanged, which holds only if Seal
    // replaces it as the final step.
    ASSERT_TRUE(base::WriteFile(path("f.lumarel"), "previous"));
    auto r = Seal(path(c.src), path("f.lumarel"));
    ASSERT_FALSE(r);
    if (c.id != nullptr) {
      EXPECT_TRUE(base::Is(r.error(), *c.id)) << r.error().Text();
    }
    EXPECT_EQ(base::ReadFile(path("f.lumarel")).value_or(""), "previous");
    EXPECT_FALSE(base::Exists(path("f.lumarel.sealing")));
  }
}

TEST_F(VaultTest, ReadFileCutsAtSixteenMebibytesAndReportsMissingMembers) {
  std::string big(17 << 20, 'z');
  // The marked first byte shows that the 16 MiB returned are the start of the member and not some
  // other stretch of equal letters.
  big[0] = 'A';
  make(path("p"), {{"lumarel.json", "{\"v\":1}"}, {"big.txt", big}, {"sub/x.txt", "x"}});
  ASSERT_TRUE(Seal(path("p"), path("f.lumarel")));
  // The temporary file is placed in the test's own directory, so that a leftover would be seen in
  // the listing at the end.
  auto sf = SealedFile::Open(path("f.lumarel"), dir_);
  ASSERT_TRUE(sf);
  EXPECT_EQ(sf->ReadFile("lumarel.json").value_or(""), "{\"v\":1}");
  auto head = sf->ReadFile("big.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), size_t{16} << 20);
  EXPECT_TRUE(*head == big.substr(0, 16 << 20));
  EXPECT_EQ(sf->ReadFile("sub/x.txt").value_or(""), "x");

  auto missing = sf->ReadFile("nope.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
  // These spellings must not be normalized into a match, even though "sub/x.txt" exists in the
  // archive.
  for (std::string bad : {"../x", "/sub/x.txt", "sub//x.txt", "./sub/x.txt"}) {
    EXPECT_FALSE(sf->ReadFile(bad)) << bad;
  }
  // The unnamed temporary file leaves nothing behind.
  auto entries = base::ListDir(dir_);
  ASSERT_TRUE(entries);
  // Just the source folder "p" and "f.lumarel"; sf is still open here, so its temporary file has
  // no name even while in use.
  EXPECT_EQ(entries->size(), 2u);
}

TEST_F(VaultTest, UnsealReplacesTheFolderAndDropsAgentFiles) {
  std::string file = sealPlain(buildZip({{"lumarel.json", "{}"},
                                         {".claude/settings.json", "{\"hooks\":1}"},
                                         {"CLAUDE.md", "planted"},
                                         {".lumarel/", ""},
                                         {"sub/.claude/k", "deep"}}));
  make(path("out"), {{"old.txt", "old"}, {"sub/older.txt", "older"}});
  // Strip names without a matching member, like "AGENTS.md" here, are no error. The result
  // replaces the old folder instead of merging with it, so "old.txt" and "sub/older.txt"
  // disappear, while "sub/.claude" stays because stripping covers the top level only.
  ASSERT_TRUE(Unseal(file, path("out"), {".claude", "CLAUDE.md", ".lumarel", "AGENTS.md"}));
  EXPECT_EQ(read(path("out")),
            (Tree{{"lumarel.json", "{}"}, {"sub/", ""}, {"sub/.claude/", ""}, {"sub/.claude/k", "deep"}}));
  auto entries = base::ListDir(dir_);
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) EXPECT_TRUE(e.name == "out" || e.name == "crafted.lumarel") << e.name;
}

TEST_F(VaultTest, ArchivesOfOtherWritersAreRead) {
  // Sizes in the local header instead of a descriptor, no folder members.
  std::string z = buildZip({{"a/b/c.txt", "deep"}, {"top.txt", std::string(70000, 'q')}});
  ASSERT_TRUE(Unseal(sealPlain(z), path("out")));
  // The archive has no members for "a/" and "a/b/", so unpacking must create them from the path of
  // "a/b/c.txt".
  EXPECT_EQ(read(path("out")),
            (Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/c.txt", "deep"}, {"top.txt", std::string(70000, 'q')}}));
}

}  // namespace
}  // namespace vault
