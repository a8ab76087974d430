/*
 * Answers a library-wide search as one JSON page. Books with an index are ranked through one
 * shared IndexSearcher; the other books are walked page by page with SearchAllPages, and in an
 * exact search every book is walked. The walk's hits follow the ranked ones. Answer splits the
 * books into the indexed and walked lists, gets a searcher from SearcherFor and then calls Walk,
 * which keeps whole hit lists under mutex_ so that paging through one query walks only once. In an
 * exact search the indexes only narrow which pages a walk reads, through pointers into may_hold.
 * Snippets for walked hits are cut only for the hits on the page being answered.
 */
#include "library/library_search.h"

#include <algorithm>
#include <optional>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/search.h"
#include "core/text.h"
#include "server/book_api.h"
#include "server/json.h"
#ifdef EBOOK_WITH_INDEX
#include "index/book_index.h"
#include "index/index_search.h"
#include "index/page_text.h"
#endif

namespace ebook::library {

using server::JsonString;

namespace {

// Walk drops the oldest kept walk (the back of walks_) once a ninth is added.
constexpr size_t kWalksKept = 8;

using Snippet = std::vector<std::pair<std::string, bool>>;

// Each piece becomes a two-element array: {("a",false),("b",true)} gives [["a",false],["b",true]],
// and an empty snippet gives [].
std::string SnippetJson(const Snippet& snippet) {
  std::string json = "[";
  for (size_t i = 0; i < snippet.size(); ++i)
    json += (i ? ",[" : "[") + JsonString(snippet[i].first) + "," + (snippet[i].second ? "true" : "false") + "]";
  return json + "]";
}

std::string ResultJson(const BookCard& card, const std::string& query, std::string_view gbk_entry,
                       const std::string& title, const Snippet& snippet) {
  return "{\"book\":" + JsonString(card.id) + ",\"bookTitle\":" + JsonString(card.title) +
         ",\"author\":" + JsonString(card.author) + ",\"entry\":" + server::JsonGbk(gbk_entry) +
         ",\"title\":" + JsonString(title) + ",\"snippet\":" + SnippetJson(snippet) +
         ",\"href\":" + JsonString(ResultHref(card.id, query, gbk_entry)) + "}";
}

#ifdef EBOOK_WITH_INDEX
// The visible text of a page of the book (UTF-8), which snippets are cut
// from; empty when it cannot be read.
std::string PageBody(const BookImage& book, std::string_view gbk_entry) {
  try {
    return index::ExtractPageText(book.GetEntry(gbk_entry), gbk_entry, index::kMostPageTextBytes).body;
  } catch (const std::exception&) {
    return {};
  }
}
#endif

// The words of a page the walk found, around the query, from its text.
Snippet WalkSnippet(const BookImage& book, std::string_view gbk_entry, const std::string& gbk_query) {
#ifdef EBOOK_WITH_INDEX
  // The query goes through SearchQuery before conversion, so the snippet looks for the same form
  // the walk searched for.
  return index::PlainSnippet(PageBody(book, gbk_entry), {GbkToUtf8Lossy(SearchQuery(gbk_query))});
#else
  (void)book, (void)gbk_entry, (void)gbk_query;
  return {};
#endif
}

// Whether the book is one of the author's (letters in either case, as the
// index compares authors).
bool OfAuthor(const BookCard& card, const std::string& author) {
  // An empty author matches every book.
  if (author.empty()) return true;
#ifdef EBOOK_WITH_INDEX
  return index::BookTerm("", card.author) == index::BookTerm("", author);
#else
  // Without the index the authors must match byte for byte.
  return card.author == author;
#endif
}

}  // namespace

std::string ResultHref(const std::string& id, const std::string& query, std::string_view gbk_entry) {
  // Only the unreserved characters -._~ stay unescaped in the query, and the entry becomes the
  // fragment.
  return "books/" + id + "/?find=" + PercentEscape(query, "-._~") + "#" + server::PageHref(gbk_entry);
}

LibrarySearch::LibrarySearch() = default;
LibrarySearch::~LibrarySearch() = default;

std::shared_ptr<index::IndexSearcher> LibrarySearch::SearcherFor(const std::vector<std::filesystem::path>& indexes) {
#ifdef EBOOK_WITH_INDEX
  std::lock_guard lock(mutex_);
  // The searcher is rebuilt only when the list of index paths differs, in content or order, from
  // the last call. Callers still holding the previous shared_ptr keep that searcher alive.
  if (!searcher_ || searcher_indexes_ != indexes) {
    searcher_ = std::make_shared<index::IndexSearcher>(indexes);
    searcher_indexes_ = indexes;
  }
  return searcher_;
#else
  (void)indexes;
  return nullptr;
#endif
}

std::set<std::string> LibrarySearch::IndexedBooksHolding(const std::string& text,
                                                         const std::vector<SearchedBook>& books) {
  std::set<std::string> ids;
#ifdef EBOOK_WITH_INDEX
  constexpr size_t kMostPages = 10000;
  std::vector<std::filesystem::path> indexes;
  // For each entry of indexes, the position of its book in books; BooksMatching names books by
  // their position in indexes.
  std::vector<size_t> indexed;
  for (size_t i = 0; i < books.size(); ++i)
    if (books[i].index) {
      indexes.push_back(*books[i].index);
      indexed.push_back(i);
    }
  if (indexes.empty()) return ids;
  for (size_t n : SearcherFor(indexes)->BooksMatching(text, kMostPages)) ids.insert(books[indexed[n]].card->id);
#else
  (void)text, (void)books;
#endif
  return ids;
}

std::vector<LibrarySearch::WalkHit> LibrarySearch::Walk(const std::string& gbk_query,
                                                        const std::vector<SearchedBook>& books,
                                                        const std::vector<size_t>& walked, const PagesToRead& only,
                                                        const BookOpener& open, const std::function<bool()>& go_on) {
  // The key is the normalized query plus each walked book's ID, size and modification time. A book
  // whose file changes therefore misses its kept walk instead of reusing stale hits.
  std::string key = SearchQuery(gbk_query);
  for (size_t i : walked)
    key += "\n" + books[i].card->id + "-" + std::to_string(books[i].card->identity.size) + "-" +
           std::to_string(books[i].card->identity.modified_ns);
  {
    std::lock_guard lock(mutex_);
    for (const KeptWalk& kept : walks_)
      if (kept.key == key) return kept.hits;
  }
  std::vector<WalkHit> hits;
  for (size_t i : walked) {
    // A stopped walk returns what it found so far without keeping it, so the next call walks
    // again.
    if (!go_on()) return hits;  // not kept: cut short
    try {
      const std::shared_ptr<const BookImage> book = open(*books[i].card);
      SearchCallbacks callbacks;
      callbacks.on_result = [&](std::string_view name, std::string_view caption) {
        // i is the book's position in books, not in walked, which is what Answer indexes with.
        hits.push_back({i, std::string(name), std::string(caption)});
      };
      callbacks.pump = go_on;
      if (const std::set<std::string>* pages = only.empty() ? nullptr : only[i]) {
        // The index says which pages may hold the query: the others are read
        // as empty, which the walk finds nothing on.
        const auto nothing = std::make_shared<const std::string>();
        // book is captured by reference and is valid only while SearchAllPages runs. Every skipped
        // page shares the one empty string.
        callbacks.read_page = [&book, pages, nothing](std::string_view name) {
          if (!pages->count(std::string(name))) return SearchablePage{nothing, nullptr};
          return SearchablePage{std::make_shared<const std::string>(book->GetEntry(name)), nullptr};
        };
      }
      SearchAllPages(*book, gbk_query, callbacks);  // a page that cannot be inflated ends its book's walk
    } catch (const std::exception&) {
      // A book that cannot be opened now has no results.
    }
  }
  std::lock_guard lock(mutex_);
  // The newest walk goes to the front; hits is copied because it is also returned.
  walks_.push_front({std::move(key), hits});
  if (walks_.size() > kWalksKept) walks_.pop_back();
  return hits;
}

std::string LibrarySearch::Answer(const LibraryQuery& query, const std::vector<SearchedBook>& books,
                                  const BookOpener& open, const std::function<bool()>& go_on) {
  // Page 3 starts at result 40 when kPageSize is 20.
  const size_t offset = (query.page - 1) * kPageSize;
  std::vector<size_t> walked;
  std::vector<std::filesystem::path> indexes;
  std::vector<size_t> indexed;  // the book of each index
  for (size_t i = 0; i < books.size(); ++i) {
    // The index filters its books by author; an exact search and the books
    // without an index by their cards.
    if (books[i].index && (!query.exact || OfAuthor(*books[i].card, query.author))) {
      indexes.push_back(*books[i].index);
      indexed.push_back(i);
    }
    if ((!books[i].index || query.exact) && OfAuthor(*books[i].card, query.author)) walked.push_back(i);
  }

  std::vector<std::string> results;
  uint64_t ranked_total = 0;
  bool estimated = false;
  std::string gbk_query;
  // The query is walked only when it converts to GBK strictly and is not empty after SearchQuery.
  // Otherwise may_hold stays empty and no walk runs.
  const bool walkable = Utf8ToGbkStrict(query.text, gbk_query) && !SearchQuery(gbk_query).empty();
  PagesToRead only;  // an exact search reads the pages the indexes name
  std::vector<std::optional<std::set<std::string>>> may_hold;
  if (!indexes.empty()) {
#ifdef EBOOK_WITH_INDEX
    const auto searcher = SearcherFor(indexes);
    if (query.exact) {
      if (walkable) may_hold = searcher->PagesThatMayHold(SearchQuery(gbk_query));
      // There is one slot per searched book. A book whose index names no page set stays null and
      // has all its pages read.
      only.assign(books.size(), nullptr);
      for (size_t n = 0; n < may_hold.size(); ++n)
        if (may_hold[n]) only[indexed[n]] = &*may_hold[n];
    } else {
      // Ranked hits' snippets read their page through the opened book; a book that cannot be
      // opened gives empty text.
      const auto text_of = [&](size_t n, const std::string& entry) {
        try {
          return PageBody(*open(*books[indexed[n]].card), entry);
        } catch (const std::exception&) {
          return std::string();
        }
      };
      // Only the requested page of ranked hits comes back, while total counts them all.
      const index::IndexAnswer ranked = searcher->Search(query.text, offset, kPageSize, text_of, query.author);
      ranked_total = ranked.total;
      estimated = ranked.estimated;
      for (const index::IndexHit& hit : ranked.hits)
        results.push_back(ResultJson(*books[indexed[hit.book]].card, query.text, hit.entry, hit.title, hit.snippet));
    }
#endif
  }

  // The walked books' results follow the ranked ones.
  std::vector<WalkHit> hits;
  if (!walked.empty() && walkable) hits = Walk(gbk_query, books, walked, only, open, go_on);
  // With 45 ranked hits, page 3 (offset 40) shows ranked hits 40–44, then walk hits 0–14. Page 4
  // (offset 60) starts the walk at hit 15.
  const size_t walk_from = offset > ranked_total ? offset - static_cast<size_t>(ranked_total) : 0;
  for (size_t h = walk_from; h < hits.size() && results.size() < kPageSize; ++h) {
    const WalkHit& hit = hits[h];
    const BookCard& card = *books[hit.book].card;
    Snippet snippet;
    try {
      // A snippet that cannot be cut leaves the snippet empty, and the result is still listed.
      snippet = WalkSnippet(*open(card), hit.entry, gbk_query);
    } catch (const std::exception&) {
    }
    results.push_back(ResultJson(card, query.text, hit.entry, GbkToUtf8Lossy(hit.caption), snippet));
  }

  std::string json =
      "{\"query\":" + JsonString(query.text) + ",\"page\":" + std::to_string(query.page) +
      ",\"pageSize\":" + std::to_string(kPageSize) + ",\"total\":" + std::to_string(ranked_total + hits.size()) +
      ",\"estimated\":" + (estimated ? "true" : "false") + ",\"exact\":" + (query.exact ? "true" : "false") +
      ",\"notIndexed\":" + std::to_string(query.exact ? 0 : walked.size()) + ",\"results\":[";
  for (size_t i = 0; i < results.size(); ++i) json += (i ? "," : "") + results[i];
  return json + "]}";
}

}  // namespace ebook::library
