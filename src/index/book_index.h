// One full-text index per book, in a folder of indexes: each is a Xapian
// database named after the book's fingerprint, so a replaced book gets a new
// one and an unchanged book keeps its own, whatever its file is called and
// wherever it lies (the library's own folder may be read-only).
//
// A page is a document (in the order the reader's search walks the pages,
// each name once): its text and title, CJK characters as single characters
// and pairs, other words stemmed (English), without positions; its stored
// bytes as the exact walk reads them (index/page_bytes.h); the book's author
// and title as terms to filter by. The document keeps the entry name and the
// page title; snippets are cut from the book's own page, which the index does
// not copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/book_fingerprint.h"

namespace ebook {
class BookImage;
}

namespace ebook::index {

// What one book may put into its index at most: a damaged or hostile book
// cannot bloat or stall the indexing of the others.
inline constexpr size_t kMostPages = 20000;
inline constexpr size_t kMostPageTextBytes = size_t{1} << 20;    // text indexed and kept per page
inline constexpr size_t kMostBookTextBytes = size_t{256} << 20;  // per book

// Values of a page's document.
inline constexpr unsigned kEntryValue = 0;  // the entry name (GBK), as the book stores it
inline constexpr unsigned kTitleValue = 1;  // the page's title (UTF-8)

// The book's author and title as one term each (lowered, trimmed; none when
// empty or too long for a term): every page of the book carries them.
inline constexpr std::string_view kAuthorPrefix = "XA";
inline constexpr std::string_view kBookTitlePrefix = "XB";
inline constexpr size_t kMostBookTermBytes = 200;
std::string BookTerm(std::string_view prefix, std::string_view utf8);

// The index's metadata key that says whether every page of the book is in it
// ("1"), or the bounds left some out ("0"; an exact search walks that book).
inline constexpr const char* kCompleteKey = "complete";

// The platform's cache folder for indexes: %LOCALAPPDATA%\ebook-reader\index
// on Windows, $XDG_CACHE_HOME/ebook-reader/index or ~/.cache/ebook-reader/index
// elsewhere. Empty when none of those is set.
std::filesystem::path DefaultIndexFolder();

// The name of a book's index in the folder (a format version, then the
// fingerprint).
std::string IndexName(const BookFingerprint& fingerprint);
std::filesystem::path IndexPath(const std::filesystem::path& folder, const BookFingerprint& fingerprint);
// Whether the book's index is there, complete (an index is moved into place
// only once it is whole).
bool HasIndex(const std::filesystem::path& folder, const BookFingerprint& fingerprint);

struct IndexOutcome {
  size_t pages = 0;          // pages indexed
  size_t pages_skipped = 0;  // that could not be read (a damaged entry) or beyond the bounds
  uint64_t text_bytes = 0;   // of UTF-8 text indexed
};

// Builds the index of `book` in `folder` (made when missing), replacing none
// that is there. Raises std::exception (a FileError or a Xapian error in its
// text) when the folder cannot be written.
IndexOutcome BuildIndex(const BookImage& book, const std::filesystem::path& folder);

enum class IndexState { kBuilt, kUnchanged };
// Builds the book's index unless it is there.
IndexState EnsureIndex(const BookImage& book, const std::filesystem::path& folder);

// Threads that index: all cores but one, at least one.
size_t IndexingThreads();
// Calls `work(i)` for every i below `count` on `threads` threads, each i
// once, in rising order of start; stops starting new ones once `stop` is set.
void ForEachOnThreads(size_t count, size_t threads, const std::function<void(size_t)>& work,
                      const std::atomic<bool>& stop);

}  // namespace ebook::index
