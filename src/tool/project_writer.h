// Files of a book project written beside its book/ folder: settings.ini,
// contents.txt and the pictures of controls/, each created new in the
// project folder claimed for writing, never through a link.
#pragma once

#include <string>
#include <string_view>

#include "core/new_files.h"

namespace ebook::tool {

class ProjectWriter {
 public:
  explicit ProjectWriter(const NewFileRoot& root) : root_(root) {}

  // A file of the project folder. Raises FileError when it cannot be created.
  void Write(std::string_view file, const std::string& bytes);

  // A file of the controls/ folder, made on first use.
  void WriteControl(std::string_view file, const std::string& bytes);

 private:
  const NewFileRoot& root_;
  bool controls_made_ = false;
  FolderId controls_id_;
};

}  // namespace ebook::tool
