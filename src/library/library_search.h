// The search across a library's books, answered as JSON a page at a time:
// books whose index is there through their indexes, ranked as one (BM25);
// the others through the reader's exact walk over their pages (listed after
// the ranked results, in library order, counted in "notIndexed"). An exact
// search walks every book, so that its results are the walk's: the same
// pages in the same order within a book; in a book with an index it reads
// only the pages the index says may hold the query's bytes.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/library_catalog.h"

namespace ebook {
class BookImage;
}

namespace ebook::index {
class IndexSearcher;
}

namespace ebook::library {

struct LibraryQuery {
  std::string text;  // as typed (UTF-8)
  size_t page = 1;   // from 1
  bool exact = false;
  std::string author;  // empty: every author's books
};

struct SearchedBook {
  std::shared_ptr<const BookCard> card;
  std::optional<std::filesystem::path> index;  // none: walked
};

// The book's image, opened through the library's open books (may raise).
using BookOpener = std::function<std::shared_ptr<const BookImage>(const BookCard&)>;

class LibrarySearch {
 public:
  static constexpr size_t kPageSize = 20;

  LibrarySearch();
  ~LibrarySearch();

  // The books (IDs) whose indexes find the query among their best pages
  // (books without an index are not walked for this).
  std::set<std::string> IndexedBooksHolding(const std::string& text, const std::vector<SearchedBook>& books);

  // The JSON answer. `go_on` is asked between the pages walked.
  std::string Answer(const LibraryQuery& query, const std::vector<SearchedBook>& books, const BookOpener& open,
                     const std::function<bool()>& go_on);

 private:
  struct WalkHit {
    size_t book;          // in the books searched
    std::string entry;    // GBK
    std::string caption;  // GBK
  };
  // For each book searched, the only pages its walk reads (null: all);
  // empty: every book's pages.
  using PagesToRead = std::vector<const std::set<std::string>*>;
  std::vector<WalkHit> Walk(const std::string& gbk_query, const std::vector<SearchedBook>& books,
                            const std::vector<size_t>& walked, const PagesToRead& only, const BookOpener& open,
                            const std::function<bool()>& go_on);
  std::shared_ptr<index::IndexSearcher> SearcherFor(const std::vector<std::filesystem::path>& indexes);

  std::mutex mutex_;
  std::vector<std::filesystem::path> searcher_indexes_;  // under mutex_
  std::shared_ptr<index::IndexSearcher> searcher_;       // under mutex_
  // The last few walks, whole: paging through one walks once.
  struct KeptWalk {
    std::string key;
    std::vector<WalkHit> hits;
  };
  std::deque<KeptWalk> walks_;  // newest first; under mutex_
};

// "books/ID/?find=Q#ENTRY": a result's link, below the library's page.
std::string ResultHref(const std::string& id, const std::string& query, std::string_view gbk_entry);

}  // namespace ebook::library
