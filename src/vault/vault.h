#pragma once
// Sealed project files: a project folder packed into a ZIP archive, cut into
// records of 1 MiB and each record sealed with AES-256-GCM.
//
// The key is derived from four fixed byte strings (a setting with built-in
// defaults). It is the same for every user and every copy of the program, so
// it is a format marker and an integrity check against damage, not a secret:
// anyone holding the program can open or forge a file. Every sealed file is
// therefore read as hostile input.
//
// Each record's nonce is the file's own prefix and the record's index, and
// its additional data names the index and whether it is the last, so
// records cannot be reordered or the file cut short unseen. The caller
// passes the key parts to every operation (nothing is set process-wide).
// Reading decrypts into an unnamed temporary file, and the ZIP reader
// checks member count, sizes, names and CRCs before anything is written;
// unpacking happens beside the destination and swaps the result into place
// in one step. Sealing never follows a link, refuses folders past the
// limits every reader enforces, and replaces the file only after it is
// flushed to disk.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vault {

inline const base::ErrorId ErrNotProjectFile{"vault: not a Lumarel project file"};
inline const base::ErrorId ErrDamaged{"vault: the project file is damaged"};
// A folder past the limits that every reader enforces (member count, total
// size) is refused instead of sealed into a file that could never be opened.
inline const base::ErrorId ErrTooLarge{"vault: the project is too large to seal"};
// Text of the error for a file of a later format version; a new value each time.
inline constexpr std::string_view kNewerText = "vault: made by a newer Lumarel; update Lumarel to open it";

// Limits shared by sealing and unsealing.
inline constexpr uint64_t kMaxMembers = 20000;
inline constexpr uint64_t kMaxTotalBytes = uint64_t{4} << 30;  // declared sizes, all members
inline constexpr uint64_t kReadFileLimit = uint64_t{16} << 20;
inline constexpr size_t kChunk = size_t{1} << 20;
inline constexpr size_t kTag = 16;

// Top-level names of a folder that are left out (a folder with all it holds).
using Names = std::set<std::string, std::less<>>;

// The four byte strings the key is derived from (11, 6, 14 and 4 bytes): a
// setting of the caller (the library), passed to every operation. Files
// sealed under other values cannot be opened.
struct KeyParts {
  std::string p0, p1, p2, p3;
};
KeyParts DefaultKeyParts();
// Refuses parts of other lengths.
base::Result<void> CheckKeyParts(const KeyParts& parts);
// SHA-256 over each part preceded by its place and length.
std::string DeriveKey(const KeyParts& parts);

// Packs src into dest through "<dest>.sealing" (fsynced, then renamed).
// Leaves out links and special files, the top-level names in skip, and
// folders named in skip_dirs at any depth. src itself must not be a link.
base::Result<void> Seal(const std::string& src, const std::string& dest, const Names& skip = {},
                        const KeyParts& key = DefaultKeyParts(), const Names& skip_dirs = {});

// Unpacks file into dest through "<dest>.unsealing", removes the top-level
// names in strip, then swaps the result into place.
base::Result<void> Unseal(const std::string& file, const std::string& dest, const Names& strip = {},
                          const KeyParts& key = DefaultKeyParts());

// One member's bytes, at most its first 16 MiB.
base::Result<std::string> ReadFile(const std::string& file, std::string_view name,
                                   const KeyParts& key = DefaultKeyParts());

// Decrypts file and writes the plain ZIP archive to fd.
base::Result<void> WriteZip(const std::string& file, int fd, const KeyParts& key = DefaultKeyParts());

// A sealed file decrypted once into an unnamed temporary file, so that its
// manifest can be read and the folder unpacked without decrypting twice.
// Memory stays at a few record buffers whatever the file's size.
class SealedFile {
 public:
  // temp_dir holds the unnamed temporary file (empty: $TMPDIR or /tmp).
  static base::Result<SealedFile> Open(const std::string& file, const std::string& temp_dir = "",
                                       const KeyParts& key = DefaultKeyParts());
  SealedFile(SealedFile&&) noexcept;
  SealedFile& operator=(SealedFile&&) noexcept;
  ~SealedFile();

  base::Result<std::string> ReadFile(std::string_view name, uint64_t limit = kReadFileLimit) const;
  base::Result<void> Unseal(const std::string& dest, const Names& strip = {}) const;
  // The first name element of every member that lands inside a folder.
  Names TopNames() const;

  struct Impl;

 private:
  explicit SealedFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vault
