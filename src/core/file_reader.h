// Reading a file at given offsets, a bounded piece at a time. A book that is
// not ours (the tool's and the server's) is read this way rather than mapped:
// another process may shorten it meanwhile, and a mapping of a shortened file
// faults on the next touch (SIGBUS on POSIX) where a read simply comes back
// short and is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/native_path.h"

namespace ebook {

class FileReader {
 public:
  // Opens `path` for reading; other processes may go on reading, writing,
  // renaming or removing it. Raises FileError "Cannot open file SHOWN".
  static std::shared_ptr<const FileReader> Open(const NativePath& path, const std::string& shown);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The size when the file was opened.
  uint64_t size() const { return size_; }

  // Exactly `n` bytes from `offset`, or FileError "Stream read error" when
  // the file no longer holds them. Safe from several threads at once.
  void ReadAt(uint64_t offset, char* out, size_t n) const;
  // Every byte, as ReadAt reads them.
  std::string ReadAll() const {
    std::string bytes(static_cast<size_t>(size_), '\0');
    ReadAt(0, bytes.data(), bytes.size());
    return bytes;
  }

 private:
  struct Handle;
  FileReader(std::unique_ptr<Handle> handle, uint64_t size);
  std::unique_ptr<Handle> handle_;
  uint64_t size_ = 0;
};

}  // namespace ebook
