#include "library/library_server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/search.h"
#include "core/search.h"
#include "epub/picture.h"
#include "library/library_catalog.h"
#include "library/opds_feed.h"
#include "server/book_site.h"
#include "server/json.h"
#include "server/page_rules.h"
#include "server/request_rules.h"
#include "server/web_assets.h"

namespace ebook::library {

using server::BookSite;
using server::JsonString;
using server::PathKind;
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
  State(std::vector<std::filesystem::path> roots, server::ServerOptions options)
      : shared(std::move(options)), catalog(std::move(roots)), front(shared, *this) {}

  server::ServerShared shared;
  Catalog catalog;
  server::HttpFront front;
  size_t found = 0;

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
  std::mutex loading;                            // one book is read at a time

  // The last few answers of a search across the library, whole, with the
  // list of books they were made for: the same query over the same books
  // costs nothing the second time (the books' own caches are long gone in
  // a large library).
  static constexpr size_t kAnswersKept = 8;
  static constexpr size_t kMaxAnswerBytes = size_t{4} << 20;
  struct Answer {
    std::string query;
    std::shared_ptr<const Catalog::Cards> cards;
    std::string body;
  };
  std::mutex answers_mutex;
  std::deque<Answer> answers;  // newest first; under answers_mutex

  std::optional<std::string> KeptAnswer(const std::string& query, const std::shared_ptr<const Catalog::Cards>& cards) {
    std::lock_guard lock(answers_mutex);
    for (const Answer& a : answers)
      if (a.query == query && a.cards == cards) return a.body;
    return std::nullopt;
  }
  void KeepAnswer(std::string query, std::shared_ptr<const Catalog::Cards> cards, std::string body) {
    if (body.size() > kMaxAnswerBytes) return;
    std::lock_guard lock(answers_mutex);
    answers.push_front({std::move(query), std::move(cards), std::move(body)});
    if (answers.size() > kAnswersKept) answers.pop_back();
  }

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
    std::lock_guard loading_lock(loading);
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

  void Serve(const httplib::Request& req, httplib::Response& res, std::string_view target,
             std::string_view path) override;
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

  void ServeAsset(httplib::Response& res, const char* name, const char* type) {
    res.set_content(std::string(server::FindWebAsset(name).data), type);
    res.set_header("Content-Security-Policy", std::string(server::kViewerPolicy));
    res.set_header("Cache-Control", "no-cache");
  }
  void ServeList(httplib::Response& res);
  void ServeSearch(const httplib::Request& req, httplib::Response& res);
  void ServeOpds(const httplib::Request& req, httplib::Response& res, bool search);
  void ServeBook(const httplib::Request& req, httplib::Response& res, const std::string& id,
                 std::string_view target_rest, std::string_view path_rest);
};

void LibraryServer::State::Serve(const httplib::Request& req, httplib::Response& res, std::string_view target,
                                 std::string_view path) {
  std::string id;
  std::string_view target_rest;
  if (SplitBookTarget(target, id, target_rest)) {
    std::string path_id;
    std::string_view path_rest;
    SplitBookTarget(path, path_id, path_rest);
    ServeBook(req, res, id, target_rest, path_rest);
  } else if (path == "/") {
    ServeAsset(res, "library.html", "text/html; charset=utf-8");
  } else if (path == "/library.js") {
    ServeAsset(res, "library.js", "text/javascript; charset=utf-8");
  } else if (path == "/library.css") {
    ServeAsset(res, "library.css", "text/css; charset=utf-8");
  } else if (path == "/favicon.ico") {
    res.set_content(std::string(server::FindWebAsset("logo.ico").data), "image/x-icon");
    res.set_header("Cache-Control", "public, max-age=3600");
  } else if (path == "/api/library") {
    ServeList(res);
  } else if (path == "/api/search") {
    ServeSearch(req, res);
  } else if (path == "/opds") {
    ServeOpds(req, res, false);
  } else if (path == "/opds/search") {
    ServeOpds(req, res, true);
  } else if (path == "/opds/opensearch.xml") {
    res.set_content(OpenSearchDescription(root()), "application/opensearchdescription+xml; charset=utf-8");
    res.set_header("Cache-Control", "public, max-age=3600");
  } else {
    SetErrorPage(res, 404, "No such page in this library.");
  }
}

void LibraryServer::State::ServeList(httplib::Response& res) {
  const auto cards = catalog.cards();
  std::string json = "{\"describing\":" + std::string(catalog.describing() ? "true" : "false") + ",\"books\":[";
  bool first = true;
  for (const auto& card : *cards) {
    if (!first) json += ",";
    first = false;
    json += "{\"id\":" + JsonString(card->id) + ",\"file\":" + JsonString(XmlText(card->relative)) +
            ",\"title\":" + JsonString(card->title) + ",\"author\":" + JsonString(card->author) +
            ",\"size\":" + std::to_string(card->identity.size) +
            ",\"described\":" + (card->described ? "true" : "false") +
            ",\"cover\":" + (card->cover_entry.empty() ? "false" : "true") +
            ",\"damage\":" + (card->damage.empty() ? std::string("null") : JsonString(card->damage)) + "}";
  }
  json += "]}";
  res.set_content(json, "application/json");
  res.set_header("Cache-Control", "no-cache");
}

void LibraryServer::State::ServeOpds(const httplib::Request& req, httplib::Response& res, bool search) {
  FeedRequest feed;
  feed.root = root();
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
  feed.now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  res.set_content(OpdsFeed(*catalog.cards(), feed),
                  "application/atom+xml;profile=opds-catalog;kind=acquisition; charset=utf-8");
  res.set_header("Cache-Control", "public, max-age=10");
}

void LibraryServer::State::ServeBook(const httplib::Request& req, httplib::Response& res, const std::string& id,
                                     std::string_view target_rest, std::string_view path_rest) {
  const std::shared_ptr<const BookCard> card = catalog.Find(id);
  if (!card) {
    server::IgnoreRanges(req);
    SetErrorPage(res, 404, "No such book in this library.");
    return;
  }
  if (target_rest.empty() || target_rest.front() == '?') {
    res.status = 301;
    res.set_header("Location", root() + "/books/" + id + "/");
    return;
  }
  if (!card->damage.empty()) {
    server::IgnoreRanges(req);
    SetErrorPage(res, 404, "This book is damaged and cannot be opened: " + card->damage);
    return;
  }
  std::shared_ptr<BookSite> site;
  try {
    site = Open(*card);
  } catch (const std::exception& e) {
    server::IgnoreRanges(req);
    SetErrorPage(res, 503, GbkToUtf8Lossy(e.what()));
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
          [site, size](size_t offset, size_t length, httplib::DataSink& sink) {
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

// One line per book, in the library's order ({"book","title","href"}), then
// the lines its own search gives (those of `ebook-tool search` for it), then
// {"done":true}. One search slot for the whole walk; each book is opened in
// turn through the open books, so memory stays within their bound.
void LibraryServer::State::ServeSearch(const httplib::Request& req, httplib::Response& res) {
  std::string query;
  if (!server::ReadSearchQuery(req, res, query)) return;
  std::shared_ptr<const Catalog::Cards> cards = catalog.cards();
  if (std::optional<std::string> kept = KeptAnswer(SearchQuery(query), cards)) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(*kept, "application/x-ndjson; charset=utf-8");
    return;
  }
  std::shared_ptr<void> slot = shared.TakeSearchSlot(res);
  if (!slot) return;
  res.set_chunked_content_provider(
      "application/x-ndjson; charset=utf-8", [this, query, slot, cards](size_t, httplib::DataSink& sink) mutable {
        std::string answer;
        const auto write = [&](std::string_view line) {
          if (answer.size() <= kMaxAnswerBytes) answer += line;
          return sink.write(line.data(), line.size());
        };
        for (const auto& card : *cards) {
          if (!card->damage.empty()) continue;
          const std::string head = "{\"book\":" + JsonString(card->id) + ",\"title\":" + JsonString(card->title) +
                                   ",\"href\":" + JsonString(root() + "/books/" + card->id + "/") + "}\n";
          if (!write(head)) return false;
          std::optional<std::string> end;
          try {
            std::shared_ptr<BookSite> site = Open(*card);
            end = site->Search(query, write, [&] { return sink.is_writable(); });
            if (!end) return false;
          } catch (const std::exception& e) {
            end = "{\"status\":\"\",\"error\":" + JsonString(GbkToUtf8Lossy(e.what())) + "}\n";
          }
          if (!write(*end)) return false;
        }
        slot.reset();
        write("{\"done\":true}\n");
        KeepAnswer(SearchQuery(query), cards, std::move(answer));
        sink.done();
        return true;
      });
}

LibraryServer::LibraryServer(std::vector<std::filesystem::path> roots, server::ServerOptions options)
    : state_(std::make_unique<State>(std::move(roots), std::move(options))) {}

LibraryServer::~LibraryServer() { Stop(); }

int LibraryServer::Start() {
  State& s = *state_;
  s.found = s.catalog.FirstLook();
  const int port = s.front.Start();
  s.catalog.Watch(std::chrono::milliseconds(kLookIntervalMs), [&s](const std::string& id) { s.Forget(id); });
  return port;
}

void LibraryServer::Stop() {
  state_->front.Stop();
  state_->catalog.Stop();
}

int LibraryServer::port() const { return state_->front.port(); }
bool LibraryServer::listens_on_all_addresses() const { return state_->front.listens_on_all_addresses(); }
size_t LibraryServer::books_found() const { return state_->found; }

}  // namespace ebook::library
