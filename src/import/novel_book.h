// A novel's text file made into a book: one GBK page per chapter with its
// heading, paragraphs and links to the previous and next pages and the
// contents; a home page with the title, the author, the text before the
// first heading and the contents; volumes as folders of the contents.
#pragma once

#include <string>
#include <string_view>

#include "import/imported_book.h"
#include "import/source_bytes.h"
#include "core/work_progress.h"

namespace ebook {

struct NovelOptions {
  std::string title;           // UTF-8; empty: the text's first line when it looks like a title, else fallback_title
  std::string author;          // UTF-8; empty: a 作者： line of the text
  std::string encoding;        // an encoding label; empty: found from the bytes
  std::string fallback_title;  // the file's name without its extension
};

// Reads the source in passes, a piece at a time, and hands each page to
// `sink` once it is made (kept in the book's files without one): memory in
// proportion to the largest page, not the text. Raises ImportError for an
// encoding label it does not know.
ImportedBook ImportNovel(const SourceBytes& source, const NovelOptions& options, const ProgressCallback& progress,
                         const FileSink& sink);
// A text held whole, its pages kept.
ImportedBook ImportNovel(std::string_view bytes, const NovelOptions& options, const ProgressCallback& progress = {});

}  // namespace ebook
