// The folder a command writes (new, unpack, extract, import): a new folder or
// an empty one is written in place. A folder with anything in it, or a file
// of that name, is left alone unless --force; then the new folder is written
// beside it and, once whole, put in its place (the old one removed), so a
// failure or Ctrl+C leaves the old one as it was. Never through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/new_files.h"

namespace ebook::tool {

class OutputFolder {
 public:
  // `argument` as given (UTF-8). Raises CannotWork when the folder is refused.
  OutputFolder(const std::string& command, const std::string& argument, bool force);
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  // Removes the folder written beside the target when Commit was not reached.
  ~OutputFolder();

  // Where to write, claimed and held.
  const NewFileRoot& root() const { return *root_; }
  // Whether an existing folder or file is being replaced (--force).
  bool replacing() const { return !sibling_.empty(); }

  // Puts the folder written beside the target in its place. Raises FileError.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path sibling_;  // empty when writing in place
  std::optional<NewFileRoot> root_;
  bool committed_ = false;
};

}  // namespace ebook::tool
