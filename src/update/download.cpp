// Download: the installer into the update folder, checked on the open file
// that the install reads afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/files.h"
#include "base/strings.h"
#include "semver/semver.h"
#include "update/checker.h"
#include "update/internal.h"

namespace update {

namespace {

// Removes the temporary file unless the download was kept.
struct Scratch {
  const base::Root& folder;
  std::string name;
  bool keep = false;
  ~Scratch() {
    if (!keep) ::unlinkat(folder.Fd(), name.c_str(), 0);
  }
};

// The file's size and SHA-256, read back from the descriptor.
base::Result<std::pair<int64_t, std::string>> sizeAndDigest(int fd, const std::string& path) {
  base::Sha256Stream sha;
  std::string buf(256 * 1024, '\0');
  int64_t n = 0;
  for (;;) {
    ssize_t r = base::RetryEintr([&] { return ::pread(fd, buf.data(), buf.size(), n); });
    if (r < 0) return base::Fail(base::SysError("read", path, errno));
    if (r == 0) break;
    sha.Update(std::string_view(buf.data(), static_cast<size_t>(r)));
    n += r;
  }
  return std::pair{n, base::Hex(sha.Final())};
}

}  // namespace

base::Result<Artefact> Checker::Download(const base::Context& ctx, const State& state, const base::Root& folder,
                                         const std::function<void(int64_t, int64_t)>& report) const {
  const Installer& in = state.installer;
  if (!state.available || !in.url.starts_with("https://") || in.sha256.size() != 64 || in.size < 0 ||
      !NameableVersion(state.version)) {
    return base::Fail(base::Error(std::string(kNoDownload)));
  }
  if (semver::Compare(opt_.current, state.version) >= 0) return base::Fail(base::Error(std::string(kNotNewer)));
  if (opt_.public_key.size() != 32) return base::Fail(base::Error(std::string(kNoKey)));
  auto signature = base::Unbase64(in.signature);
  if (!signature || signature->size() != 64) return base::Fail(base::Error(std::string(kBadSignature)));

  Scratch scratch{folder, "update-" + randomSuffix()};
  const std::string scratch_path = base::JoinPath(folder.Path(), scratch.name);
  base::UniqueFd fd(
      ::openat(folder.Fd(), scratch.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::Fail(base::SysError("open", scratch_path, errno));

  base::http::ClientOptions o = opt_.http;
  o.timeout = kDownloadLimit;
  // One byte more than announced is enough to know the file is too long.
  o.max_body = static_cast<size_t>(in.size) + 1;
  int64_t last = 0;
  auto progress = [&](int64_t done, int64_t) {
    if (done - last < kProgressStep && done != in.size) return;
    last = done;
    if (report) report(done, in.size);
  };
  auto resp = base::http::Client(o).DownloadTo(ctx, in.url, fd.Get(), progress);
  if (!resp) {
    if (base::Is(resp.error(), base::http::ErrBodyTooLarge)) {
      return base::Fail(base::Error(std::string(kChecksumMismatch)));
    }
    return base::Fail(base::Wrapf(resp.error(), "could not reach the download"));
  }
  if (resp->status != 200) return base::Fail(base::Errorf("the download answered {}", resp->Status()));
  if (::fsync(fd.Get()) != 0) return base::Fail(base::SysError("sync", scratch_path, errno));

  auto got = sizeAndDigest(fd.Get(), scratch_path);
  if (!got) return base::Fail(got.error());
  if (got->first != in.size || got->second != base::ToLowerASCII(in.sha256)) {
    return base::Fail(base::Error(std::string(kChecksumMismatch)));
  }
  // The signature binds the version and platform to these exact bytes.
  if (!verifySignature(SignedStatement(state.version, opt_.platform, in.size, in.sha256), *signature,
                       opt_.public_key)) {
    return base::Fail(base::Error(std::string(kBadSignature)));
  }

  // The name is ours, never the address's: nothing from outside picks
  // what gets replaced in the folder.
  const std::string name = "lumarel-" + state.version + ".tar.gz";
  if (::renameat(folder.Fd(), scratch.name.c_str(), folder.Fd(), name.c_str()) != 0) {
    return base::Fail(base::SysError("rename", scratch_path, errno));
  }
  scratch.keep = true;
  return Artefact{base::JoinPath(folder.Path(), name), std::move(fd), state.version};
}

}  // namespace update
