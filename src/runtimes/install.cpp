// Installing an unpacked tool into its own folder.
#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "runtimes/internal.h"

namespace runtimes {

base::Result<std::string> install(const Runtimes& rt, const Context& ctx, const std::string& url,
                                  const std::string& sum, const std::string& label, const std::string& dest,
                                  const Progress& progress, FetchRules rules) {
  auto got = download(rt, ctx, url, sum, label, progress, rules);
  if (!got) return base::Fail(got.error());
  // The downloaded file has no ending, but unpack picks the format by name, so the ending is taken
  // from the address.
  const std::string archive = got->path + (url.ends_with(".zip") ? ".zip" : ".tar.gz");
  // Set up before the rename, so every return from here on removes the archive under whichever of
  // its two names it has.
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      base::RemoveAll(a);
      base::RemoveAll(b);
    }
  } cleanup{got->path, archive};
  if (::rename(got->path.c_str(), archive.c_str()) != 0) {
    return base::Fail(base::SysError("rename", got->path, errno));
  }

  report(progress, "Unpacking " + label);
  // The partial folder sits beside dest, so the final step is a rename within one parent folder.
  // Leftovers of an interrupted run are cleared first, or old files would mix with new ones.
  const std::string partial = dest + ".partial";
  if (auto r = base::RemoveAll(partial); !r) return base::Fail(r.error());
  if (auto r = unpack(archive, partial); !r) {
    base::RemoveAll(partial);
    return base::Fail(base::Wrapf(r.error(), "could not unpack " + label));
  }
  // The earlier copy goes only once unpacking has succeeded. It must go before the rename, which
  // fails on a folder that is not empty.
  if (auto r = base::RemoveAll(dest); !r) {
    base::RemoveAll(partial);
    return base::Fail(r.error());
  }
  if (::rename(partial.c_str(), dest.c_str()) != 0) {
    int e = errno;
    base::RemoveAll(partial);
    return base::Fail(base::SysError("rename", partial, e));
  }
  return got->sha256;
}

base::Result<void> unpack(const std::string& archive, const std::string& dest) {
  return archive.ends_with(".zip") ? unzip(archive, dest) : untargz(archive, dest);
}

}  // namespace runtimes
