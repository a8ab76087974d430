// The file a command writes (a book, an EPUB, the bare reader): a new file
// beside the target, renamed into place when complete, so that a target is
// either left as it was or replaced whole, and a failure or Ctrl+C never
// leaves half a file where a whole one was; never through a link, never over
// an existing file unless asked.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace ebook {

class OutputFile {
 public:
  // Creates the sibling file (create-new; `executable` gives it the execute
  // bits the process's umask allows, on systems that have them). Raises
  // FileError when the target exists and `replace` is false ("... exists
  // (give --force to replace it)"), or the sibling cannot be made.
  OutputFile(std::filesystem::path target, bool replace, bool executable = false);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the sibling when Commit was not reached.
  ~OutputFile();

  std::FILE* stream() const { return stream_; }
  // Writes `bytes` to the sibling. Raises FileError "Stream write error".
  void Write(std::string_view bytes);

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

// Whether anything (a file, a folder, a link, even a broken one) has the name.
bool PathTaken(const std::filesystem::path& path);

}  // namespace ebook
