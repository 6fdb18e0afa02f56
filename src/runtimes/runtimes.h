#pragma once
// Runtimes the application downloads for its own use when the computer
// lacks them: a Node.js release, the agent adapters as npm packages, and a
// headless Chrome build. Everything lands below one folder in the user's
// cache folder, never in system locations:
//
//   <Dir>/node/<base>.d/<base>/       one folder per Node.js release
//   <Dir>/node/current                "<base>.d/<base>" of the release in use
//   <Dir>/chrome/<version>/           one folder per Chrome build
//   <Dir>/chrome/current              the program's path relative to chrome/
//   <Dir>/chrome/current.sha256       the digest of the archive it came from
//   <Dir>/<package Dir>/node_modules  npm install prefixes of the adapters
//
// Every download streams to a temporary file "download-<digits>" with a
// SHA-256 check, archives are unpacked into "<destination>.partial" and
// swapped in as a whole, and a `current` file is written only after a
// complete install. Unpacking never writes through a symbolic link and
// refuses entries or link targets that leave the destination. Every request
// goes through fetch.cpp, and every address is a setting below, so the
// tests run against loopback hosts. The Chrome build is run as it comes, so
// it is fetched over https only (loopback hosts aside) and with no redirect.
// npm is killed with its whole process group when the caller's context
// ends.
//
// A Runtimes is a read-only record of settings; its operations keep no
// state and may run on any thread. Two installs into the same destination
// must not run at once: callers serialise them (the agent's connect lock,
// the shell's preview lock).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"

namespace runtimes {

using Context = base::Context;

// Shows one line of text to the user as the current step. Operations call
// it unconditionally; pass a function that does nothing to show nothing.
using Progress = std::function<void(const std::string&)>;

// The adapters need this Node.js or newer; an older one counts as missing.
inline constexpr int kMinNodeMajor = 22;

// One npm package at one exact version, installed below Runtimes::Dir.
struct NpmPackage {
  std::string Name;     // the npm name, scope included
  std::string Version;  // the exact version to install
  std::string Dir;      // install prefix, relative to Runtimes::Dir
  std::string Label;    // how the user hears of it
  bool Lean = false;    // also leave out optional dependencies
};

inline const NpmPackage kClaudeAdapter{"@agentclientprotocol/claude-agent-acp", "0.85.1", "adapter",
                                       "the Claude adapter", false};
inline const NpmPackage kCodexAdapter{"@agentclientprotocol/codex-acp", "2.1.1", "codex-acp",
                                      "the Codex connection", true};

// One run of npm's command-line script under a Node.js program.
struct NpmCommand {
  std::string node;               // the Node.js program
  std::vector<std::string> args;  // npm's script first
  std::string dir;                // working folder
  std::map<std::string, std::string> env;  // added to the inherited environment
};
using NpmRunner = std::function<base::Result<void>(const Context&, const NpmCommand&)>;

struct Runtimes {
  std::string Dir;          // the runtimes folder; every download lands below it
  base::http::Client HTTP;  // used for every fetch (900 s per request by Default)
  // Base of the Node.js distribution: "<NodeDist>/index.json",
  // "<NodeDist>/<version>/SHASUMS256.txt" and the archives. No trailing slash.
  std::string NodeDist;
  // The Chrome-for-Testing version list (last-known-good-versions-with-downloads.json).
  std::string ChromeAPI;
  // Hosts besides the version list's own that may serve the Chrome archive.
  std::vector<std::string> ChromeHosts;
  // The npm registry, handed to npm explicitly; empty leaves it to npm.
  std::string NpmRegistry;
  std::string GOOS = "linux";
  std::string GOARCH = "amd64";
  NpmRunner RunNpm;  // runNpm; replaceable so the installer can run without npm

  // ---- Node.js and npm packages ----

  // The downloaded Node.js program, "" when none is installed.
  std::string Node() const;
  // The downloaded Node.js program: the installed one, or the newest LTS
  // release of kMinNodeMajor or later, downloaded and installed first.
  base::Result<std::string> EnsureNode(const Context& ctx, const Progress& progress) const;
  // "<Dir>/<package Dir>": the package's install prefix.
  std::string NpmDir(const NpmPackage& pkg) const;
  // Whether the package's package.json names exactly its version.
  bool NpmInstalled(const NpmPackage& pkg) const;
  // Installs the package unless it is installed; returns the Node.js program
  // used. `node` is the Node.js found on the computer (or ""); it is used
  // only when it is kMinNodeMajor or newer and carries npm, otherwise the
  // downloaded one is (downloaded first when needed).
  base::Result<std::string> EnsureNpm(const Context& ctx, const std::string& node, const NpmPackage& pkg,
                                      const Progress& progress) const;

  // ---- headless Chrome ----

  // The downloaded browser program, "" when none is installed.
  std::string Chrome() const;
  // The installed browser program, or the current stable build, downloaded
  // over https from the version list's host (or ChromeHosts) and installed.
  base::Result<std::string> EnsureChrome(const Context& ctx, const Progress& progress) const;
};

// The settings in force: Dir under the user's cache folder, the public
// Node.js distribution, the Chrome-for-Testing list, npm's public registry.
// Fails only when the cache folder cannot be determined. Makes no folder.
base::Result<Runtimes> Default();

// The default RunNpm: runs npm in its working folder with no input, output
// discarded; a failure carries the tail of npm's error output.
base::Result<void> runNpm(const Context& ctx, const NpmCommand& cmd);

// The major version of a Node.js program as `node --version` reports it;
// 0 when it does not run or answer within 15 seconds.
int NodeMajor(const Context& ctx, const std::string& program);

}  // namespace runtimes
