// Whole-file helpers over std::filesystem and streams, for the tool and the
// tests. Kept out of extraction.cpp: the reader links that, and these would
// bring the C++ library's locale machinery into every book.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/errors.h"
#include "core/extraction.h"
#include "core/new_files.h"

namespace ebook {

namespace fs = std::filesystem;

void SaveBytes(std::string_view bytes, std::string_view path) {
  if (bytes.empty()) return;
  std::ofstream out(fs::path(FileSystemPath(path)), std::ios::binary | std::ios::trunc);
  if (!out) throw FileError::CannotCreate(MessagePath(FileSystemPath(path)));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw FileError::WriteError();
}

bool RemoveFolder(std::string_view path) {
  try {
    if (path.empty()) return false;
    const fs::path folder = FileSystemPath(path);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    fs::remove_all(folder, ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

}  // namespace ebook
