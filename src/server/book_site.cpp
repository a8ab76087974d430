#include "server/book_site.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "codec/gbk.h"
#include "core/bitmap_file.h"
#include "core/book_format.h"
#include "core/contents_tree.h"
#include "core/errors.h"
#include "core/inflate.h"
#include "core/name_meaning.h"
#include "core/page_command.h"
#include "core/search.h"
#include "core/text.h"
#include "server/book_api.h"
#ifdef EBOOK_SERVE_EPUB
#include "server/epub_download.h"
#endif
#include "server/http_answers.h"
#include "server/page_rules.h"
#include "server/request_rules.h"
#include "server/web_assets.h"

namespace ebook::server {
namespace {

// The picture names the reader's toolbar asks for: "B1" .. "B10" and "LOGO".
bool IsPictureName(std::string_view which) {
  if (which == "LOGO" || which == "B10") return true;
  return which.size() == 2 && which[0] == 'B' && which[1] >= '1' && which[1] <= '9';
}

}  // namespace

BookSite::BookSite(BookImage book, ServerShared& shared, std::string base, std::string library, size_t cache_bytes,
                   const std::string& page_key, std::string page_caching)
    : book_(std::move(book)),
      shared_(shared),
      base_(std::move(base)),
      cache_(book_, cache_bytes, &shared.budget, std::chrono::milliseconds(shared.options.inflight_wait_ms)),
      cache_bytes_(cache_bytes),
      keyed_prefix_("/book/" + (page_key.empty() ? NewPageKey() : page_key) + "/"),
      page_caching_(std::move(page_caching)) {
  settings_ = ReadBookSettings(book_);
  ContentsTree tree;
  LoadBookContents(book_, tree);
  contents_json_ = ContentsJson(tree);
#ifdef EBOOK_SERVE_EPUB
  epub_ = std::make_unique<EpubDownload>(book_, settings_.title, shared_.budget,
                                         std::chrono::milliseconds(shared_.options.inflight_wait_ms), shared_.stopping);
#endif
  book_json_ = BookJson(settings_, book_, !tree.empty(), base_ + keyed_prefix_.substr(1), base_, library);
  book_bytes_ = book_.HeldBytes();  // the cache has built the index
}

BookSite::~BookSite() = default;

size_t BookSite::cost() const { return book_bytes_ + cache_bytes_; }

std::optional<std::string> BookSite::KeptAnswer(const std::string& query) {
  std::lock_guard lock(answers_mutex_);
  for (const auto& [q, body] : answers_)
    if (q == query) return body;
  return std::nullopt;
}

void BookSite::KeepAnswer(const std::string& query, std::string body) {
  if (body.size() > kMaxAnswerBytes) return;
  std::lock_guard lock(answers_mutex_);
  answers_.emplace_front(query, std::move(body));
  if (answers_.size() > kAnswersKept) answers_.pop_back();
}

void BookSite::Serve(const Request& req, Answer& res, std::string_view target, std::string_view path) {
  if (target.starts_with(kPagePrefix)) {
    switch (DecideDirectEntryAccess(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Sec-Fetch-Mode"),
                                    req.get_header_value("Sec-Fetch-Dest"))) {
      case DirectEntryAccess::kServe: break;
      case DirectEntryAccess::kShowInViewer:
        res.status = 303;
        res.set_header("Location", base_ + ViewerAddressFor(target.substr(kPagePrefix.size())).substr(1));
        res.set_header("Cache-Control", "no-store");
        return;
      case DirectEntryAccess::kRefuse:
        SetErrorPage(res, 403, "The book's pages are shown in its own viewer only.");
        return;
    }
    ServePage(req, res, target, kPagePrefix);
  } else if (target.starts_with(keyed_prefix_)) {
    ServePage(req, res, target, keyed_prefix_);
  } else if (path == "/") {
    ServeWebAsset(req, res, "index.html");
  } else if (ServeShellAsset(req, res, path)) {
    // one of the files the reader and the library share
  } else if (path == "/api/book") {
    res.set_content(book_json_, "application/json");
    res.set_header("Cache-Control", "no-cache");
  } else if (path == "/api/contents") {
    res.set_content(contents_json_, "application/json");
    res.set_header("Cache-Control", "no-cache");
  } else if (path == "/api/search") {
    ServeSearch(req, res);
#ifdef EBOOK_SERVE_EPUB
  } else if (path == kEpubDownloadPath) {
    epub_->Serve(req, res);
#endif
  } else if (path == "/api/command") {
    // The address of a clicked link, from "#DO#" on, as the browser wrote it.
    const std::optional<PageCommand> command = ParsePageCommand(EntryNameFromTarget(req.get_param_value("address")));
    res.set_content(command ? PageCommandJson(*command) : std::string("null"), "application/json");
    res.set_header("Cache-Control", "no-store");
  } else if (path.starts_with("/picture/") && IsPictureName(path.substr(9))) {
    ServePicture(req, res, std::string(path.substr(9)));
  } else {
    SetErrorPage(res, 404, "No such page in this book.");
  }
}

void BookSite::ServePage(const Request& req, Answer& res, std::string_view target, std::string_view prefix) {
  if (target.substr(0, prefix.size()) != prefix) {
    SetErrorPage(res, 404, "No such page in this book.");
    return;
  }
  const std::string name = EntryNameFromTarget(target.substr(prefix.size()));
  // Everything up to the body is answered from the stored record and what is
  // known of the page, without inflating it.
  const PageCache::Facts facts = cache_.Look(name);
  if (!facts.found) {
    SetErrorPage(res, 404, "No such page in this book.");
    return;
  }
  res.set_header("Cache-Control", page_caching_);
  res.set_header("ETag", facts.etag);
  if (IfNoneMatchHits(req.get_header_value("If-None-Match"), facts.etag)) {
    res.status = 304;
    return;
  }
  const NameMeaning& meaning = MeaningOf(name);
  const bool html = meaning.IsPage();
  // The viewer's frame loads pages from the keyed prefix: they carry the
  // bridge. "/ebook/" serves clients that are not browsers, as stored.
  const bool in_frame = prefix != kPagePrefix;
  if (req.method == "HEAD") {
    // A HEAD answer's body is never made. The length of a page inflated before is known; the
    // length of a page not seen yet is left out, and its charset comes from
    // its first kilobyte.
    std::string type(meaning.media_type);
    try {
      // The declaration is looked for in the first kilobyte; its value may
      // run on a little.
      if (meaning.IsText()) {
        const std::string declared = facts.shape
                                         ? facts.shape->charset
                                         : DeclaredCharset(InflatePrefix(book_.StoredAt(facts.where).data, 1024 + 80));
        type += "; charset=" + (declared.empty() ? std::string(meaning.default_charset) : declared);
      }
    } catch (const EZDecompressionError& e) {
      SetErrorPage(res, 500, e.what());
      return;
    }
    // The answer is finished as a GET's would be (its range, its gzip).
    if (!facts.shape)
      res.set_chunked_content_provider(type, [](size_t, DataSink&) { return false; });
    else
      res.set_content_provider(html ? PreparedSize(*facts.shape, prefix, in_frame) : facts.shape->size, type,
                               [](size_t, size_t, DataSink&) { return false; });
    return;
  }
  std::shared_ptr<const PageCache::Page> page = facts.kept;
  try {
    if (!page) page = cache_.Get(name);
  } catch (const EZDecompressionError& e) {
    SetErrorPage(res, 500, e.what());
    return;
  } catch (const ServerBusy& e) {
    SetBusyPage(req, res, e);
    return;
  }
  ServeEntry(req, res, page, ContentTypeFor(name, page->content), html ? prefix : std::string_view(), in_frame);
}

// A page goes out from the one copy that the cache or the inflation made,
// shared with every response that sends it: a response costs no copy of it,
// and holds it (and the budget an inflation reserved for it) until sent.
// An HTML page (sent from `html_prefix`, empty for other entries) goes out
// as a copy of its own when its book links are rewritten or it gets the page
// bridge, whose memory is reserved first. Ranges are served from the same copy.
void BookSite::ServeEntry(const Request& req, Answer& res, const std::shared_ptr<const PageCache::Page>& page,
                          const std::string& type, std::string_view html_prefix, bool bridge) {
  std::shared_ptr<const std::string> body(page, &page->content);
  const size_t prepared_size =
      html_prefix.empty() ? page->content.size() : PreparedSize(page->shape, html_prefix, bridge);
  if (!html_prefix.empty() && prepared_size != page->content.size()) {
    struct Rewritten {
      MemoryBudget::Reservation held;
      std::string text;
    };
    auto rewritten = std::make_shared<Rewritten>();
    try {
      rewritten->held =
          shared_.budget.Reserve(prepared_size + 64, std::chrono::milliseconds(shared_.options.inflight_wait_ms));
    } catch (const ServerBusy& e) {
      SetBusyPage(req, res, e);
      return;
    }
    rewritten->text =
        bridge ? PrepareHtmlPage(page->content, html_prefix) : RewriteBookLinks(page->content, html_prefix);
    body = std::shared_ptr<const std::string>(rewritten, &rewritten->text);
  }
  // Its range and its gzip are the answer's finishing (http_answers.h).
  res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, DataSink& sink) {
    if (offset >= body->size()) return false;
    return sink.write(body->data() + offset, std::min({length, body->size() - offset, kSendPiece}));
  });
}

void BookSite::ServePicture(const Request& req, Answer& res, const std::string& which) {
  res.set_header("Cache-Control", page_caching_);
  const std::string name = which + std::string(kControlEntryExtension);
  std::shared_ptr<const PageCache::Page> own;
  try {
    own = cache_.Get(name);
  } catch (const ServerBusy& e) {
    SetBusyPage(req, res, e);
    return;
  }
  // Only a picture the reader would draw; else the built-in one, as in the reader.
  if (!own->content.empty() && BitmapProblem(own->content).empty()) {
    res.set_header("ETag", cache_.Look(name).etag);
    ServeEntry(req, res, own, "image/bmp", {}, false);
    return;
  }
  const WebAsset built_in = FindWebAsset(which == "LOGO" ? "logo.ico" : "b" + which.substr(1) + ".bmp");
  res.set_header("ETag", std::string(built_in.tag));
  res.set_content(std::string(built_in.data), std::string(built_in.type));
}

// Results go out one line each as they are found. At most a few searches run
// at once, each on one of the pool's threads, so pages keep their threads; a
// search whose client has gone (the user typed on) ends at the next page.
void BookSite::ServeSearch(const Request& req, Answer& res) {
  std::string query;
  if (!ReadSearchQuery(req, res, query)) return;
  if (std::optional<std::string> kept = KeptAnswer(SearchQuery(query))) {
    // Sent as a stream, as when it was found: the answer has the same form
    // (no length, no ranges) however often it is asked for.
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "application/x-ndjson; charset=utf-8",
        [answer = std::make_shared<std::string>(std::move(*kept))](size_t, DataSink& sink) {
          if (!sink.write(answer->data(), answer->size())) return false;
          sink.done();
          return true;
        });
    return;
  }
  // The slot is given back before the last line goes out, so that a client's
  // next search never finds its own last one still running.
  std::shared_ptr<void> slot = shared_.TakeSearchSlot(res);
  if (!slot) return;
  res.set_chunked_content_provider(
      "application/x-ndjson; charset=utf-8", [self = shared_from_this(), query, slot](size_t, DataSink& sink) mutable {
        const std::optional<std::string> end = self->Search(
            query, [&](std::string_view line) { return sink.write(line.data(), line.size()); },
            [&] { return sink.is_writable(); });
        if (!end) return false;
        slot.reset();
        sink.write(end->data(), end->size());
        sink.done();
        return true;
      });
}

std::optional<std::string> BookSite::Search(const std::string& query,
                                            const std::function<bool(std::string_view line)>& write,
                                            const std::function<bool()>& go_on) {
  SearchCallbacks callbacks;
  bool client_gone = false;
  // A query found in more pages than a list can show (a hostile book lists
  // one page a million times) ends at the first result past the cap; the
  // status line says that more were found.
  size_t listed = 0;
  bool more = false;
  std::string answer;
  callbacks.on_result = [&](std::string_view name, std::string_view caption) {
    if (listed == shared_.options.search_results) {
      more = true;
      return;
    }
    ++listed;
    const std::string line = SearchResultJson(name, caption);
    if (answer.size() <= kMaxAnswerBytes) answer += line;
    if (!write(line)) client_gone = true;
  };
  // Whether the client is still there costs system calls: asked at most
  // every 20 ms, not before every page.
  auto last_check = std::chrono::steady_clock::now();
  callbacks.pump = [&] {
    if (client_gone || shared_.stopping || more) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check < std::chrono::milliseconds(20)) return true;
    last_check = now;
    return go_on();
  };
  const std::string typed = SearchQuery(query);
  const std::optional<std::set<std::string>> may_hold = may_hold_ ? may_hold_(typed) : std::nullopt;
  callbacks.read_page = [&](std::string_view name) {
    if (may_hold && !may_hold->count(std::string(name)))
      return SearchablePage{std::make_shared<const std::string>(), nullptr};  // cannot hold it: nothing found
    return cache_.GetSearchable(name);
  };
  if (std::optional<std::string> kept = KeptAnswer(typed)) {
    // The lines of a kept answer go out as they were; its last is the end.
    const size_t last = kept->rfind('\n', kept->size() - 2) + 1;  // 0 when it is the only line
    if (last > 0 && !write(std::string_view(*kept).substr(0, last))) return std::nullopt;
    return kept->substr(last);
  }
  cache_.ReadAhead();
  const SearchOutcome outcome = SearchAllPages(book_, query, callbacks);
  if (client_gone || (outcome.stopped && !more)) return std::nullopt;
  std::string error;
  try {
    outcome.RethrowError();
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string end = SearchEndJson(SearchStatusText(listed), error, static_cast<bool>(outcome.error),
                                        more ? SearchMoreNote(listed) : std::string());
  KeepAnswer(typed, answer + end);
  return end;
}

}  // namespace ebook::server
