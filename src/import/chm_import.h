// A CHM (Windows HTML Help) made into a book: its files become the book's
// files at their paths (the help file's internal streams, /#..., /$... and
// ::DataSpace, left out), the sitemap (.hhc) becomes the contents with its
// nesting, the default topic the home page and the #SYSTEM title the book's.
// Pages keep their bytes and so their own charset declarations.
#pragma once

#include <string>
#include <string_view>

#include "core/work_progress.h"
#include "import/imported_book.h"

namespace ebook {

struct ChmOptions {
  std::string title;   // UTF-8; empty: the help file's title
  std::string author;  // UTF-8
};

// A sitemap larger than this is cut, with a note.
inline constexpr size_t kMaxSitemapNodes = 100000;

// Raises ImportError for a file chmlib cannot open, and when the files would
// pass the archive bounds (64 MiB each, 1 GiB in all).
ImportedBook ImportChm(std::string_view bytes, const ChmOptions& options, const ProgressCallback& progress = {});

// The contents of a sitemap (.hhc, HTML of nested lists of sitemap objects),
// links resolved against `base` (a folder: "" or ending in "/"). Exposed
// for tests.
std::vector<OutlineNode> ReadSitemap(std::string_view html, std::string_view base, std::vector<std::string>& notes);

}  // namespace ebook
