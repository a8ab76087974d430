// Reading a whole file through the standard streams. Kept apart from the
// book image itself: the reader reads its own file with the system's calls,
// and this object (with the stream and locale machinery it needs) then stays
// out of the reader's executable.
#include <fstream>

#include "core/book_image.h"
#include "core/errors.h"

namespace ebook {

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string shown("?");  // when the path has no narrow form
    try {
      shown = path.string();
    } catch (...) {
    }
    throw FileError::CannotOpen(shown);
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0) throw FileError::ReadError();
  std::string bytes(static_cast<size_t>(length), '\0');
  in.read(bytes.data(), length);
  if (in.gcount() != length) throw FileError::ReadError();
  return bytes;
}

}  // namespace ebook
