#include "server/book_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/bitmap_file.h"
#include "core/book_format.h"
#include "core/contents_tree.h"
#include "core/errors.h"
#include "core/inflate.h"
#include "core/page_command.h"
#include "core/search.h"
#include "core/settings.h"
#include "core/text.h"
#include "server/book_api.h"
#include "server/bounded_http_server.h"
#ifdef EBOOK_SERVE_EPUB
#include "server/epub_download.h"
#endif
#include "server/error_page.h"
#include "server/http_answers.h"
#include "server/memory_budget.h"
#include "server/page_cache.h"
#include "server/page_rules.h"
#include "server/request_rules.h"
#include "server/web_assets.h"
#include "codec/gbk.h"
#include "core/text.h"

namespace ebook::server {
namespace {

// A thread pool whose queue is bounded: a thread is started for a connection
// when none is free, up to `threads`; when all are busy and the queue is
// full, the accepting thread waits, so that the connections held (served and
// queued) stay bounded and the rest wait in the system's backlog. A slow
// client holds one mostly sleeping thread, and at most for the time its
// request head may take.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t queued) : max_threads_(threads), queued_(queued) {}
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < queued_ || stopping_; });
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { Work(); });
    work_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        work_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and everything queued was served
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      job();
    }
  }

  const size_t max_threads_;
  const size_t queued_;
  size_t idle_ = 0;  // threads waiting for a job
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// "host[:port]" without the port; "[::1]:8080" gives "[::1]".
std::string HostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

bool IsIpLiteral(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  if (host.empty()) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// Whether httplib gzips a streamed body of this type for this request: the
// client accepts gzip, and the type is text or one of a few others (its
// rule). Pages that go out compressed are streamed, never compressed whole.
bool Gzipped(const httplib::Request& req, std::string_view type) {
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
  const bool compressible = (type.substr(0, 5) == "text/" && type != "text/event-stream") || type == "image/svg+xml" ||
                            type == "application/javascript" || type == "application/json" ||
                            type == "application/xml" || type == "application/protobuf" ||
                            type == "application/xhtml+xml";
  return compressible && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
#else
  (void)req;
  (void)type;
  return false;
#endif
}

}  // namespace

struct BookServer::State {
  State(BookImage image, ServerOptions opts)
      : book(std::move(image)),
        options(std::move(opts)),
        budget(options.inflight_bytes),
        cache(book, options.cache_bytes, &budget, std::chrono::milliseconds(options.inflight_wait_ms)),
        http(options.limits) {}

  BookImage book;
  ServerOptions options;
  BookSettings settings;
  std::string book_json;
  std::string contents_json;
  MemoryBudget budget;  // outlives the cache and every response
  PageCache cache;
  // Where the viewer's frame loads pages: "/book/KEY/" (see request_rules.h).
  const std::string page_key = NewPageKey();
  const std::string keyed_prefix = "/book/" + page_key + "/";
  BoundedHttpServer http;
  std::thread listener;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> listen_returned{false};
  std::atomic<size_t> searches{0};
#ifdef EBOOK_SERVE_EPUB
  std::unique_ptr<EpubDownload> epub;
#endif
  // The answers of the last few searches, whole, by the query as the walk
  // takes it: typing the same words again costs nothing.
  static constexpr size_t kAnswersKept = 16;
  static constexpr size_t kMaxAnswerBytes = size_t{1} << 20;
  std::mutex answers_mutex;
  std::deque<std::pair<std::string, std::string>> answers;  // newest first

  std::optional<std::string> KeptAnswer(const std::string& query) {
    std::lock_guard lock(answers_mutex);
    for (const auto& [q, body] : answers)
      if (q == query) return body;
    return std::nullopt;
  }
  void KeepAnswer(const std::string& query, std::string body) {
    if (body.size() > kMaxAnswerBytes) return;
    std::lock_guard lock(answers_mutex);
    answers.emplace_front(query, std::move(body));
    if (answers.size() > kAnswersKept) answers.pop_back();
  }

  bool wildcard() const { return options.bind == "0.0.0.0" || options.bind == "::"; }

  // A Host that is not this server's own name is refused: a page of another
  // site whose name was made to point at 127.0.0.1 must not read the book.
  bool HostAllowed(const httplib::Request& req) const {
    if (!req.has_header("Host")) return false;
    const std::string host = LowerAscii(HostName(req.get_header_value("Host")));
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
    const std::string bound = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
    if (host == LowerAscii(bound)) return true;
    // Listening on every address: the machine's own addresses are typed as
    // numbers (a phone on the local network); a name could be rebound.
    return wildcard() && IsIpLiteral(host);
  }

  void Setup();
  // An entry at `prefix` + its name.
  void ServePage(const httplib::Request& req, httplib::Response& res, std::string_view prefix);
  void ServeEntry(const httplib::Request& req, httplib::Response& res,
                  const std::shared_ptr<const PageCache::Page>& page, const std::string& type,
                  std::string_view html_prefix, bool bridge);
  void ServePicture(const httplib::Request& req, httplib::Response& res);
  void ServeSearch(const httplib::Request& req, httplib::Response& res);
};

void BookServer::State::Setup() {
  settings = ReadBookSettings(book);
  ContentsTree tree;
  LoadBookContents(book, tree);
  contents_json = ContentsJson(tree);
  book_json = BookJson(settings, book, !tree.empty(), keyed_prefix);

  const ServerOptions& o = options;
  http.new_task_queue = [threads = o.threads, queued = o.queued_connections] {
    return new BoundedPool(threads, queued);
  };
  // Never SO_REUSEPORT (httplib's default here): a second server would share
  // the port and take half the connections. SO_REUSEADDR only lets a restart
  // bind while old connections linger.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    // Headers and body go out in separate writes: without this a keep-alive
    // client waits for its delayed acknowledgement (40 ms) on every request.
    // Accepted connections inherit it.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&yes), sizeof yes);
  });
  http.set_payload_max_length(64 * 1024);

  // Every answer, httplib's own included (a request it could not parse).
  http.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    if (!res.has_header("Referrer-Policy")) res.set_header("Referrer-Policy", "no-referrer");
    // Pages of the frame ask for their pictures from an origin of their own:
    // the key lets them through (request_rules.h). Nothing else of the
    // server may be included by another origin.
    if (req.target.compare(0, keyed_prefix.size(), keyed_prefix) != 0)
      res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    // Everything of the book, error pages included, is sandboxed wherever
    // it is shown (page_rules.h).
    const auto under = [&](std::string_view prefix) {
      return req.target.compare(0, prefix.size(), prefix) == 0 || req.path.compare(0, prefix.size(), prefix) == 0;
    };
    if (under(kPagePrefix) || under("/book/")) res.set_header("Content-Security-Policy", std::string(kPagePolicy));
  });
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");  // as httplib answers HEAD, so GET says it too
    if (IsWorkerScriptRequest(req.get_header_value("Service-Worker"))) {
      SetErrorPage(res, 403, "No service worker may be installed from this server.");
      BoundedHttpServer::CloseAfterAnswer(req);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      SetErrorPage(res, 405, "Only GET and HEAD are served.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!HostAllowed(req)) {
      SetErrorPage(res, 403, "This server answers only to its own address.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.target.compare(0, kPagePrefix.size(), kPagePrefix) == 0) {
      switch (DecideDirectEntryAccess(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Sec-Fetch-Mode"),
                                      req.get_header_value("Sec-Fetch-Dest"))) {
        case DirectEntryAccess::kServe: break;
        case DirectEntryAccess::kShowInViewer:
          res.status = 303;
          res.set_header("Location", ViewerAddressFor(std::string_view(req.target).substr(kPagePrefix.size())));
          res.set_header("Cache-Control", "no-store");
          return httplib::Server::HandlerResponse::Handled;
        case DirectEntryAccess::kRefuse:
          SetErrorPage(res, 403, "The book's pages are shown in its own viewer only.");
          return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    IgnoreRanges(req);
    if (!res.body.empty()) return;
    if (res.status == 404)
      SetErrorPage(res, 404, "No such page in this book.");
    else
      SetErrorPage(res, res.status, "The request could not be served.");
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string message = "internal error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    SetErrorPage(res, 500, message);
  });

  const auto asset = [](const char* name, const char* type) {
    return [name, type](const httplib::Request&, httplib::Response& res) {
      const WebAsset a = FindWebAsset(name);
      res.set_content(std::string(a.data), type);
      res.set_header("Content-Security-Policy", std::string(kViewerPolicy));
      res.set_header("Cache-Control", "no-cache");
    };
  };
  http.Get("/", asset("index.html", "text/html; charset=utf-8"));
  http.Get("/reader.js", asset("reader.js", "text/javascript; charset=utf-8"));
  http.Get("/reader.css", asset("reader.css", "text/css; charset=utf-8"));
  http.Get("/api/book", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(book_json, "application/json");
    res.set_header("Cache-Control", "no-cache");
  });
  http.Get("/api/contents", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(contents_json, "application/json");
    res.set_header("Cache-Control", "no-cache");
  });
  http.Get("/api/search", [this](const httplib::Request& req, httplib::Response& res) { ServeSearch(req, res); });
  http.Get("/api/command", [](const httplib::Request& req, httplib::Response& res) {
    // The address of a clicked link, from "#DO#" on, as the browser wrote it.
    const std::optional<PageCommand> command = ParsePageCommand(EntryNameFromTarget(req.get_param_value("address")));
    res.set_content(command ? PageCommandJson(*command) : std::string("null"), "application/json");
    res.set_header("Cache-Control", "no-store");
  });
#ifdef EBOOK_SERVE_EPUB
  epub = std::make_unique<EpubDownload>(book, settings.title, budget,
                                        std::chrono::milliseconds(options.inflight_wait_ms), stopping);
  http.Get(std::string(kEpubDownloadPath),
           [this](const httplib::Request& req, httplib::Response& res) { epub->Serve(req, res); });
#endif
  http.Get("/picture/(B[1-9]|B10|LOGO)",
           [this](const httplib::Request& req, httplib::Response& res) { ServePicture(req, res); });
  http.Get("/ebook/.*",
           [this](const httplib::Request& req, httplib::Response& res) { ServePage(req, res, kPagePrefix); });
  http.Get(keyed_prefix + ".*",
           [this](const httplib::Request& req, httplib::Response& res) { ServePage(req, res, keyed_prefix); });
}

void BookServer::State::ServePage(const httplib::Request& req, httplib::Response& res, std::string_view prefix) {
  // The raw target, not httplib's decoded path: names are decoded as the
  // reader decodes addresses, which keeps escapes like %2F as written.
  std::string_view target = req.target;
  if (target.substr(0, prefix.size()) != prefix) {
    SetErrorPage(res, 404, "No such page in this book.");
    return;
  }
  const std::string name = EntryNameFromTarget(target.substr(prefix.size()));
  // Everything up to the body is answered from the stored record and what is
  // known of the page, without inflating it.
  const PageCache::Facts facts = cache.Look(name);
  if (!facts.found) {
    IgnoreRanges(req);
    SetErrorPage(res, 404, "No such page in this book.");
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_header("ETag", facts.etag);
  if (IfNoneMatchHits(req.get_header_value("If-None-Match"), facts.etag)) {
    res.status = 304;
    return;
  }
  const std::string_view media = MediaTypeFor(name);
  const bool html = media == "text/html";
  // The viewer's frame loads pages from the keyed prefix: they carry the
  // bridge. "/ebook/" serves clients that are not browsers, as stored.
  const bool in_frame = prefix != kPagePrefix;
  if (req.method == "HEAD") {
    // httplib answers HEAD from the response's length and never asks the
    // provider for bytes. The length of a page inflated before is known; the
    // length of a page not seen yet is left out, and its charset comes from
    // its first kilobyte.
    std::string type(media);
    try {
      // The declaration is looked for in the first kilobyte; its value may
      // run on a little.
      if (IsBookText(media)) {
        const std::string declared =
            facts.shape ? facts.shape->charset : DeclaredCharset(InflatePrefix(facts.stored, 1024 + 80));
        type += "; charset=" + (declared.empty() ? std::string("gbk") : declared);
      }
    } catch (const EZDecompressionError& e) {
      IgnoreRanges(req);
      SetErrorPage(res, 500, GbkToUtf8Lossy(e.what()));
      return;
    }
    const size_t length = facts.shape ? (html ? PreparedSize(*facts.shape, prefix, in_frame) : facts.shape->size) : 0;
    const RangeAnswer ranges = facts.shape ? FitRequestRanges(req, length) : RangeAnswer::kWhole;
    if (ranges == RangeAnswer::kUnsatisfiable) {
      SetUnsatisfiableRange(res, length);
      return;
    }
    if (ranges == RangeAnswer::kWhole) {
      IgnoreRanges(req);  // a page of unknown length is answered whole
      if (Gzipped(req, type)) {
        res.set_chunked_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
        return;
      }
      if (!facts.shape) {
        res.set_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
        return;
      }
    }
    if (length == 0)
      res.set_content(std::string(), type);
    else
      res.set_content_provider(length, type, [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  std::shared_ptr<const PageCache::Page> page = facts.kept;
  try {
    if (!page) page = cache.Get(name);
  } catch (const EZDecompressionError& e) {
    IgnoreRanges(req);
    SetErrorPage(res, 500, GbkToUtf8Lossy(e.what()));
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
void BookServer::State::ServeEntry(const httplib::Request& req, httplib::Response& res,
                                   const std::shared_ptr<const PageCache::Page>& page, const std::string& type,
                                   std::string_view html_prefix, bool bridge) {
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
      rewritten->held = budget.Reserve(prepared_size + 64, std::chrono::milliseconds(options.inflight_wait_ms));
    } catch (const ServerBusy& e) {
      SetBusyPage(req, res, e);
      return;
    }
    rewritten->text =
        bridge ? PrepareHtmlPage(page->content, html_prefix) : RewriteBookLinks(page->content, html_prefix);
    body = std::shared_ptr<const std::string>(rewritten, &rewritten->text);
  }
  const RangeAnswer ranges = FitRequestRanges(req, body->size());
  if (ranges == RangeAnswer::kUnsatisfiable) {
    SetUnsatisfiableRange(res, body->size());
    return;
  }
  if (body->empty()) {
    res.set_content(std::string(), type);
    return;
  }
  if (ranges == RangeAnswer::kWhole && Gzipped(req, type)) {
    // httplib compresses a streamed body piece by piece as it goes out.
    res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
      if (offset < body->size() && !sink.write(body->data() + offset, std::min(body->size() - offset, kSendPiece)))
        return false;
      if (offset + kSendPiece >= body->size()) sink.done();
      return true;
    });
    return;
  }
  res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= body->size()) return false;
    return sink.write(body->data() + offset, std::min({length, body->size() - offset, kSendPiece}));
  });
}

void BookServer::State::ServePicture(const httplib::Request& req, httplib::Response& res) {
  const std::string which = req.matches[1];
  res.set_header("Cache-Control", "no-cache");
  std::shared_ptr<const PageCache::Page> own;
  try {
    own = cache.Get(which + std::string(kControlEntryExtension));
  } catch (const ServerBusy& e) {
    SetBusyPage(req, res, e);
    return;
  }
  // Only a picture the reader would draw; else the built-in one, as in the reader.
  if (!own->content.empty() && BitmapProblem(own->content).empty()) {
    ServeEntry(req, res, own, "image/bmp", {}, false);
    return;
  }
  if (which == "LOGO") {
    res.set_content(std::string(FindWebAsset("logo.ico").data), "image/x-icon");
  } else {
    res.set_content(std::string(FindWebAsset("b" + which.substr(1) + ".bmp").data), "image/bmp");
  }
}

// Results go out one line each as they are found. At most a few searches run
// at once, each on one of the pool's threads, so pages keep their threads; a
// search whose client has gone (the user typed on) ends at the next page.
void BookServer::State::ServeSearch(const httplib::Request& req, httplib::Response& res) {
  std::string query;
  if (!Utf8ToGbkStrict(req.get_param_value("q"), query)) {
    SetErrorPage(res, 400, "The query is not text that the book's pages can hold.");
    return;
  }
  if (std::optional<std::string> kept = KeptAnswer(SearchQuery(query))) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(*kept, "application/x-ndjson; charset=utf-8");
    return;
  }
  if (searches.fetch_add(1) >= options.concurrent_searches) {
    searches.fetch_sub(1);
    res.set_header("Retry-After", "1");
    SetErrorPage(res, 503, "Other searches are running; try again.");
    return;
  }
  // The slot is given back before the last line goes out, so that a client's
  // next search never finds its own last one still running.
  auto slot = std::shared_ptr<std::atomic<size_t>>(&searches, [](std::atomic<size_t>* n) { n->fetch_sub(1); });
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "application/x-ndjson; charset=utf-8", [this, query, slot](size_t, httplib::DataSink& sink) mutable {
        SearchCallbacks callbacks;
        bool client_gone = false;
        // A query found in more pages than a list can show (a hostile book
        // lists one page a million times) ends at the first result past the
        // cap; the status line says that more were found.
        size_t listed = 0;
        bool more = false;
        std::string answer;
        callbacks.on_result = [&](std::string_view name, std::string_view caption) {
          if (listed == options.search_results) {
            more = true;
            return;
          }
          ++listed;
          const std::string line = SearchResultJson(name, caption);
          if (answer.size() <= kMaxAnswerBytes) answer += line;
          if (!sink.write(line.data(), line.size())) client_gone = true;
        };
        // Whether the client is still there costs system calls: asked at most
        // every 20 ms, not before every page.
        auto last_check = std::chrono::steady_clock::now();
        callbacks.pump = [&] {
          if (client_gone || stopping || more) return false;
          const auto now = std::chrono::steady_clock::now();
          if (now - last_check < std::chrono::milliseconds(20)) return true;
          last_check = now;
          return sink.is_writable();
        };
        callbacks.read_page = [&](std::string_view name) { return cache.GetSearchable(name); };
        cache.ReadAhead();
        const SearchOutcome outcome = SearchAllPages(book, query, callbacks);
        if (client_gone || (outcome.stopped && !more)) return false;
        std::string error;
        try {
          outcome.RethrowError();
        } catch (const std::exception& e) {
          error = e.what();
        }
        const std::string end = SearchEndJson(SearchStatusText(listed), error, static_cast<bool>(outcome.error),
                                              more ? SearchMoreNote(listed) : std::string());
        KeepAnswer(SearchQuery(query), answer + end);
        slot.reset();
        sink.write(end.data(), end.size());
        sink.done();
        return true;
      });
}

BookServer::BookServer(BookImage book, ServerOptions options)
    : state_(std::make_unique<State>(std::move(book), std::move(options))) {
  state_->Setup();
}

BookServer::~BookServer() { Stop(); }

int BookServer::Start() {
  State& s = *state_;
  if (s.options.port == 0) {
    s.port = s.http.bind_to_any_port(s.options.bind);
    if (s.port < 0) s.port = 0;
  } else if (s.options.port > 0) {
    s.port = s.http.bind_to_port(s.options.bind, s.options.port) ? s.options.port : 0;
  } else {
    for (int p = 8080; p < 8100 && s.port == 0; ++p)
      if (s.http.bind_to_port(s.options.bind, p)) s.port = p;
  }
  if (s.port <= 0) throw std::runtime_error("cannot listen on " + s.options.bind + " (address or port in use?)");
  s.listener = std::thread([&s] {
    s.http.listen_after_bind();
    s.listen_returned = true;
  });
  return s.port;
}

void BookServer::Stop() {
  State& s = *state_;
  s.stopping = true;
  // stop() does nothing before the listening thread has started listening.
  if (s.listener.joinable())
    while (!s.http.is_running() && !s.listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.http.stop();
  if (s.listener.joinable()) s.listener.join();
}

int BookServer::port() const { return state_->port; }
const std::string& BookServer::title() const { return state_->settings.title; }
bool BookServer::listens_on_all_addresses() const { return state_->wildcard(); }

}  // namespace ebook::server
