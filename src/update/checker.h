#pragma once
// Asking the account service for the current version, and fetching the
// installer it names.
//
// The feed and the download go over https only (redirects included): a
// feed on another scheme is refused, and so is an installer address that
// does not begin "https://". The installer must match its size and SHA-256,
// checked on the open file the install then reads, in the per-user update
// folder; the feed's "sig" (base64) must be an Ed25519 signature of
// `SignedStatement` for the version, this platform, that size and digest,
// verified with the program's public key. A version not above the current
// one is never downloaded.
//
// A Checker is safe for concurrent use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "update/build.h"
#include "update/state.h"

namespace update {

inline constexpr std::chrono::seconds kCheckLimit{20};
inline constexpr std::chrono::minutes kDownloadLimit{30};
// The feed's reply is read up to this size.
inline constexpr size_t kMaxReply = 65536;
// Progress is reported after at least this many bytes, and at the end.
inline constexpr int64_t kProgressStep = 1 << 20;

inline constexpr std::string_view kNoDownload = "there is no update to download";
inline constexpr std::string_view kChecksumMismatch = "the download did not match its checksum, so it was not used";
inline constexpr std::string_view kBadSignature = "the download's signature did not match, so it was not used";
inline constexpr std::string_view kNoKey =
    "this build of Lumarel cannot check the signature of updates; download the new version from the website";

inline constexpr std::string_view kNotNewer = "the update is not newer than this version, so it was not used";

// What a release signs for each installer: "lumarel-update", the version,
// the platform key, the size in bytes and the lower-case SHA-256, each on
// its own line.
std::string SignedStatement(std::string_view version, std::string_view platform, int64_t size,
                            std::string_view sha256);

struct CheckerOptions {
  std::string base;     // the account service's address; a trailing "/" is dropped
  std::string current;  // the version to compare against
  std::string platform = std::string(kPlatform);
  bool silent = false;  // the install layout was found (with a key: installable)
  // Raw 32-byte Ed25519 public key; the build's unless a test gives one.
  std::string public_key = BuiltInKey();
  // Trust roots and other client settings; the checker adds https-only
  // and its own time limits.
  base::http::ClientOptions http;
};

// A downloaded installer that matched its size, checksum and signature,
// still open: the install reads this descriptor, never the name again.
struct Artefact {
  std::string path;  // "<folder>/lumarel-<version>.tar.gz"
  base::UniqueFd fd;
  std::string version;
};

class Checker {
 public:
  explicit Checker(CheckerOptions opt);
  const CheckerOptions& Options() const { return opt_; }

  // Asks "<base>/lumarel/v1/app/version" (20 s, no credentials). The
  // update is available when the feed has an installer for this platform
  // and its "latest" is a valid version above the current one; "required"
  // when the current version is below a non-empty "min_version".
  base::Result<State> Check(const base::Context& ctx) const;

  // Fetches the state's installer into the update folder as
  // "lumarel-<version>.tar.gz" through a temporary "update-*" file, which
  // is removed unless every check holds. report(done, total) follows the
  // bytes: at least kProgressStep apart, and once done equals total.
  base::Result<Artefact> Download(const base::Context& ctx, const State& state, const base::Root& folder,
                                  const std::function<void(int64_t done, int64_t total)>& report) const;

 private:
  CheckerOptions opt_;
};

// Whether a version may name a file and a folder: a valid version made of
// letters, digits, ".", "-" and "+" only.
bool NameableVersion(const std::string& v);

}  // namespace update
