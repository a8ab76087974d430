// An EPUB (2 or 3) made into a book: the reading order's pages kept as they
// are (UTF-8, with a charset declaration added where a page has none), the
// navigation document or NCX as the contents, the title and author as the
// book's, the cover as the logo picture (a BMP), every other file (CSS,
// pictures, fonts) at its own path so that relative links hold.
//
// Refused with an ImportError: a zip that is no EPUB, DRM (an encryption.xml
// that encrypts more than obfuscated fonts), zip bombs (an entry past 64 MiB
// or the archive past its total bound), names that leave the book's folder,
// and XML that declares entities.
#pragma once

#include <string>
#include <string_view>

#include "core/work_progress.h"
#include "import/imported_book.h"

namespace ebook {

struct EpubOptions {
  std::string title;   // UTF-8; empty: the package's title
  std::string author;  // UTF-8; empty: the package's first creator
};

// Each file goes to `sink` as soon as it is read (kept in the book's files
// without one), so that an import holds one entry at a time.
ImportedBook ImportEpub(std::string_view bytes, const EpubOptions& options, const ProgressCallback& progress = {},
                        const FileSink& sink = {});

}  // namespace ebook
