/*
 * Streams files and directories out as a ZIP archive, and finds and streams members of an archive
 * held in a file. In the writer all output passes through put(), which advances offset_, so
 * offset_ is the position of the next header; each finished member leaves an Entry that Finish()
 * turns into the central directory, so Finish() comes last and once. In the reader Open() goes
 * from the end record to the directory and builds the Members, and Read() goes from a Member to
 * its local header and then its data. Numbers are little-endian in both directions.
 */
#include "vault/zip.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/fd_io.h"
#include "vault/vault.h"

namespace vault::zip {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUTF8 = 0x0800;
// Serves as a limit and as a marker: a 32-bit field holding it says the real value is in a ZIP64
// block. Tests therefore use >=, so a true size of 4294967295 moves to 64 bits too.
constexpr uint32_t kMax32 = 0xffffffffu;
constexpr size_t kBuf = 256 * 1024;
// Longer names cannot be made on disk anyway; refusing them bounds memory.
constexpr size_t kMaxName = 4095;

// Builds a record in memory, low byte first: u32(0x04034b50) appends 50 4b 03 04. Nothing is
// padded, so the order of calls is the layout.
struct Bytes {
  std::string b;
  void u16(uint16_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xffff));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v & 0xffffffffu));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void str(std::string_view s) { b.append(s); }
};

// These getters check no bounds; the caller must hold 2, 4 or 8 bytes at p.
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high half is widened before the shift, because a uint16_t is promoted to int and 0x8000 <<
// 16 does not fit there.
uint32_t get32(const unsigned char* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }
uint64_t get64(const unsigned char* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// Packs local time with the date in the high half, so that u32() writes the time first, as the
// headers want. Seconds are halved to fit 5 bits: 2024-03-05 14:30:42 gives date 0x5865 and time
// 0x73d5, together 0x586573d5.
uint32_t dosTime(int64_t mtime) {
  time_t t = static_cast<time_t>(mtime);
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return (1 << 5 | 1) << 16;  // 1980-01-01, the format's first day
  uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return date << 16 | time;
}

base::Error damaged() { return base::Error(ErrDamaged); }

// The archive ending before n bytes means it is damaged.
base::Result<void> preadAll(int fd, void* buf, size_t n, uint64_t off) {
  auto got = base::PreadFull(fd, buf, n, off, "");
  if (!got) return base::Fail(got.error());
  if (*got < n) return base::Fail(damaged());
  return {};
}

}  // namespace

Writer::Writer(Sink sink) : sink_(std::move(sink)) {}

// z_ is set after deflateInit2 has succeeded, so a non-null pointer here holds zlib state that
// must be ended before the delete.
Writer::~Writer() {
  if (z_ != nullptr) {
    deflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
  }
}

base::Result<void> Writer::put(const void* p, size_t n) {
  offset_ += n;
  return sink_(static_cast<const char*>(p), n);
}

// A trailing slash marks a directory. Its zero CRC and sizes are already final, so it goes without
// the descriptor flag, and AddDir writes no descriptor.
base::Result<void> Writer::localHeader(const Entry& e) {
  bool dir = !e.name.empty() && e.name.back() == '/';
  Bytes h;
  h.u32(kLocalSig);
  h.u16(e.zip64 ? 45 : 20);
  h.u16(dir ? kFlagUTF8 : (kFlagUTF8 | kFlagDescriptor));
  h.u16(e.method);
  h.u32(e.dos_time);
  h.u32(0);                     // crc: in the descriptor
  h.u32(e.zip64 ? kMax32 : 0);  // sizes: in the descriptor
  h.u32(e.zip64 ? kMax32 : 0);
  h.u16(static_cast<uint16_t>(e.name.size()));
  // Must equal the bytes appended after the name: 4 of tag and length plus 5 for the timestamp,
  // and 4 plus 16 more for ZIP64, so 9 or 29.
  h.u16(static_cast<uint16_t>(9 + (e.zip64 ? 20 : 0)));
  h.str(e.name);
  h.u16(0x5455);  // extended timestamp: modification time in UTC
  h.u16(5);
  h.b.push_back(1);
  h.u32(static_cast<uint32_t>(e.mtime));
  if (e.zip64) {
    h.u16(0x0001);
    h.u16(16);
    h.u64(0);
    h.u64(0);
  }
  return put(h.b.data(), h.b.size());
}

// The width of the sizes must follow the same e.zip64 that the local header was written with: 24
// bytes in all with it, 16 without.
base::Result<void> Writer::descriptor(const Entry& e) {
  Bytes d;
  d.u32(kDescriptorSig);
  d.u32(e.crc);
  if (e.zip64) {
    d.u64(e.csize);
    d.u64(e.usize);
  } else {
    d.u32(static_cast<uint32_t>(e.csize));
    d.u32(static_cast<uint32_t>(e.usize));
  }
  return put(d.b.data(), d.b.size());
}

base::Result<void> Writer::AddDir(std::string_view name, int64_t mtime, uint32_t mode) {
  Entry e;
  e.name = std::string(name);
  e.offset = offset_;
  e.mtime = mtime;
  e.dos_time = dosTime(mtime);
  // The Unix type and mode fill the high 16 bits, and 0x10 is the DOS directory attribute. Mode
  // 0755 gives 0x41ed0010.
  e.external = ((040000u | (mode & 07777)) << 16) | 0x10;
  if (auto r = localHeader(e); !r) return r;
  entries_.push_back(std::move(e));
  return {};
}

// Reads fd once: the local header goes out before CRC and sizes are known, and the descriptor
// after the data supplies them. The entry is listed as the last step, so a member that fails
// partway stays out of the central directory although its bytes may already be in the output.
base::Result<void> Writer::AddFile(std::string_view name, int fd, const std::string& path, int64_t mtime,
                                   uint32_t mode, uint64_t size_hint, bool deflate) {
  Entry e;
  e.name = std::string(name);
  e.offset = offset_;
  e.mtime = mtime;
  e.dos_time = dosTime(mtime);
  e.method = deflate ? 8 : 0;
  e.external = (0100000u | (mode & 07777)) << 16;
  // A member that may reach 4 GiB needs 64-bit sizes from its local header on.
  e.zip64 = size_hint >= kMax32 - (kMax32 >> 4);
  if (auto r = localHeader(e); !r) return r;

  if (in_.empty()) in_.resize(kBuf);
  z_stream* z = nullptr;
  if (deflate) {
    if (out_.empty()) out_.resize(kBuf);
    if (z_ == nullptr) {
      z = new z_stream{};
      // Negative window bits select raw deflate without zlib's header and trailer, which is what a
      // ZIP member holds.
      if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        return base::Fail(base::Error("vault: cannot start compression"));
      }
      z_ = z;
    } else {
      z = static_cast<z_stream*>(z_);
      deflateReset(z);
    }
  }

  uLong crc = crc32(0, nullptr, 0);
  uint64_t usize = 0, csize = 0;
  // Runs deflate until it leaves room in out_; a full buffer may mean more output is pending. If
  // the output ended exactly at the edge, the next call makes no progress and returns Z_BUF_ERROR,
  // which is harmless, so Z_STREAM_ERROR is the one code treated as failure.
  auto drain = [&](int flush) -> base::Result<void> {
    do {
      z->next_out = reinterpret_cast<Bytef*>(out_.data());
      z->avail_out = static_cast<uInt>(out_.size());
      int rc = ::deflate(z, flush);
      if (rc == Z_STREAM_ERROR) return base::Fail(base::Error("vault: compression failed"));
      size_t have = out_.size() - z->avail_out;
      csize += have;
      if (have > 0) {
        if (auto r = put(out_.data(), have); !r) return r;
      }
    } while (z->avail_out == 0);
    return {};
  };
  for (;;) {
    ssize_t n = base::RetryEintr([&] { return ::read(fd, in_.data(), in_.size()); });
    if (n < 0) return base::Fail(base::SysError("read", path, errno));
    if (n == 0) break;
    usize += static_cast<uint64_t>(n);
    // The header has already promised 32-bit sizes, so the member cannot switch to ZIP64 now.
    // Testing every chunk stops a growing file early.
    if (!e.zip64 && usize >= kMax32)
      return base::Fail(base::Errorf("vault: {} grew while it was sealed", path));
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(in_.data()), static_cast<size_t>(n));
    if (deflate) {
      z->next_in = reinterpret_cast<Bytef*>(in_.data());
      z->avail_in = static_cast<uInt>(n);
      if (auto r = drain(Z_NO_FLUSH); !r) return r;
    } else {
      csize += static_cast<uint64_t>(n);
      if (auto r = put(in_.data(), static_cast<size_t>(n)); !r) return r;
    }
  }
  if (deflate) {
    z->next_in = nullptr;
    z->avail_in = 0;
    if (auto r = drain(Z_FINISH); !r) return r;
  }
  // Incompressible data can come out larger than it went in, so csize may reach the limit when
  // usize has not.
  if (!e.zip64 && csize >= kMax32)
    return base::Fail(base::Errorf("vault: {} grew while it was sealed", path));
  e.crc = static_cast<uint32_t>(crc);
  e.usize = usize;
  e.csize = csize;
  if (auto r = descriptor(e); !r) return r;
  entries_.push_back(std::move(e));
  return {};
}

// Writes one directory record per entry, then the end records. Here the ZIP64 choice rests on the
// real sizes and offset, not on the e.zip64 guess made from size_hint.
base::Result<void> Writer::Finish() {
  uint64_t cd_start = offset_;
  Bytes c;
  for (const Entry& e : entries_) {
    bool dir = !e.name.empty() && e.name.back() == '/';
    bool big_u = e.usize >= kMax32, big_c = e.csize >= kMax32, big_o = e.offset >= kMax32;
    bool z64 = big_u || big_c || big_o;
    Bytes x;
    x.u16(0x5455);
    x.u16(5);
    x.b.push_back(1);
    x.u32(static_cast<uint32_t>(e.mtime));
    if (z64) {
      x.u16(0x0001);
      // Holds just the fields that overflowed, in the fixed order usize, csize, offset. A small
      // member that starts past 4 GiB gets a length of 8 and its offset alone.
      x.u16(static_cast<uint16_t>(8 * (big_u + big_c + big_o)));
      if (big_u) x.u64(e.usize);
      if (big_c) x.u64(e.csize);
      if (big_o) x.u64(e.offset);
    }
    uint16_t version = (e.zip64 || z64) ? 45 : 20;
    c.u32(kCentralSig);
    c.u16(static_cast<uint16_t>(3 << 8 | version));  // made on Unix
    c.u16(version);
    c.u16(dir ? kFlagUTF8 : (kFlagUTF8 | kFlagDescriptor));
    c.u16(e.method);
    c.u32(e.dos_time);
    c.u32(e.crc);
    c.u32(big_c ? kMax32 : static_cast<uint32_t>(e.csize));
    c.u32(big_u ? kMax32 : static_cast<uint32_t>(e.usize));
    c.u16(static_cast<uint16_t>(e.name.size()));
    c.u16(static_cast<uint16_t>(x.b.size()));
    c.u16(0);  // comment
    c.u16(0);  // disk
    c.u16(0);  // internal attributes
    c.u32(e.external);
    c.u32(big_o ? kMax32 : static_cast<uint32_t>(e.offset));
    c.str(e.name);
    c.str(x.b);
    // Flushing in pieces keeps memory for the directory near kBuf however many entries there are.
    if (c.b.size() >= kBuf) {
      if (auto r = put(c.b.data(), c.b.size()); !r) return r;
      c.b.clear();
    }
  }
  if (auto r = put(c.b.data(), c.b.size()); !r) return r;
  uint64_t cd_end = offset_;
  uint64_t cd_size = cd_end - cd_start, count = entries_.size();
  Bytes t;
  // A count of 0xffff is itself the marker for ZIP64, so 65535 members already need the larger
  // record.
  bool z64 = count >= 0xffff || cd_size >= kMax32 || cd_start >= kMax32;
  if (z64) {
    t.u32(kEnd64Sig);
    // The record's length without its signature and this field: 56 - 12 = 44.
    t.u64(44);
    t.u16(3 << 8 | 45);
    t.u16(45);
    t.u32(0);
    t.u32(0);
    t.u64(count);
    t.u64(count);
    t.u64(cd_size);
    t.u64(cd_start);
    t.u32(kLocator64Sig);
    t.u32(0);
    // The ZIP64 record starts where the directory ended, because t has not been written yet.
    t.u64(cd_end);
    t.u32(1);
  }
  t.u32(kEndSig);
  t.u16(0);
  t.u16(0);
  t.u16(z64 ? 0xffff : static_cast<uint16_t>(count));
  t.u16(z64 ? 0xffff : static_cast<uint16_t>(count));
  t.u32(z64 ? kMax32 : static_cast<uint32_t>(cd_size));
  t.u32(z64 ? kMax32 : static_cast<uint32_t>(cd_start));
  t.u16(0);
  return put(t.b.data(), t.b.size());
}

base::Result<Reader> Reader::Open(int fd, uint64_t size, uint64_t max_members) {
  if (size < 22) return base::Fail(damaged());
  // The end record is 22 bytes and may be followed by a comment of up to 65535, so it must start
  // within this tail.
  size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, 22 + 65535));
  std::string tail(tail_len, '\0');
  uint64_t tail_off = size - tail_len;
  if (auto r = preadAll(fd, tail.data(), tail_len, tail_off); !r) return base::Fail(r.error());
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  int64_t at = -1;
  // Searches backwards from the last place where the record fits, and takes a signature only if
  // its comment also fits in the file.
  for (int64_t i = static_cast<int64_t>(tail_len) - 22; i >= 0; --i) {
    if (get32(t + i) == kEndSig && static_cast<uint64_t>(i) + 22 + get16(t + i + 20) <= tail_len) {
      at = i;
      break;
    }
  }
  if (at < 0) return base::Fail(damaged());
  const unsigned char* e = t + at;
  uint64_t end_pos = tail_off + static_cast<uint64_t>(at);
  uint64_t count = get16(e + 10), cd_size = get32(e + 12), cd_off = get32(e + 16);
  uint64_t cd_limit = end_pos;
  if (count == 0xffff || cd_size == kMax32 || cd_off == kMax32) {
    if (end_pos < 20) return base::Fail(damaged());
    unsigned char loc[20];
    if (auto r = preadAll(fd, loc, 20, end_pos - 20); !r) return base::Fail(r.error());
    if (get32(loc) != kLocator64Sig) return base::Fail(damaged());
    uint64_t rec_off = get64(loc + 8);
    // Compares by subtraction, since rec_off comes from the file and adding 56 to it could wrap.
    // The 56-byte record must end at or before the locator.
    if (rec_off > end_pos - 20 || end_pos - 20 - rec_off < 56) return base::Fail(damaged());
    unsigned char rec[56];
    if (auto r = preadAll(fd, rec, 56, rec_off); !r) return base::Fail(r.error());
    if (get32(rec) != kEnd64Sig) return base::Fail(damaged());
    count = get64(rec + 32);
    cd_size = get64(rec + 40);
    cd_off = get64(rec + 48);
    cd_limit = rec_off;
  }
  // Has to precede reserve() below, which takes memory in proportion to count.
  if (count > max_members) return base::Fail(damaged());
  if (cd_off > cd_limit || cd_size > cd_limit - cd_off) return base::Fail(damaged());

  Reader rd;
  rd.fd_ = fd;
  rd.size_ = size;
  rd.data_end_ = cd_off;
  rd.members_.reserve(static_cast<size_t>(count));
  // The directory is read through a window so that its size never decides
  // how much memory is taken.
  std::string win;
  uint64_t win_off = cd_off;
  uint64_t pos = cd_off, end = cd_off + cd_size;
  // Returns n bytes at pos, refilling the window if they are not in it. The pointer lasts until
  // the next call, which may overwrite win, so the fixed fields are copied into m before the name
  // is requested.
  auto need = [&](size_t n) -> base::Result<const unsigned char*> {
    if (pos + n > end) return base::Fail(damaged());
    if (pos < win_off || pos + n > win_off + win.size()) {
      size_t len = static_cast<size_t>(std::min<uint64_t>(end - pos, std::max<size_t>(n, kBuf)));
      win.assign(len, '\0');
      win_off = pos;
      if (auto r = preadAll(fd, win.data(), len, pos); !r) return base::Fail(r.error());
    }
    return reinterpret_cast<const unsigned char*>(win.data()) + (pos - win_off);
  };
  for (uint64_t i = 0; i < count; ++i) {
    auto h = need(46);
    if (!h) return base::Fail(h.error());
    const unsigned char* p = *h;
    if (get32(p) != kCentralSig) return base::Fail(damaged());
    Member m;
    m.flags = get16(p + 8);
    m.method = get16(p + 10);
    m.crc = get32(p + 16);
    m.csize = get32(p + 20);
    m.usize = get32(p + 24);
    size_t n = get16(p + 28), x = get16(p + 30), k = get16(p + 32);
    m.offset = get32(p + 42);
    if (n == 0 || n > kMaxName) return base::Fail(damaged());
    pos += 46;
    auto body = need(n + x);
    if (!body) return base::Fail(body.error());
    m.name.assign(reinterpret_cast<const char*>(*body), n);
    const unsigned char* ex = *body + n;
    for (size_t j = 0; j + 4 <= x;) {
      uint16_t tag = get16(ex + j), len = get16(ex + j + 2);
      if (j + 4 + len > x) return base::Fail(damaged());
      if (tag == 0x0001) {
        const unsigned char* f = ex + j + 4;
        size_t left = len;
        auto take = [&](uint64_t& v) -> bool {
          if (left < 8) return false;
          v = get64(f);
          f += 8;
          left -= 8;
          return true;
        };
        // Values are present just for fields that hold the marker, so each take() must follow the
        // order usize, csize, offset. A marker without a value behind it fails.
        if (m.usize == kMax32 && !take(m.usize)) return base::Fail(damaged());
        if (m.csize == kMax32 && !take(m.csize)) return base::Fail(damaged());
        if (m.offset == kMax32 && !take(m.offset)) return base::Fail(damaged());
      }
      j += 4 + len;
    }
    pos += n + x;
    if (pos + k > end) return base::Fail(damaged());
    pos += k;
    rd.members_.push_back(std::move(m));
  }
  return rd;
}

// Bytes reach out before the CRC is known, so a caller must not rely on them until Read()
// succeeds. Success with a limit below usize may mean that length and CRC were not compared.
base::Result<void> Reader::Read(const Member& m, uint64_t limit,
                                const std::function<base::Result<void>(const char*, size_t)>& out) const {
  if (m.flags & 0x0001) return base::Fail(damaged());  // encrypted members are not ours
  if (m.method != 0 && m.method != 8) return base::Fail(damaged());
  unsigned char lh[30];
  if (m.offset > data_end_ || data_end_ - m.offset < 30) return base::Fail(damaged());
  if (auto r = preadAll(fd_, lh, 30, m.offset); !r) return r;
  if (get32(lh) != kLocalSig) return base::Fail(damaged());
  // The lengths come from the local header because its extra field can differ from the
  // directory's: Writer puts 29 bytes here for a ZIP64 member but may put 9 there.
  uint64_t data = m.offset + 30 + get16(lh + 26) + get16(lh + 28);
  if (data > data_end_ || m.csize > data_end_ - data) return base::Fail(damaged());
  if (m.method == 0 && m.csize != m.usize) return base::Fail(damaged());

  // The extra byte keeps the buffer non-empty when csize is 0.
  std::vector<char> in(static_cast<size_t>(std::min<uint64_t>(m.csize, kBuf)) + 1);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0, emitted = 0, src = data, left = m.csize;
  // Checks the running length before passing data on, so out gets no chunk that crosses usize. The
  // CRC covers the whole chunk even if limit cuts what is handed over: with limit 100 and n 300,
  // out receives 100 bytes.
  auto emit = [&](const char* p, size_t n) -> base::Result<void> {
    total += n;
    if (total > m.usize) return base::Fail(damaged());
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p), n);
    if (emitted < limit) {
      size_t give = static_cast<size_t>(std::min<uint64_t>(n, limit - emitted));
      emitted += give;
      return out(p, give);
    }
    return {};
  };
  auto finish = [&]() -> base::Result<void> {
    if (total != m.usize || static_cast<uint32_t>(crc) != m.crc) return base::Fail(damaged());
    return {};
  };

  if (m.method == 0) {
    while (left > 0) {
      if (emitted >= limit) return {};  // cut short: nothing more to check
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
      if (auto r = preadAll(fd_, in.data(), n, src); !r) return r;
      src += n;
      left -= n;
      if (auto r = emit(in.data(), n); !r) return r;
    }
    return finish();
  }

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return base::Fail(base::Error("vault: cannot start decompression"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end_guard{&z};
  // Buffers sized to the member: many small members are the common case.
  std::vector<char> outbuf(static_cast<size_t>(std::min<uint64_t>(m.usize, kBuf)) + 1024);
  for (;;) {
    // With limit equal to usize the loop goes on to the end of the stream, so that finish() still
    // runs.
    if (emitted >= limit && limit < m.usize) return {};
    if (z.avail_in == 0 && left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
      if (auto r = preadAll(fd_, in.data(), n, src); !r) return r;
      src += n;
      left -= n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(outbuf.data());
    z.avail_out = static_cast<uInt>(outbuf.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t have = outbuf.size() - z.avail_out;
    if (have > 0) {
      if (auto r = emit(outbuf.data(), have); !r) return r;
    }
    if (rc == Z_STREAM_END) return finish();
    // All input is used and the stream has not ended. Z_BUF_ERROR is tolerated below, so without
    // this test the loop would never finish.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) return base::Fail(damaged());
    if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Fail(damaged());
  }
}

}  // namespace vault::zip
