// CHM help files on any bytes: libmspack's reader ends in an ImportError or
// gives every file whole at its stated length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/chm_archive.h"
#include "import/imported_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    ebook::ChmArchive chm(bytes);
    size_t total = 0;
    for (size_t i = 0; i < chm.files().size() && i < 64; ++i) {
      try {
        if (chm.Read(i, total).size() != chm.files()[i].length) __builtin_trap();
      } catch (const ebook::ImportError&) {
      }
    }
  } catch (const ebook::ImportError&) {
  }
  return 0;
}
