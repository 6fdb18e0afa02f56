// The headless Chrome build, for computers without a browser of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "runtimes/internal.h"

namespace runtimes {

namespace {

// Finds an installed headless build under Dir/chrome, or downloads one. The file chrome/current
// holds the program's path relative to chrome; Chrome() reads it, and EnsureChrome starts and ends
// with that lookup. In between, the version list gives a version and an address, both are checked,
// the archive is unpacked into a folder named after the version, and current is written last. A
// failure before that write leaves the earlier choice in place.
constexpr char kLabel[] = "the renderer";
constexpr char kProduct[] = "chrome-headless-shell";

// An unlisted pair such as linux/arm64 gives "", which EnsureChrome turns into a refusal.
std::string platformName(const std::string& goos, const std::string& goarch) {
  const std::string key = goos + "/" + goarch;
  if (key == "darwin/arm64") return "mac-arm64";
  if (key == "darwin/amd64") return "mac-x64";
  if (key == "windows/amd64") return "win64";
  if (key == "linux/amd64") return "linux64";
  return "";
}

std::string programName(const std::string& goos) {
  return goos == "windows" ? "chrome-headless-shell.exe" : "chrome-headless-shell";
}

// The program must be a regular file at its place, not a link to one.
bool makeRunnable(const std::string& path) {
  // The type check and the mode change share this descriptor, so both concern the same file even
  // if the path is replaced in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  // Unpacking keeps the mode stored in the archive, so a program packed as 0644 gets its run bit
  // here; fchmod also ignores the umask.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0755) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string Runtimes::Chrome() const {
  auto current = base::ReadFileCapped(base::JoinPath(Dir, "chrome/current"), 4096);
  if (!current) return "";
  std::string path = base::JoinPath(base::JoinPath(Dir, "chrome"), base::TrimSpace(*current));
  return base::IsRegular(path) ? path : "";
}

base::Result<std::string> Runtimes::EnsureChrome(const Context& ctx, const Progress& progress) const {
  // A build already in place ends the call without a request, so a newer version in the list is
  // not noticed while it stays.
  if (std::string have = Chrome(); !have.empty()) return have;
  report(progress, "Finding the renderer");
  // The build is run as it comes: it is fetched only over https, with no
  // redirect, from the list's own host or one named in ChromeHosts.
  const FetchRules strict{.strict = true};
  auto list = getJSON(*this, ctx, ChromeAPI, strict);
  if (!list) return base::Fail(list.error());

  const std::string platform = platformName(GOOS, GOARCH);
  std::string version, url;
  // Each level is checked for its type before it is entered; one that is missing or different
  // leaves url empty, which is refused below.
  if (list->is_object()) {
    auto channels = list->find("channels");
    if (channels != list->end() && channels->is_object()) {
      auto stable = channels->find("Stable");
      if (stable != channels->end() && stable->is_object()) {
        if (auto v = stable->find("version"); v != stable->end() && v->is_string()) version = v->get<std::string>();
        auto downloads = stable->find("downloads");
        if (downloads != stable->end() && downloads->is_object()) {
          auto entries = downloads->find(kProduct);
          if (entries != downloads->end() && entries->is_array()) {
            for (const auto& e : *entries) {
              if (!e.is_object()) continue;
              auto p = e.find("platform");
              auto u = e.find("url");
              if (p != e.end() && p->is_string() && u != e.end() && u->is_string() &&
                  p->get<std::string>() == platform) {
                // There is no break, so the last matching entry wins.
                url = u->get<std::string>();
              }
            }
          }
        }
      }
    }
  }
  // Without the platform check, an entry labelled "" would match on an unsupported system.
  if (url.empty() || platform.empty()) {
    return base::Fail(base::Errorf("no headless renderer is published for {}", platform));
  }
  // The version comes from the network and becomes part of the paths below, so it is checked
  // before any is built.
  if (!base::ValidPathElement(version)) {
    return base::Fail(base::Errorf("the renderer's version {} cannot name a folder", base::Quote(version)));
  }
  const std::string host = hostOf(url);
  std::vector<std::string> allowed{hostOf(ChromeAPI)};
  allowed.insert(allowed.end(), ChromeHosts.begin(), ChromeHosts.end());
  // Hosts are compared as exact text, port included.
  if (std::find(allowed.begin(), allowed.end(), host) == allowed.end()) {
    return base::Fail(base::Errorf("the renderer is not downloaded from {}: only {} may serve it", host,
                                   base::Join(allowed, " or ")));
  }

  const std::string chrome_dir = base::JoinPath(Dir, "chrome");
  auto sha = install(*this, ctx, url, "", kLabel, base::JoinPath(chrome_dir, version), progress, strict);
  if (!sha) return base::Fail(sha.error());
  const std::string rel = version + "/chrome-headless-shell-" + platform + "/" + programName(GOOS);
  if (!makeRunnable(base::JoinPath(chrome_dir, rel))) {
    return base::Fail(base::Error("the renderer unpacked but its program is missing"));
  }
  // The archive's digest stays beside `current`, so the build in use can be
  // told from any other later on.
  if (auto w = base::WriteFileAtomic(base::JoinPath(chrome_dir, "current.sha256"), *sha + "\n"); !w) {
    return base::Fail(w.error());
  }
  // Only this write makes the new build the one Chrome() finds.
  if (auto w = base::WriteFileAtomic(base::JoinPath(chrome_dir, "current"), rel); !w) return base::Fail(w.error());
  return Chrome();
}

}  // namespace runtimes
