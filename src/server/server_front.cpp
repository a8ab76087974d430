/*
 * Every request passes through HttpFront: the engine built in the constructor calls Respond, which
 * runs Route, turns any exception into a 500 page, and then classifies the raw target and the
 * decoded path below the url root with the site so that FinishAnswer knows whether the answer is
 * sandboxed or keyed. Route refuses service-worker script requests, methods other than GET and
 * HEAD, Host values that are not the server's own, and anything outside the url root, then hands
 * the rest to the Site. ServerShared carries the options, the memory budget and the search counter
 * that TakeSearchSlot draws on, and Stop sets its stopping flag and stops the budget before the
 * engine.
 */
#include "server/server_front.h"

#include <chrono>
#include <stdexcept>

#include "codec/gbk.h"
#include "core/text.h"
#include "server/error_page.h"
#include "server/page_rules.h"
#include "server/request_rules.h"

namespace ebook::server {
namespace {

// "host[:port]" without the port; "[::1]:8080" gives "[::1]".
std::string HostName(std::string_view host) {
  // A bracketed IPv6 literal keeps its brackets and loses what follows: "[::1]:8080" finds "]" at
  // 4 and keeps substr(0, 5), "[::1]". With no "]" the whole value stays.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  // Everything from the first ':' goes; when there is none, find gives npos and substr keeps the
  // whole name.
  return std::string(host.substr(0, host.find(':')));
}

bool IsIpLiteral(std::string_view host) {
  // The size must be above 2, so a bare "[]" is not taken as an address.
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

}  // namespace

bool ValidUrlRoot(std::string_view root) {
  if (root.empty()) return true;
  // "/books" passes; "books" and "/books/" are refused here.
  if (root.front() != '/' || root.back() == '/') return false;
  char previous = 0;
  for (char c : root) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~").find(c) != std::string_view::npos;
    if (!plain && c != '/') return false;
    // Two slashes in a row ("/a//b") would make an empty segment.
    if (c == '/' && previous == '/') return false;
    previous = c;
  }
  // No "." or ".." segment: a browser would resolve it away.
  return root.find("/./") == std::string_view::npos && root.find("/../") == std::string_view::npos &&
         !root.ends_with("/.") && !root.ends_with("/..");
}

PathKind ClassifyBookPath(std::string_view below_book, std::string_view keyed_prefix) {
  // The keyed prefix is tested first, so a path under it is kKeyedPage even when it also matches
  // the page prefixes below.
  if (below_book.starts_with(keyed_prefix)) return PathKind::kKeyedPage;
  // Any "book/..." is sandboxed, the keys of other runs and typing errors included.
  if (below_book.starts_with(kPagePrefix) || below_book.starts_with("/book/")) return PathKind::kPage;
  return PathKind::kViewer;
}

std::shared_ptr<void> ServerShared::TakeSearchSlot(Answer& res) {
  // fetch_add returns the count before the increment: with concurrent_searches 2, a third search
  // sees 2, gives its increment back and is answered 503.
  if (searches.fetch_add(1) >= options.concurrent_searches) {
    searches.fetch_sub(1);
    res.set_header("Retry-After", "1");
    SetErrorPage(res, 503, "Other searches are running; try again.");
    return nullptr;
  }
  res.set_header("Cache-Control", "no-store");
  // The deleter only decrements the counter and frees nothing, so the slot is given back when the
  // last copy of the pointer goes.
  return std::shared_ptr<void>(&searches, [](void* n) { static_cast<std::atomic<size_t>*>(n)->fetch_sub(1); });
}

bool ReadSearchQuery(const Request& req, Answer& res, std::string& gbk_query) {
  if (Utf8ToGbkStrict(req.get_param_value("q"), gbk_query)) return true;
  SetErrorPage(res, 400, "The query is not text that the book's pages can hold.");
  return false;
}

HttpFront::HttpFront(ServerShared& shared, Site& site) : shared_(shared), site_(site) {
  const ServerOptions& o = shared_.options;
  // The root is checked here, so a bad one fails before the engine exists and before Start can
  // bind.
  if (!ValidUrlRoot(o.url_root))
    throw std::invalid_argument("the url root must be \"/\" and path segments of letters, digits and -._~");
  EngineSettings settings;
  settings.limits = o.limits;
  settings.connections = o.threads;
  settings.queued_connections = o.queued_connections;
  engine_ = MakeHttpEngine(settings, [this](const Request& req, Answer& res) { Respond(req, res); });
}

void HttpFront::Respond(const Request& req, Answer& res) {
  try {
    Route(req, res);
  } catch (const std::exception& e) {
    // The answer is reset, so headers that Route had already set do not go out with the 500 page.
    res = Answer();
    SetErrorPage(res, 500, e.what());
  } catch (...) {
    res = Answer();
    SetErrorPage(res, 500, "internal error");
  }
  // Either form may mark a page: an escaped "book/" in the raw target still decodes to a page
  // path, and it is sandboxed. Only the raw target can make an answer keyed, and outside the root
  // both forms count as viewer.
  std::string_view target, path;
  const bool below = BelowRoot(req.target, target);
  BelowRoot(req.path, path);
  const PathKind by_target = below ? site_.Classify(target) : PathKind::kViewer;
  const PathKind by_path = below ? site_.Classify(path) : PathKind::kViewer;
  FinishAnswer(req, res,
               {.sandboxed = by_target != PathKind::kViewer || by_path != PathKind::kViewer,
                .keyed = by_target == PathKind::kKeyedPage});
}

void HttpFront::Route(const Request& req, Answer& res) {
  // This is checked before the method and the Host, and the connection is closed after the 403.
  if (IsWorkerScriptRequest(req.get_header_value("Service-Worker"))) {
    SetErrorPage(res, 403, "No service worker may be installed from this server.");
    res.close_connection = true;
    return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    SetErrorPage(res, 405, "Only GET and HEAD are served.");
    return;
  }
  if (!HostAllowed(req)) {
    SetErrorPage(res, 403, "This server answers only to its own address.");
    return;
  }
  std::string_view target, path;
  // Both the raw and the decoded form must lie below the root.
  if (!BelowRoot(req.target, target) || !BelowRoot(req.path, path)) {
    const std::string_view root = shared_.options.url_root;
    // The root without its slash is redirected: with root "/books", a request for "/books" gets
    // 301 to "/books/".
    if (req.path == root) {
      res.status = 301;
      res.set_header("Location", std::string(root) + "/");
      return;
    }
    SetErrorPage(res, 404, "Nothing is served here.");
    return;
  }
  site_.Serve(req, res, target, path);
}

HttpFront::~HttpFront() { Stop(); }

bool HttpFront::BelowRoot(std::string_view full, std::string_view& below) const {
  const std::string_view root = shared_.options.url_root;
  // With root "/books": "/books/x" gives "/x", while "/books" and "/booksx" are outside. An empty
  // root passes any target that begins with "/" unchanged.
  if (!full.starts_with(root) || full.size() == root.size() || full[root.size()] != '/') return false;
  below = full.substr(root.size());
  return true;
}

bool HttpFront::listens_on_all_addresses() const {
  return shared_.options.bind == "0.0.0.0" || shared_.options.bind == "::";
}

// A Host that is not this server's own name is refused: a page of another
// site whose name was made to point at 127.0.0.1 must not read the books.
bool HttpFront::HostAllowed(const Request& req) const {
  // A request with no Host header is refused.
  if (!req.has_header("Host")) return false;
  const std::string host = LowerAscii(HostName(req.get_header_value("Host")));
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
  const ServerOptions& o = shared_.options;
  // An IPv6 bind address is bracketed so that it compares with what HostName returns: "::1"
  // becomes "[::1]".
  const std::string bound = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
  if (host == LowerAscii(bound)) return true;
  for (const std::string& name : o.allowed_hosts)
    if (host == LowerAscii(name)) return true;
  // Listening on every address: the machine's own addresses are typed as
  // numbers (a phone on the local network); a name could be rebound.
  return listens_on_all_addresses() && IsIpLiteral(host);
}

int HttpFront::Start() {
  const ServerOptions& o = shared_.options;
  // Port 0 goes to Listen as it is, for the system to choose one.
  if (o.port >= 0) {
    port_ = engine_->Listen(o.bind, o.port);
  } else {
    // Ports 8080 to 8099 are tried in order until Listen gives a nonzero port.
    for (int p = 8080; p < 8100 && port_ == 0; ++p) port_ = engine_->Listen(o.bind, p);
  }
  if (port_ <= 0) {
    const std::string ports = o.port > 0    ? "port " + std::to_string(o.port)
                              : o.port == 0 ? "any port"
                                            : "ports 8080-8099";
    throw std::runtime_error("cannot listen on " + o.bind + " " + ports +
                             ": in use by another program, or the address is not this machine's (--port N takes "
                             "another port, --port 0 any free one)");
  }
  return port_;
}

void HttpFront::Stop() {
  // The flag and the budget are stopped before the engine, whose Stop waits for the serving
  // threads.
  shared_.stopping = true;
  shared_.budget.Stop();
  engine_->Stop();
}

}  // namespace ebook::server
