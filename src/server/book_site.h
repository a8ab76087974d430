// One book as the server shows it, below where it is served ("/" alone, or
// "/books/ID/" in a library): the web reader, every entry under "ebook/" and
// "book/KEY/", the reader's JSON under "api/", its pictures under "picture/".
// It reads the book as data and never runs anything from it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/book_image.h"
#include "core/settings.h"
#include "server/page_cache.h"
#include "server/server_front.h"

namespace ebook::server {

class EpubDownload;

class BookSite : public std::enable_shared_from_this<BookSite> {
 public:
  // `base`: the full path the book is served at, "/" or "/ROOT/books/ID/";
  // `library`: the library's address when the book is part of one (its
  // reader links back to it), else empty. `cache_bytes`: its page cache's
  // bound. `page_key`: the key of its keyed prefix (empty: a new one), the
  // same for as long as the server runs. `page_caching`: the Cache-Control of
  // its pages and pictures.
  BookSite(BookImage book, ServerShared& shared, std::string base, std::string library, size_t cache_bytes,
           const std::string& page_key = {}, std::string page_caching = "no-cache");
  ~BookSite();
  BookSite(const BookSite&) = delete;
  BookSite& operator=(const BookSite&) = delete;

  // `target` and `path` below the book's base, starting with "/".
  void Serve(const Request& req, Answer& res, std::string_view target, std::string_view path);
  PathKind Classify(std::string_view below_book) const { return ClassifyBookPath(below_book, keyed_prefix_); }

  const BookImage& book() const { return book_; }
  const BookSettings& settings() const { return settings_; }
  // What the book holds in memory, or may hold: its bytes, their index and
  // its page cache's bound.
  size_t cost() const;

  // One search of the book: every result line as SearchResultJson gives it
  // to `write`, which returns false when the client has gone; `go_on` is
  // asked between pages. Returns the closing line (SearchEndJson), or nullopt
  // when the search ended early.
  std::optional<std::string> Search(const std::string& gbk_query,
                                    const std::function<bool(std::string_view line)>& write,
                                    const std::function<bool()>& go_on);

  // The pages on which a search may find a query (as the walk compares it:
  // GBK, capitals lowered), from the book's full-text index; none: every
  // page. The search then reads those alone and answers as the walk of every
  // page does. Set before the site serves.
  using PagesThatMayHold = std::function<std::optional<std::set<std::string>>(std::string_view lowered)>;
  void UseIndex(PagesThatMayHold pages) { may_hold_ = std::move(pages); }

 private:
  void ServePage(const Request& req, Answer& res, std::string_view target, std::string_view prefix);
  void ServeEntry(const Request& req, Answer& res, const std::shared_ptr<const PageCache::Page>& page,
                  const std::string& type, std::string_view html_prefix, bool bridge);
  void ServePicture(const Request& req, Answer& res, const std::string& which);
  void ServeSearch(const Request& req, Answer& res);

  std::optional<std::string> KeptAnswer(const std::string& query);
  void KeepAnswer(const std::string& query, std::string body);

  BookImage book_;
  ServerShared& shared_;
  const std::string base_;
  BookSettings settings_;
  std::string book_json_;
  std::string contents_json_;
  PageCache cache_;
  PagesThatMayHold may_hold_;
  const size_t cache_bytes_;
  size_t book_bytes_ = 0;  // the book's bytes in memory and its index, once both are made
  // Where the viewer's frame loads pages: "/book/KEY/" below the base (see
  // request_rules.h). Every book has a key of its own.
  const std::string keyed_prefix_;
  const std::string page_caching_;
  std::unique_ptr<EpubDownload> epub_;  // the book as an EPUB, where the server makes one
  // The answers of the last few searches, whole, by the query as the walk
  // takes it: typing the same words again costs nothing.
  static constexpr size_t kAnswersKept = 16;
  static constexpr size_t kMaxAnswerBytes = size_t{1} << 20;
  std::mutex answers_mutex_;
  std::deque<std::pair<std::string, std::string>> answers_;  // newest first
};

}  // namespace ebook::server
