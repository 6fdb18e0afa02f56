#pragma once
// The record layer of sealed files, shared by the sealing code and its tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vault::detail {

// Cuts a byte stream into 1 MiB chunks and writes each as one sealed record
// to fd; the last record is written by Close.
class ChunkWriter {
 public:
  ChunkWriter(int fd, std::string path, std::string key, std::string prefix);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  base::Result<void> Write(const char* p, size_t n);
  base::Result<void> Close();

 private:
  struct Cipher;
  base::Result<void> flush(bool last);

  int fd_;
  std::string path_, key_, prefix_;
  std::vector<char> buf_, out_;
  uint32_t counter_ = 0;
  std::unique_ptr<Cipher> c_;
};

// Reads a sealed file's header and records, handing each record's plaintext
// to sink in order. key is DeriveKey's value.
base::Result<void> decryptStream(const std::string& path, const std::string& key,
                                 const std::function<base::Result<void>(const char*, size_t)>& sink);

}  // namespace vault::detail
