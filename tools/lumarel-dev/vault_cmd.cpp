// Area "vault": sealed project files.
#include <unistd.h>

#include <cstdio>

#include "base/strings.h"
#include "dev.h"
#include "vault/vault.h"

namespace {

// Hands paths to the vault library and turns its failures into dev::Fail. Sealing and unsealing
// share a set of names to leave out, built from the comma list in --skip: "a,,b," gives a and b,
// since empty pieces are dropped, and no flag gives an empty set. The read and zip commands send
// bytes to standard output with nothing added, so the output can be redirected into a file.
vault::Names skipSet(const dev::Call& c) {
  vault::Names names;
  if (!c.Has("--skip")) return names;
  for (auto& n : base::Split(c.Text("--skip"), ",")) {
    if (!n.empty()) names.insert(n);
  }
  return names;
}

int Seal(const dev::Call& c) {
  // The source comes first and the destination second, here and in Unseal, so the folder and the
  // file trade places between the two calls.
  if (auto r = vault::Seal(c.Text("DIR"), c.Text("FILE"), skipSet(c)); !r) return dev::Fail(r.error());
  return 0;
}

int Unseal(const dev::Call& c) {
  if (auto r = vault::Unseal(c.Text("FILE"), c.Text("DIR"), skipSet(c)); !r) return dev::Fail(r.error());
  return 0;
}

int Read(const dev::Call& c) {
  auto data = vault::ReadFile(c.Text("FILE"), c.Text("NAME"));
  if (!data) return dev::Fail(data.error());
  // Written by length and without a closing newline, so binary members come out byte for byte.
  std::fwrite(data->data(), 1, data->size(), stdout);
  return 0;
}

int Zip(const dev::Call& c) {
  // WriteZip gets the bare descriptor and bypasses the stdout buffer, so text still held there has
  // to go out first or it would land behind the archive's bytes.
  std::fflush(stdout);
  if (auto r = vault::WriteZip(c.Text("FILE"), STDOUT_FILENO); !r) return dev::Fail(r.error());
  return 0;
}

}  // namespace

const dev::Arg kSkip{.name = "--skip", .meta = "NAME,NAME", .help = "top-level entries to leave out"};

LUMAREL_DEV_COMMAND({.area = "vault",
                     .name = "seal",
                     .args = {kSkip, {.name = "DIR", .help = "the project folder"}, {.name = "FILE", .help = "the sealed file to write"}},
                     .help = "Seals a project folder into one file.",
                     .run = Seal});
LUMAREL_DEV_COMMAND({.area = "vault",
                     .name = "unseal",
                     .args = {kSkip, {.name = "FILE", .help = "a sealed file"}, {.name = "DIR", .help = "the folder to create"}},
                     .help = "Unpacks a sealed file into a folder.",
                     .run = Unseal});
LUMAREL_DEV_COMMAND({.area = "vault",
                     .name = "read",
                     .args = {{.name = "FILE", .help = "a sealed file"}, {.name = "NAME", .help = "a member's path"}},
                     .help = "Prints one member's bytes.",
                     .run = Read});
LUMAREL_DEV_COMMAND({.area = "vault",
                     .name = "zip",
                     .args = {{.name = "FILE", .help = "a sealed file"}},
                     .help = "Prints the decrypted ZIP archive.",
                     .run = Zip});
