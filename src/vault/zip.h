#pragma once
// A small streaming ZIP writer (data descriptors, UTF-8 names, ZIP64 where
// needed) and a reader over a file that checks every member against the
// limits, its declared size and its CRC-32.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vault::zip {

// Where the writer's bytes go.
using Sink = std::function<base::Result<void>(const char* data, size_t n)>;

class Writer {
 public:
  explicit Writer(Sink sink);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // name ends in "/"; mtime in seconds since the Unix epoch.
  base::Result<void> AddDir(std::string_view name, int64_t mtime, uint32_t mode);
  // Copies fd to its end; path is only used in error texts.
  base::Result<void> AddFile(std::string_view name, int fd, const std::string& path, int64_t mtime,
                             uint32_t mode, uint64_t size_hint, bool deflate);
  // Writes the central directory.
  base::Result<void> Finish();

 private:
  struct Entry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t csize = 0, usize = 0, offset = 0;
    uint32_t dos_time = 0;
    int64_t mtime = 0;
    uint32_t external = 0;
    bool zip64 = false;
  };
  base::Result<void> put(const void* p, size_t n);
  base::Result<void> localHeader(const Entry& e);
  base::Result<void> descriptor(const Entry& e);

  Sink sink_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::vector<char> in_, out_;
  void* z_ = nullptr;  // z_stream, set up on first use
};

struct Member {
  std::string name;  // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t csize = 0;
  uint64_t usize = 0;
  uint64_t offset = 0;  // of the local header
  bool IsDir() const { return !name.empty() && name.back() == '/'; }
};

// Reads an archive held in a file. Every structural fault is ErrDamaged.
class Reader {
 public:
  static base::Result<Reader> Open(int fd, uint64_t size, uint64_t max_members);
  const std::vector<Member>& Members() const { return members_; }
  // Streams at most limit bytes of the member's data to out. When the whole
  // member is read, its length must equal the declared size and its CRC-32
  // must match; inflating never goes past the declared size.
  base::Result<void> Read(const Member& m, uint64_t limit,
                          const std::function<base::Result<void>(const char*, size_t)>& out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t data_end_ = 0;  // start of the central directory
  std::vector<Member> members_;
};

}  // namespace vault::zip
