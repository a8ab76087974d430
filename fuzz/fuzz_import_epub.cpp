// The EPUB importer on any bytes: an ImportError or a book whose every file
// name is a safe entry name inside the book's folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/extraction.h"
#include "import/epub_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const ebook::ImportedBook book = ebook::ImportEpub(bytes, {});
    for (const ebook::ImportedFile& f : book.files)
      if (!ebook::UnsafeEntryNameReason(f.name).empty()) __builtin_trap();
    if (book.home.empty()) __builtin_trap();
  } catch (const ebook::ImportError&) {
  }
  return 0;
}
