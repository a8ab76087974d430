// How extract and unpack begin and end: BOOK DIR [--force], the book opened
// before the folder is claimed (a file that is no book claims nothing), and
// the folder put in its place once written.
#pragma once

#include <string>

#include "core/book_image.h"
#include "tool/command.h"
#include "tool/folder_notes.h"
#include "tool/output_folder.h"

namespace ebook::tool {

class BookToFolder {
 public:
  // Raises UsageError for other arguments, NotABook or FileError for the
  // book, CannotWork when the folder is refused.
  BookToFolder(const std::string& command, const Invocation& inv);

  // Puts the folder in its place (OutputFolder::Commit); "wrote DIR" or
  // "replaced DIR", as the summary line begins.
  std::string Commit();

  const std::string dir;  // DIR as given (UTF-8)
  const FolderNotes say;
  const BookImage book;
  OutputFolder folder;

 private:
  struct Arguments {
    std::string book, dir;
    bool force = false;
  };
  static Arguments Take(const Invocation& inv);
  BookToFolder(const std::string& command, const Arguments& args);
};

}  // namespace ebook::tool
