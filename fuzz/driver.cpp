// Replays inputs through a fuzz target without libFuzzer, so that the normal
// builds (the sanitizer build included) run every seed and every kept crash
// as a test. Arguments are folders; each file in them (not below, and not
// names starting with ".") is one input. A missing folder, or no input at
// all, fails: a test that reads nothing has shown nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(argv[i], ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file() && !it->path().filename().string().starts_with(".")) files.push_back(it->path());
    }
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "%s: cannot read\n", f.c_str());
        return 1;
      }
      // A copy of exactly the input's length, so that a read past its end
      // is caught by the address sanitizer.
      std::vector<uint8_t> data(bytes.begin(), bytes.end());
      std::fprintf(stderr, "%s\n", f.c_str());
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ++count;
    }
  }
  std::fprintf(stderr, "%zu inputs ran\n", count);
  return count > 0 ? 0 : 1;
}
