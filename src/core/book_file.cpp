// Opening a book image from a path given as std::filesystem::path, and
// reading a whole file through the standard streams. Kept apart from the book
// image itself: the reader maps its own file with the system's calls, and this
// object (with the stream, path and locale machinery it needs) then stays out
// of the reader's executable.
#include <fstream>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/file_reader.h"
#include "core/new_files.h"

namespace ebook {

namespace {

std::string Shown(const std::filesystem::path& path) { return MessagePath(path.native()); }

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError::CannotOpen(Shown(path));
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0) throw FileError::ReadError();
  std::string bytes(static_cast<size_t>(length), '\0');
  in.read(bytes.data(), length);
  if (in.gcount() != length) throw FileError::ReadError();
  return bytes;
}

BookImage BookImage::FromFile(const std::filesystem::path& path) {
  return FromReader(FileReader::Open(path.native(), Shown(path)));
}

BookImage BookImage::ReadWhole(const std::filesystem::path& path) {
  return BookImage(FileReader::Open(path.native(), Shown(path))->ReadAll());
}

}  // namespace ebook
