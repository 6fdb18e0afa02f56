#include "fx/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <list>
#include <new>
#include <optional>
#include <unordered_map>

#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/userdirs.h"
#include "fx/kinds.h"
#include "fx/serve_file.h"

namespace fx {

// Bump when the bytes a recipe produces change, so old entries are no longer
// found.
constexpr std::string_view kKeyTag = "fx3";

namespace {

// A file's identity: any change of its content changes one of these.
struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  int64_t mtime_ns, ctime_ns;
  friend bool operator==(const FileId&, const FileId&) = default;
};

FileId IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

std::string_view Raw(const base::Sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

bool IsEntryName(std::string_view name) {
  if (name.size() != 68) return false;
  const std::string_view ext = name.substr(64);
  if (ext != ".png" && ext != ".jpg" && ext != ".svg") return false;
  return std::all_of(name.begin(), name.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int64_t Nanos(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t NowNanos() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return Nanos(t);
}

// A usable entry: a regular file with content. An empty file is what a
// crash between creating and writing leaves; it is rendered again.
bool UsableEntry(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A picture render is planned as "<key>.png"; one kept as JPEG (an opaque
// result of a JPEG photo) lives beside it as "<key>.jpg".
std::string JpegEntry(const std::string& planned) { return planned.substr(0, planned.size() - 4) + ".jpg"; }

bool IsJpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

// A JPEG render is kept at this quality: a photo stays a photo in size
// (a PDF export embeds it as it is) with no visible loss.
constexpr int kJpegQuality = 92;

}  // namespace

// The photo of one call: its open descriptor, and where its mask and the
// recipe's files are read from.
struct Cache::Source {
  int fd = -1;
  base::Error open_error;  // when fd < 0
  std::string shown;       // names the photo in errors
  // Gated: the project, beneath which the mask and files are opened.
  const base::Root* root = nullptr;
  // Otherwise: the photo's path as the caller gave it.
  std::string path;
};

struct Cache::Impl {
  CacheOptions opts;

  std::atomic<uint64_t> hits{0}, renders{0}, decodes{0};

  // Renders in flight by key: identical requests wait for the first.
  // The render's own context ends when no caller wants it any more.
  struct Flight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;                       // GUARDED_BY(mu)
    std::optional<base::Result<std::string>> result;  // GUARDED_BY(mu)
    base::Context ctx;
    base::Context::CancelFunc cancel;
    int wanting = 0;  // GUARDED_BY(Impl::mu): callers still waiting for it
  };
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Flight>> flights;  // GUARDED_BY(mu)

  // The latest file request of each "fxl" lane (with the photo and size);
  // its number stays once it is answered, so an older one that arrives
  // late is refused.
  struct Asker {
    uint64_t id = 0;
    uint64_t number = 0;
    std::string recipe;
    base::Context::CancelFunc cancel;  // while it is being answered
  };
  std::map<std::string, Asker> askers;  // GUARDED_BY(mu)
  uint64_t next_asker = 0;              // GUARDED_BY(mu)

  // Renders running by lane: large ones (full size included) are few.
  std::condition_variable lane_cv;
  int running[2] = {0, 0};  // GUARDED_BY(mu); [0] small, [1] large

  // Photo digests by file identity, so a hit need not read the photo.
  std::mutex digest_mu;
  std::vector<std::pair<FileId, base::Sha256Digest>> digests;  // GUARDED_BY(digest_mu), newest last

  // Decoded pictures at the size a render used, least recently used first.
  std::mutex lru_mu;
  std::list<std::pair<std::string, std::shared_ptr<const image::Image>>> lru;  // GUARDED_BY(lru_mu)
  uint64_t lru_bytes = 0;                                                     // GUARDED_BY(lru_mu)

  // Bytes of entries in the folder, as last counted plus what was written.
  std::atomic<uint64_t> folder_bytes{0};
  std::mutex trim_mu;

  std::shared_ptr<const image::Image> Remembered(const std::string& key) {
    std::lock_guard lock(lru_mu);
    for (auto it = lru.begin(); it != lru.end(); ++it) {
      if (it->first != key) continue;
      lru.splice(lru.end(), lru, it);
      return it->second;
    }
    return nullptr;
  }

  void Remember(const std::string& key, std::shared_ptr<const image::Image> img) {
    const uint64_t bytes = img->Pix().size();
    if (bytes > opts.memory_bytes) return;
    std::lock_guard lock(lru_mu);
    lru.emplace_back(key, std::move(img));
    lru_bytes += bytes;
    while (lru_bytes > opts.memory_bytes && !lru.empty()) {
      lru_bytes -= lru.front().second->Pix().size();
      lru.pop_front();
    }
  }

  std::optional<base::Sha256Digest> KnownDigest(const FileId& id) {
    std::lock_guard lock(digest_mu);
    for (const auto& [known, digest] : digests)
      if (known == id) return digest;
    return std::nullopt;
  }

  void RememberDigest(const FileId& id, const base::Sha256Digest& d) {
    std::lock_guard lock(digest_mu);
    if (digests.size() >= 512) digests.erase(digests.begin(), digests.begin() + 256);
    digests.emplace_back(id, d);
  }
};

namespace {

// The photo as the key sees it; bytes are read only when a render needs them.
struct PhotoFile {
  base::Sha256Digest digest{};
  std::optional<std::string> bytes;
};

// Everything comes from the descriptor: the name may since lead elsewhere.
base::Result<PhotoFile> ReadPhoto(Cache::Impl& impl, const Cache::Source& src, bool need_bytes) {
  if (src.fd < 0) return base::Fail(src.open_error);
  struct stat st;
  if (fstat(src.fd, &st) != 0) return base::Fail(base::SysError("stat", src.shown, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::SysError("read", src.shown, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  PhotoFile out;
  const FileId id = IdOf(st);
  if (!need_bytes) {
    if (auto d = impl.KnownDigest(id)) {
      out.digest = *d;
      return out;
    }
  }
  auto bytes = ReadOpenFile(src.fd, src.shown, kMaxFileBytes);
  if (!bytes) return base::Fail(bytes.error());
  out.digest = base::Sha256(*bytes);
  // Only an unchanged file keeps its identity's digest.
  struct stat after;
  if (fstat(src.fd, &after) == 0 && IdOf(after) == id) impl.RememberDigest(id, out.digest);
  out.bytes = std::move(*bytes);
  return out;
}

// Length-prefixed parts, so no two different inputs hash alike.
class KeyHash {
 public:
  void Part(std::string_view bytes) {
    h_.Update(base::Itoa(int64_t(bytes.size())));
    h_.Update(":");
    h_.Update(bytes);
  }
  std::string Hex() { return base::Hex(h_.Final()); }

 private:
  base::Sha256Stream h_;
};

std::string NotAPhoto(const std::string& photo) {
  return fmt::format("fx: {} is not a photo Lumarel can read (PNG, JPG or WebP)", base::BaseName(photo));
}

// Writes an entry whole: a temporary file, flushed to disk, renamed into
// place. The temporary is named "fx-*.tmp" so that the sweep at start can
// tell what a crash left behind. A folder removed while running is made
// again.
base::Result<void> WriteEntry(const std::string& dir, const std::string& path, std::string_view data) {
  auto write = [&] { return base::WriteFileAtomic(path, data, base::kPrivateFileMode, true, "fx-"); };
  auto done = write();
  if (!done && base::IsNotExist(done.error()) && base::MkdirAll(dir)) done = write();
  // Another render of the same key may have finished first.
  if (!done && UsableEntry(path)) return {};
  return done;
}

struct Scanned {
  std::string path;
  uint64_t size;
  int64_t used;  // the later of last access and modification
};

std::vector<Scanned> ScanEntries(const std::string& dir, std::vector<std::string>* temporaries) {
  std::vector<Scanned> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    bool entry = IsEntryName(name);
    bool temporary = base::HasPrefix(name, "fx-") && base::HasSuffix(name, ".tmp");
    if (!entry && !temporary) continue;
    std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (entry) {
      out.push_back({path, uint64_t(st.st_size), std::max(Nanos(st.st_atim), Nanos(st.st_mtim))});
    } else if (temporaries) {
      temporaries->push_back(path);
      out.push_back({path, 0, Nanos(st.st_mtim)});
      out.back().size = uint64_t(-1);  // marks a temporary
    }
  }
  closedir(d);
  return out;
}

// Trims the folder under the cap, least recently used first, sparing every
// entry used within min_age (a caller may be about to read it); with
// remove_temporaries, also removes temporary files left by an earlier run.
void Trim(const std::string& dir, Cache::Impl& impl, bool remove_temporaries) {
  std::unique_lock lock(impl.trim_mu, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is at it
  const int64_t now = NowNanos();
  const int64_t young = std::chrono::duration_cast<std::chrono::nanoseconds>(impl.opts.min_age).count();
  std::vector<std::string> temporaries;
  std::vector<Scanned> all = ScanEntries(dir, &temporaries);
  std::vector<Scanned> entries;
  uint64_t total = 0;
  for (Scanned& s : all) {
    if (s.size == uint64_t(-1)) {
      if (remove_temporaries && now - s.used >= young) ::unlink(s.path.c_str());
      continue;
    }
    total += s.size;
    entries.push_back(std::move(s));
  }
  if (total > impl.opts.max_bytes) {
    std::sort(entries.begin(), entries.end(), [](const Scanned& a, const Scanned& b) { return a.used < b.used; });
    // Down to nine tenths, so the next few writes do not trim again.
    const uint64_t target = impl.opts.max_bytes / 10 * 9;
    for (const Scanned& s : entries) {
      if (total <= target || now - s.used < young) break;
      if (::unlink(s.path.c_str()) == 0) total -= s.size;
    }
  }
  impl.folder_bytes.store(total);
}

// A slot in the small or large lane, held for one render.
// A render whose context ends while it waits leaves without one (Err).
class Lane {
 public:
  Lane(Cache::Impl& impl, bool large, const base::Context& ctx) : impl_(impl), i_(large ? 1 : 0) {
    const int limit = large ? std::max(1, impl.opts.max_large_renders) : UsableProcessors();
    std::unique_lock lock(impl_.mu);
    err_ = base::WaitFor(ctx, impl_.lane_cv, lock, [&] { return impl_.running[i_] < limit; });
    if (err_) impl_.running[i_]++;
  }
  const base::Result<void>& Err() const { return err_; }
  ~Lane() {
    if (!err_) return;
    {
      std::lock_guard lock(impl_.mu);
      impl_.running[i_]--;
    }
    impl_.lane_cv.notify_all();
  }

 private:
  Cache::Impl& impl_;
  int i_;
  base::Result<void> err_;
};

// What a render reads, gathered before the key is computed so the key covers
// exactly the bytes the render uses.
struct Inputs {
  std::vector<Step> steps;
  PhotoFile photo;
  std::optional<std::string> mask;  // bytes, when read
  std::map<std::string, base::Result<std::string>> files;
  FileReader project;  // for names the recipe does not list up front
};

// The reader handed to the pipeline: the files read for the key, by name.
FileReader MemoReader(const Inputs& in) {
  return [&in](std::string_view name) -> base::Result<std::string> {
    auto it = in.files.find(std::string(name));
    if (it != in.files.end()) return it->second;
    if (!in.project) return base::Fail("this step reads a project file, which is not available here");
    return in.project(name);
  };
}

// Decodes the picture in bytes after probing its size, or null.
std::optional<image::Image> Decode(std::string_view bytes, int min_long_side) {
  auto info = image::Probe(AsBytes(bytes));
  if (!info || !image::CheckSize(info->width, info->height, kMaxInputPixels)) return std::nullopt;
  image::DecodeOptions opt;
  opt.max_pixels = kMaxInputPixels;
  opt.min_long_side = min_long_side;
  auto d = image::Decode(bytes, opt);
  if (!d) return std::nullopt;
  return std::move(d->image);
}

}  // namespace

Cache::Cache(std::string dir, CacheOptions opts) : dir_(std::move(dir)), impl_(std::make_unique<Impl>()) {
  if (!opts.project_files) opts.project_files = projectFiles;
  impl_->opts = std::move(opts);
}

Cache::~Cache() = default;

CacheStats Cache::Stats() const { return {impl_->hits.load(), impl_->renders.load(), impl_->decodes.load()}; }

base::Result<std::string> DefaultDir() {
  auto cache = base::UserCacheDir();
  if (!cache) return base::Fail(cache.error());
  return base::JoinPath(base::JoinPath(*cache, "LumarelByOndrel"), "fx");
}

base::Result<std::shared_ptr<Cache>> NewCache(const std::string& dir, CacheOptions opts) {
  if (auto ok = base::MkdirAll(dir); !ok) return base::Fail(base::Wrapf(ok.error(), "fx cache"));
  std::shared_ptr<Cache> cache(new Cache(dir, std::move(opts)));
  Trim(dir, *cache->impl_, true);
  return cache;
}

std::string MaskPath(std::string_view photo) {
  std::string ext = base::Ext(photo);
  return std::string(photo.substr(0, photo.size() - ext.size())) + ".mask.png";
}

namespace {

// The render's reduced size: the longest side asked for, and a full-size
// photo over the largest side is reduced as well (unless the recipe grows
// it, which keeps the refusal). 0 when the photo is used as it is.
int TargetSide(int w, int h, int longest, const std::vector<Step>& steps) {
  const int side = std::max(w, h);
  if (longest > 0) return side > longest ? longest : 0;
  const bool grows = std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.type == "expand"; });
  return side > kMaxSide && !grows ? kMaxSide : 0;
}


// Decodes (or finds in memory) the photo at the size the render needs, runs
// the recipe and encodes the result: PNG bytes, or the SVG document.
base::Result<std::string> RenderEntry(Cache::Impl& impl, Inputs& in, const Cache::Source& src, int longest,
                                      bool svg, const base::Context& ctx) {
  const std::string& photo = src.shown;
  if (!in.photo.bytes) {
    auto again = ReadPhoto(impl, src, true);
    if (!again) return base::Fail(base::Wrapf(again.error(), "fx: read the photo"));
    // The key was made from other bytes: the file changed just now.
    if (again->digest != in.photo.digest) return base::Fail("fx: the photo changed while it was read; try again");
    in.photo = std::move(*again);
  }
  const std::string& bytes = *in.photo.bytes;
  auto info = image::Probe(AsBytes(bytes));
  if (!info) return base::Fail(NotAPhoto(photo));
  const int target = TargetSide(info->width, info->height, svg ? 0 : longest, in.steps);
  const int side = std::max(info->width, info->height);
  int width = info->width, height = info->height;
  if (target > 0) {
    width = std::max(1, int(int64_t(info->width) * target / side));
    height = std::max(1, int(int64_t(info->height) * target / side));
  }

  const std::string memo = base::Hex(in.photo.digest) + "/" + base::Itoa(target);
  std::shared_ptr<const image::Image> img = impl.Remembered(memo);
  if (!img) {
    // A JPEG may decode straight at a fraction of its size when the render
    // is much smaller.
    auto decoded = Decode(bytes, target > 0 ? 2 * target : 0);
    if (!decoded) return base::Fail(NotAPhoto(photo));
    impl.decodes++;
    if (decoded->Width() != width || decoded->Height() != height) {
      auto reduced = image::Resize(*decoded, width, height, image::Kernel::kBiLinear);
      if (!reduced) return base::Fail(reduced.error());
      decoded = std::move(*reduced);
    }
    img = std::make_shared<const image::Image>(std::move(*decoded));
    impl.Remember(memo, img);
  }

  std::vector<Step> steps = in.steps;
  double scale = 1;
  if (target > 0) {
    scale = double(target) / side;
    for (Step& s : steps) s = s.scaled(scale);
  }

  std::optional<image::Image> mask;
  if (in.mask) {
    auto decoded = image::Sniff(AsBytes(*in.mask)) == image::Format::kPNG ? Decode(*in.mask, 0) : std::nullopt;
    if (decoded) {
      mask = image::ToGray(*decoded);
      if (target > 0) {
        auto reduced = image::Resize(*mask, width, height, image::Kernel::kBiLinear);  // stays grey
        if (!reduced) return base::Fail(reduced.error());
        mask = std::move(*reduced);
      }
    } else if (NeedsMask(in.steps)) {
      return base::Fail("fx: the mask is not a PNG: not a PNG file Lumarel can read");
    }
    // A mask only sketch asked for is left out when it does not decode.
  }

  std::vector<Step> run = steps;
  if (svg) run.pop_back();
  auto out = ApplyFiles(*img, mask ? &*mask : nullptr, run, MemoReader(in), {scale, ctx});
  if (!out) return base::Fail(out.error());
  if (auto ended = ctx.Err(); !ended) return base::Fail(ended.error());
  if (svg) {
    auto doc = traceSVG(*out, steps.back());
    if (!doc) return base::Fail(base::Error::Wrap(fmt::format("fx: trace: {}", doc.error().Text()), doc.error()));
    return std::move(*doc);
  }
  // A photo that came as JPEG and stays opaque stays JPEG: as PNG it would
  // grow many times over, in the cache and in every PDF export.
  const bool jpeg = image::Sniff(AsBytes(bytes)) == image::Format::kJPEG && image::Opaque(*out);
  auto encoded = jpeg ? image::EncodeJPEG(*out, kJpegQuality) : image::EncodePNG(*out);
  if (!encoded) return base::Fail(encoded.error());
  return std::string(encoded->begin(), encoded->end());
}

// "fxw" as a decimal integer; a malformed value, or one outside 64..2048,
// means full size.
int RequestedWidth(const base::http::Request& req) {
  auto it = req.query.find("fxw");
  if (it == req.query.end()) return 0;
  std::string_view v = it->second;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  auto n = base::ParseInt(v);
  if (!n || *n < 64 || *n > 2048) return 0;
  return int(*n);
}

// 422 with the error's text, as plain text; headers the caller set stay.
// The text goes to a page, so the cache's own folder is not named in it.
void Refuse(base::http::Response& resp, const base::Error& err, const std::string& dir) {
  for (const char* h : {"Content-Length", "Content-Range", "Last-Modified", "Accept-Ranges", "Cache-Control"})
    resp.headers.erase(h);
  resp.status = 422;
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  std::string text = err.Text();
  for (size_t at; !dir.empty() && (at = text.find(dir + "/")) != std::string::npos;) text.erase(at, dir.size() + 1);
  resp.body = text + "\n";
}

base::Error Unexpected(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return base::Error("fx: there is not enough memory to treat this photo");
  } catch (const std::exception& x) {
    return base::Error(fmt::format("fx: {}", x.what()));
  } catch (...) {
  }
  return base::Error("fx: the treatment failed");
}

}  // namespace

namespace {

// Reads everything the key covers, and answers the inputs with the entry's
// path.
base::Result<std::string> Gather(Cache::Impl& impl, const std::string& dir, Inputs& in, const Cache::Source& src,
                                  std::string_view recipe, int longest, bool svg) {
  {
    auto steps = Parse(recipe);
    if (!steps) return base::Fail(steps.error());
    in.steps = std::move(*steps);
  }
  if (svg && in.steps.back().type != "trace") return base::Fail("fx: an svg render ends with a trace step");

  auto photo_file = ReadPhoto(impl, src, false);
  if (!photo_file) return base::Fail(base::Wrapf(photo_file.error(), "fx: read the photo"));
  in.photo = std::move(*photo_file);

  if (WantsMask(in.steps)) {
    // Beneath the project, or beside the photo whose folder the caller
    // vetted; a link planted at the mask's own name is not followed.
    auto mask = src.root ? src.root->ReadFile(MaskPath(src.shown), kMaxFileBytes) : ReadFileBeside(MaskPath(src.path));
    if (mask) {
      in.mask = std::move(*mask);
    } else if (NeedsMask(in.steps)) {
      return base::Fail(fmt::format("fx: this recipe needs {} (the subject cut out); run cutout on the photo first",
                                    base::BaseName(MaskPath(src.shown))));
    }
  }

  const std::vector<std::string> names = FilesRead(in.steps);
  in.project = src.root ? ProjectFiles(*src.root) : impl.opts.project_files(src.path);
  for (const std::string& name : names) in.files.emplace(name, in.project(name));

  KeyHash key;
  key.Part(kKeyTag);
  key.Part(Raw(in.photo.digest));
  key.Part(Canonical(in.steps));
  key.Part(in.mask ? Raw(base::Sha256(*in.mask)) : std::string_view());
  for (const std::string& name : names) {
    key.Part(name);
    const auto& bytes = in.files.at(name);
    key.Part(bytes ? Raw(base::Sha256(*bytes)) : std::string_view());
  }
  key.Part(svg ? std::string("svg") : base::Itoa(longest));
  return base::JoinPath(dir, key.Hex() + (svg ? ".svg" : ".png"));
}

}  // namespace

namespace {

// The photo at a path, opened once for the whole call.
struct PathSource {
  base::UniqueFd fd;
  Cache::Source src;
  explicit PathSource(const std::string& path)
      : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    if (!fd) src.open_error = base::SysError("open", path, errno);
    src.fd = fd.Get();
    src.shown = path;
    src.path = path;
  }
};

Cache::Source Gated(const GatedPhoto& g) {
  Cache::Source src;
  src.fd = g.fd;
  if (g.fd < 0 || !g.root) src.open_error = base::Error(g.rel + ": not open");
  src.shown = g.rel;
  src.root = g.root;
  return src;
}

}  // namespace

base::Result<std::string> PlannedEntry(Cache& cache, const std::string& photo, std::string_view recipe, int longest,
                                       bool svg) {
  Inputs in;
  PathSource p(photo);
  return Gather(*cache.impl_, cache.Dir(), in, p.src, recipe, longest, svg);
}

base::Result<std::string> Cache::Entry(const base::Context& ctx, const Source& photo, std::string_view recipe,
                                       int longest, bool svg) {
  Impl& impl = *impl_;
  if (auto ended = ctx.Err(); !ended) return base::Fail(ended.error());
  Inputs in;
  auto planned = Gather(impl, dir_, in, photo, recipe, longest, svg);
  if (!planned) return planned;
  const std::string path = std::move(*planned);
  if (auto ended = ctx.Err(); !ended) return base::Fail(ended.error());

  // The entry as it exists: the planned name, or its JPEG twin.
  std::string found;
  auto hit = [&] {
    if (UsableEntry(path)) {
      found = path;
    } else if (!svg && UsableEntry(JpegEntry(path))) {
      found = JpegEntry(path);
    } else {
      return false;
    }
    // Last use decides what trimming keeps; the modification time stays.
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, found.c_str(), times, 0);
    impl.hits++;
    return true;
  };
  if (hit()) return found;

  // One render per key; later arrivals wait for it.
  std::shared_ptr<Impl::Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(impl.mu);
    auto& f = impl.flights[path];
    if (!f) {
      f = std::make_shared<Impl::Flight>();
      std::tie(f->ctx, f->cancel) = base::Context::WithCancel(base::Context());
      leader = true;
    }
    f->wanting++;
    flight = f;
  }
  // This caller's interest ends with its context or its answer; the render
  // is stopped once nobody's is left, and a later caller starts afresh.
  std::atomic<bool> dropped{false};
  auto drop = [&impl, &dropped, &path, flight] {
    if (dropped.exchange(true)) return;
    bool last = false;
    {
      std::lock_guard lock(impl.mu);
      last = --flight->wanting == 0;
      auto it = impl.flights.find(path);
      if (last && it != impl.flights.end() && it->second == flight) impl.flights.erase(it);
    }
    if (last) flight->cancel();
  };
  std::optional<base::CancelHook> hook;
  hook.emplace(ctx, drop);
  if (ctx.Done()) drop();
  auto finish = [&](base::Result<std::string> r) {
    hook.reset();
    drop();
    if (auto ended = ctx.Err(); !ended && !r) return base::Result<std::string>(base::Fail(ended.error()));
    return r;
  };

  if (!leader) {
    std::unique_lock lock(flight->mu);
    auto waited = base::WaitFor(ctx, flight->cv, lock, [&] { return flight->done; });
    if (!waited) return finish(base::Fail(waited.error()));
    return finish(*flight->result);
  }

  base::Result<std::string> result = [&]() -> base::Result<std::string> {
    try {
      Lane lane(impl, svg || longest == 0 || longest > kSmallRender, flight->ctx);
      if (!lane.Err()) return base::Fail(lane.Err().error());
      if (hit()) return found;
      auto out = RenderEntry(impl, in, photo, longest, svg, flight->ctx);
      if (!out) return base::Fail(out.error());
      const std::string written = !svg && IsJpeg(*out) ? JpegEntry(path) : path;
      if (auto ok = WriteEntry(dir_, written, *out); !ok) return base::Fail(ok.error());
      impl.renders++;
      if (impl.folder_bytes.fetch_add(out->size()) + out->size() > impl.opts.max_bytes) Trim(dir_, impl, false);
      return written;
    } catch (...) {
      return base::Fail(Unexpected(std::current_exception()));
    }
  }();

  {
    std::lock_guard lock(impl.mu);
    auto it = impl.flights.find(path);
    if (it != impl.flights.end() && it->second == flight) impl.flights.erase(it);
  }
  {
    std::lock_guard lock(flight->mu);
    flight->result = result;
    flight->done = true;
  }
  flight->cv.notify_all();
  return finish(std::move(result));
}

base::Result<std::string> Cache::RenderSized(const std::string& photo, std::string_view recipe, int longest) {
  return RenderSized(base::Context(), photo, recipe, longest);
}

base::Result<std::string> Cache::RenderSized(const GatedPhoto& photo, std::string_view recipe, int longest) {
  return RenderSized(base::Context(), photo, recipe, longest);
}

base::Result<std::string> Cache::RenderSized(const base::Context& ctx, const std::string& photo,
                                             std::string_view recipe, int longest) {
  try {
    PathSource p(photo);
    return Entry(ctx, p.src, recipe, std::max(0, longest), false);
  } catch (...) {
    return base::Fail(Unexpected(std::current_exception()));
  }
}

base::Result<std::string> Cache::RenderSized(const base::Context& ctx, const GatedPhoto& photo,
                                             std::string_view recipe, int longest) {
  try {
    return Entry(ctx, Gated(photo), recipe, std::max(0, longest), false);
  } catch (...) {
    return base::Fail(Unexpected(std::current_exception()));
  }
}

base::Result<std::string> Cache::TraceSVG(const std::string& photo, std::string_view recipe) {
  try {
    PathSource p(photo);
    return Entry(base::Context(), p.src, recipe, 0, true);
  } catch (...) {
    return base::Fail(Unexpected(std::current_exception()));
  }
}

base::Result<std::string> Cache::TraceSVG(const GatedPhoto& photo, std::string_view recipe) {
  try {
    return Entry(base::Context(), Gated(photo), recipe, 0, true);
  } catch (...) {
    return base::Fail(Unexpected(std::current_exception()));
  }
}

namespace {

// The photo as lanes tell photos apart: the same name in two projects is
// two photos.
std::string LaneName(const GatedPhoto& g) {
  struct stat st {};
  if (g.fd >= 0 && ::fstat(g.fd, &st) == 0) return base::Itoa(int64_t(st.st_dev)) + ":" + base::Itoa(int64_t(st.st_ino));
  return g.rel;
}
std::string LaneName(const std::string& path) { return path; }

// The request's place in its "fxl" lane. The page numbers its requests in
// "fxn" (they may arrive in another order): a request ends the one before
// it there that asked for another recipe, and one whose number is below
// the lane's latest ends at once.
class InLane {
 public:
  InLane(Cache::Impl& impl, const base::http::Request& req, const std::string& photo, int longest,
         const std::string& recipe)
      : impl_(impl) {
    auto lane = req.query.find("fxl");
    if (lane == req.query.end() || lane->second.empty()) return;
    uint64_t number = 0;
    if (auto n = req.query.find("fxn"); n != req.query.end()) {
      if (auto v = base::ParseInt(n->second); v && *v > 0) number = uint64_t(*v);
    }
    base::Context::CancelFunc cancel;
    std::tie(ctx_, cancel) = base::Context::WithCancel(base::Context());
    key_ = base::Itoa(int64_t(lane->second.size())) + ":" + lane->second + photo + "\n" + base::Itoa(longest);
    base::Context::CancelFunc older;
    {
      std::lock_guard lock(impl_.mu);
      auto& a = impl_.askers[key_];
      if (a.id != 0 && number < a.number) {
        older = std::move(cancel);  // this one is the stale one
      } else {
        if (a.cancel && a.recipe != recipe) older = std::move(a.cancel);
        id_ = ++impl_.next_asker;
        a = {id_, number, recipe, std::move(cancel)};
      }
      // Lanes of frames long gone are forgotten now and then.
      if (impl_.askers.size() > 4096) std::erase_if(impl_.askers, [](const auto& e) { return !e.second.cancel; });
    }
    if (older) older();
  }
  ~InLane() {
    if (id_ == 0) return;
    std::lock_guard lock(impl_.mu);
    auto it = impl_.askers.find(key_);
    if (it != impl_.askers.end() && it->second.id == id_) it->second.cancel = nullptr;
  }
  InLane(const InLane&) = delete;
  InLane& operator=(const InLane&) = delete;
  const base::Context& Ctx() const { return ctx_; }

 private:
  Cache::Impl& impl_;
  base::Context ctx_;
  std::string key_;
  uint64_t id_ = 0;
};

}  // namespace

template <typename Photo>
bool Cache::serve(const base::http::Request& req, base::http::Response& resp, const Photo& photo) {
  auto fx = req.query.find("fx");
  if (fx == req.query.end() || fx->second.empty()) return false;
  try {
    auto svg = req.query.find("svg");
    const bool trace = svg != req.query.end() && svg->second == "1";
    const int longest = RequestedWidth(req);
    InLane lane(*impl_, req, LaneName(photo), trace ? -1 : longest, fx->second);
    auto entry = trace ? TraceSVG(photo, fx->second) : RenderSized(lane.Ctx(), photo, fx->second, longest);
    if (!entry && base::Is(entry.error(), base::ErrCanceled)) {
      resp.SetPlainText(409, "fx: a newer picture was asked for in its place");
      return true;
    }
    if (!entry) {
      Refuse(resp, entry.error(), dir_);
      return true;
    }
    resp.SetHeader("Content-Type", trace ? "image/svg+xml" : base::HasSuffix(*entry, ".jpg") ? "image/jpeg" : "image/png");
    resp.SetHeader("X-Content-Type-Options", "nosniff");
    resp.SetHeader("Cache-Control", "no-cache");
    ServeFile(req, resp, *entry);
  } catch (...) {
    Refuse(resp, Unexpected(std::current_exception()), dir_);
  }
  return true;
}

bool Cache::Serve(const base::http::Request& req, base::http::Response& resp, const GatedPhoto& photo) {
  return serve(req, resp, photo);
}

bool Cache::Serve(const base::http::Request& req, base::http::Response& resp, const std::string& photo) {
  return serve(req, resp, photo);
}

bool Serve(Cache* cache, const base::http::Request& req, base::http::Response& resp, const GatedPhoto& photo) {
  return cache && cache->Serve(req, resp, photo);
}

bool Serve(Cache* cache, const base::http::Request& req, base::http::Response& resp, const std::string& photo) {
  return cache && cache->Serve(req, resp, photo);
}

}  // namespace fx
