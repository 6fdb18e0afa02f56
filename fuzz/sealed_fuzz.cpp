// Sealed project files. An input that starts like a sealed file is opened
// as it is (header and record layer); any other input is taken as the
// archive inside, sealed with the default key, and then opened, read
// member by member and unpacked, which must leave nothing outside the
// destination folder.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/unique_fd.h"
#include "vault/records.h"
#include "vault/vault.h"
#include "vault/zip.h"

namespace {

constexpr std::string_view kHeader("QORVANE\1fuzzfuzz", 16);

bool writeAll(int fd, const void* p, size_t n) {
  return static_cast<size_t>(::write(fd, p, n)) == n;
}

// A folder of this process's own for the unpacked copies, removed at exit
// (the name is never freed: the exit handler runs after static destructors).
const std::string& workDir() {
  static const std::string* dir = [] {
    const char* t = std::getenv("TMPDIR");
    auto* tmpl = new std::string(std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/sealed_fuzz-XXXXXX");
    if (::mkdtemp(tmpl->data()) == nullptr) std::abort();
    std::atexit([] { (void)base::RemoveAll(workDir()); });
    return tmpl;
  }();
  return *dir;
}

void openSealed(const std::string& path, const vault::zip::Reader* plain) {
  auto sf = vault::SealedFile::Open(path, workDir());
  if (!sf) return;
  (void)sf->ReadFile("lumarel.json");
  if (plain != nullptr) {
    size_t n = 0;
    for (const vault::zip::Member& m : plain->Members()) {
      if (++n > 8) break;
      std::string_view name = m.name;
      if (m.IsDir()) name.remove_suffix(1);
      (void)sf->ReadFile(name, 1 << 16);
    }
  }
  const std::string dest = workDir() + "/out";
  (void)sf->Unseal(dest, {"agent"});
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(workDir(), ec)) {
    if (e.path().filename() != "out") std::abort();  // written beside the destination
  }
  if (ec || !base::RemoveAll(dest)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::UniqueFd file(::memfd_create("sealed", MFD_CLOEXEC));
  if (!file) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with(kHeader.substr(0, 7))) {
    if (!writeAll(file.Get(), data, size)) std::abort();
    openSealed(path, nullptr);
    return 0;
  }
  base::UniqueFd zip(::memfd_create("zip", MFD_CLOEXEC));
  if (!zip || !writeAll(zip.Get(), data, size)) std::abort();
  auto reader = vault::zip::Reader::Open(zip.Get(), size, vault::kMaxMembers);
  if (reader) {
    for (const vault::zip::Member& m : reader->Members()) {
      (void)reader->Read(m, 1 << 20, [](const char*, size_t) -> base::Result<void> { return {}; });
    }
  }
  if (!writeAll(file.Get(), kHeader.data(), kHeader.size())) std::abort();
  vault::detail::ChunkWriter w(file.Get(), path, vault::DeriveKey(vault::DefaultKeyParts()),
                               std::string(kHeader.substr(8)));
  if (!w.Write(input.data(), input.size()) || !w.Close()) std::abort();
  openSealed(path, reader ? &*reader : nullptr);
  return 0;
}
