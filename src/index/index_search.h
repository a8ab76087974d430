// A search over the indexes of several books at once, ranked as one (BM25),
// a page of results at a time, each with a snippet whose matched words are
// marked.
#pragma once

#include <xapian.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ebook::index {

// Text, and whether it is a matched word.
using Snippet = std::vector<std::pair<std::string, bool>>;

struct IndexHit {
  size_t book = 0;    // which of the searched indexes
  std::string entry;  // the entry name, as the book stores it (GBK)
  std::string title;  // UTF-8
  Snippet snippet;
  double weight = 0;
};

struct IndexAnswer {
  uint64_t total = 0;     // matches, estimated
  bool estimated = true;  // false: `total` is exact
  std::vector<IndexHit> hits;
};

// The visible text of a page (UTF-8) that snippets are cut from, read from
// the book of the index numbered `book`; empty when it cannot be read.
using PageTextSource = std::function<std::string(size_t book, const std::string& entry)>;

class IndexSearcher {
 public:
  // Opens the indexes; one that cannot be opened is left out (failed() says
  // which).
  explicit IndexSearcher(const std::vector<std::filesystem::path>& indexes);
  // Results `offset` to `offset + count` of the query typed (UTF-8), from
  // the books of `author` alone when it is not empty (the book's author as
  // its settings give it, letters in either case). Snippets come from
  // `text_of`, which also tells which pages hold a phrase of the query;
  // without it there are no snippets and a phrase matches every page that
  // holds its words. Thread-safe (one search at a time).
  IndexAnswer Search(const std::string& typed, size_t offset, size_t count, const PageTextSource& text_of = {},
                     const std::string& author = {});

  // For each index (the caller's numbers), the entry names of the pages on
  // which an exact walk may find `lowered` (a query as the walk compares it:
  // GBK, capitals lowered): a walk that reads only these finds what a walk
  // of every page finds. None for an index that cannot tell (not opened, or
  // the bounds left pages of its book out): that book is walked whole.
  std::vector<std::optional<std::set<std::string>>> PagesThatMayHold(std::string_view lowered);

  // The indexes (the caller's numbers) among whose best `most_pages`
  // results a page is, each once. A phrase is not checked here: a book
  // whose pages hold its words apart is among them.
  std::vector<size_t> BooksMatching(const std::string& typed, size_t most_pages);

  const std::vector<size_t>& failed() const { return failed_; }
  size_t size() const { return opened_.size(); }

 private:
  std::mutex mutex_;
  Xapian::Database db_;
  std::vector<size_t> opened_;             // the caller's number of each index in db_
  std::vector<bool> complete_;             // of each index in db_: every page of its book is in it
  std::vector<Xapian::docid> last_docid_;  // of each index in db_
  std::vector<size_t> failed_;
  size_t count_ = 0;  // indexes given
};

// A snippet of `text` around the first place where one of `needles` stands
// (Latin letters in either case), as the exact walk finds it: about `length`
// bytes, every needle in it marked. Empty when the text holds none.
Snippet PlainSnippet(std::string_view text, const std::vector<std::string>& needles, size_t length = 240);

}  // namespace ebook::index
