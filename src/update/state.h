#pragma once
// The update state the page receives, and the version answer.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/record.h"

namespace update {

// The installer the feed names for this platform. Not sent to the page.
struct Installer {
  std::string url;        // must begin "https://"
  std::string sha256;     // 64 hexadecimal characters, either case
  int64_t size = 0;       // bytes
  std::string signature;  // base64 of the Ed25519 signature of the file
};

struct State {
  std::string current;   // the version the check compared against
  bool available = false;
  bool required = false;  // the current version is below the feed's minimum
  std::string version;    // the newer version
  std::string notes;
  int64_t size = 0;
  bool silent = false;    // the install runs by itself and the program restarts
  // This copy can install an update itself: it runs from the install
  // layout and the build has the key that checks updates. Otherwise the
  // person downloads the new version from the website.
  bool installable = false;
  std::string failed;     // a version whose install did not take effect
  Installer installer;
};

// The installer stays out of the page's record.
constexpr auto RecordOf(const State*) {
  return base::DeclareRecord<State>("UpdateState", base::Key("current", &State::current),
                                    base::Key("available", &State::available),
                                    base::Key("required", &State::required), base::Optional("version", &State::version),
                                    base::Optional("notes", &State::notes), base::Optional("size", &State::size),
                                    base::Key("silent", &State::silent),
                                    base::Key("installable", &State::installable),
                                    base::Optional("failed", &State::failed));
}
base::OrderedJson ToJSON(const State& s);

struct VersionInfo {
  std::string version;
  std::string channel;
  std::string update;  // the newer version when one is available
};
constexpr auto RecordOf(const VersionInfo*) {
  return base::DeclareRecord<VersionInfo>("VersionInfo", base::Key("version", &VersionInfo::version),
                                          base::Key("channel", &VersionInfo::channel),
                                          base::Optional("update", &VersionInfo::update));
}
base::OrderedJson ToJSON(const VersionInfo& v);

}  // namespace update
