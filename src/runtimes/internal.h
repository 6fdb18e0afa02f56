#pragma once
// The machinery under every runtime download: fetching documents, streaming
// a file to disk with a digest and progress lines, unpacking archives, and
// installing an unpacked tool into its own folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "runtimes/runtimes.h"

namespace runtimes {

// Documents (index, checksum list, version list) are read up to this size.
inline constexpr size_t kMaxDocument = 16u << 20;

// Shows a progress line; an empty function shows nothing.
inline void report(const Progress& progress, const std::string& line) {
  if (progress) progress(line);
}

// Extra rules for a fetch. Strict: https only (loopback addresses excepted,
// they never leave this machine) and no redirect at all, so the answer
// comes from the host that was asked.
struct FetchRules {
  bool strict = false;
};

// "example.org:8080" of "https://example.org:8080/x": the host as messages
// name it.
std::string hostOf(std::string_view url);

base::Result<std::string> get(const Runtimes& rt, const Context& ctx, const std::string& url,
                              FetchRules rules = {});
base::Result<base::Json> getJSON(const Runtimes& rt, const Context& ctx, const std::string& url,
                                 FetchRules rules = {});

struct Downloaded {
  std::string path;    // a temporary file in Dir; the caller owns it
  std::string sha256;  // lower-case hexadecimal
};
// Streams url to "<Dir>/download-<digits>". sum: the published SHA-256 in
// hexadecimal (any case), or "" for no check.
base::Result<Downloaded> download(const Runtimes& rt, const Context& ctx, const std::string& url,
                                  const std::string& sum, const std::string& label, const Progress& progress,
                                  FetchRules rules = {});

// Downloads, checks and unpacks into dest (replacing an earlier copy as a
// whole); removes every temporary name. Returns the archive's SHA-256.
base::Result<std::string> install(const Runtimes& rt, const Context& ctx, const std::string& url,
                                  const std::string& sum, const std::string& label, const std::string& dest,
                                  const Progress& progress, FetchRules rules = {});

// The progress meter of one download: a line per MiB at most.
struct counter {
  int64_t n = 0;
  int64_t total = 0;  // announced length; 0 or less: unknown
  int64_t last = 0;
  std::string label;
  const Progress* progress = nullptr;
  void Write(int64_t len);
};

// Where an archive entry lands under root, or "unsafe path in archive: %s".
// A leading "/" counts as relative; "a/../b" is accepted.
base::Result<std::string> inside(const std::string& root, std::string_view name);

// ZIP when the archive's name ends with ".zip", otherwise TAR over GZIP.
base::Result<void> unpack(const std::string& archive, const std::string& dest);
base::Result<void> unzip(const std::string& archive, const std::string& dest);
base::Result<void> untargz(const std::string& archive, const std::string& dest);

// npm's command-line script beside a Node.js program, "" when none.
std::string npmCLI(const std::string& node);

}  // namespace runtimes
