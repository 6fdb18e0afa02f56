#include <chrono>

#include "base/files.h"
#include "base/userdirs.h"
#include "runtimes/runtimes.h"

namespace runtimes {

namespace {

// A whole request, body included: an archive of 100 MB on a slow line.
constexpr std::chrono::seconds kRequestTimeout{900};

}  // namespace

base::Result<Runtimes> Default() {
  auto cache = base::UserCacheDir();
  if (!cache) return base::Fail(cache.error());
  base::http::ClientOptions opt;
  opt.timeout = kRequestTimeout;
  Runtimes rt;
  rt.Dir = base::JoinPath(*cache, "LumarelByOndrel/runtimes");
  rt.HTTP = base::http::Client(opt);
  rt.NodeDist = "https://nodejs.org/dist";
  rt.ChromeAPI = "https://googlechromelabs.github.io/chrome-for-testing/last-known-good-versions-with-downloads.json";
  // Where the list's own archives live.
  rt.ChromeHosts = {"storage.googleapis.com"};
  rt.RunNpm = runNpm;
  return rt;
}

}  // namespace runtimes
