/*
 * Seals a project folder into one encrypted file and opens it again. Sealing streams the folder
 * through a zip writer into ChunkWriter, which cuts the archive into numbered AES-256-GCM records
 * behind a 16-byte header. Opening runs decryptStream first, which authenticates each record
 * before passing on its plaintext; SealedFile collects that in an unnamed temporary file and reads
 * the zip from there. Seal and Unseal both build their result under a temporary name beside the
 * destination and move it into place at the end, so a failure while building leaves the old
 * destination untouched.
 */
#include "vault/vault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "vault/records.h"
#include "vault/zip.h"

namespace vault {
namespace {

constexpr std::string_view kMagic = "QORVANE";
constexpr char kVersion = 1;
// Seven bytes of magic, one of version and eight of nonce prefix. The records start right after
// them.
constexpr size_t kHeader = 16;
constexpr uint32_t kMaxRecord = kChunk + kTag;
// The plain archive of a folder within the limits stays well below this:
// 4 GiB of data plus headers of 20,000 members with names of any length.
constexpr uint64_t kMaxPlain = kMaxTotalBytes + (uint64_t{256} << 20);


base::Error damaged() { return base::Error(ErrDamaged); }

// Big-endian, whatever the machine's own order: 0x00100010 is stored as 00 10 00 10. Record
// lengths, nonces and additional data all use this form, so changing it makes existing files
// unreadable.
void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Nonce: the file's 8-byte prefix, then the record index.
void nonceFor(unsigned char out[12], const std::string& prefix, uint32_t i) {
  std::memcpy(out, prefix.data(), 8);
  put32(out + 8, i);
}
// Additional data: the record index and whether it is the last record.
void adFor(unsigned char out[5], uint32_t i, bool last) {
  put32(out, i);
  out[4] = last ? 1 : 0;
}

struct Cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

namespace detail {

struct ChunkWriter::Cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
};

ChunkWriter::ChunkWriter(int fd, std::string path, std::string key, std::string prefix)
    : fd_(fd),
      path_(std::move(path)),
      key_(std::move(key)),
      prefix_(std::move(prefix)),
      c_(std::make_unique<Cipher>()) {
  buf_.reserve(kChunk);
  out_.resize(4 + kMaxRecord);
}
ChunkWriter::~ChunkWriter() = default;

// Flushes a full buffer only when more bytes arrive, so the final chunk is still in hand when
// Close marks it as last. Exactly 1 MiB gives one record, not a full one and an empty one; 2.5 MiB
// gives records of 1, 1 and 0.5 MiB.
base::Result<void> ChunkWriter::Write(const char* p, size_t n) {
  while (n > 0) {
    if (buf_.size() == kChunk) {
      if (auto r = flush(false); !r) return r;
    }
    size_t take = std::min(n, kChunk - buf_.size());
    buf_.insert(buf_.end(), p, p + take);
    p += take;
    n -= take;
  }
  return {};
}

// Writes a record even when the buffer is empty, because the reader treats a file without records
// as damaged. Call it once, after the last Write; without it the file has no record marked last.
base::Result<void> ChunkWriter::Close() { return flush(true); }

// Builds a record in out_ as a 4-byte length, the ciphertext and the tag, and writes it in one go.
// The length counts ciphertext and tag but not its own four bytes. counter_ moves on only after a
// successful write; after a failure part of a record may be on disk, so the caller has to discard
// the file, as Seal does.
base::Result<void> ChunkWriter::flush(bool last) {
  unsigned char nonce[12], ad[5];
  nonceFor(nonce, prefix_, counter_);
  adFor(ad, counter_, last);
  auto* out = reinterpret_cast<unsigned char*>(out_.data()) + 4;
  int len = 0, fin = 0;
  bool ok = EVP_EncryptInit_ex(c_->ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key_.data()), nonce) == 1 &&
            EVP_EncryptUpdate(c_->ctx, nullptr, &len, ad, 5) == 1 &&
            EVP_EncryptUpdate(c_->ctx, out, &len, reinterpret_cast<const unsigned char*>(buf_.data()),
                              static_cast<int>(buf_.size())) == 1 &&
            EVP_EncryptFinal_ex(c_->ctx, out + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c_->ctx, EVP_CTRL_GCM_GET_TAG, kTag, out + len + fin) == 1;
  if (!ok) return base::Fail(base::Error("vault: encryption failed"));
  uint32_t sealed = static_cast<uint32_t>(len + fin + kTag);
  put32(reinterpret_cast<unsigned char*>(out_.data()), sealed);
  if (auto r = base::WriteAll(fd_, std::string_view(out_.data(), 4 + sealed), path_); !r) return r;
  ++counter_;
  buf_.clear();
  return {};
}

// A later record can still fail after earlier ones have reached sink, so callers must treat what
// they received as incomplete unless this returns success.
base::Result<void> decryptStream(const std::string& path, const std::string& key,
                                 const std::function<base::Result<void>(const char*, size_t)>& sink) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return base::Fail(base::SysError("open", path, errno));
  const int fd = file.Get();

  unsigned char head[kHeader];
  auto got = base::ReadFull(fd, head, kHeader, path);
  if (!got) return base::Fail(got.error());
  if (*got < kHeader || std::memcmp(head, kMagic.data(), kMagic.size()) != 0) {
    return base::Fail(base::Error(ErrNotProjectFile));
  }
  if (head[7] != kVersion) return base::Fail(base::Error(std::string(kNewerText)));
  // An early refusal by size, before any decryption. The limit is the plaintext limit plus 20
  // bytes for each chunk and the header. If fstat fails the test is skipped, and the running count
  // in plain still enforces kMaxPlain.
  struct stat st {};
  if (::fstat(fd, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) > kMaxPlain + kMaxPlain / kChunk * 20 + kHeader) {
    return base::Fail(damaged());
  }
  std::string prefix(reinterpret_cast<const char*>(head) + 8, 8);
  Cipher c;
  std::vector<unsigned char> in(kMaxRecord), out(kMaxRecord);
  unsigned char lenbuf[4];
  auto n = base::ReadFull(fd, lenbuf, 4, path);
  if (!n) return base::Fail(n.error());
  if (*n < 4) return base::Fail(damaged());
  uint64_t plain = 0;
  for (uint32_t i = 0;; ++i) {
    uint32_t len = get32(lenbuf);
    // The upper bound keeps the read within in; the lower one keeps body from going negative.
    if (len > kMaxRecord || len < kTag) return base::Fail(damaged());
    auto r = base::ReadFull(fd, in.data(), len, path);
    if (!r) return base::Fail(r.error());
    if (*r < len) return base::Fail(damaged());
    // Reads the next record's length before opening this one, since only the end of the file shows
    // that this record is the last, and adFor needs to know. The value stays in lenbuf for the
    // next round.
    auto more = base::ReadFull(fd, lenbuf, 4, path);
    if (!more) return base::Fail(more.error());
    bool last = *more == 0;
    unsigned char nonce[12], ad[5];
    nonceFor(nonce, prefix, i);
    adFor(ad, i, last);
    int olen = 0, fin = 0;
    int body = static_cast<int>(len - kTag);
    bool ok = EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &olen, ad, 5) == 1 &&
              EVP_DecryptUpdate(c.ctx, out.data(), &olen, in.data(), body) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, in.data() + body) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, out.data() + olen, &fin) == 1;
    if (!ok) return base::Fail(damaged());
    plain += static_cast<uint64_t>(olen + fin);
    if (plain > kMaxPlain) return base::Fail(damaged());
    if (auto s = sink(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(olen + fin)); !s)
      return s;
    if (last) return {};
    // One to three stray bytes after a record are not a length. The index test stops before i
    // wraps to 0 and the record numbers start again.
    if (*more < 4 || i == UINT32_MAX) return base::Fail(damaged());
  }
}

}  // namespace detail

namespace {

// Looks at the last extension only, in lower case: "photo.PNG" counts as packed, while "a.tar.gz"
// is judged by ".gz" and does not, nor does a name without a dot.
bool isPacked(std::string_view name) {
  static constexpr std::string_view kStored[] = {".png", ".jpg", ".jpeg", ".gif",  ".webp",
                                                 ".pdf", ".zip", ".mp4",  ".woff", ".woff2"};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = base::ToLowerASCII(name.substr(dot));
  return std::find(std::begin(kStored), std::end(kStored), ext) != std::end(kStored);
}

// Member names a reader refuses; sealing them would make a file that
// cannot be opened again.
bool unstorableName(std::string_view name) {
  // The length 3 is needed because the set includes a NUL byte, at which a plain literal would
  // end. inside refuses the same three characters, and the two sets have to stay equal.
  return name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos;
}

class Sealer {
 public:
  Sealer(zip::Writer& zw, const Names& skip, const Names& skip_dirs) : zw_(zw), skip_(skip), skip_dirs_(skip_dirs) {}

  // Adds every folder and regular file below dirfd, in byte order of their
  // names; links, pipes, sockets and devices are left out.
  base::Result<void> Walk(int dirfd, const std::string& path) {
    return base::WalkDirAt(dirfd, path, [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
      // skip_ applies only to entries directly in the project folder, skip_dirs_ to folders at any
      // depth. Both come before the name test and the count, so a skipped entry neither fails the
      // seal nor uses up the member limit.
      if (e.depth == 0 && skip_.contains(e.name)) return base::WalkNext::kSkip;
      if (!S_ISDIR(e.st.st_mode) && !S_ISREG(e.st.st_mode)) return base::WalkNext::kSkip;
      if (S_ISDIR(e.st.st_mode) && skip_dirs_.contains(e.name)) return base::WalkNext::kSkip;
      if (unstorableName(e.name)) {
        return base::Fail(
            base::Errorf("vault: cannot seal {}: a project file cannot hold a name with a "
                         "backslash or a colon",
                         base::Quote(e.rel)));
      }
      if (++members_ > kMaxMembers) {
        return base::Fail(base::Errorf("{}: more than {} files and folders", ErrTooLarge.text, kMaxMembers)
                              .WithId(ErrTooLarge));
      }
      if (S_ISDIR(e.st.st_mode)) {
        if (auto r = zw_.AddDir(e.rel + "/", e.st.st_mtim.tv_sec, e.st.st_mode); !r) return base::Fail(r.error());
        return base::WalkNext::kDescend;
      }
      // The entry may have changed since the walk looked at it. O_NOFOLLOW refuses a link put in
      // its place, and the fstat below takes size, time and mode from the file actually opened.
      base::UniqueFd fd(::openat(e.dirfd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return base::Fail(base::SysError("open", e.path, errno));
      struct stat fst {};
      if (::fstat(fd.Get(), &fst) != 0) return base::Fail(base::SysError("stat", e.path, errno));
      total_ += static_cast<uint64_t>(fst.st_size);
      if (total_ > kMaxTotalBytes) {
        return base::Fail(base::Errorf("{}: more than 4 GiB of files", ErrTooLarge.text).WithId(ErrTooLarge));
      }
      ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      auto r = zw_.AddFile(e.rel, fd.Get(), e.path, fst.st_mtim.tv_sec, fst.st_mode,
                           static_cast<uint64_t>(fst.st_size), !isPacked(e.name));
      if (!r) return base::Fail(r.error());
      return base::WalkNext::kSkip;
    });
  }

 private:
  zip::Writer& zw_;
  const Names& skip_;
  const Names& skip_dirs_;
  uint64_t members_ = 0, total_ = 0;
};

// Where a member lands under the folder, or nothing when the name is refused.
// "" stands for the folder itself.
std::optional<std::string> inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
  std::string clean = base::CleanPath(name);
  if (clean == ".." || base::HasPrefix(clean, "../") || base::HasPrefix(clean, "/")) return std::nullopt;
  if (clean == ".") return std::string();
  return clean;
}

// "a/b/c" gives "a". Without a slash, find returns npos and substr keeps the whole name.
std::string firstElement(std::string_view rel) { return std::string(rel.substr(0, rel.find('/'))); }

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

// An unnamed file for the decrypted archive: nothing to clean up, nothing
// for others to find.
base::Result<base::UniqueFd> unnamedFile(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  std::string tmpl = dir + "/.vault-XXXXXX";
  fd.Reset(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return base::Fail(base::SysError("open", tmpl, errno));
  ::unlink(tmpl.c_str());
  return fd;
}

// Go's fs.ValidPath: slash-separated, no empty, "." or ".." elements.
bool validLookup(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  for (const auto& el : base::Split(name, "/")) {
    if (el.empty() || el == "." || el == "..") return false;
  }
  return true;
}

}  // namespace

// The lengths are 11, 6, 14 and 4, as CheckKeyParts demands.
KeyParts DefaultKeyParts() {
  // Fixed for good: every sealed file depends on these bytes.
  return KeyParts{"LumarelSeal", "vault1", "project-folder", "qrvn"};
}

base::Result<void> CheckKeyParts(const KeyParts& parts) {
  if (parts.p0.size() != 11 || parts.p1.size() != 6 || parts.p2.size() != 14 || parts.p3.size() != 4) {
    return base::Fail(base::Error("vault: key parts must be 11, 6, 14 and 4 bytes long"));
  }
  return {};
}

// Hashes each part behind its index and its length, so moving a byte from one part to the next
// changes the result. The first part goes in as 0, 11 and its 11 bytes; all four make 8 + 35 = 43
// bytes. The length has one byte, which the sizes set by CheckKeyParts fit. The digest's 32 bytes
// are the AES-256 key.
std::string DeriveKey(const KeyParts& parts) {
  base::Sha256Stream h;
  const std::string* all[] = {&parts.p0, &parts.p1, &parts.p2, &parts.p3};
  for (size_t i = 0; i < 4; ++i) {
    char pre[2] = {static_cast<char>(i), static_cast<char>(all[i]->size())};
    h.Update(std::string_view(pre, 2));
    h.Update(*all[i]);
  }
  auto d = h.Final();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

base::Result<void> Seal(const std::string& src, const std::string& dest, const Names& skip, const KeyParts& key,
                        const Names& skip_dirs) {
  if (auto r = CheckKeyParts(key); !r) return r;
  // Beside dest, so that the rename stays within one file system and replaces dest in a single
  // step.
  const std::string tmp = dest + ".sealing";
  base::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return base::Fail(base::SysError("open", tmp, errno));
  const int fd = out.Get();
  auto fail = [&](base::Error e) -> base::Result<void> {
    out.Reset();
    ::unlink(tmp.c_str());
    return base::Fail(std::move(e));
  };

  std::string prefix = base::RandomBytes(8);
  std::string head(kMagic);
  head.push_back(kVersion);
  head += prefix;
  if (auto r = base::WriteAll(fd, head, tmp); !r) return fail(r.error());
  // Writes to the descriptor that out owns, so out has to stay open until cw.Close has returned.
  detail::ChunkWriter cw(fd, tmp, DeriveKey(key), prefix);
  {
    zip::Writer zw([&](const char* p, size_t n) { return cw.Write(p, n); });
    base::UniqueFd dirfd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirfd) return fail(base::SysError("open", src, errno));
    Sealer sealer(zw, skip, skip_dirs);
    auto walked = sealer.Walk(dirfd.Get(), src);
    dirfd.Reset();
    if (!walked) return fail(walked.error());
    // Finish sends the end of the archive through cw, so it must come before cw.Close, which seals
    // whatever is left as the last record.
    if (auto r = zw.Finish(); !r) return fail(r.error());
  }
  if (auto r = cw.Close(); !r) return fail(r.error());
  // Synced before the rename, so that after a crash dest does not name a file whose contents never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(base::SysError("sync", tmp, errno));
  if (!out.Close()) {
    // Kept now because unlink may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::SysError("close", tmp, e));
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::SysError("rename", tmp + " " + dest, e));
  }
  // Make the new name itself durable.
  base::UniqueFd dfd(::open(base::Dir(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.Get());
  return {};
}

// Lives on the heap, so moving a SealedFile leaves both members where they are. reader works on
// fd's descriptor and is declared after it, so it is destroyed first.
struct SealedFile::Impl {
  base::UniqueFd fd;
  std::optional<zip::Reader> reader;
};

SealedFile::SealedFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SealedFile::SealedFile(SealedFile&&) noexcept = default;
SealedFile& SealedFile::operator=(SealedFile&&) noexcept = default;
SealedFile::~SealedFile() = default;

base::Result<SealedFile> SealedFile::Open(const std::string& file, const std::string& temp_dir,
                                          const KeyParts& key) {
  if (auto r = CheckKeyParts(key); !r) return base::Fail(r.error());
  auto impl = std::make_unique<Impl>();
  std::string dir = temp_dir.empty() ? tempDir() : temp_dir;
  // Fail on the file itself before touching the temporary folder.
  if (base::UniqueFd probe(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); !probe) {
    return base::Fail(base::SysError("open", file, errno));
  }
  auto fd = unnamedFile(dir);
  if (!fd) return base::Fail(fd.error());
  impl->fd = std::move(*fd);
  uint64_t size = 0;
  // The whole file is decrypted and authenticated before the zip reader sees any of it. size
  // counts the bytes written and tells the reader where the archive ends. Write errors carry the
  // sealed file's name, as the temporary file has none.
  auto r = detail::decryptStream(file, DeriveKey(key), [&](const char* p, size_t n) -> base::Result<void> {
    size += n;
    return base::WriteAll(impl->fd.Get(), std::string_view(p, n), file);
  });
  if (!r) return base::Fail(r.error());
  auto reader = zip::Reader::Open(impl->fd.Get(), size, kMaxMembers);
  if (!reader) return base::Fail(reader.error());
  impl->reader.emplace(std::move(*reader));
  return SealedFile(std::move(impl));
}

base::Result<std::string> SealedFile::ReadFile(std::string_view name, uint64_t limit) const {
  if (!validLookup(name)) {
    return base::Fail(base::Errorf("open {}: invalid argument", name).WithErrno(EINVAL));
  }
  for (const zip::Member& m : impl_->reader->Members()) {
    std::string_view stored = m.name;
    if (m.IsDir()) stored.remove_suffix(1);
    // Compares the name as stored and also cleaned, since validLookup lets only clean names
    // through while a member may be stored in another form. The first match decides, and a
    // folder's trailing slash is dropped beforehand.
    if (stored != name && base::CleanPath(stored) != name) continue;
    if (m.IsDir()) return base::Fail(base::Errorf("read {}: is a directory", name).WithErrno(EISDIR));
    std::string data;
    auto r = impl_->reader->Read(m, limit, [&](const char* p, size_t n) -> base::Result<void> {
      data.append(p, n);
      return {};
    });
    if (!r) return base::Fail(r.error());
    return data;
  }
  return base::Fail(base::Errorf("open {}: file does not exist", name).WithErrno(ENOENT));
}

Names SealedFile::TopNames() const {
  Names out;
  for (const zip::Member& m : impl_->reader->Members()) {
    auto place = inside(m.name);
    // Refused names are left out here, whereas Unseal fails on them.
    if (place && !place->empty()) out.insert(firstElement(*place));
  }
  return out;
}

base::Result<void> SealedFile::Unseal(const std::string& dest, const Names& strip) const {
  const auto& members = impl_->reader->Members();
  // Every member is checked before anything is written.
  std::vector<std::string> places;
  places.reserve(members.size());
  uint64_t total = 0;
  for (const zip::Member& m : members) {
    total += m.usize;
    if (total > kMaxTotalBytes) return base::Fail(damaged());
    auto place = inside(m.name);
    // Only a folder member may stand for the destination itself; a file there would have no name.
    if (!place || (place->empty() && !m.IsDir())) return base::Fail(damaged());
    places.push_back(std::move(*place));
  }

  const std::string tmp = dest + ".unsealing";
  // Clears what an interrupted earlier run left, which would otherwise end up in the new folder.
  if (auto r = base::RemoveAll(tmp); !r) return r;
  if (auto r = base::MkdirAll(tmp); !r) return r;
  auto fail = [&](base::Error e) -> base::Result<void> {
    (void)base::RemoveAll(tmp);
    return base::Fail(std::move(e));
  };
  for (size_t i = 0; i < members.size(); ++i) {
    const zip::Member& m = members[i];
    const std::string& rel = places[i];
    if (rel.empty() || strip.contains(firstElement(rel))) continue;
    std::string path = tmp + "/" + rel;
    if (m.IsDir()) {
      if (auto r = base::MkdirAll(path); !r) return fail(r.error());
      continue;
    }
    // A file's parent folder may have no member of its own, or one that comes later.
    if (auto r = base::MkdirAll(base::Dir(path)); !r) return fail(r.error());
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return fail(base::SysError("open", path, errno));
    auto r = impl_->reader->Read(
        m, UINT64_MAX, [&](const char* p, size_t n) { return base::WriteAll(fd.Get(), std::string_view(p, n), path); });
    // A close error is reported only if reading went well, so the first error is the one returned.
    if (!fd.Close() && r) r = base::Fail(base::SysError("close", path, errno));
    if (!r) return fail(r.error());
  }
  // Agent configuration never comes from a file: whatever a crafted file
  // holds under those names is dropped before the folder goes into place.
  for (const std::string& name : strip) {
    if (!base::ValidPathElement(name)) continue;
    if (auto r = base::RemoveAll(tmp + "/" + name); !r) return fail(r.error());
  }

  struct stat st {};
  // lstat sees a link itself, so even a dangling link at dest counts as present and is replaced
  // rather than followed.
  if (::lstat(dest.c_str(), &st) != 0) {
    if (::rename(tmp.c_str(), dest.c_str()) != 0)
      return fail(base::SysError("rename", tmp + " " + dest, errno));
    return {};
  }
  // Swap, then remove the old copy: there is a complete folder under the
  // destination's name at every moment.
  if (auto r = base::RenameExchange(tmp, dest); r) {
    (void)base::RemoveAll(tmp);
    return {};
  }
  // Used when the exchange fails. Nothing stands under dest between the two renames; if the second
  // fails, the old folder is moved back. The random suffix, eight hex digits, keeps the name apart
  // from earlier leftovers.
  const std::string old = dest + ".replaced-" + base::Hex(base::RandomBytes(4));
  if (::rename(dest.c_str(), old.c_str()) != 0)
    return fail(base::SysError("rename", dest + " " + old, errno));
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int e = errno;
    ::rename(old.c_str(), dest.c_str());
    return fail(base::SysError("rename", tmp + " " + dest, e));
  }
  (void)base::RemoveAll(old);
  return {};
}

// Opens the file before creating parent, so a damaged file leaves no new folder behind. The
// decrypted archive goes into parent if that exists, otherwise into the default temporary folder.
base::Result<void> Unseal(const std::string& file, const std::string& dest, const Names& strip, const KeyParts& key) {
  std::string parent = base::Dir(dest);
  auto sf = SealedFile::Open(file, base::IsDir(parent) ? parent : "", key);
  if (!sf) return base::Fail(sf.error());
  if (auto r = base::MkdirAll(parent); !r) return r;
  return sf->Unseal(dest, strip);
}

// Decrypts the entire file for one member; to read several, keep one SealedFile open.
base::Result<std::string> ReadFile(const std::string& file, std::string_view name, const KeyParts& key) {
  auto sf = SealedFile::Open(file, "", key);
  if (!sf) return base::Fail(sf.error());
  return sf->ReadFile(name);
}

// The sealed plaintext is itself the zip archive, so it is copied out without a temporary file or
// parsing. The descriptor stays open and belongs to the caller, and after an error it may already
// hold part of the archive.
base::Result<void> WriteZip(const std::string& file, int fd, const KeyParts& key) {
  if (auto r = CheckKeyParts(key); !r) return r;
  return detail::decryptStream(file, DeriveKey(key), [&](const char* p, size_t n) {
    return base::WriteAll(fd, std::string_view(p, n), "output");
  });
}

}  // namespace vault
