#pragma once
// The update state the page receives, and the version answer.
#include <cstdint>
#include <string>

#include "base/json.h"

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
  std::string failed;     // a version whose install did not take effect
  Installer installer;
};

// Keys in this order: "current", "available", "required", "version",
// "notes", "size", "silent", "failed"; "version", "notes" and "failed" are
// left out when empty, "size" when 0.
base::OrderedJson ToJSON(const State& s);

struct VersionInfo {
  std::string version;
  std::string channel;
  std::string update;  // the newer version when one is available
};
// {"version", "channel", "update"}; "update" left out when empty.
base::OrderedJson ToJSON(const VersionInfo& v);

}  // namespace update
