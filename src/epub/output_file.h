// The file an EPUB is written to: a new file beside the target, renamed into
// place when complete, so that a target is either left as it was or replaced
// whole; never through a link, never over an existing file unless asked.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace ebook::epub {

class OutputFile {
 public:
  // Creates the sibling file (create-new). Raises FileError when the target
  // exists and `replace` is false, or the sibling cannot be made.
  OutputFile(std::filesystem::path target, bool replace);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the sibling when Commit was not reached.
  ~OutputFile();

  std::FILE* stream() const { return stream_; }

  // Closes the sibling and renames it to the target: without `replace` only
  // when the target still does not exist. Raises FileError.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path sibling_;
  bool replace_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
};

}  // namespace ebook::epub
