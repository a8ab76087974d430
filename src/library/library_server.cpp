#include "library/library_server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/file_reader.h"
#include "core/markup_text.h"
#include "core/search.h"
#include "epub/picture.h"
#include "library/library_catalog.h"
#include "library/library_search.h"
#ifdef EBOOK_WITH_INDEX
#include "index/book_index.h"
#include "index/index_search.h"
#include "library/library_index.h"
#endif
#include "library/opds_feed.h"
#include "server/book_site.h"
#include "server/http_answers.h"
#include "server/json.h"
#include "server/page_rules.h"
#include "server/request_rules.h"
#include "server/web_assets.h"

namespace ebook::library {

using server::Answer;
using server::BookSite;
using server::DataSink;
using server::JsonString;
using server::PathKind;
using server::Request;
using server::SetErrorPage;

namespace {

// Pages, pictures and files of one version of a book: a shared cache keeps
// them a minute and then asks again with their tag (a replaced book has
// other tags).
constexpr const char* kBookCaching = "public, max-age=60";

// "/books/ID/REST": the ID and "/REST" (empty when the target ends at the ID).
bool SplitBookTarget(std::string_view target, std::string& id, std::string_view& rest) {
  constexpr std::string_view kBooks = "/books/";
  if (!target.starts_with(kBooks)) return false;
  const std::string_view after = target.substr(kBooks.size());
  const size_t end = after.find_first_of("/?");
  id = std::string(after.substr(0, end));
  if (id.empty()) return false;
  rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  return true;
}

std::string FileTag(const BookCard& card) {
  return "\"" + card.id + "-" + std::to_string(card.identity.size) + "-" + std::to_string(card.identity.modified_ns) +
         "-" + std::to_string(card.identity.inode) + "\"";
}

}  // namespace

struct LibraryServer::State : server::Site {
  State(std::vector<std::filesystem::path> roots, server::ServerOptions options, LibraryOptions library)
      : shared(std::move(options)),
        catalog(std::move(roots)),
        front(shared, *this),
        search_remotes(library.search_remotes) {
#ifdef EBOOK_WITH_INDEX
    if (!library.index_folder.empty())
      indexer = std::make_unique<LibraryIndexer>(
          catalog, library.index_folder, library.index_threads ? library.index_threads : index::IndexingThreads(),
          library.report_indexing);
#else
    (void)library;
#endif
  }

  server::ServerShared shared;
  Catalog catalog;
  server::HttpFront front;
  size_t found = 0;
  LibrarySearch library_search;
  const std::vector<SearchRemote> search_remotes;
#ifdef EBOOK_WITH_INDEX
  std::unique_ptr<LibraryIndexer> indexer;
#endif

  // Open books, the most recently used first, each the version of the file
  // it was read from.
  struct OpenBook {
    std::string id;
    FileIdentity identity;
    std::shared_ptr<BookSite> site;
  };
  mutable std::mutex open_mutex;
  std::list<OpenBook> open;                      // under open_mutex
  size_t open_cost = 0;                          // under open_mutex
  std::map<std::string, std::string> page_keys;  // by book, for as long as the server runs; under open_mutex
  // A book is read by one of two lanes, by its size, so that the first page
  // of an ordinary book never waits while a huge file is read through. Each
  // lane reads one book at a time, which bounds what opening costs: a small
  // book's marker index within 36 MiB, a large one's within its ceiling.
  std::mutex loading_small, loading_large;
  static constexpr uint64_t kLargeBook = uint64_t{64} << 20;

  const std::string& root() const { return shared.options.url_root; }
  // Each open book's page cache: a small share of the bound, so that the
  // books in use (a hundred books of a megabyte in 512 MB) stay open together.
  size_t BookCacheBytes() const { return shared.options.cache_bytes / kBookCacheShare; }

  std::string PageKeyOf(const std::string& id) {
    std::string& key = page_keys[id];
    if (key.empty()) key = server::NewPageKey();
    return key;
  }

  std::shared_ptr<BookSite> FindOpen(const BookCard& card) {
    std::lock_guard lock(open_mutex);
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->id == card.id && it->identity == card.identity) {
        open.splice(open.begin(), open, it);
        return it->site;
      }
    return nullptr;
  }

  // The book of this version of the file, opened when it is not open.
  // Raises FileError when the file cannot be read as that version.
  std::shared_ptr<BookSite> Open(const BookCard& card) {
    if (auto site = FindOpen(card)) return site;
    std::lock_guard loading_lock(card.identity.size < kLargeBook ? loading_small : loading_large);
    if (auto site = FindOpen(card)) return site;  // opened while this one waited
    FileIdentity read;
    BookImage book = OpenVersion(card.path, read);
    if (!(read == card.identity))
      throw FileError("The book's file has changed; the library will show its new version in a moment.");
    std::string key;
    {
      std::lock_guard lock(open_mutex);
      key = PageKeyOf(card.id);
    }
    auto site = std::make_shared<BookSite>(std::move(book), shared, root() + "/books/" + card.id + "/", root() + "/",
                                           BookCacheBytes(), key, kBookCaching);
#ifdef EBOOK_WITH_INDEX
    // The book's own search reads only the pages its index names.
    if (const auto index = indexer ? indexer->IndexOf(card) : std::nullopt) {
      auto searcher = std::make_shared<index::IndexSearcher>(std::vector<std::filesystem::path>{*index});
      if (searcher->failed().empty())
        site->UseIndex([searcher](std::string_view lowered) { return searcher->PagesThatMayHold(lowered).at(0); });
    }
#endif
    std::lock_guard lock(open_mutex);
    open.push_front({card.id, card.identity, site});
    open_cost += site->cost();
    while (open.size() > 1 && (open.size() > kMostOpenBooks || open_cost > shared.options.cache_bytes)) {
      open_cost -= open.back().site->cost();
      open.pop_back();  // requests still sending from it hold it until they end
    }
    return site;
  }

  // A version of a book left the folder: it is served no more.
  void Forget(const std::string& id) {
    std::lock_guard lock(open_mutex);
    for (auto it = open.begin(); it != open.end();) {
      if (it->id == id) {
        open_cost -= it->site->cost();
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Serve(const Request& req, Answer& res, std::string_view target, std::string_view path) override;
  PathKind Classify(std::string_view target) const override {
    std::string id;
    std::string_view rest;
    if (!SplitBookTarget(target, id, rest)) return PathKind::kViewer;
    std::string key;
    {
      std::lock_guard lock(open_mutex);
      const auto at = page_keys.find(id);
      if (at != page_keys.end()) key = at->second;
    }
    // Without a key every "book/" path is a plain page.
    return server::ClassifyBookPath(rest, key.empty() ? std::string_view("/book/-/") : "/book/" + key + "/");
  }

  // The list's answer, made again only when the books have changed; its tag
  // lets the page's polling cost a 304.
  struct ListAnswer {
    std::shared_ptr<const Catalog::Cards> cards;
    bool describing = false;
    std::string json;
    std::string tag;
  };
  std::mutex list_mutex;
  std::shared_ptr<const ListAnswer> list_answer;      // under list_mutex
  uint64_t list_version = 0;                          // under list_mutex
  const std::string list_run = server::NewPageKey();  // tags of another run never match
  std::shared_ptr<const ListAnswer> CurrentList();
  void ServeList(Answer& res);
  void ServeDamagedFile(Answer& res, const BookCard& card);
  std::vector<SearchedBook> SearchedBooks(const std::string& book, const std::string& author);
  void ServeSearch(const Request& req, Answer& res);
  void ServeStatus(Answer& res);
  void ServeOpds(const Request& req, Answer& res, bool search, Shelf shelf = Shelf::kAll);
  void ServeBook(const Request& req, Answer& res, const std::string& id, std::string_view target_rest,
                 std::string_view path_rest);
};

void LibraryServer::State::Serve(const Request& req, Answer& res, std::string_view target, std::string_view path) {
  std::string id;
  std::string_view target_rest;
  if (SplitBookTarget(target, id, target_rest)) {
    std::string path_id;
    std::string_view path_rest;
    SplitBookTarget(path, path_id, path_rest);
    ServeBook(req, res, id, target_rest, path_rest);
  } else if (path == "/") {
    server::ServeWebAsset(req, res, "library.html");
  } else if (server::ServeShellAsset(req, res, path)) {
    // one of the files the reader and the library share
  } else if (path == "/favicon.ico") {
    res.set_content(std::string(server::FindWebAsset("logo.ico").data), "image/x-icon");
    res.set_header("Cache-Control", "public, max-age=3600");
  } else if (path == "/api/library") {
    ServeList(res);
  } else if (path == "/api/search") {
    ServeSearch(req, res);
  } else if (path == "/api/status") {
    ServeStatus(res);
  } else if (path == "/opds") {
    ServeOpds(req, res, false);
  } else if (path == "/opds/search") {
    ServeOpds(req, res, true);
  } else if (path == "/opds/new") {
    ServeOpds(req, res, false, Shelf::kNewest);
  } else if (path == "/opds/author") {
    ServeOpds(req, res, false, Shelf::kAuthor);
  } else if (path == "/opds/language") {
    ServeOpds(req, res, false, Shelf::kLanguage);
  } else if (path == "/opds/catalog" || path == "/opds/authors" || path == "/opds/languages") {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    res.set_content(OpdsNavigation(*catalog.cards(), root(), path.substr(6),
                                   std::chrono::duration_cast<std::chrono::seconds>(now).count()),
                    "application/atom+xml;profile=opds-catalog;kind=navigation; charset=utf-8");
    res.set_header("Cache-Control", "public, max-age=10");
  } else if (path == "/opds/opensearch.xml") {
    res.set_content(OpenSearchDescription(root()), "application/opensearchdescription+xml; charset=utf-8");
    res.set_header("Cache-Control", "public, max-age=3600");
  } else {
    SetErrorPage(res, 404, "No such page in this library.");
  }
}

// A damaged book's file as it lies in the folder, so its owner can take it
// elsewhere: read a piece at a time, never opened as a book.
void LibraryServer::State::ServeDamagedFile(Answer& res, const BookCard& card) {
  std::shared_ptr<const FileReader> file;
  try {
    file = FileReader::Open(card.path.native(), card.relative);
  } catch (const std::exception&) {
    SetErrorPage(res, 404, "The book's file cannot be read.");
    return;
  }
  res.set_header("Content-Disposition", "attachment; filename=\"" + card.id + ".exe\"");
  res.set_header("Cache-Control", "no-cache");
  const size_t size = static_cast<size_t>(file->size());
  res.set_content_provider(size, "application/vnd.microsoft.portable-executable",
                           [file, size](size_t offset, size_t length, DataSink& sink) {
                             if (offset >= size) return false;
                             std::string piece(std::min({length, size - offset, server::kSendPiece}), '\0');
                             try {
                               file->ReadAt(offset, piece.data(), piece.size());
                             } catch (const std::exception&) {
                               return false;  // shortened meanwhile: the answer ends early
                             }
                             return sink.write(piece.data(), piece.size());
                           });
}

// Each book's card for the library page (its about text is in its own
// /books/ID/api/book: ten thousand of them would double the list).
std::shared_ptr<const LibraryServer::State::ListAnswer> LibraryServer::State::CurrentList() {
  const auto cards = catalog.cards();
  const bool describing = catalog.describing();
  std::lock_guard lock(list_mutex);
  if (list_answer && list_answer->cards == cards && list_answer->describing == describing) return list_answer;
  auto answer = std::make_shared<ListAnswer>();
  answer->cards = cards;
  answer->describing = describing;
  std::string& json = answer->json;
  json = "{\"describing\":" + std::string(describing ? "true" : "false") + ",\"books\":[";
  bool first = true;
  for (const auto& card : *cards) {
    if (!first) json += ",";
    first = false;
    json += "{\"id\":" + JsonString(card->id) + ",\"file\":" + JsonString(XmlCharacters(card->relative)) +
            ",\"title\":" + JsonString(card->title) + ",\"author\":" + JsonString(card->author) +
            ",\"size\":" + std::to_string(card->identity.size) +
            ",\"modified\":" + std::to_string(SecondsOf(card->identity) * 1000) +
            ",\"language\":" + JsonString(std::string(BookLanguage(*card))) +
            ",\"cover\":" + (card->cover_entry.empty() ? "false" : "true") +
            ",\"damage\":" + (card->damage.empty() ? std::string("null") : JsonString(card->damage)) + "}";
  }
  json += "]}";
  answer->tag = "\"list-" + list_run + "-" + std::to_string(++list_version) + "\"";
  list_answer = answer;
  return answer;
}

// The answer carries the list's tag: a poll that names it gets a 304 from the
// one answering rule.
void LibraryServer::State::ServeList(Answer& res) {
  const auto answer = CurrentList();
  res.set_header("ETag", answer->tag);
  res.set_header("Cache-Control", "no-cache");
  res.set_content(answer->json, "application/json");
}

void LibraryServer::State::ServeOpds(const Request& req, Answer& res, bool search, Shelf shelf) {
  FeedRequest feed;
  feed.root = root();
  feed.shelf = shelf;
  if (shelf == Shelf::kAuthor || shelf == Shelf::kLanguage) {
    const char* key = shelf == Shelf::kAuthor ? "a" : "l";
    if (!req.has_param(key)) {
      SetErrorPage(
          res, 400,
          shelf == Shelf::kAuthor ? "The shelf needs an author (a=...)." : "The shelf needs a language (l=...).");
      return;
    }
    feed.value = req.get_param_value(key);
  }
  if (search) {
    feed.query = req.get_param_value("q");
    if (feed.query.empty()) {
      SetErrorPage(res, 400, "The search needs words (q=...).");
      return;
    }
  }
  const std::string page = req.get_param_value("page");
  if (!page.empty()) {
    if (page.size() > 9 || page.find_first_not_of("0123456789") != std::string::npos) {
      SetErrorPage(res, 400, "page= needs a number.");
      return;
    }
    feed.page = static_cast<size_t>(std::stoul(page));
  }
  if (search) feed.text_hits = library_search.IndexedBooksHolding(feed.query, SearchedBooks("", ""));
  feed.now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  res.set_content(OpdsFeed(*catalog.cards(), feed),
                  "application/atom+xml;profile=opds-catalog;kind=acquisition; charset=utf-8");
  res.set_header("Cache-Control", "public, max-age=10");
}

void LibraryServer::State::ServeBook(const Request& req, Answer& res, const std::string& id,
                                     std::string_view target_rest, std::string_view path_rest) {
  const std::shared_ptr<const BookCard> card = catalog.Find(id);
  if (!card) {
    SetErrorPage(res, 404, "No such book in this library.");
    return;
  }
  if (target_rest.empty() || target_rest.front() == '?') {
    res.status = 301;
    res.set_header("Location", root() + "/books/" + id + "/");
    return;
  }
  if (path_rest == "/cover.svg") {
    // Drawn from the card alone: damaged books have one too.
    std::string tag = FileTag(*card);
    tag.insert(tag.size() - 1, "-drawn");
    res.set_header("ETag", tag);
    res.set_header("Cache-Control", kBookCaching);
    if (server::IfNoneMatchHits(req.get_header_value("If-None-Match"), tag)) {
      res.status = 304;
      return;
    }
    res.set_content(DrawnCoverSvg(*card), "image/svg+xml");
    return;
  }
  if (!card->damage.empty()) {
    if (path_rest == "/book.exe") {
      ServeDamagedFile(res, *card);
      return;
    }
    SetErrorPage(res, 404, "This book is damaged and cannot be opened: " + card->damage);
    return;
  }
  std::shared_ptr<BookSite> site;
  try {
    site = Open(*card);
  } catch (const std::exception& e) {
    SetErrorPage(res, 503, e.what());
    res.set_header("Retry-After", "2");
    return;
  }
  if (path_rest == "/cover.png" || path_rest == "/book.exe") {
    const std::string tag = FileTag(*card) + (path_rest == "/cover.png" ? "-cover" : "");
    res.set_header("ETag", tag);
    res.set_header("Cache-Control", kBookCaching);
    if (server::IfNoneMatchHits(req.get_header_value("If-None-Match"), tag)) {
      res.status = 304;
      return;
    }
    if (path_rest == "/book.exe") {
      // The file's bytes, through the open book (kept alive by the
      // provider) a bounded piece at a time; a file changed meanwhile ends
      // the answer short rather than mixing versions.
      const auto size = static_cast<size_t>(site->book().size());
      res.set_header("Content-Disposition", "attachment; filename=\"" + id + ".exe\"");
      res.set_content_provider(
          size, "application/vnd.microsoft.portable-executable",
          [site, size](size_t offset, size_t length, DataSink& sink) {
            if (offset >= size) return false;
            try {
              const std::string piece = site->book().Read(offset, std::min({length, size - offset, size_t{1} << 20}));
              return sink.write(piece.data(), piece.size());
            } catch (const std::exception&) {
              return false;
            }
          });
      return;
    }
    std::string reason;
    std::optional<std::string> png;
    try {
      if (!card->cover_entry.empty()) png = epub::ConvertToPng(site->book().GetEntry(card->cover_entry), reason);
    } catch (const std::exception&) {
    }
    if (!png) {
      res.headers.erase("ETag");
      SetErrorPage(res, 404, "This book has no picture.");
      return;
    }
    res.set_content(*png, "image/png");
    return;
  }
  site->Serve(req, res, target_rest, path_rest);
}

namespace {

void JsonError(Answer& res, int status, const std::string& message) {
  res.status = status;
  res.set_content("{\"error\":" + JsonString(message) + "}", "application/json");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

// The books a search looks at (all, one, or one author's), each with its
// index when it is there.
std::vector<SearchedBook> LibraryServer::State::SearchedBooks(const std::string& book, const std::string& author) {
  std::vector<SearchedBook> books;
  for (const auto& card : *catalog.cards()) {
    if (!card->damage.empty() || card->not_a_book) continue;
    if ((!book.empty() && card->id != book) || (!author.empty() && card->author != author)) continue;
    SearchedBook searched{card, std::nullopt};
#ifdef EBOOK_WITH_INDEX
    if (indexer) searched.index = indexer->IndexOf(*card);
#endif
    books.push_back(std::move(searched));
  }
  return books;
}

// The search across the books (LibrarySearch): q= the words, page= from 1,
// book= one book's ID, author= one author's books, exact=1 the exact walk;
// with remote libraries, theirs merged in (not for one book of this library,
// nor with local=1, which a front asking this library sends).
void LibraryServer::State::ServeSearch(const Request& req, Answer& res) {
  LibraryQuery query;
  query.text = req.get_param_value("q");
  if (query.text.find_first_not_of(" \t\r\n") == std::string::npos) {
    JsonError(res, 400, "The search needs words (q=...).");
    return;
  }
  const std::string page = req.get_param_value("page");
  if (!page.empty()) {
    if (page.size() > 6 || page.find_first_not_of("0123456789") != std::string::npos || std::stoul(page) == 0) {
      JsonError(res, 400, "page= needs a number from 1.");
      return;
    }
    query.page = std::stoul(page);
  }
  query.exact = req.get_param_value("exact") == "1";
  query.author = req.get_param_value("author");  // LibrarySearch filters: through the index where there is one
  const std::vector<SearchedBook> books = SearchedBooks(req.get_param_value("book"), "");
  bool walks = false;
  for (const SearchedBook& searched : books) walks = walks || query.exact || !searched.index;
  // A walk takes one of the search slots; a search through indexes alone does not.
  std::shared_ptr<void> slot;
  if (walks && !(slot = shared.TakeSearchSlot(res))) return;
  const auto open = [this](const BookCard& card) {
    std::shared_ptr<BookSite> site = Open(card);
    return std::shared_ptr<const BookImage>(site, &site->book());
  };
  const auto answer = [&](size_t page) {
    LibraryQuery asked = query;
    asked.page = page;
    return library_search.Answer(asked, books, open, [this] { return !shared.stopping; });
  };
  if (search_remotes.empty() || !req.get_param_value("book").empty() || req.get_param_value("local") == "1") {
    res.set_content(answer(query.page), "application/json; charset=utf-8");
  } else {
    std::vector<SearchShard> shards{{"", answer}};
    for (const SearchRemote& remote : search_remotes)
      shards.push_back({remote.url, [&](size_t page) { return AskRemote(remote, query, page); }});
    res.set_content(MergedAnswer(query, shards), "application/json; charset=utf-8");
  }
  res.set_header("Cache-Control", "no-store");
}

// How far the indexing has come: {"books","indexed","failed","indexing"};
// "indexing" is null when the library keeps no indexes.
void LibraryServer::State::ServeStatus(Answer& res) {
  const auto cards = catalog.cards();
  std::string json = "{\"describing\":" + std::string(catalog.describing() ? "true" : "false") +
                     ",\"books\":" + std::to_string(cards->size());
#ifdef EBOOK_WITH_INDEX
  if (indexer) {
    const LibraryIndexer::Status s = indexer->status();
    json += ",\"indexing\":{\"books\":" + std::to_string(s.books) + ",\"indexed\":" + std::to_string(s.indexed) +
            ",\"failed\":" + std::to_string(s.failed) + ",\"built\":" + std::to_string(s.built) +
            ",\"working\":" + (s.working ? "true" : "false") + "}}";
    res.set_content(json, "application/json");
    res.set_header("Cache-Control", "no-store");
    return;
  }
#endif
  res.set_content(json + ",\"indexing\":null}", "application/json");
  res.set_header("Cache-Control", "no-store");
}

LibraryServer::LibraryServer(std::vector<std::filesystem::path> roots, server::ServerOptions options,
                             LibraryOptions library)
    : state_(std::make_unique<State>(std::move(roots), std::move(options), std::move(library))) {}

LibraryServer::~LibraryServer() { Stop(); }

int LibraryServer::Start() {
  State& s = *state_;
  s.found = s.catalog.FirstLook();
  const int port = s.front.Start();
  s.catalog.Watch(std::chrono::milliseconds(kLookIntervalMs), [&s](const std::string& id) { s.Forget(id); });
#ifdef EBOOK_WITH_INDEX
  if (s.indexer) s.indexer->Start();
#endif
  return port;
}

void LibraryServer::Stop() {
#ifdef EBOOK_WITH_INDEX
  if (state_->indexer) state_->indexer->Stop();
#endif
  state_->front.Stop();
  state_->catalog.Stop();
}

int LibraryServer::port() const { return state_->front.port(); }
bool LibraryServer::listens_on_all_addresses() const { return state_->front.listens_on_all_addresses(); }
size_t LibraryServer::books_found() const { return state_->found; }

}  // namespace ebook::library
