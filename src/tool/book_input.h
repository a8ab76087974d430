// The book a command reads, recognised by its content before any work is
// done: a file with no book entries (a picture, a novel's text, the bare
// reader itself) is said to be no book, with the import that would make one.
#pragma once

#include <string>
#include <string_view>

#include "core/book_image.h"

namespace ebook::tool {

// Raised for a file that holds no book entries; main() prints the message
// and ends with status 2.
struct NotABook {
  std::string message;  // UTF-8, one or two lines
};

// The book named by command-line `argument` (UTF-8), read a piece at a time;
// `whole` then holds it whole in memory, within a bound (at most 1 GiB, and
// not a file too dense with markers for an index). Raises NotABook,
// CannotWork past that bound, or FileError when it cannot be read.
BookImage OpenBook(const std::string& argument, bool whole = false);

// What a file that import does not read looks like ("a PNG picture", "binary
// data"), from its first bytes; empty for what import takes: an EPUB's zip,
// a CHM, or text (no zero byte in the first 64 KiB, or UTF-16 with a byte
// order mark).
std::string_view SeenFormat(std::string_view bytes);
inline constexpr std::string_view kImportedFormats =
    "a novel's text (UTF-8, UTF-16 with a byte order mark, GBK), an EPUB or a CHM";

// Whether `book` holds at least one book entry.
bool HasBookEntries(const BookImage& book);

}  // namespace ebook::tool
