// A source file's bytes, read a piece at a time and as often as an importer
// needs: the text importer walks its source in passes and holds a piece of
// it, never the whole file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/file_reader.h"

namespace ebook {

class SourceBytes {
 public:
  virtual ~SourceBytes() = default;
  virtual uint64_t size() const = 0;
  // Exactly `n` bytes from `offset` (FileError when the file no longer holds them).
  virtual void ReadAt(uint64_t offset, char* out, size_t n) const = 0;
};

// Bytes held in memory (tests, and sources small enough to be read whole).
class HeldBytes final : public SourceBytes {
 public:
  explicit HeldBytes(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  void ReadAt(uint64_t offset, char* out, size_t n) const override {
    std::memcpy(out, bytes_.data() + offset, std::min<size_t>(n, bytes_.size() - offset));
  }

 private:
  std::string_view bytes_;
};

// A file, through the reader that notices when it is shortened meanwhile.
class FileBytes final : public SourceBytes {
 public:
  explicit FileBytes(std::shared_ptr<const FileReader> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->size(); }
  void ReadAt(uint64_t offset, char* out, size_t n) const override { file_->ReadAt(offset, out, n); }

 private:
  std::shared_ptr<const FileReader> file_;
};

}  // namespace ebook
