// A book as an EPUB 3: every page parsed as a browser parses it and written
// as XHTML in UTF-8, pictures kept (BMP and other types converted to PNG),
// style sheets in UTF-8, the contents as the navigation document and an NCX,
// the logo or splash picture as the cover. The book is read as data; nothing
// of it runs.
//
// Bounded like every command: one inflated entry at a time (each inflated at
// most once, the first pages twice when their language is to be told), the
// container written entry by entry to the output stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/work_progress.h"

namespace ebook {
class BookImage;
}

namespace ebook::epub {

struct EpubOptions {
  // The package's language; empty: what the first pages say they are in, or
  // the language of their script.
  std::string language;
  // The package's dcterms:modified and every zip entry's time, in seconds
  // since 1970; BookTimestamp(book) when the caller has nothing better.
  int64_t modified = 0;
  // The title when the settings give none (UTF-8), e.g. the book's file name.
  std::string fallback_title;
};

// One thing that could not be carried over as it was.
struct EpubNote {
  enum class Kind {
    kDamaged,         // an entry that cannot be inflated: `detail` is zlib's text
    kAbsentTarget,    // `entry` links to `target`, which the book lacks
    kUnusableTarget,  // `entry` links to `target`, which is not what the link needs
    kRemote,          // `entry` uses a picture or style sheet from the web
    kPicture,         // a picture that could not be converted: `detail` says why
    kName,            // an entry name that cannot be a file: `detail` says why
    kDuplicate,       // a name given before (letter case aside)
    kContents,        // a contents entry without a page to show
  };
  Kind kind;
  std::string entry;   // GBK entry name (or contents caption)
  std::string target;  // GBK
  std::string detail;  // UTF-8
};

struct EpubSummary {
  size_t pages = 0;
  size_t pictures = 0;
  size_t other_files = 0;
  size_t notes = 0;
};

// Writes the EPUB of `book` to `out` (open for reading and writing, empty).
// Raises FileError when writing fails; everything about the book itself is a
// note.
EpubSummary WriteEpub(const BookImage& book, std::FILE* out, const EpubOptions& options,
                      const std::function<void(const EpubNote&)>& on_note, const ProgressCallback& progress = {});

// A time taken from the book's own bytes: the executable's link time when it
// has one between 1980 and 2100, else 1980-01-01.
int64_t BookTimestamp(const BookImage& book);

// SOURCE_DATE_EPOCH when it holds a number of seconds before 2100, else
// BookTimestamp(book): what EpubOptions::modified is when nothing says better.
int64_t ModifiedTime(const BookImage& book);

}  // namespace ebook::epub
