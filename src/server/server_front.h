// What every server of books shares, whether it serves one book or a library:
// the options, the HTTP front (the engine under it, the
// Host allow-list, the methods served, the headers every answer carries), and
// the budgets that requests for any book draw on (the memory of pages in
// flight, the searches that run at once).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_answers.h"
#include "server/http_engine.h"
#include "server/http_exchange.h"
#include "server/memory_budget.h"
#include "server/request_head.h"

namespace ebook::server {

struct ServerOptions {
  std::string bind = "127.0.0.1";
  // -1: 8080, or the next free port up to 8099; 0: a port the system chooses.
  int port = -1;
  size_t threads = 256;                    // connections served at once (threads start as needed)
  size_t queued_connections = 256;         // accepted, waiting for a thread
  size_t cache_bytes = size_t{512} << 20;  // inflated pages kept (a library: open books as well)
  // Pages inflated and not kept, and copies made for one response, while
  // they are in flight: with cache_bytes, the bound of the server's memory.
  size_t inflight_bytes = size_t{256} << 20;
  int inflight_wait_ms = 5000;     // then 503 with Retry-After
  size_t search_results = 10000;   // listed per search; the status line says if more were found
  size_t concurrent_searches = 2;  // more get 503 at once
  RequestLimits limits;            // request heads, and how long a connection may wait
  // Everything is served below this path ("/books"; empty: at "/"), as a
  // reverse proxy forwards it.
  std::string url_root;
  // Host names answered besides the server's own (a reverse proxy's public name).
  std::vector<std::string> allowed_hosts;
};

// Whether `root` may be a url_root: empty, or "/" and path segments of
// letters, digits and "-._~", not ending in "/".
bool ValidUrlRoot(std::string_view root);

// How the answer for a path (below the url root) is shown by a browser.
enum class PathKind {
  kViewer,     // the server's own files and JSON: same-origin only
  kPage,       // a book's entry: sandboxed wherever it is shown, same-origin only
  kKeyedPage,  // a book's entry at its keyed prefix: sandboxed, and readable by the book's own sandboxed pages
};

// The paths of one book, below where it is served ("/" for a single book,
// "/books/ID/" in a library): pages at "ebook/" and at "book/KEY/".
PathKind ClassifyBookPath(std::string_view below_book, std::string_view keyed_prefix);

// The part of the server that knows what is served. `target` is the raw
// request target below the url root (starting with "/", query included);
// `path` is its decoded path below it.
class Site {
 public:
  virtual ~Site() = default;
  virtual void Serve(const Request& req, Answer& res, std::string_view target, std::string_view path) = 0;
  virtual PathKind Classify(std::string_view target) const = 0;
};

struct ServerShared {
  explicit ServerShared(ServerOptions o) : options(std::move(o)), budget(options.inflight_bytes) {}
  ServerOptions options;
  MemoryBudget budget;  // outlives every cache and every response
  std::atomic<size_t> searches{0};
  std::atomic<bool> stopping{false};

  // One of the concurrent searches, given back when the last copy goes;
  // null, with `res` answered 503, when all are taken.
  std::shared_ptr<void> TakeSearchSlot(Answer& res);
};

// The query of a search request (q=) as GBK; false, with `res` answered 400,
// when it is not text that a book's pages can hold.
bool ReadSearchQuery(const Request& req, Answer& res, std::string& gbk_query);

// The HTTP side: binds, starts the engine, refuses what no site
// should see, and hands the rest to the site.
class HttpFront {
 public:
  HttpFront(ServerShared& shared, Site& site);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds and starts serving on a thread of its own. Raises std::runtime_error
  // when the address cannot be bound. Returns the port.
  int Start();
  // Stops accepting, ends open connections and waits for the threads.
  void Stop();
  int port() const { return port_; }
  // Whether the server listens on every address of the machine.
  bool listens_on_all_addresses() const;

 private:
  // Every request of any method: refused, or handed to the site; the answer
  // finished.
  void Respond(const Request& req, Answer& res);
  void Route(const Request& req, Answer& res);
  bool HostAllowed(const Request& req) const;
  // The target below the url root, or nullopt-like empty when outside it.
  bool BelowRoot(std::string_view full, std::string_view& below) const;

  ServerShared& shared_;
  Site& site_;
  std::unique_ptr<HttpEngine> engine_;
  int port_ = 0;
};

}  // namespace ebook::server
