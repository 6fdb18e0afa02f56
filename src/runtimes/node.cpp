// Node.js: the downloaded release, or the newest fitting LTS release of the
// distribution, checked against its published SHA-256.
#include <algorithm>
#include <chrono>
#include <charconv>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "runtimes/internal.h"

namespace runtimes {

namespace {

// `node --version` answers at once; a loaded machine may take a few seconds.
constexpr std::chrono::seconds kProbeTimeout{15};

// Names of the distribution: its operating system and architecture words.
std::string distOS(const std::string& goos) { return goos == "windows" ? "win" : goos; }
// An architecture other than amd64, such as arm64, keeps its name.
std::string distArch(const std::string& goarch) { return goarch == "amd64" ? "x64" : goarch; }

// The key under which index.json lists a platform's archive; "" when the
// distribution publishes none we can unpack.
std::string platformKey(const std::string& os, const std::string& arch) {
  // The index says "osx" where the archive's file name says "darwin": "osx-x64-tar" stands for
  // node-v22.12.0-darwin-x64.tar.gz. The key therefore serves only to search the index, never to
  // build a name.
  if (os == "darwin") return "osx-" + arch + "-tar";
  if (os == "win") return "win-" + arch + "-zip";
  if (os == "linux") return "linux-" + arch;
  return "";
}

// "v22.11.0" -> 22; 0 when the text before the first "." is no number.
int majorOf(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  version = version.substr(0, version.find('.'));
  int major = 0;
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  // The number must fill the whole text before the dot, so "v22x.1" gives 0 and not 22. A bare "v"
  // leaves nothing to parse and gives 0 too.
  if (ec != std::errc() || end != version.data() + version.size() || version.empty()) return 0;
  return major;
}

std::string nodeBin(const std::string& goos) { return goos == "windows" ? "node.exe" : "bin/node"; }

// A release that passed all filters. v keeps the version as listed, because the addresses and
// folder names need it in full; major is just for sorting.
struct cand {
  std::string v;
  int major = 0;
};

// The digest of `archive` in a SHASUMS256.txt text; the last line wins.
std::string digestFor(std::string_view shasums, const std::string& archive) {
  std::string found;
  for (const auto& line : base::Split(shasums, "\n")) {
    std::vector<std::string> fields;
    std::string_view rest = line;
    // Splits at runs of blanks, so the two spaces between digest and name count as one gap, and a
    // "\r" from a CRLF line end drops away. Lines without exactly two fields are ignored.
    while (!rest.empty()) {
      size_t start = rest.find_first_not_of(" \t\r\v\f");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t\r\v\f");
      fields.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (fields.size() == 2 && fields[1] == archive) found = fields[0];
  }
  return found;
}

}  // namespace

// "node/current" holds a path relative to "node", for example
// "node-v22.12.0-linux-x64.d/node-v22.12.0-linux-x64". The program must exist as a regular file as
// well, so a stale pointer counts as not installed.
std::string Runtimes::Node() const {
  auto current = base::ReadFileCapped(base::JoinPath(Dir, "node/current"), 4096);
  if (!current) return "";
  std::string path = base::JoinPath(base::JoinPath(base::JoinPath(Dir, "node"), base::TrimSpace(*current)),
                                    nodeBin(GOOS));
  return base::IsRegular(path) ? path : "";
}

base::Result<std::string> Runtimes::EnsureNode(const Context& ctx, const Progress& progress) const {
  // An installed release is returned without any request, even if the distribution has a newer
  // one.
  if (std::string have = Node(); !have.empty()) return have;
  report(progress, "Finding the right Node.js");
  auto index = getJSON(*this, ctx, NodeDist + "/index.json");
  if (!index) return base::Fail(index.error());

  const std::string os = distOS(GOOS), arch = distArch(GOARCH);
  const std::string key = platformKey(os, arch);
  std::vector<cand> cands;
  if (index->is_array() && !key.empty()) {
    for (const auto& rel : *index) {
      if (!rel.is_object()) continue;
      auto lts = rel.find("lts");
      // Only a literal false excludes a release. A name such as "Jod", a null or a missing field
      // lets it through.
      if (lts != rel.end() && lts->is_boolean() && !lts->get<bool>()) continue;
      auto version = rel.find("version");
      if (version == rel.end() || !version->is_string()) continue;
      const std::string v = version->get<std::string>();
      // The version names a folder and a file: nothing else may ride on it.
      if (!base::ValidPathElement(v)) continue;
      int major = majorOf(v);
      // An unreadable version has major 0 and drops out here.
      if (major < kMinNodeMajor) continue;
      auto files = rel.find("files");
      if (files == rel.end() || !files->is_array()) continue;
      if (std::none_of(files->begin(), files->end(),
                       [&](const base::Json& f) { return f.is_string() && f.get<std::string>() == key; })) {
        continue;
      }
      cands.push_back({v, major});
    }
  }
  if (cands.empty()) return base::Fail(base::Errorf("the Node.js distribution has no Node.js LTS for {}-{}", os, arch));
  // The sort is stable, so releases of the same major keep the order of the index: with v22.12.0
  // listed before v22.11.0, the former stays in front and is chosen.
  std::stable_sort(cands.begin(), cands.end(), [](const cand& a, const cand& b) { return a.major > b.major; });
  const std::string version = cands.front().v;
  const std::string base_name = "node-" + version + "-" + os + "-" + arch;
  const std::string archive = base_name + (os == "win" ? ".zip" : ".tar.gz");

  auto sums = get(*this, ctx, NodeDist + "/" + version + "/SHASUMS256.txt");
  if (!sums) return base::Fail(sums.error());
  const std::string digest = digestFor(*sums, archive);
  // Must stop here: install would take an empty digest as "no check" and unpack the archive
  // unverified.
  if (digest.empty()) return base::Fail(base::Errorf("the Node.js distribution lists no checksum for {}", archive));

  const std::string node_dir = base::JoinPath(Dir, "node");
  // The archive brings its own top folder named base_name, so it unpacks into "<base_name>.d" and
  // the pointer below names both levels.
  auto installed = install(*this, ctx, NodeDist + "/" + version + "/" + archive, digest, "Node.js " + version,
                           base::JoinPath(node_dir, base_name + ".d"), progress);
  if (!installed) return base::Fail(installed.error());
  // Written last and atomically, so a failed download or unpacking leaves the pointer as it was.
  if (auto w = base::WriteFileAtomic(base::JoinPath(node_dir, "current"), base_name + ".d/" + base_name); !w) {
    return base::Fail(w.error());
  }
  if (std::string have = Node(); !have.empty()) return have;
  return base::Fail(base::Error("Node.js unpacked but its program is missing"));
}

// Every failure gives 0: no program, a failed start, a timeout, a bad exit or output without the
// leading "v". Callers can compare the result with a minimum directly. The time limit is added to
// ctx, so cancelling ends the probe as well.
int NodeMajor(const Context& ctx, const std::string& program) {
  if (program.empty()) return 0;
  base::SpawnOptions opt;
  opt.argv = {program, "--version"};
  opt.pipe_stdout = true;
  auto run = base::Run(base::Context::WithTimeout(ctx, kProbeTimeout), opt, 4096);
  if (!run || run->timed_out || !run->exit.Success()) return 0;
  std::string_view out = base::TrimSpace(run->out);
  if (!out.starts_with('v')) return 0;
  return majorOf(out);
}

// Tries the two places npm can have relative to the program: in the same folder, or under "lib"
// one level up. CleanPath resolves the "..", so "/n/bin/node" leads to
// "/n/lib/node_modules/npm/bin/npm-cli.js".
std::string npmCLI(const std::string& node) {
  const std::string dir = base::Dir(node);
  for (const std::string& rel : {std::string("node_modules/npm/bin/npm-cli.js"),
                                 std::string("../lib/node_modules/npm/bin/npm-cli.js")}) {
    std::string path = base::CleanPath(base::JoinPath(dir, rel));
    if (base::IsRegular(path)) return path;
  }
  return "";
}

}  // namespace runtimes
